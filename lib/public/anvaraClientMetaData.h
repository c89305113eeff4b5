/* anvaraClientMetaData.h --
 *    The clients' own store on a VM, team or LAN segment: named text
 *    attributes and a bounded history of events, kept in the owner's
 *    object file. The handle comes from AnvaraHandle_GetClientMetaData;
 *    changes are made on the metadata of a working copy of the owner and
 *    reach the disk with the owner's commit.
 *
 *    Every call takes a client-metadata handle (3 otherwise, and for null
 *    names or out arguments). The calls that change the store give 7004
 *    on a handle that is not a working copy. Attribute names are element
 *    names: letters, digits, "_", "-" and ".", not starting with a digit,
 *    "-" or "." (3 otherwise).
 */
#ifndef ANVARA_CLIENT_METADATA_H
#define ANVARA_CLIENT_METADATA_H

#include "anvaraHandle.h"

/* The most history events kept; absent means 2. */
#define ANVARA_PROP_METADATA_MAX_EVENTS 40000

#ifdef __cplusplus
extern "C" {
#endif

/* *text is a new string. 2000 absent, 2001 not a string. */
AnvaraError AnvaraClientMetaData_GetAttribute(AnvaraHandle handle, const char *name,
                                              char **text);
/* Replaces or adds; fires event 1 on the handle and on its owner. */
AnvaraError AnvaraClientMetaData_SetAttribute(AnvaraHandle handle, const char *name,
                                              const char *text);
/* The attribute must exist (2000 otherwise); text goes after its value. */
AnvaraError AnvaraClientMetaData_AppendAttribute(AnvaraHandle handle, const char *name,
                                                 const char *text);
/* 2000 when absent. */
AnvaraError AnvaraClientMetaData_RemoveAttribute(AnvaraHandle handle, const char *name);

AnvaraError AnvaraClientMetaData_GetNumHistoryEvents(AnvaraHandle handle, int32 *count);
/* Event index (0 the oldest); every out argument is optional and they
 * are filled in order, the first failing read returned (2000 for a
 * negative index or a missing event or field). *description is a new
 * string. */
AnvaraError AnvaraClientMetaData_GetHistoryEvent(AnvaraHandle handle, int32 index,
                                                 int32 *type, char **description,
                                                 int32 *start, int32 *stop,
                                                 int32 *result);
/* Appends an event after removing the oldest ones beyond "MaxEvents" - 1;
 * a null description is stored empty. A "MaxEvents" of 0 or less empties
 * the history and gives 2000. */
AnvaraError AnvaraClientMetaData_AddHistoryEvent(AnvaraHandle handle, int32 type,
                                                 const char *description, int32 start,
                                                 int32 stop, int32 result);
AnvaraError AnvaraClientMetaData_ClearHistory(AnvaraHandle handle);

#ifdef __cplusplus
}
#endif

#endif
