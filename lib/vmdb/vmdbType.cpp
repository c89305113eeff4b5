/* vmdbType.cpp --
 *    Acceptance of values by the eight schema value types.
 */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "base64.h"
#include "vmdbError.h"
#include "vmdbPath.h"
#include "vmdbType.h"


// Judges value against one schema type: each case sets ok, which the end turns into 0 or
// VMDB_E_TYPEMISMATCH, while an unknown type returns VMDB_E_BADTYPE at once. NULL passes for NONE,
// STR, XREF, ONEOF and BINARY, but fails for INT, BOOL and ENUM.
int
VmdbCheckValueType(uint32 type, const char *const *enumValues,
                   uint32 enumCount, const char *target, const char *path,
                   const char *value, VmdbIsDeclaredFn isDeclared, void *data)
{
   bool ok = false;

   switch (type) {
   case VMDB_TYPE_NONE:
      ok = value == NULL;
      break;

   case VMDB_TYPE_STR:
      ok = true;
      break;

   case VMDB_TYPE_INT: {
      /* Leading text is enough: "12abc" and "0x10" (as 0) pass. */
      int64 n;
      ok = value != NULL && sscanf(value, "%" SCNd64, &n) == 1;
      break;
   }

   case VMDB_TYPE_BOOL:
      // The whole text must match, so "true" and "01" fail.
      ok = value != NULL && (strcmp(value, "1") == 0 ||
                             strcmp(value, "0") == 0);
      break;

   case VMDB_TYPE_ENUM:
      if (value != NULL && enumValues != NULL) {
         for (uint32 i = 0; i < enumCount && !ok; i++) {
            // NULL slots are skipped; the match is case-sensitive.
            ok = enumValues[i] != NULL && strcmp(enumValues[i], value) == 0;
         }
      }
      break;

   case VMDB_TYPE_XREF: {
      char schema[VMDB_PATH_BUF_SIZE];
      // The order matters: schema is compared only after the conversion of value has returned 0.
      ok = value == NULL ||
           (VmdbPath_GetSchemaPath(value, schema) == 0 &&
            VmdbPathPatternEqual(target, schema));
      break;
   }

   // The value names a direct child of path, so "a/b" is refused before any join; isDeclared then
   // decides whether that child exists.
   case VMDB_TYPE_ONEOF:
      if (value == NULL) {
         ok = true;
      } else if (strchr(value, '/') == NULL && strcmp(value, "..") != 0 &&
                 path != NULL && isDeclared != NULL) {
         /* ".." would join to the parent, which is no child. */
         char child[VMDB_PATH_BUF_SIZE];
         const char *joined = VmdbPathJoin(path, value, child);
         ok = joined != NULL && isDeclared(data, joined);
      }
      break;

   case VMDB_TYPE_BINARY:
      ok = value == NULL || Base64_IsValid(value, strlen(value));
      break;

   default:
      return VMDB_E_BADTYPE;
   }
   return ok ? 0 : VMDB_E_TYPEMISMATCH;
}
