/* anvaraDeviceInput.cpp --
 *    Selection of a device's input record under a configuration command:
 *    the entry below "in/val/dev/" that mirrors the device's node, with
 *    its class (and subclass) names written first and the keys a
 *    property implies.
 */
#include <stdio.h>
#include <string.h>

#include "anvaraHandleInt.h"
#include "vmdb.h"

namespace {

const char *const VAL_DEV = "/val/dev/";
const size_t VMDB_PATH_SIZE = 254;

struct ImpliedKey {
   int device;
   int32 id;
   const char *key;
   const char *value;
};

/* What a backing's property implies about its device's connection. */
const ImpliedKey backingKeys[] = {
   { ANVARA_HANDLETYPE_DISK, 15004, "hostif", "file" },
   { ANVARA_HANDLETYPE_DISK, 15005, "hostif", "file" },
   { ANVARA_HANDLETYPE_DISK, 18007, "hostif", "file" },
   { ANVARA_HANDLETYPE_DISK, 1203, "hostif", "device" },
   { ANVARA_HANDLETYPE_CDROM, 15001, "hostif", "device" },
   { ANVARA_HANDLETYPE_CDROM, 16000, "hostif", "device" },
   { ANVARA_HANDLETYPE_CDROM, 16001, "hostif", "device" },
   { ANVARA_HANDLETYPE_CDROM, 15000, "hostif", "image" },
   { ANVARA_HANDLETYPE_FLOPPY, 15001, "hostif", "device" },
   { ANVARA_HANDLETYPE_FLOPPY, 15000, "hostif", "image" },
   { ANVARA_HANDLETYPE_SERIAL_PORT, 15002, "hostif", "pipe" },
   { ANVARA_HANDLETYPE_SERIAL_PORT, 17000, "hostif", "pipe" },
   { ANVARA_HANDLETYPE_SERIAL_PORT, 17001, "hostif", "pipe" },
   { ANVARA_HANDLETYPE_SERIAL_PORT, 15001, "hostif", "device" },
   { ANVARA_HANDLETYPE_SERIAL_PORT, 15000, "hostif", "file" },
   { ANVARA_HANDLETYPE_PARALLEL_PORT, 15001, "hostif", "device" },
   { ANVARA_HANDLETYPE_PARALLEL_PORT, 15000, "hostif", "file" },
   { ANVARA_HANDLETYPE_SOUND_ES1371, 15001, "emulation", "es1371" },
   { ANVARA_HANDLETYPE_SOUND_SB16, 15001, "emulation", "sb16" },
};


/* The keys id implies, relative to the input record; failures are not
 * the write's. */
void
WriteImpliedKeys(AnvaraHandleRecord *rec, int32 id)
{
   int type = (int)rec->type;
   if (AnvaraType_IsA(type, ANVARA_HANDLETYPE_BACKING)) {
      int device = rec->owner != nullptr ? (int)rec->owner->type : 0;
      for (const ImpliedKey &k : backingKeys) {
         if (k.device == device && k.id == id) {
            Vmdb_Set(rec->ctx, k.key, k.value);
            return;
         }
      }
      return;
   }
   if (id != 550 && id != 551) {
      return;
   }
   switch (type) {
   case ANVARA_HANDLETYPE_CDROM:
   case ANVARA_HANDLETYPE_SCSI_GENERIC:
      Vmdb_Set(rec->ctx, "../../../../media", "removable");
      break;
   case ANVARA_HANDLETYPE_FLOPPY:
   case ANVARA_HANDLETYPE_NIC:
   case ANVARA_HANDLETYPE_SERIAL_PORT:
   case ANVARA_HANDLETYPE_PARALLEL_PORT:
   case ANVARA_HANDLETYPE_SOUND:
   case ANVARA_HANDLETYPE_SOUND_ES1371:
   case ANVARA_HANDLETYPE_SOUND_SB16:
      Vmdb_Set(rec->ctx, "../../media", "removable");
      break;
   default:
      break;
   }
}

} // namespace


AnvaraError
AnvaraDevice_SelectInputPath(AnvaraHandleRecord *rec, int32 id)
{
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
   if (id != 0) {
      WriteImpliedKeys(rec, id);
   }
   return ANVARA_OK;
}
