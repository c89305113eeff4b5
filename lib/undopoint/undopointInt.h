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

#endif
