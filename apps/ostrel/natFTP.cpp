/* natFTP.cpp --
 *    FTP helper: attach and detach, the data listeners, the argument
 *    parsers and the guest-to-outside line editor (commands of a guest
 *    client, replies of a guest server).
 */
#include <arpa/inet.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "nat.h"
#include "natConfig.h"
#include "natFTP.h"
#include "natFTPInt.h"
#include "str.h"

enum {
   LINE_START = 0,
   LINE_INSIDE,
   LINE_ARG,
};


/*
 * Argument parsers, fed one byte at a time.
 */

void
NatFTP_ParseInit(NatFTPParse *ps, int mode)
{
   memset(ps, 0, sizeof *ps);
   ps->mode = mode;
}


/* One more digit of nums[i]: at most five digits and max. */
static Bool
AddDigit(NatFTPParse *ps, int i, int ch, int max)
{
   if (i < 0 || i >= (int)ARRAYSIZE(ps->nums) || ps->digits >= 5) {
      return FALSE;
   }
   ps->nums[i] = ps->nums[i] * 10 + (ch - '0');
   ps->digits++;
   return ps->nums[i] <= max;
}


static Bool
IsDigit(int ch)
{
   return ch >= '0' && ch <= '9';
}


/*
 * NatFTP_ParseByte --
 *    'P': numbers separated by commas (at most five commas), each up to
 *    255. 'E': d family d address d port d, with d from '!' to '~' and
 *    not a digit; the address is empty or up to four dotted parts.
 *    Returns NAT_FTP_PARSE_MORE (ch belongs to the argument),
 *    NAT_FTP_PARSE_END (ch follows it; for 'E' only after the last d) or
 *    NAT_FTP_PARSE_FAIL.
 */
int
NatFTP_ParseByte(NatFTPParse *ps, int ch)
{
   if (ps->mode == 'P') {
      if (IsDigit(ch)) {
         return AddDigit(ps, ps->parseIndex, ch, 255) ? NAT_FTP_PARSE_MORE :
                                                        NAT_FTP_PARSE_FAIL;
      }
      if (ch == ',') {
         if (ps->digits == 0 || ps->parseIndex >= 5) {
            return NAT_FTP_PARSE_FAIL;
         }
         ps->parseIndex++;
         ps->digits = 0;
         return NAT_FTP_PARSE_MORE;
      }
      return NAT_FTP_PARSE_END;
   }

   switch (ps->parseSub) {
   case 0:
      if (ch < '!' || ch > '~' || IsDigit(ch)) {
         return NAT_FTP_PARSE_FAIL;
      }
      ps->delim = ch;
      ps->parseSub = 1;
      return NAT_FTP_PARSE_MORE;
   case 1:   /* family */
      if (IsDigit(ch)) {
         if (!AddDigit(ps, 0, ch, 99999)) {
            return NAT_FTP_PARSE_FAIL;
         }
         ps->famDigits = ps->digits;
         return NAT_FTP_PARSE_MORE;
      }
      if (ch != ps->delim) {
         return NAT_FTP_PARSE_FAIL;
      }
      ps->digits = 0;
      ps->parseSub = 2;
      return NAT_FTP_PARSE_MORE;
   case 2:   /* address: nums[1..4], parseIndex parts so far */
      if (IsDigit(ch)) {
         return AddDigit(ps, 1 + ps->parseIndex, ch, 255) ?
                NAT_FTP_PARSE_MORE : NAT_FTP_PARSE_FAIL;
      }
      if (ch == '.') {
         if (ps->digits == 0 || ps->parseIndex >= 3) {
            return NAT_FTP_PARSE_FAIL;
         }
         ps->parseIndex++;
         ps->digits = 0;
         return NAT_FTP_PARSE_MORE;
      }
      if (ch != ps->delim) {
         return NAT_FTP_PARSE_FAIL;
      }
      if (ps->digits == 0) {
         if (ps->parseIndex > 0) {
            return NAT_FTP_PARSE_FAIL;   /* "1.2." */
         }
         /* Empty address: parseIndex stays 0 parts. */
      } else {
         ps->parseIndex++;
      }
      ps->digits = 0;
      ps->parseSub = 3;
      return NAT_FTP_PARSE_MORE;
   case 3:   /* port */
      if (IsDigit(ch)) {
         return AddDigit(ps, 5, ch, 65535) ? NAT_FTP_PARSE_MORE :
                                             NAT_FTP_PARSE_FAIL;
      }
      if (ch != ps->delim || ps->digits == 0) {
         return NAT_FTP_PARSE_FAIL;
      }
      ps->parseSub = 4;
      return NAT_FTP_PARSE_MORE;
   default:
      return NAT_FTP_PARSE_END;
   }
}


Bool
NatFTP_ParsedSix(const NatFTPParse *ps)
{
   return ps->mode == 'P' && ps->parseIndex == 5 && ps->digits > 0;
}


/* The parsed four octets as an address in network order. */
uint32
NatFTP_ParsedAddr(const NatFTPParse *ps, int first)
{
   uint8 o[4];
   uint32 addr;

   for (int i = 0; i < 4; i++) {
      o[i] = (uint8)ps->nums[first + i];
   }
   memcpy(&addr, o, sizeof addr);
   return addr;
}


/* The parsed 'E' address: 0 when empty, -1 (FALSE) when not four parts. */
static Bool
ExtendedAddr(const NatFTPParse *ps, Bool emptyOK, uint32 *addr)
{
   if (ps->parseIndex == 0) {
      *addr = 0;
      return emptyOK;
   }
   if (ps->parseIndex != 4) {
      return FALSE;
   }
   *addr = NatFTP_ParsedAddr(ps, 1);
   return TRUE;
}


/*
 * Data listeners.
 */

void
NatFTP_DataListenerGone(NatTCPAccept *acc)
{
   NatFTPHelper *h = (NatFTPHelper *)acc->helper;

   if (h != NULL && h->dataListener == acc) {
      h->dataListener = NULL;
   }
   acc->helper = NULL;
   NatTCPAccept_CloseSocket(acc);
}


void
NatFTP_CancelData(NatTCPConn *conn, NatFTPHelper *h)
{
   (void)conn;
   if (h->dataListener != NULL) {
      NatTCPAccept *acc = h->dataListener;

      acc->helper = NULL;
      h->dataListener = NULL;
      NatPoll_Close(&acc->poll);
      /* Its descriptor goes now, not at the end of the turn: one read of
       * guest data can hold thousands of PORT lines. */
      NatTCPAccept_CloseSocket(acc);
   }
}


/*
 * A data listener toward the guest endpoint (network order) that accepts
 * one connection from the control connection's peer, recorded as the
 * helper's. Its host port is returned in *port (host order). FALSE on
 * any failure (nothing is left open then).
 */
static Bool
NewDataListener(NatTCPConn *conn, NatFTPHelper *h, uint32 guestAddr,
                uint16 guestPort, unsigned *port)
{
   NatTCPAccept *acc;
   struct sockaddr_in sin;

   acc = NatTCPAccept_Create(guestAddr, guestPort, conn->outsideAddr, 0, 1, 0);
   if (acc == NULL) {
      return FALSE;
   }
   if (NatSock_GetName(acc->poll.fd, &sin) != 0 || sin.sin_port == 0) {
      NatPoll_Close(&acc->poll);
      return FALSE;
   }
   /* Only the newest PORT/EPRT/227/229 is served: the one before it
    * closes, so a line flood cannot pile up descriptors. */
   NatFTP_CancelData(conn, h);
   acc->helper = h;
   acc->closeHook = NatFTP_DataListenerGone;
   h->dataListener = acc;
   *port = ntohs(sin.sin_port);
   return TRUE;
}


/* The four octets of addr (network order). */
static void
Octets(uint32 addr, unsigned o[4])
{
   const uint8 *b = (const uint8 *)&addr;

   for (int i = 0; i < 4; i++) {
      o[i] = b[i];
   }
}


/*
 * ParseFrom --
 *    Runs the address parser of mode over p[i..len). Returns the index it
 *    stopped at (the end byte, or len), or -1 when the text fails.
 */
static long
ParseFrom(NatFTPParse *ps, int mode, const uint8 *p, size_t i, size_t len)
{
   NatFTP_ParseInit(ps, mode);
   for (; i < len; i++) {
      int r = NatFTP_ParseByte(ps, p[i]);

      if (r == NAT_FTP_PARSE_FAIL) {
         return -1;
      }
      if (r == NAT_FTP_PARSE_END) {
         break;
      }
   }
   return (long)i;
}


/*
 * IsGuest --
 *    Whether the address a line names (0 names the guest itself) is the
 *    connection's own guest: a guest must not point a data connection
 *    anywhere else. *addr becomes the guest's address.
 */
static Bool
IsGuest(NatTCPConn *conn, uint32 *addr)
{
   if (*addr == 0) {
      *addr = conn->guestAddr;
   }
   return *addr == conn->guestAddr;
}


/*
 * GuestListener --
 *    A data listener toward addr:port (host order) for the rewritten line:
 *    its port in *lport and the control connection's local address in o.
 *    FALSE when none can be made (the line then passes unchanged).
 */
static Bool
GuestListener(NatTCPConn *conn, NatFTPHelper *h, uint32 addr, unsigned port,
              unsigned *lport, unsigned o[4])
{
   struct sockaddr_in local;

   if (NatSock_GetName(conn->poll.fd, &local) != 0 ||
       !NewDataListener(conn, h, addr, htons((uint16)port), lport)) {
      return FALSE;
   }
   Octets(local.sin_addr.s_addr, o);
   return TRUE;
}


/*
 * Guest-to-outside line handlers. Each edits h->line in place: left as
 * it is, the line passes unchanged; emptied, it is dropped.
 */

/* A guest client's PORT or EPRT line (outbound). */
static void
ClientCommand(NatTCPConn *conn, NatFTPHelper *h)
{
   const uint8 *p = h->line.data;
   size_t len = h->line.len, i = 4;
   long end;
   uint32 addr;
   unsigned port, o[4], lport;
   char text[60];
   NatFTPParse *ps = &h->lineParse;
   int mode = ps->mode;

   if (len < 5) {
      return;
   }
   while (i < len && (p[i] == ' ' || p[i] == '\t')) {
      i++;
   }
   if ((end = ParseFrom(ps, mode, p, i, len)) < 0) {
      return;
   }
   i = (size_t)end;
   if (mode == 'P') {
      if (i >= len || (p[i] != ' ' && p[i] != '\r' && p[i] != '\n') ||
          !NatFTP_ParsedSix(ps)) {
         return;
      }
      addr = NatFTP_ParsedAddr(ps, 0);
      port = (unsigned)(ps->nums[4] * 256 + ps->nums[5]);
   } else {
      if (ps->parseSub != 4 || ps->famDigits == 0 || ps->nums[0] != 1 ||
          !ExtendedAddr(ps, FALSE, &addr)) {
         return;
      }
      port = (unsigned)ps->nums[5];
   }
   /* Port 0 names no data connection: nothing to listen for. */
   if (port == 0 || !IsGuest(conn, &addr)) {
      return;
   }

   if (!h->activeFTP) {
      Bool wasIdle = h->pending.len == 0 && h->inject.len == 0;

      NatBuf_Clear(&h->line);
      NatBuf_AppendString(&h->inject, mode == 'P' ? NAT_FTP_PORT_REFUSAL :
                                                    NAT_FTP_EPRT_REFUSAL);
      if (wasIdle) {
         NatFTP_SetReady(conn, TRUE);
      }
      return;
   }
   if (!GuestListener(conn, h, addr, port, &lport, o)) {
      return;
   }
   if (mode == 'P') {
      Str_Sprintf(text, sizeof text, "PORT %u,%u,%u,%u,%u,%u\r\n", o[0], o[1],
                  o[2], o[3], lport / 256, lport % 256);
   } else {
      Str_Sprintf(text, sizeof text, "EPRT |1|%u.%u.%u.%u|%u|\r\n", o[0], o[1],
                  o[2], o[3], lport);
   }
   NatBuf_Clear(&h->line);
   NatBuf_AppendString(&h->line, text);
}


/* A guest server's 227 or 229 reply line (incoming). */
static void
ServerReply(NatTCPConn *conn, NatFTPHelper *h)
{
   const uint8 *p = h->line.data;
   const uint8 *paren;
   size_t len = h->line.len, i;
   long end;
   uint32 addr;
   unsigned port, o[4], lport;
   char text[200];
   NatFTPParse *ps = &h->lineParse;
   int mode = ps->mode;

   paren = len > 3 ? (const uint8 *)memchr(p + 3, '(', len - 3) : NULL;
   if (paren == NULL) {
      return;
   }
   if ((end = ParseFrom(ps, mode, p, (size_t)(paren - p) + 1, len)) < 0) {
      return;
   }
   i = (size_t)end;
   if (mode == 'P') {
      if (i >= len || p[i] != ')' || !NatFTP_ParsedSix(ps)) {
         return;
      }
      addr = NatFTP_ParsedAddr(ps, 0);
      port = (unsigned)(ps->nums[4] * 256 + ps->nums[5]);
   } else {
      if (ps->parseSub != 4 || ps->nums[0] > 1 ||
          !ExtendedAddr(ps, TRUE, &addr)) {
         return;
      }
      port = (unsigned)ps->nums[5];
   }
   if (port == 0 || !IsGuest(conn, &addr)) {
      return;
   }
   if (!GuestListener(conn, h, addr, port, &lport, o)) {
      return;
   }
   /* Only the fixed suffix is formatted; the guest's text before it is
    * kept as data, whatever its length. */
   if (mode == 'P') {
      Str_Sprintf(text, sizeof text, "%u,%u,%u,%u,%u,%u).\r\n", o[0], o[1],
                  o[2], o[3], lport / 256, lport % 256);
   } else {
      Str_Sprintf(text, sizeof text, "|||%u|).\r\n", lport);
   }
   NatBuf_Truncate(&h->line, paren + 1);
   NatBuf_AppendString(&h->line, text);
}


/*
 * EditGuestStream --
 *    Walks the segment's bytes: words at line starts are held in the line
 *    buffer; a trigger's whole line is held, handled and spliced back.
 */
static void
EditGuestStream(NatTCPConn *conn, NatTCPSegment *seg, Bool outbound)
{
   NatFTPHelper *h = (NatFTPHelper *)conn->helper;
   size_t areaLen = (size_t)seg->len;
   size_t r = 0, w = 0;
   uint8 *a = seg->bytes;

   while (r < areaLen) {
      uint8 b = a[r];

      switch (h->lineState) {
      case LINE_START:
         if (b != '\n' && b != ' ') {
            NatBuf_Append(&h->line, -1, &b, 1);
            r++;
            if (h->line.len > NAT_FTP_MAX_HELD) {
               NatBuf_Splice(&a, &areaLen, &w, &r, &h->line);
               h->lineState = LINE_INSIDE;
            }
            break;
         }
         h->lineState = LINE_INSIDE;
         if (h->line.len == 4 && outbound &&
             (strncasecmp((const char *)h->line.data, "PORT", 4) == 0 ||
              strncasecmp((const char *)h->line.data, "EPRT", 4) == 0)) {
            h->lineState = LINE_ARG;
            h->lineParse.mode = toupper(h->line.data[0]) == 'P' ? 'P' : 'E';
            break;
         }
         if (h->line.len == 3 && !outbound &&
             (memcmp(h->line.data, "227", 3) == 0 ||
              memcmp(h->line.data, "229", 3) == 0)) {
            h->lineState = LINE_ARG;
            h->lineParse.mode = h->line.data[2] == '7' ? 'P' : 'E';
            break;
         }
         if (h->line.len == 4 && outbound &&
             strncasecmp((const char *)h->line.data, "ABOR", 4) == 0) {
            NatFTP_CancelData(conn, h);
         }
         NatBuf_Splice(&a, &areaLen, &w, &r, &h->line);
         break;
      case LINE_INSIDE:
         a[w++] = b;
         r++;
         if (b == '\n') {
            h->lineState = LINE_START;
         }
         break;
      default:   /* LINE_ARG */
         NatBuf_Append(&h->line, -1, &b, 1);
         r++;
         if (b == '\n') {
            h->lineState = LINE_START;
            if (!h->line.failed) {
               if (outbound) {
                  ClientCommand(conn, h);
               } else {
                  ServerReply(conn, h);
               }
            }
            NatBuf_Splice(&a, &areaLen, &w, &r, &h->line);
         } else if (h->line.len > NAT_FTP_MAX_HELD) {
            NatBuf_Splice(&a, &areaLen, &w, &r, &h->line);
            h->lineState = LINE_INSIDE;
         }
         break;
      }
   }
   /* Nothing may stay behind at the end of the stream. */
   if (seg->fin && h->line.len > 0) {
      NatBuf_Splice(&a, &areaLen, &w, &r, &h->line);
   }
   seg->bytes = a;
   seg->len = (int)w;
}


void
NatFTP_HandleClientCommand(NatTCPConn *conn, NatTCPSegment *seg)
{
   EditGuestStream(conn, seg, TRUE);
}


void
NatFTP_HandleServerReply(NatTCPConn *conn, NatTCPSegment *seg)
{
   EditGuestStream(conn, seg, FALSE);
}


/*
 * Attach and detach.
 */

static NatFTPHelper *
Attach(NatTCPConn *conn, NatTCPRecvHook scan, NatTCPGuestDataHook edit,
       NatTCPCloseHook detach)
{
   NatFTPHelper *h = (NatFTPHelper *)calloc(1, sizeof *h);

   if (h == NULL) {
      return NULL;
   }
   h->recvHook = conn->recvHook;
   h->closeHook = conn->closeHook;
   h->recvState = 0;
   h->lineState = LINE_START;
   NatBuf_Init(&h->pending);
   NatBuf_Init(&h->inject);
   NatBuf_Init(&h->unread);
   NatBuf_Init(&h->line);
   conn->recvHook = scan;
   conn->guestDataHook = edit;
   conn->closeHook = detach;
   conn->helper = h;
   return h;
}


void
NatFTP_AttachOutbound(NatTCPConn *conn)
{
   NatFTPHelper *h = Attach(conn, NatFTP_ScanServerData,
                            NatFTP_HandleClientCommand, NatFTP_DetachOutbound);

   if (h != NULL) {
      h->activeFTP = NatConfig_GetInt("host", "activeftp", 1);
   }
}


void
NatFTP_AttachIncoming(NatTCPConn *conn)
{
   Attach(conn, NatFTP_ScanClientData, NatFTP_HandleServerReply,
          NatFTP_DetachIncoming);
}


static void
Detach(NatTCPConn *conn)
{
   NatFTPHelper *h = (NatFTPHelper *)conn->helper;

   NatFTP_CancelData(conn, h);
   h->closeHook(conn);
   conn->recvHook = h->recvHook;
   conn->closeHook = h->closeHook;
   conn->guestDataHook = NatTCP_NoGuestData;
   conn->helper = NULL;
   NatBuf_Free(&h->pending);
   NatBuf_Free(&h->inject);
   NatBuf_Free(&h->unread);
   NatBuf_Free(&h->line);
   free(h);
}


void
NatFTP_DetachOutbound(NatTCPConn *conn)
{
   Detach(conn);
}


void
NatFTP_DetachIncoming(NatTCPConn *conn)
{
   Detach(conn);
}
