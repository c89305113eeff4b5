/* natFTPScan.cpp --
 *    FTP helper, outside-to-guest direction: the bytes read from the host
 *    socket are scanned before they enter the send ring; the server's
 *    227/229 replies (outbound) and the outside client's PORT/EPRT
 *    commands (incoming) are rewritten there.
 */
#include <arpa/inet.h>
#include <string.h>

#include "nat.h"
#include "natFTP.h"
#include "natFTPInt.h"
#include "str.h"

enum {
   RS_START = 0,   /* start of line: first character of the prefix */
   RS_P1,          /* prefix characters 2 to 4 */
   RS_P2,
   RS_P3,
   RS_BLANK,       /* incoming: one blank must follow the command */
   RS_BLANKS,
   RS_TOPAREN,     /* outbound: up to "(" */
   RS_ARG,         /* argument bytes go to the pending buffer */
   RS_INLINE,
   RS_PENDING,     /* pending text is delivered before anything else */
};

/* The caller's buffer: bytes before w are produced, [r, n) not scanned
 * yet, room its size. */
typedef struct Area {
   uint8 *buf;
   size_t room;
   size_t w;
   size_t r;
   size_t n;
} Area;


void
NatFTP_SetReady(NatTCPConn *conn, Bool on)
{
   short mask = on ? (short)(conn->poll.readyMask | POLLIN) :
                     (short)(conn->poll.readyMask & ~POLLIN);

   if (mask != conn->poll.readyMask) {
      conn->poll.readyMask = mask;
      NatPoll_UpdateReady(&conn->poll);
   }
}


static void
UpdateReady(NatTCPConn *conn, NatFTPHelper *h)
{
   NatFTP_SetReady(conn, h->inject.len > 0 || h->unread.len > 0 ||
                         h->recvState == RS_PENDING);
}


/*
 * Emit --
 *    Writes the pending text at w, over the bytes it replaces and into
 *    the free room. When that is too small, the unscanned bytes are
 *    pushed back (scanned on a later call) and what still does not fit
 *    stays pending. Returns TRUE when all of it was written.
 */
static Bool
Emit(NatFTPHelper *h, Area *a)
{
   size_t len = h->pending.len;
   size_t gap = a->r - a->w;
   size_t k;

   if (len > gap) {
      size_t extra = len - gap;

      if (extra <= a->room - a->n) {
         memmove(a->buf + a->r + extra, a->buf + a->r, a->n - a->r);
         a->r += extra;
         a->n += extra;
      } else {
         if (a->n > a->r) {
            NatBuf_Append(&h->unread, 0, a->buf + a->r, a->n - a->r);
         }
         a->r = a->n = a->w;
      }
   }
   k = len < a->room - a->w ? len : a->room - a->w;
   if (k > 0) {
      memcpy(a->buf + a->w, h->pending.data, k);
      a->w += k;
      NatBuf_Consume(&h->pending, k);
   }
   if (a->r < a->w) {
      a->r = a->n = a->w;
   }
   if (h->pending.len > 0) {
      return FALSE;
   }
   NatBuf_Clear(&h->pending);
   return TRUE;
}


/* The replacement of a parsed argument that ended before ch, in text;
 * FALSE when the argument is delivered unchanged. */
static Bool
Replacement(NatTCPConn *conn, NatFTPHelper *h, int ch, Bool outbound,
            char *text, size_t size)
{
   const uint32 loopback = htonl(NAT_LOOPBACK_ADDR);
   const NatFTPParse *ps = &h->scanParse;
   const uint8 *o;
   int d = ps->delim;
   /* Port 0 names no data connection: the text stays as it is. */
   Bool portZero = ps->mode == 'P' ? ps->nums[4] == 0 && ps->nums[5] == 0 :
                                     ps->nums[5] == 0;

   if (portZero) {
      return FALSE;
   }
   if (outbound) {
      if (ch != ')') {
         return FALSE;
      }
      if (ps->mode == 'P') {
         if (!NatFTP_ParsedSix(ps)) {
            return FALSE;
         }
         /* The address the guest itself connected to. */
         o = (const uint8 *)&conn->outsideAddr;
         Str_Sprintf(text, size, "%u,%u,%u,%u,%u,%u", o[0], o[1], o[2], o[3],
                     (unsigned)ps->nums[4], (unsigned)ps->nums[5]);
         return TRUE;
      }
      if (ps->parseIndex != 0 && ps->parseIndex != 4) {
         return FALSE;
      }
      Str_Sprintf(text, size, "%c%c%c%u%c", d, d, d, (unsigned)ps->nums[5], d);
      return TRUE;
   }

   if (ch != '\r' && ch != '\n' && ch != ' ') {
      return FALSE;
   }
   o = (const uint8 *)&natGatewayAddr;
   if (ps->mode == 'P') {
      if (!NatFTP_ParsedSix(ps) || NatFTP_ParsedAddr(ps, 0) != loopback) {
         return FALSE;
      }
      Str_Sprintf(text, size, "%u,%u,%u,%u,%u,%u", o[0], o[1], o[2], o[3],
                  (unsigned)ps->nums[4], (unsigned)ps->nums[5]);
      return TRUE;
   }
   if (ps->famDigits == 0 || ps->nums[0] != 1 || ps->parseIndex != 4 ||
       NatFTP_ParsedAddr(ps, 1) != loopback) {
      return FALSE;
   }
   Str_Sprintf(text, size, "%c%u%c%u.%u.%u.%u%c%u%c", d, 1u, d, o[0], o[1],
               o[2], o[3], d, (unsigned)ps->nums[5], d);
   return TRUE;
}


static Bool
IsBlank(int ch)
{
   return ch == ' ' || ch == '\t';
}


/* Whether ch continues the line-start prefix; sets the mode. */
static Bool
PrefixStep(NatFTPHelper *h, int ch, Bool outbound)
{
   int up = ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch;

   if (outbound) {
      switch (h->recvState) {
      case RS_START:
      case RS_P1:
         return ch == '2';
      case RS_P2:
         if (ch == '7' || ch == '9') {
            h->scanParse.mode = ch == '7' ? 'P' : 'E';
            return TRUE;
         }
         return FALSE;
      default:
         return ch == ' ';
      }
   }
   switch (h->recvState) {
   case RS_START:
      if (up == 'P' || up == 'E') {
         h->scanParse.mode = up;
         return TRUE;
      }
      return FALSE;
   case RS_P1:
      return up == (h->scanParse.mode == 'P' ? 'O' : 'P');
   case RS_P2:
      return up == 'R';
   default:
      return up == 'T';
   }
}


/* Scans [a->r, a->n), copying forward to a->w. Stops early when pending
 * text did not fit. */
static void
Scan(NatTCPConn *conn, NatFTPHelper *h, Area *a, Bool outbound)
{
   while (a->r < a->n) {
      uint8 ch = a->buf[a->r];

      switch (h->recvState) {
      case RS_START:
      case RS_P1:
      case RS_P2:
      case RS_P3:
         if (!PrefixStep(h, ch, outbound)) {
            h->recvState = RS_INLINE;
            break;
         }
         a->buf[a->w++] = ch;
         a->r++;
         h->recvState = h->recvState == RS_P3 ?
                        (outbound ? RS_TOPAREN : RS_BLANK) :
                        h->recvState + 1;
         break;
      case RS_BLANK:
      case RS_BLANKS:
         if (IsBlank(ch)) {
            a->buf[a->w++] = ch;
            a->r++;
            h->recvState = RS_BLANKS;
         } else if (h->recvState == RS_BLANK ||
                    (h->scanParse.mode == 'P' && !(ch >= '0' && ch <= '9'))) {
            h->recvState = RS_INLINE;
         } else {
            NatFTP_ParseInit(&h->scanParse, h->scanParse.mode);
            h->recvState = RS_ARG;
         }
         break;
      case RS_TOPAREN:
         a->buf[a->w++] = ch;
         a->r++;
         if (ch == '(') {
            NatFTP_ParseInit(&h->scanParse, h->scanParse.mode);
            h->recvState = RS_ARG;
         } else if (ch == '\n') {
            h->recvState = RS_START;
         }
         break;
      case RS_ARG: {
         int pr = NatFTP_ParseByte(&h->scanParse, ch);
         char text[64];

         if (pr == NAT_FTP_PARSE_MORE) {
            NatBuf_Append(&h->pending, -1, &ch, 1);
            a->r++;
            if (h->pending.len <= NAT_FTP_MAX_HELD) {
               break;
            }
         } else if (pr == NAT_FTP_PARSE_END &&
                    Replacement(conn, h, ch, outbound, text, sizeof text)) {
            NatBuf_Clear(&h->pending);
            NatBuf_AppendString(&h->pending, text);
         }
         /* What follows the argument goes on inside the line. */
         h->recvState = RS_INLINE;
         if (!Emit(h, a)) {
            h->recvState = RS_PENDING;
            return;
         }
         break;
      }
      default:   /* RS_INLINE */
         a->buf[a->w++] = ch;
         a->r++;
         if (ch == '\n') {
            h->recvState = RS_START;
         }
         break;
      }
   }
}


/*
 * ScanRecv --
 *    The receive hook of both directions: pending text, then injected
 *    text, then bytes read (pushed-back ones first) and scanned.
 */
static int
ScanRecv(NatTCPConn *conn, uint8 *buf, int room, int *outLen, Bool outbound)
{
   NatFTPHelper *h = (NatFTPHelper *)conn->helper;
   Area a = { buf, (size_t)room, 0, 0, 0 };

   if (h->recvState == RS_PENDING) {
      if (!Emit(h, &a)) {
         *outLen = (int)a.w;
         return NAT_TCP_READ_DATA;
      }
      h->recvState = RS_INLINE;
   }
   for (;;) {
      size_t k = h->inject.len < a.room - a.w ? h->inject.len : a.room - a.w;
      int got = 0;
      int r;

      if (k > 0) {
         memcpy(a.buf + a.w, h->inject.data, k);
         a.w += k;
         NatBuf_Consume(&h->inject, k);
         if (h->inject.len == 0) {
            NatBuf_Clear(&h->inject);
         }
      }
      if (a.w >= a.room) {
         break;
      }
      if (h->unread.len > 0) {
         got = (int)(h->unread.len < a.room - a.w ? h->unread.len :
                                                   a.room - a.w);
         memcpy(a.buf + a.w, h->unread.data, (size_t)got);
         NatBuf_Consume(&h->unread, (size_t)got);
         if (h->unread.len == 0) {
            NatBuf_Clear(&h->unread);
         }
         r = NAT_TCP_READ_DATA;
      } else {
         r = h->recvHook(conn, a.buf + a.w, (int)(a.room - a.w), &got);
      }
      if (!(r & NAT_TCP_READ_DATA) || got <= 0) {
         if ((r & (NAT_TCP_READ_EOF | NAT_TCP_READ_RESET)) &&
             h->recvState == RS_ARG) {
            /* The stream ends inside an argument: what was held goes
             * out now, the end on the next read. */
            a.r = a.n = a.w;
            h->recvState = Emit(h, &a) ? RS_INLINE : RS_PENDING;
            if (a.w > 0) {
               break;
            }
         }
         if (a.w == 0) {
            UpdateReady(conn, h);
            *outLen = 0;
            return r;
         }
         break;
      }
      a.r = a.w;
      a.n = a.w + (size_t)got;
      Scan(conn, h, &a, outbound);
      if (h->recvState == RS_PENDING) {
         break;
      }
   }
   UpdateReady(conn, h);
   *outLen = (int)a.w;
   return a.w > 0 ? NAT_TCP_READ_DATA : 0;
}


int
NatFTP_ScanServerData(NatTCPConn *conn, uint8 *buf, int room, int *outLen)
{
   return ScanRecv(conn, buf, room, outLen, TRUE);
}


int
NatFTP_ScanClientData(NatTCPConn *conn, uint8 *buf, int room, int *outLen)
{
   return ScanRecv(conn, buf, room, outLen, FALSE);
}
