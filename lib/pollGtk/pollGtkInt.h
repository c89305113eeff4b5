/* pollGtkInt.h --
 *    Conversions of the GTK poll implementation, shared with its tests.
 */
#ifndef POLLGTKINT_H
#define POLLGTKINT_H

#include <glib.h>

#include "pollGtk.h"

/* The GDK input conditions a device registration records. */
#define POLLGTK_INPUT_READ      (1u << 0)
#define POLLGTK_INPUT_WRITE     (1u << 1)
#define POLLGTK_INPUT_EXCEPTION (1u << 2)

/* Timeout interval in whole milliseconds for a delay in microseconds
 * (rounded toward zero). */
static inline guint
PollGtkIntervalMs(int32 delayUs)
{
   return (guint)(delayUs / 1000);
}

/* The input condition for a device registration's flags: reading and/or
 * writing, always exceptions; reading when neither is asked for. */
static inline uint32
PollGtkInputCondition(PollFlags flags)
{
   uint32 cond = POLLGTK_INPUT_EXCEPTION;
   if (flags & POLL_FLAG_READ) {
      cond |= POLLGTK_INPUT_READ;
   }
   if (flags & POLL_FLAG_WRITE) {
      cond |= POLLGTK_INPUT_WRITE;
   }
   if (!(flags & (POLL_FLAG_READ | POLL_FLAG_WRITE))) {
      cond |= POLLGTK_INPUT_READ;
   }
   return cond;
}

/* The GLib condition GDK watches for an input condition. */
static inline GIOCondition
PollGtkIOCondition(uint32 cond)
{
   guint io = 0;
   if (cond & POLLGTK_INPUT_READ) {
      io |= G_IO_IN | G_IO_HUP | G_IO_ERR;
   }
   if (cond & POLLGTK_INPUT_WRITE) {
      io |= G_IO_OUT | G_IO_ERR;
   }
   if (cond & POLLGTK_INPUT_EXCEPTION) {
      io |= G_IO_PRI;
   }
   return (GIOCondition)io;
}

#endif
