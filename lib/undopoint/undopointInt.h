/* undopointInt.h --
 *    Configuration access shared by the undo-point record and its
 *    operations: the record's dictionary, or the process's configuration
 *    for a record without one.
 */
#ifndef UNDOPOINT_INT_H
#define UNDOPOINT_INT_H

#include <string>

#include "diskLib.h"
#include "diskLibCreate.h"
#include "undopoint.h"

/* The value of name or def; *present (optional) tells whether there was
 * one at all. */
std::string UndopointGetString(UndopointInfo *info, const char *name,
                               const char *def, bool *present);
Bool UndopointGetBool(UndopointInfo *info, const char *name, Bool def);
int32 UndopointGetInt(UndopointInfo *info, const char *name, int32 def);
void UndopointSetString(UndopointInfo *info, const char *name,
                        const char *value);
void UndopointSetBool(UndopointInfo *info, const char *name, Bool value);
void UndopointSetInt(UndopointInfo *info, const char *name, int32 value);

/* Undopoint_GetFileName as a string; empty (after a warning) when the
 * name lies outside the VM's directory. */
std::string UndopointName(UndopointInfo *info, UndopointFileKind kind);
/* disk's file name made absolute. */
std::string UndopointDiskPath(UndopointInfo *info, const UndopointDisk *disk);

/* The message posted when an earlier undo point cannot be committed. */
#define UNDOPOINT_DELETE_FAILED                                              \
   "@&!*@*@(msg.undopoint.deleteUndopointFailed)An error occurred while "    \
   "combining the previous snapshot.  Please correct the problem and try "   \
   "again.\n"

/* Commits the undo point (the VM running when online). */
Bool UndopointCommit(UndopointInfo *info, Bool online,
                     UndopointProgressFn progress, void *progressData);
/* The combine's progress for disk index of count, in percent of the
 * whole commit; data is an UndopointProgressData. The combine always
 * goes on. */
typedef struct UndopointProgressData {
   UndopointProgressFn fn;
   void *data;
   uint32 index;     /* of the disk among the undoable ones */
   uint32 count;
} UndopointProgressData;
Bool UndopointCombineProgress(void *data, uint64 done, uint64 total);

/* What the commit combines a redo log into its disk with: the disk
 * library's attach and keep-content-id combine. */
typedef struct UndopointCombineOps {
   DiskLibError (*attach)(DiskHandle *parent, DiskHandle *child);
   DiskLibError (*combine)(DiskHandle *handle, uint32 first, uint32 count,
                           DiskLibCreateProgressFunc progress,
                           void *progressData);
} UndopointCombineOps;
/* Tests put their own in; NULL puts the library's back. */
void UndopointSetCombineOps(const UndopointCombineOps *ops);
/* The library's ops. */
const UndopointCombineOps *UndopointLibraryCombineOps(void);

/* Tests name a step at which the process kills itself (NULL: none). */
void UndopointSetStopPoint(const char *name);
void UndopointStopPoint(const char *name);

#endif
