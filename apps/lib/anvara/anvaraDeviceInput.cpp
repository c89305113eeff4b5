/* anvaraDeviceInput.cpp --
 *    Selection of a device's input record under a configuration command:
 *    the entry below "in/val/dev/" that mirrors the device's node, with
 *    its class (and subclass) names written first.
 */
#include <stdio.h>
#include <string.h>

#include "anvaraHandleInt.h"
#include "vmdb.h"

namespace {

const char *const VAL_DEV = "/val/dev/";
const size_t VMDB_PATH_SIZE = 254;

} // namespace


AnvaraError
AnvaraDevice_SelectInputPath(AnvaraHandleRecord *rec, int32 id)
{
   (void)id;
   if (rec == nullptr || rec->dbPath == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   const char *at = strstr(rec->dbPath, VAL_DEV);
   if (at == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   char input[VMDB_PATH_SIZE];
   int n = snprintf(input, sizeof input, "in/val/dev/%s", at + strlen(VAL_DEV));
   if (n < 0 || (size_t)n >= sizeof input) {
      return ANVARA_INVALID_ARG;
   }
   if (strstr(input, "/class") == nullptr) {
      return ANVARA_OK;
   }
   if (AnvaraVmdbWriteClassName(rec->ctx, input, "/class") != ANVARA_OK ||
       (strstr(input, "/subclass") != nullptr &&
        AnvaraVmdbWriteClassName(rec->ctx, input, "/subclass") != ANVARA_OK) ||
       Vmdb_SetCurrentPath(rec->ctx, input) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   return ANVARA_OK;
}
