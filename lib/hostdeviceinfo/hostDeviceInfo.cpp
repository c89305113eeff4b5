/* hostDeviceInfo.cpp --
 *    Host device lists from HAL or from probes of /dev and /proc, the
 *    record helpers, the callback registrations and the raw CD-ROM check.
 */
#include "hostDeviceInfo.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <linux/serial.h>
#include <linux/soundcard.h>
#include <scsi/sg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "err.h"
#include "hostDevSys.h"
#include "log.h"
#include "panic.h"
#include "str.h"
#include "sysIds.h"
#include "vm_assert.h"

// Builds linked lists of host devices, one kind per call, and hands them out through an output
// parameter. The CD-ROM, disk, floppy, SCSI and serial searches ask FromHAL first and probe the
// system only if it declines; sound and parallel ports are probed in every case.
// HostDeviceInfo_Init loads HAL, so it must run before the searches that HAL is to serve. New
// records go in front, so the probed lists are reversed before a search returns them. Records own
// their strings, and HostDeviceInfo_FreeList releases both.
#define NO_MINOR (-1)

/* The kernel's SCSI address query (scsi/scsi.h, whose opcode names clash
 * with ours). */
#ifndef SCSI_IOCTL_GET_IDLUN
#define SCSI_IOCTL_GET_IDLUN 0x5382
#endif

static char *
SafeStrdup(const char *text)
{
   // NULL stays NULL, so optional fields can be copied without a test. Running out of memory
   // panics, so callers have no failure to handle.
   if (text == NULL) {
      return NULL;
   }
   char *copy = strdup(text);
   if (copy == NULL) {
      PANIC_MEM_FAILURE();
   }
   return copy;
}

/* Record helpers. */

const char *
HostDeviceInfo_GetName(const HostDeviceInfo *info)
{
   return info->name;
}

const char *
HostDeviceInfo_GetPath(const HostDeviceInfo *info)
{
   return info->path;
}

const char *
HostDeviceInfo_GetDescription(const HostDeviceInfo *info)
{
   return info->description;
}

Bool
HostDeviceInfo_IsSCSI(const HostDeviceInfo *info)
{
   return info->isSCSI;
}

HostDeviceInfo *
HostDeviceInfo_GetNext(const HostDeviceInfo *info)
{
   return info->next;
}

// Links the new record in front of next, which becomes part of the result. The name is copied;
// calloc leaves the other strings NULL and isSCSI FALSE until the caller fills them.
HostDeviceInfo *
HostDeviceInfo_New(const char *name, HostDeviceInfo *next)
{
   HostDeviceInfo *info = (HostDeviceInfo *)calloc(1, sizeof *info);
   if (info == NULL) {
      PANIC_MEM_FAILURE();
   }
   info->name = SafeStrdup(name);
   // Minor yields 0 to 255, so HasMinor cannot match a record that keeps this value.
   info->minor = NO_MINOR;
   info->next = next;
   return info;
}

void
HostDeviceInfo_FreeList(HostDeviceInfo *list)
{
   while (list != NULL) {
      // The link must be read before the record that holds it is freed.
      HostDeviceInfo *next = list->next;
      free(list->name);
      free(list->path);
      free(list->description);
      free(list->halId);
      free(list);
      list = next;
   }
}

// Makes a deep copy that shares no strings with the source, so the two lists are freed separately.
// Each copy goes in front of the last, so A, B, C comes out as C, B, A.
HostDeviceInfo *
HostDeviceInfo_CopyList(const HostDeviceInfo *list)
{
   HostDeviceInfo *copy = NULL;
   for (; list != NULL; list = list->next) {
      copy = HostDeviceInfo_New(list->name, copy);
      copy->path = SafeStrdup(list->path);
      copy->description = SafeStrdup(list->description);
      copy->halId = SafeStrdup(list->halId);
      copy->isSCSI = list->isSCSI;
      copy->minor = list->minor;
   }
   return copy;
}

// Joins the lists without copying. The second becomes the tail of the first, so only the returned
// head may be freed afterwards. Either list may be NULL.
HostDeviceInfo *
HostDeviceInfo_AppendList(HostDeviceInfo *first, HostDeviceInfo *second)
{
   if (first == NULL) {
      return second;
   }
   HostDeviceInfo *last = first;
   while (last->next != NULL) {
      last = last->next;
   }
   last->next = second;
   return first;
}

// Relinks the records in place. The old head becomes the tail, so the caller must go on with the
// returned pointer.
HostDeviceInfo *
HostDeviceInfo_ReverseList(HostDeviceInfo *list)
{
   HostDeviceInfo *reversed = NULL;
   while (list != NULL) {
      HostDeviceInfo *next = list->next;
      list->next = reversed;
      reversed = list;
      list = next;
   }
   return reversed;
}

Bool
HostDeviceInfo_HasPrefix(Bool caseSensitive, const char *prefix,
                         const char *text)
{
   size_t n = strlen(prefix);
   // A text shorter than the prefix cannot match: "sg" matches "sg0" but not "s".
   if (strlen(text) < n) {
      return FALSE;
   }
   return (caseSensitive ? strncmp(prefix, text, n)
                         : strncasecmp(prefix, text, n)) == 0;
}

/* Start-up and registrations. */

void
HostDeviceInfo_Init(int mode)
{
   switch (mode) {
   case 0:
      break;
   case 1:
   case 2:
      // Modes 1 and 2 differ only in the flag given to HALInit, and a repeated call does nothing
      // once HAL is loaded. Mode 0 loads nothing.
      if (!HALIsLoaded()) {
         HALInit(mode == 2);
      }
      break;
   default:
      NOT_REACHED();
   }
}

void
HostDeviceInfo_RegisterCallbacks(HostDeviceInfoCallbacks *table)
{
   HALAddCallbacks(table);
}

void
HostDeviceInfo_UnregisterCallbacks(HostDeviceInfoCallbacks *table)
{
   HALRemoveCallbacks(table);
}

/* Probes. */

static int
Major(dev_t dev)
{
   // The major number sits in bits 8 to 15: device number 0x0810 gives major 8, and Minor gives
   // 16.
   return (int)((dev >> 8) & 0xff);
}

static int
Minor(dev_t dev)
{
   return (int)(dev & 0xff);
}

/*
 * Opens path read-only and non-blocking and checks type, major number and
 * an optional request. Returns TRUE with the minor number in *minor.
 */
static Bool
CheckDevice(const char *path, Bool wantChar, int wantMajor,
            unsigned long request, void *arg, int *minor)
{
   const HostDevSys *sys = HostDevSys_Get();
   // O_NONBLOCK keeps the open from waiting, for instance for a carrier on a serial line, and lets
   // a CD-ROM drive open without a disc.
   int fd = sys->open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0) {
      return FALSE;
   }
   struct stat st;
   Bool ok = sys->fstat(fd, &st) == 0;
   if (ok) {
      ok = wantChar ? S_ISCHR(st.st_mode) : S_ISBLK(st.st_mode);
   }
   if (ok) {
      int major = Major(st.st_rdev);
      // SCSI disks spread over several majors, sixteen to each: /dev/sda to /dev/sdp have 8, and
      // /dev/sdq starts 65. A caller that asks for 8 therefore accepts 65 to 71 too.
      ok = major == wantMajor ||
           (wantMajor == 8 && major >= 65 && major <= 71);
   }
   if (ok && request != 0) {
      // Any result from 0 up counts as success, because some requests, such as CDROM_DRIVE_STATUS,
      // return their answer as the result. Request 0 means that type and major are enough.
      ok = sys->ioctl(fd, request, arg) >= 0;
   }
   if (ok) {
      *minor = Minor(st.st_rdev);
   }
   // Reached on success and on each failed check, so the descriptor never outlives the call. On
   // failure *minor is left unset, and callers may read it only after TRUE.
   sys->close(fd);
   return ok;
}

static Bool
HasMinor(const HostDeviceInfo *list, int minor)
{
   for (; list != NULL; list = list->next) {
      if (list->minor == minor) {
         return TRUE;
      }
   }
   return FALSE;
}

/* Puts a record in front of *list unless it is a skipped duplicate. */
static void
AddProbed(HostDeviceInfo **list, const char *name, int minor, Bool isSCSI,
          Bool withPath, Bool skipDuplicates)
{
   // Only records already in the list are compared, so the first name found for a minor number is
   // the one that stays.
   if (skipDuplicates && HasMinor(*list, minor)) {
      return;
   }
   HostDeviceInfo *info = HostDeviceInfo_New(name, *list);
   info->minor = minor;
   info->isSCSI = isSCSI;
   if (withPath) {
      info->path = SafeStrdup(name);
   }
   *list = info;
}

/* The probes keep their request records in static storage. */
static struct floppy_drive_params floppyParams;
static struct serial_struct serialInfo;
static struct sg_scsi_id scsiId;
static int soundBlockSize;
// Like the records above, this is reset before each node is tried, so that a value left by the
// previous one cannot pass for an answer.
static unsigned long blockSize;

// Tries both names for each of 16 numbers. The list is returned last-found first, because
// HostDeviceInfoFindHostSCSICDROMs still has to add /dev/cdrom before it reverses the whole.
static HostDeviceInfo *
ProbeSCSICDROMs(Bool skipDuplicates)
{
   HostDeviceInfo *list = NULL;
   char path[64];
   static const char *const forms[] = {"/dev/scd%d", "/dev/sr%d"};
   for (int n = 0; n < 16; n++) {
      for (const char *form : forms) {
         int minor;
         Str_Sprintf(path, sizeof path, form, n);
         if (CheckDevice(path, FALSE, 11, CDROM_DRIVE_STATUS, NULL, &minor)) {
            AddProbed(&list, path, minor, TRUE, FALSE, skipDuplicates);
         }
      }
   }
   return list;
}

static HostDeviceInfo *
ProbeSound(Bool skipDuplicates)
{
   HostDeviceInfo *list = NULL;
   char path[64];
   for (int n = -1; n < 4; n++) {
      int minor;
      // The number -1 stands for the plain name, so /dev/dsp is tried before /dev/dsp0 to
      // /dev/dsp3 and wins when duplicates are skipped.
      if (n < 0) {
         Str_Strcpy(path, "/dev/dsp", sizeof path);
      } else {
         Str_Sprintf(path, sizeof path, "%s%d", "/dev/dsp", n);
      }
      soundBlockSize = 0;
      if (CheckDevice(path, TRUE, 14, SNDCTL_DSP_GETBLKSIZE, &soundBlockSize,
                      &minor)) {
         AddProbed(&list, path, minor, FALSE, FALSE, skipDuplicates);
      }
   }
   return HostDeviceInfo_ReverseList(list);
}

static HostDeviceInfo *
ProbeFloppies(Bool skipDuplicates)
{
   HostDeviceInfo *list = NULL;
   char path[64];
   for (int n = 0; n <= 6; n++) {
      int minor;
      Str_Sprintf(path, sizeof path, "/dev/fd%d", n);
      memset(&floppyParams, 0, sizeof floppyParams);
      // The parameters are looked at only once the request has succeeded; a drive whose cmos type
      // is 0 is left out.
      if (CheckDevice(path, FALSE, 2, FDGETDRVPRM, &floppyParams, &minor) &&
          floppyParams.cmos != 0) {
         AddProbed(&list, path, minor, FALSE, FALSE, skipDuplicates);
      }
   }
   return HostDeviceInfo_ReverseList(list);
}

static HostDeviceInfo *
ProbeSerialPorts(Bool skipDuplicates)
{
   HostDeviceInfo *list = NULL;
   char path[64];
   for (int n = 0; n < 8; n++) {
      int minor;
      Str_Sprintf(path, sizeof path, "/dev/ttyS%d", n);
      memset(&serialInfo, 0, sizeof serialInfo);
      // The driver can answer for a port with no hardware behind it. Its type is then 0
      // (PORT_UNKNOWN), and the port is left out.
      if (CheckDevice(path, TRUE, 4, TIOCGSERIAL, &serialInfo, &minor) &&
          serialInfo.type != 0) {
         AddProbed(&list, path, minor, FALSE, FALSE, skipDuplicates);
      }
   }
   return HostDeviceInfo_ReverseList(list);
}

static int
CompareNames(const void *a, const void *b)
{
   // alphasort's order
   return strcoll(*(char *const *)a, *(char *const *)b);
}

static void
FreeNames(char **names, int count)
{
   for (int i = 0; i < count; i++) {
      free(names[i]);
   }
   free(names);
}

// Takes the names from the /dev listing rather than counting, so gaps in the numbering do no harm.
// The names are sorted as text, so sg10 comes before sg2.
static HostDeviceInfo *
ProbeSCSIDevices(Bool skipDuplicates)
{
   HostDeviceInfo *list = NULL;
   char **names = NULL;
   int count = HostDevSys_Get()->listDir("/dev", &names);
   if (count < 0) {
      return NULL;
   }
   int kept = 0;
   for (int i = 0; i < count; i++) {
      if (HostDeviceInfo_HasPrefix(TRUE, "sg", names[i])) {
         // Compacts the array in place. kept never passes i, so no unread name is overwritten:
         // sda, sg1, sg0 leaves sg1, sg0 with kept at 2. Rejected names are freed here, which is
         // why only kept entries are freed at the end.
         names[kept++] = names[i];
      } else {
         free(names[i]);
      }
   }
   qsort(names, kept, sizeof *names, CompareNames);
   for (int i = 0; i < kept; i++) {
      char *path = Str_Asprintf(NULL, "/dev/%s", names[i]);
      if (path == NULL) {
         PANIC_MEM_FAILURE();
      }
      int minor;
      // All bits set makes scsi_id -1, so an answer that leaves the field alone fails the test
      // below. Zero would not do, as it is a valid id.
      memset(&scsiId, 0xff, sizeof scsiId);
      if (CheckDevice(path, TRUE, 21, SG_GET_SCSI_ID, &scsiId, &minor) &&
          scsiId.scsi_id >= 0) {
         AddProbed(&list, path, minor, TRUE, FALSE, skipDuplicates);
      }
      free(path);
   }
   FreeNames(names, kept);
   return HostDeviceInfo_ReverseList(list);
}

static HostDeviceInfo *
ProbeSCSIDisks(Bool skipDuplicates)
{
   HostDeviceInfo *list = NULL;
   char path[64];
   // Tries 25 letters, a to y. A disk must report at least one block to be listed, and unlike the
   // other CheckDevice probes this one also fills in the record's path.
   for (char letter = 'a'; letter <= 'y'; letter++) {
      int minor;
      Str_Sprintf(path, sizeof path, "/dev/sd%c", letter);
      blockSize = 0;
      if (CheckDevice(path, FALSE, 8, BLKGETSIZE, &blockSize, &minor) &&
          blockSize >= 1) {
         AddProbed(&list, path, minor, TRUE, TRUE, skipDuplicates);
      }
   }
   return HostDeviceInfo_ReverseList(list);
}

static HostDeviceInfo *
ProbeParallelPorts(char **names, int count)
{
   HostDeviceInfo *list = NULL;
   for (int i = 0; i < count; i++) {
      if (HostDeviceInfo_HasPrefix(TRUE, "parport", names[i])) {
         char *path = Str_Asprintf(NULL, "/dev/%s", names[i]);
         if (path == NULL) {
            PANIC_MEM_FAILURE();
         }
         int minor;
         // Request 0 makes CheckDevice stop after the type and major number, so no ioctl is sent
         // to the port.
         if (CheckDevice(path, TRUE, 99, 0, NULL, &minor)) {
            AddProbed(&list, path, minor, FALSE, FALSE, FALSE);
         }
         free(path);
      }
   }
   return HostDeviceInfo_ReverseList(list);
}

/* The media text of /proc/ide/<name> contains word. */
static Bool
IdeMediaIs(const char *name, const char *word)
{
   char path[512];
   char media[256];
   Str_Snprintf(path, sizeof path, "/proc/ide/%s/media", name);
   if (HostDevSys_Get()->readSmallFile(path, media, sizeof media) < 0) {
      return FALSE;
   }
   // A substring search, so the newline at the end of the media text does not matter.
   return strstr(media, word) != NULL;
}

// Decides whether /dev/cdrom belongs in the list of the wanted kind. The CD-ROM search asks once
// for IDE and once for SCSI, and at most one of them gets TRUE, so the name is listed no more than
// once.
static Bool
HostDeviceInfoCheckDevCDROM(Bool wantSCSI, Bool skipDuplicates,
                            const HostDeviceInfo *list)
{
   struct stat st;
   if (HostDevSys_Get()->stat("/dev/cdrom", &st) != 0) {
      Warning("HostDeviceInfoCheckDevCDROM: can't stat /dev/cdrom: %s\n",
              Err_LastErrnoText());
      return FALSE;
   }
   Bool isDevice = S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
   // stat follows links, so these are the numbers of the drive that /dev/cdrom points to, not of
   // the link.
   int major = Major(st.st_rdev);
   Bool isIDE = FALSE;
   Bool isSCSI = FALSE;
   if (isDevice) {
      static const int ideMajors[] = {3, 22, 33, 34, 56, 57, 88, 89, 90, 91};
      for (int m : ideMajors) {
         isIDE = isIDE || major == m;
      }
      isSCSI = major == 8 || (major >= 65 && major <= 71) || major == 11;
   }
   if (!isIDE && !isSCSI) {
      Log("HostDeviceInfoCheckDevCDROM: unable to determine type of device "
          "/dev/cdrom\n");
      return FALSE;
   }
   // With major 22, isIDE is TRUE and isSCSI FALSE, so the IDE caller goes on and the SCSI caller
   // stops here.
   if (isSCSI != wantSCSI) {
      return FALSE;
   }
   return !(skipDuplicates && HasMinor(list, Minor(st.st_rdev)));
}

static Bool
HostDeviceInfoFindHostIDECDROMs(Bool skipDuplicates, HostDeviceInfo **out)
{
   char **names = NULL;
   int count = HostDevSys_Get()->listDir("/proc/ide", &names);
   if (count <= 0) {
      // An empty listing still comes with an allocated array to free; after a negative count there
      // is none.
      if (count == 0) {
         FreeNames(names, count);
      }
      Log("HostDeviceInfoFindHostIDECDROMs: /proc/ide could not be explored. "
          "Unable to enumerate host IDE cdroms.\n");
      return FALSE;
   }
   HostDeviceInfo *list = NULL;
   for (int i = 0; i < count; i++) {
      if (HostDeviceInfo_HasPrefix(TRUE, "hd", names[i]) &&
          IdeMediaIs(names[i], "cdrom")) {
         char *path = Str_Asprintf(NULL, "/dev/%s", names[i]);
         if (path == NULL) {
            PANIC_MEM_FAILURE();
         }
         struct stat st;
         if (HostDevSys_Get()->stat(path, &st) == 0) {
            // The drives are added without a duplicate check; skipDuplicates affects only
            // /dev/cdrom below. The minor number is stored for that comparison.
            AddProbed(&list, path, Minor(st.st_rdev), FALSE, FALSE, FALSE);
         }
         free(path);
      }
   }
   FreeNames(names, count);
   // The list must be complete by now, since the duplicate check compares /dev/cdrom with what it
   // holds. Added in front before the reversal, the name ends up last.
   if (HostDeviceInfoCheckDevCDROM(FALSE, skipDuplicates, list)) {
      list = HostDeviceInfo_New("/dev/cdrom", list);
   }
   *out = HostDeviceInfo_ReverseList(list);
   return TRUE;
}

// Returns TRUE even when no drive was found; the list is then NULL.
static Bool
HostDeviceInfoFindHostSCSICDROMs(Bool skipDuplicates, HostDeviceInfo **out)
{
   HostDeviceInfo *list = ProbeSCSICDROMs(skipDuplicates);
   if (HostDeviceInfoCheckDevCDROM(TRUE, skipDuplicates, list)) {
      list = HostDeviceInfo_New("/dev/cdrom", list);
      list->isSCSI = TRUE;
   }
   *out = HostDeviceInfo_ReverseList(list);
   return TRUE;
}

static HostDeviceInfo *
HostDeviceInfoFindHostIDEDisks(void)
{
   char **names = NULL;
   int count = HostDevSys_Get()->listDir("/proc/ide", &names);
   HostDeviceInfo *list = NULL;
   // A failed listing gives a negative count, so the loop is skipped and the result is an empty
   // list, not an error.
   for (int i = 0; i < count; i++) {
      if (HostDeviceInfo_HasPrefix(TRUE, "hd", names[i]) &&
          IdeMediaIs(names[i], "disk")) {
         char *path = Str_Asprintf(NULL, "/dev/%s", names[i]);
         if (path == NULL) {
            PANIC_MEM_FAILURE();
         }
         list = HostDeviceInfo_New(path, list);
         // The record takes over the allocated path, so it is not freed here as in the other
         // loops. HostDeviceInfo_New made its own copy for the name.
         list->path = path;
      }
   }
   if (count >= 0) {
      FreeNames(names, count);
   }
   return HostDeviceInfo_ReverseList(list);
}

/* The HAL list of a kind when HAL serves it. */
static Bool
FromHAL(int halClass, HostDeviceInfo *(*get)(void), HostDeviceInfo **list)
{
   // FALSE leaves *list untouched and sends the caller to its probes. Once HAL serves the class
   // its answer is final, and even a NULL list is not followed by probing.
   if (!HALIsLoaded() || !HALServesClass(halClass)) {
      return FALSE;
   }
   *list = get();
   return TRUE;
}

Bool
HostDeviceInfo_FindHostCDROMs(Bool skipDuplicates, HostDeviceInfo **list)
{
   if (FromHAL(HAL_CLASS_CDROM, HALGetCDROMs, list)) {
      return TRUE;
   }
   HostDeviceInfo *ide = NULL;
   HostDeviceInfo *scsi = NULL;
   // If /proc/ide cannot be read, ide stays NULL and HostDeviceInfo_AppendList returns the SCSI
   // list alone.
   Bool haveIDE = HostDeviceInfoFindHostIDECDROMs(skipDuplicates, &ide);
   Bool haveSCSI = HostDeviceInfoFindHostSCSICDROMs(skipDuplicates, &scsi);
   if (!haveIDE && !haveSCSI) {
      return FALSE;
   }
   *list = HostDeviceInfo_AppendList(ide, scsi);
   return TRUE;
}

Bool
HostDeviceInfo_FindHostDisks(Bool skipDuplicates, HostDeviceInfo **list)
{
   if (FromHAL(HAL_CLASS_DISK, HALGetDisks, list)) {
      return TRUE;
   }
   // The disks are probed SCSI first but listed IDE first. skipDuplicates applies to the SCSI
   // probe only.
   HostDeviceInfo *scsi = ProbeSCSIDisks(skipDuplicates);
   HostDeviceInfo *ide = HostDeviceInfoFindHostIDEDisks();
   *list = HostDeviceInfo_AppendList(ide, scsi);
   return TRUE;
}

Bool
HostDeviceInfo_FindHostFloppies(Bool skipDuplicates, HostDeviceInfo **list)
{
   if (!FromHAL(HAL_CLASS_FLOPPY, HALGetFloppies, list)) {
      *list = ProbeFloppies(skipDuplicates);
   }
   return TRUE;
}

Bool
HostDeviceInfo_FindHostSCSIDevices(Bool skipDuplicates, HostDeviceInfo **list)
{
   if (!FromHAL(HAL_CLASS_SCSI, HALGetSCSIDevices, list)) {
      *list = ProbeSCSIDevices(skipDuplicates);
   }
   return TRUE;
}

Bool
HostDeviceInfo_FindHostSerialPorts(Bool skipDuplicates, HostDeviceInfo **list)
{
   if (!FromHAL(HAL_CLASS_SERIAL, HALGetSerialPorts, list)) {
      *list = ProbeSerialPorts(skipDuplicates);
   }
   return TRUE;
}

Bool
HostDeviceInfo_FindHostSoundDevices(Bool skipDuplicates, HostDeviceInfo **list)
{
   *list = ProbeSound(skipDuplicates);
   return TRUE;
}

Bool
HostDeviceInfo_FindHostParallelPorts(Bool skipDuplicates,
                                     HostDeviceInfo **list)
{
   (void)skipDuplicates;
   char **names = NULL;
   int count = HostDevSys_Get()->listDir("/proc/sys/dev/parport", &names);
   // A missing and an empty directory both count as failure, and *list is then not written. When
   // there are entries the result is TRUE, even if none proves to be a port.
   if (count <= 0) {
      if (count == 0) {
         FreeNames(names, count);
      }
      Log("HostDeviceInfo_FindHostParallelPorts: /proc/sys/dev/parport could "
          "not be explored. Unable to enumerate host parallel ports.\n");
      return FALSE;
   }
   *list = ProbeParallelPorts(names, count);
   FreeNames(names, count);
   return TRUE;
}

/*
 * The path comes from a command's input, so only a device node is opened,
 * and root is borrowed only when the process still holds it as its saved
 * id (the program is not meant to be installed set-uid).
 */
Bool
CDROM_RawVerify(const char *path)
{
   const HostDevSys *sys = HostDevSys_Get();
   // The words are accepted in any case and stand for /dev/cdrom.
   if (strcasecmp(path, "auto detect") == 0) {
      path = "/dev/cdrom";
   }
   uid_t ruid, euid, suid;
   Bool raise = getresuid(&ruid, &euid, &suid) == 0 && suid == 0;
   Bool wasRoot = euid == 0;
   if (raise) {
      // Only the effective id changes; -1 leaves the real and saved ids as they are, and the saved
      // id of 0 is what permits the change.
      Sys_SetResUid((uid_t)-1, 0, (uid_t)-1);
   }
   int fd = sys->open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
   // Kept at once, because the id change below may overwrite errno before the warning is written.
   int openErr = errno;
   // The raised id covers the open alone. With real and effective ids of 1000 and a saved id of 0,
   // the effective id goes to 0 and back to 1000. If the way back fails the program stops, as it
   // would otherwise carry on as root.
   if (raise &&
       Sys_SetResUid((uid_t)-1, wasRoot ? 0 : ruid, (uid_t)-1) != 0) {
      Panic("CDROM_RawVerify: could not restore the effective user id: %s\n",
            Err_LastErrnoText());
   }
   if (fd < 0) {
      Warning("CDROM_RawVerify: could not open device '%s': %s.\n", path,
              Err_ErrnoText(openErr));
      return FALSE;
   }
   struct stat st;
   // The type is read from the descriptor, so it is that of the file actually opened. Anything but
   // a block or character node is refused before the request is sent.
   if (sys->fstat(fd, &st) != 0 ||
       (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode))) {
      Warning("CDROM_RawVerify: could not open device '%s': %s.\n", path,
              Err_ErrnoText(ENODEV));
      sys->close(fd);
      return FALSE;
   }
   // The kernel fills two integers here. Their content is not used; the answer is whether the
   // device accepts the request at all.
   int idlun[2];
   Bool ok = sys->ioctl(fd, SCSI_IOCTL_GET_IDLUN, idlun) >= 0;
   sys->close(fd);
   return ok;
}
