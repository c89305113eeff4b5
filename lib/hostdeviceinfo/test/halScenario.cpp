/* halScenario.cpp --
 *    Plays one host for the HAL tests: run with LD_LIBRARY_PATH naming a
 *    directory of fake libraries, it starts host device information, reads
 *    every list, delivers a few hot-plug events (or rescans) and prints
 *    what it saw, the fake's calls and the log.
 *    Arguments: mode (1 or 2), failing step or "-", log path.
 */
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "testLog.h"
#include "childProcess.h"

#include "hostDevSys.h"
#include "hostDeviceInfo.h"
#include "msg.h"

// Plays a fixed script against the host device library and prints the results, so that a parent
// process can compare the text. The script loads the shared fake state and fills it, puts an empty
// host under the probes and starts the log before it initializes the library, because
// initialization already reads the devices. It then prints the lists, registers two callback sets,
// plays the device events and ends with the fake's calls and the log lines. The "-- " lines split
// the output into named sections.
static std::string
Describe(const HostDeviceInfo *list)
{
   std::string out;
   for (; list != NULL; list = list->next) {
      out += std::string(" ") + list->name + (list->isSCSI ? ":S" : "");
      if (list->halId != NULL) {
         out += std::string("(") + list->halId + ")";
      }
   }
   return out;
}

// The callback owns the record it gets and must free it after printing. It serves several device
// kinds, so the output shows the name but not the kind.
static void
Added(void *data, HostDeviceInfo *device)
{
   printf("%s added%s\n", (const char *)data, Describe(device).c_str());
   HostDeviceInfo_FreeList(device);
}

static void
Removed(void *data, HostDeviceInfo *device)
{
   printf("%s removed%s\n", (const char *)data, Describe(device).c_str());
   HostDeviceInfo_FreeList(device);
}

/* A host without nodes or /proc files, so that the probes answer alike
 * on every machine. */
static int NoOpen(const char *, int) { errno = ENOENT; return -1; }
static int NoClose(int) { return 0; }
static int NoFstat(int, struct stat *) { errno = EBADF; return -1; }
static int NoStat(const char *, struct stat *) { errno = ENOENT; return -1; }
static int NoIoctl(int, unsigned long, void *) { errno = EBADF; return -1; }
static int NoDir(const char *, char ***) { return -1; }
static ssize_t NoFile(const char *, char *, size_t) { return -1; }
static const HostDevSys emptyHost = {NoOpen, NoClose, NoFstat, NoStat,
                                     NoIoctl, NoDir, NoFile};

// cd1 hangs off an ide parent and cd2 off a SCSI one, cd3's usb parent fits neither, and the mixed
// case of CDROM and SCSI checks that letter case does not matter. sgw has a scsi bus but no
// generic node until the events.
static const char *const devices[] = {
   "/hal/ide0", "info.bus", "ide",
   "/hal/scsi0", "info.bus", "SCSI",
   "/hal/usb0", "info.bus", "usb",
   "/hal/cd1", "storage.drive_type", "cdrom",
   "/hal/cd1", "block.device", "/dev/hdc",
   "/hal/cd1", "info.parent", "/hal/ide0",
   "/hal/cd2", "storage.drive_type", "CDROM",
   "/hal/cd2", "block.device", "/dev/sr0",
   "/hal/cd2", "info.parent", "/hal/scsi0",
   "/hal/cd3", "storage.drive_type", "cdrom",
   "/hal/cd3", "block.device", "/dev/sr9",
   "/hal/cd3", "info.parent", "/hal/usb0",
   "/hal/disk1", "storage.drive_type", "disk",
   "/hal/disk1", "block.device", "/dev/sda",
   "/hal/disk1", "info.parent", "/hal/scsi0",
   "/hal/fd1", "storage.drive_type", "floppy",
   "/hal/fd1", "block.device", "/dev/fd0",
   "/hal/tape", "storage.drive_type", "tape",
   "/hal/tape", "block.device", "/dev/st0",
   "/hal/ser1", "serial.device", "/dev/ttyS0",
   "/hal/sg1", "scsi.generic_device", "/dev/sg0",
   "/hal/sgw", "info.bus", "scsi",
   NULL,
};

int
main(int argc, char **argv)
{
   /* A test peer: no message waits for Enter. */
   Msg_SetWaitForEnter(FALSE);
   if (argc != 4) {
      fprintf(stderr, "usage: mode failing-step log\n");
      return 2;
   }
   int mode = atoi(argv[1]);
   // RTLD_GLOBAL puts the fake's symbols in the scope that the dlsym(RTLD_DEFAULT) calls below
   // search.
   void *state = dlopen("libfakehalstate.so", RTLD_NOW | RTLD_GLOBAL);
   if (state == NULL) {
      fprintf(stderr, "%s\n", dlerror());
      return 2;
   }
   auto setDevices = (void (*)(const char *const *))dlsym(RTLD_DEFAULT,
                                                         "fakehal_set_devices");
   auto setProperty = (void (*)(const char *, const char *, const char *))
      dlsym(RTLD_DEFAULT, "fakehal_set_property");
   auto add = (void (*)(const char *))dlsym(RTLD_DEFAULT, "fakehal_add");
   auto remove = (void (*)(const char *))dlsym(RTLD_DEFAULT, "fakehal_remove");
   auto propertyAdded = (void (*)(const char *, const char *))
      dlsym(RTLD_DEFAULT, "fakehal_property_added");
   auto fail = (void (*)(const char *))dlsym(RTLD_DEFAULT, "fakehal_fail");
   auto calls = (const char *(*)(void))dlsym(RTLD_DEFAULT, "fakehal_calls");

   setDevices(devices);
   fail(strcmp(argv[2], "-") == 0 ? NULL : argv[2]);
   HostDevSys_Set(&emptyHost);
   StartTestLog(argv[3]);
   size_t logStart = ReadFile(argv[3]).size();

   HostDeviceInfo_Init(mode);
   printf("loaded %d\n", HALIsLoaded());
   struct {
      const char *kind;
      Bool (*fn)(Bool, HostDeviceInfo **);
   } kinds[] = {
      {"cdrom", HostDeviceInfo_FindHostCDROMs},
      {"disk", HostDeviceInfo_FindHostDisks},
      {"floppy", HostDeviceInfo_FindHostFloppies},
      {"scsi", HostDeviceInfo_FindHostSCSIDevices},
      {"serial", HostDeviceInfo_FindHostSerialPorts},
   };
   for (auto &k : kinds) {
      HostDeviceInfo *list = NULL;
      Bool ok = k.fn(FALSE, &list);
      printf("%s %d%s\n", k.kind, ok, Describe(list).c_str());
      HostDeviceInfo_FreeList(list);
   }
   // Asked directly, because the serial finder above does not report HAL's ports: with HAL 0.5 it
   // prints an empty list while this one has /dev/ttyS0.
   HostDeviceInfo *serial = HALGetSerialPorts();
   printf("hal serial%s\n", Describe(serial).c_str());
   HostDeviceInfo_FreeList(serial);

   HostDeviceInfoCallbacks older = {};
   older.cdromAdded = Added;
   older.cdromRemoved = Removed;
   older.clientData = (void *)"older";
   HostDeviceInfoCallbacks newer = {};
   // newer also listens for kinds that older ignores, so a disk or serial notice appears once and
   // a CD-ROM notice twice.
   newer.cdromAdded = newer.scsiAdded = newer.diskAdded = Added;
   newer.floppyAdded = newer.serialAdded = Added;
   newer.cdromRemoved = newer.serialRemoved = Removed;
   newer.clientData = (void *)"newer";
   HostDeviceInfo_RegisterCallbacks(&older);
   HostDeviceInfo_RegisterCallbacks(&newer);

   // Set before the add, since the callback may look the properties up at once.
   setProperty("/hal/cd4", "storage.drive_type", "cdrom");
   setProperty("/hal/cd4", "block.device", "/dev/hdd");
   setProperty("/hal/cd4", "info.parent", "/hal/ide0");
   printf("-- events\n");
   add("/hal/cd4");
   // The fake finds properties by exact case, so this spelling has none of its own.
   add("/HAL/CD4");
   remove("/hal/tape");
   remove("/hal/nothing");
   remove("/hal/cd4");
   remove("/hal/ser1");
   // The node must be there before the watch reports it, or the handler would find no device name.
   setProperty("/hal/sgw", "scsi.generic_device", "/dev/sg1");
   propertyAdded("/hal/sgw", "scsi.generic_device");
   // With mode 2 changes come as events; mode 1 gets none and has to ask again.
   if (HALIsLoaded() && mode == 1) {
      printf("-- rescan\n");
      HALRescan();
      HostDeviceInfo *list = HALGetCDROMs();
      printf("cdrom%s\n", Describe(list).c_str());
      HostDeviceInfo_FreeList(list);
   }
   HostDeviceInfo_UnregisterCallbacks(&newer);
   HostDeviceInfo_UnregisterCallbacks(&older);

   printf("-- calls\n%s-- log\n", calls());
   std::string log = ReadFile(argv[3]).substr(logStart);
   // Prints each log line without kTestPrefix, which is cut off by its length. end points past the
   // newline, or at the end of the text when the last line has none.
   for (size_t start = 0; start < log.size();) {
      size_t end = log.find('\n', start);
      end = end == std::string::npos ? log.size() : end + 1;
      fputs(log.substr(start + strlen(kTestPrefix),
                       end - start - strlen(kTestPrefix)).c_str(), stdout);
      start = end;
   }
   return 0;
}
