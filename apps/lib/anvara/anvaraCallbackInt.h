/* anvaraCallbackInt.h --
 *    Inside the API: the object of a Callback handle and what the
 *    operations and the handle table need of it.
 */
#ifndef ANVARA_CALLBACK_INT_H
#define ANVARA_CALLBACK_INT_H

#include "anvaraAsyncOp.h"
#include "anvaraHandleInt.h"

struct AnvaraResultSet {
   AnvaraPropertyList list;
   AnvaraResultSet *next;
};

struct AnvaraCallbackRecord {
   AnvaraHandleRecord *record;
   AnvaraResultSet *first;
   AnvaraResultSet *last;
   AnvaraResultSet *current;
   uint8 groupOpen;
   int32 expected;
   int32 received;
   uintptr_t clientData;
   uint8 complete;
   uint8 eventCreated;
   AnvaraEvent event;
   int32 workTotal;
   int32 workDone;
   int32 lastPercent;
};

/* The operations of the Callback type. */
extern const AnvaraTypeOps anvaraCallbackOps;

/* Reports an operation that ended before it started: one result set
 * with (result, error), the group closed, complete. */
void AnvaraCallbackSignalAborted(AnvaraHandle callback, AnvaraHandle result,
                                 AnvaraError error);

#endif
