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
void NatFTP_ParseInit(NatFTPParse *ps, int mode);
/* Feeds one byte to the parser; NAT_FTP_PARSE_*. */
int NatFTP_ParseByte(NatFTPParse *ps, int ch);
/* Whether a parse that ended is a whole 'P' argument: exactly six
 * numbers, none empty. */
Bool NatFTP_ParsedSix(const NatFTPParse *ps);
/* nums[first..first+3] as an address in network order. */
uint32 NatFTP_ParsedAddr(const NatFTPParse *ps, int first);
/* Adds POLLIN to (on) or takes it out of the connection's ready mask. */
void NatFTP_SetReady(NatTCPConn *conn, Bool on);

#endif
