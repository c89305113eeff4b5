/* undopointInt.h --
 *    Configuration access shared by the undo-point record and its
 *    operations: the record's dictionary, or the process's configuration
 *    for a record without one.
 */
#ifndef UNDOPOINT_INT_H
#define UNDOPOINT_INT_H

#include <string>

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

/* Undopoint_GetFileName as a string. */
std::string UndopointName(UndopointInfo *info, UndopointFileKind kind);
/* disk's file name made absolute. */
std::string UndopointDiskPath(UndopointInfo *info, const UndopointDisk *disk);

/* The message posted when an earlier undo point cannot be committed. */
extern const char undopointDeleteFailed[];

/* Tests name a step at which the process kills itself (NULL: none). */
void UndopointSetStopPoint(const char *name);
void UndopointStopPoint(const char *name);

#endif
