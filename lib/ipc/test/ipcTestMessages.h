/* ipcTestMessages.h --
 *    Messages only the IPC tests and their peer program exchange, on
 *    numbers the catalogue leaves free (below 128, so never translated),
 *    and the raw packet helpers both sides use.
 */
#ifndef IPCTESTMESSAGES_H
#define IPCTESTMESSAGES_H

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "ipcInt.h"
#include "ipcXfer.h"

/* Safe call: the receiver sends T_POST (the value) and then T_SAFE (the
 * value) back to the caller before it answers value + 1. */
#define T_WAIT      100
/* Post: one value. */
#define T_POST      101
/* Safe call: answers value * 10. */
#define T_SAFE      102
/* Safe call: echoes a string and a block. */
#define T_ECHO      103
/* Post: a block (bursts). */
#define T_BLOB      104
/* Declared by the peer program only: the tests' side never runs it. */
#define T_UNKNOWN   110

static inline void
IPCTest_DeclareMessages(Bool withUnknown)
{
   VMXfer_Declare(T_WAIT, "T_Wait", VMXFER_SAFE_CALL, 0xffffffffu, ">d<d", 0, TRUE);
   VMXfer_Declare(T_POST, "T_Post", VMXFER_POST, 0xffffffffu, ">d", 0, TRUE);
   VMXfer_Declare(T_SAFE, "T_Safe", VMXFER_SAFE_CALL, 0xffffffffu, ">d<d", 0, TRUE);
   VMXfer_Declare(T_ECHO, "T_Echo", VMXFER_SAFE_CALL, 0xffffffffu, ">s>b<s<b", 0, TRUE);
   VMXfer_Declare(T_BLOB, "T_Blob", VMXFER_POST, 0xffffffffu, ">b", 0, TRUE);
   if (withUnknown) {
      VMXfer_Declare(T_UNKNOWN, "T_Unknown", VMXFER_POST, 0xffffffffu, ">d", 0, TRUE);
   }
}

/* Writes all of a buffer to a blocking descriptor. */
static inline bool
IPCTest_WriteAll(int fd, const void *data, size_t n)
{
   const uint8 *p = (const uint8 *)data;

   while (n > 0) {
      ssize_t r = write(fd, p, n);
      if (r < 0 && errno == EINTR) {
         continue;
      }
      if (r <= 0) {
         return false;
      }
      p += r;
      n -= (size_t)r;
   }
   return true;
}

/* A wire header with the given fields (time stamp zero). */
static inline IPCPacketHeader
IPCTest_Header(uint32 magic, uint32 length, uint32 seq, uint16 number, int16 priority)
{
   IPCPacketHeader h;

   memset(&h, 0, sizeof h);
   h.magic = magic;
   h.length = length;
   h.seq = seq;
   h.number = number;
   h.priority = priority;
   return h;
}

#endif
