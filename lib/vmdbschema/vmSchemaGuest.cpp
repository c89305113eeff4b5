/* vmSchemaGuest.cpp --
 *    The activity lights (led/) and what the VM process reports about the
 *    guest (guest/): its information, its capabilities and the jobs that
 *    change its screen resolution. Tables of declaration steps.
 */
#include "vmSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"

namespace {

const uint32 OPEN = VMDB_PROT_READ | VMDB_PROT_WRITE | VMDB_PROT_UNSET;

const VmdbDeclStep kLed[] = {
   NODE("cpu"),
   DOWN,
      NODE("#"),
      DOWN,
         INT("id", "0"),
         INT("mhz", "0"),
      UP,
   UP,
   NODE("dev"),
   DOWN,
      NODE("#"),
      DOWN,
         STR("key"),
         ENUM("state", "off|on|disconnected", "off"),
         ENUM("type",
              "generic|floppy|disk|cdrom|scsi|serial|parallel|nic|usb|"
              "sound|ssl",
              "generic"),
      UP,
   UP,
};

const VmdbDeclStep kGuest[] = {
   NODE("guestInfo"),
   DOWN,
      STR("ip"),
      NODE("nicInfo"),
      DOWN,
         NODE("#"),
         DOWN,
            STR("macAddress"),
            NODE("ipList"),
            DOWN,
               NODE("#"),
               DOWN,
                  STR("ipAddress"),
               UP,
            UP,
         UP,
      UP,
      NODE("diskInfo"),
      DOWN,
         NODE("#"),
         DOWN,
            STR("mountPoint"),
            INT("freeBytes", "0"),
            INT("totalBytes", "0"),
         UP,
      UP,
      STR("dnsName"),
      STR("toolsVersion"),
      STR("osNameFull"),
      STR("osName"),
   UP,
   NODE("caps"),
   DOWN,
      BOOL("resolutionSet", "0"),
      NODE("minResolution"),
      DOWN,
         INT("width", "0"),
         INT("height", "0"),
      UP,
      BOOL("printerSet", "0"),
      BOOL("hvfsServerDaemon", "1"),
      BOOL("hvfsServerUser", "0"),
      BOOL("openUrl", "0"),
   UP,
   NODE("resolutionSetJob"),
   DOWN,
      LEVEL_FLAGS(OPEN),
      NODE("#"),
      DOWN,
         NODE("in"),
         DOWN,
            INT("width", "0"),
            INT("height", "0"),
         UP,
         BOOL("run", "0"),
         CALL(VmdbSchema_DeclareJob),
      UP,
   UP,
};

} // namespace


void
VmSchema_DeclareLed(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kLed);
}


void
VmSchema_DeclareGuest(VmdbDeclSchemaState *st)
{
   RUN_ROUTINE(st, kGuest);
}
