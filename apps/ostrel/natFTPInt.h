/* natFTPInt.h --
 *    Pieces of the FTP helper shared by its two files.
 */
#ifndef NAT_FTP_INT_H
#define NAT_FTP_INT_H

#include "natFTP.h"

enum {
   NAT_FTP_PARSE_MORE = 0,   /* the byte belongs to the argument */
   NAT_FTP_PARSE_END,        /* the byte follows a complete argument */
   NAT_FTP_PARSE_FAIL,
};

/* Starts parsing an argument of mode 'P' or 'E'. */
void NatFTP_ParseInit(NatFTPHelper *h, int mode);
/* Feeds one byte to the parser; NAT_FTP_PARSE_*. */
int NatFTP_ParseByte(NatFTPHelper *h, int ch);
/* nums[first..first+3] as an address in network order. */
uint32 NatFTP_ParsedAddr(const NatFTPHelper *h, int first);
/* Adds POLLIN to (on) or takes it out of the connection's ready mask. */
void NatFTP_SetReady(NatTCPConn *conn, Bool on);

#endif
