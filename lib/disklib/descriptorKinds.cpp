/* descriptorKinds.cpp --
 *    Which kind of descriptor a path names, opening every kind into one
 *    record and writing it back in its own form: the "#vm|" text of
 *    older disks, and the disks that carry no descriptor at all.
 */
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "blockListExtent.h"
#include "descriptor.h"
#include "device.h"
#include "diskGeometry.h"
#include "file.h"
#include "foreignImage.h"
#include "lineIO.h"
#include "nbd.h"
#include "log.h"
#include "sparse.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

// Finds out which kind of descriptor a path names, opens it into one DiskDescriptor record and
// later writes changes back in the form that kind uses. DescriptorOpen has DescriptorDetermineType
// classify the path, then passes the record to the text or encrypted reader, to the line parser
// for "#vm|" files, or to OpenWithoutDescriptor, which works from a table row and the extent's own
// header. DescriptorWrite chooses its writer by the kind in the record and does nothing unless
// rewriteNeeded is set. The format probes and the device query run through replaceable pointers
// shared by all callers.
#define DSCPFX "DISKLIB-DSCPTR: "

namespace {

// The index is the adapter number exchanged with the extent kinds in LegacyDiskInfo, so the order
// has to stay. Row 0 means no known adapter.
const char *const kAdapterNames[] = {
   NULL, "ide", "buslogic", "lsilogic", "legacyUlvest",
};

const uint32 kLegacyMaxExtents = 10000;
const uint32 kLegacyHeadLines = 22;
const size_t kLegacyHeadLineMax = 1024;
const size_t kLegacyNameMax = 4096;
const size_t kDeviceNameMax = 64;

Bool
VhdDynamicProbe(AIOMgrHandle *h)
{
   return ForeignDynamicProbe(h, NULL, NULL);
}


Bool
VhdFixedProbe(AIOMgrHandle *h)
{
   return ForeignFixedProbe(h, NULL, NULL);
}


/* The sparse formats' probes in the shape detection asks for. */
Bool
LegacySparseProbe(AIOMgrHandle *h)
{
   return SparseExtent_ProbeLegacy(h, NULL, NULL);
}


// Both outputs are cleared first, so an offset of 0 tells DescriptorDetermineType that the header
// named no embedded descriptor.
Bool
SparseHeaderProbe(AIOMgrHandle *h, uint64 *areaOffset, uint64 *areaSize)
{
   *areaOffset = *areaSize = 0;
   return SparseExtent_ProbeHeader(h, 0, areaOffset, areaSize, NULL);
}


const DescriptorProbes kBuiltInProbes = {
   LegacySparseProbe, SparseHeaderProbe, VhdDynamicProbe, VhdFixedProbe,
};
// The table detection uses. It is never NULL, because DescriptorSetProbes puts the built-in table
// back when given NULL.
const DescriptorProbes *probes = &kBuiltInProbes;


/* The device's facts in the form the legacy raw reader keeps. */
DiskLibError
BlockDeviceFacts(const char *path, DescriptorDeviceFacts *facts)
{
   DeviceFacts f;

   // Cleared before the query, so a failure leaves zeros and not stale values.
   memset(facts, 0, sizeof *facts);
   DiskLibError err = DeviceGetFacts(path, &f);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   facts->capacity = f.capacity;
   facts->cylinders = f.physical.cylinders;
   facts->heads = f.physical.heads;
   facts->sectors = f.physical.sectors;
   facts->biosCylinders = f.bios.cylinders;
   facts->biosHeads = f.bios.heads;
   facts->biosSectors = f.bios.sectors;
   facts->isIde = f.isIde;
   return DISKLIBERR_SUCCESS;
}

DescriptorDeviceFactsFn deviceFacts = BlockDeviceFacts;


// Treats NULL as an empty string and panics when memory runs out, so callers use the result
// unchecked and own it.
char *
Dup(const char *s)
{
   char *d = strdup(s != NULL ? s : "");
   if (d == NULL) {
      PANIC_MEM_FAILURE();
   }
   return d;
}


Bool
IsBlank(char c)
{
   return c == ' ' || c == '\t';
}


const char *
SkipBlanks(const char *p)
{
   while (IsBlank(*p)) {
      p++;
   }
   return p;
}


/* The permission word at *p (at most 15 characters kept). */
Bool
TakeWord(const char **p, char *word, size_t size)
{
   const char *s = SkipBlanks(*p);
   size_t n = 0;
   while (s[n] != '\0' && !IsBlank(s[n])) {
      n++;
   }
   if (n == 0) {
      return FALSE;
   }
   Str_Strcpy(word, "", size);
   // A long word is cut to fit but skipped in full, so the rest of the line is still read from the
   // right place. With a 16-byte buffer a word of 20 characters keeps 15, and *p moves past all
   // 20.
   Str_Strncat(word, size, s, n < size - 1 ? n : size - 1);
   *p = s + n;
   return TRUE;
}


/* Two numbers; *got tells how many were there. */
int
TakeNumbers(const char *p, int64 *a, int64 *b)
{
   // The result is that of sscanf: 0 for text that is no number and EOF, which is negative, when
   // nothing is left. Callers therefore test for less than 1 or for not 2. A number that is absent
   // leaves its variable unchanged.
   return sscanf(p, "%" SCNd64 " %" SCNd64, a, b);
}


// What the line functions share while one legacy file is read. DescriptorReadLegacy starts it
// zeroed and uses running and facts once more after the last line.
struct LegacyState {
   DiskDescriptor *desc;
   Bool raw;
   // First sector not yet covered by an extent. Plain lines must start exactly here; raw ranges
   // may start later, and the gap is then filled.
   uint64 running;
   Bool sawDriveType;
   char device[kDeviceNameMax + 1];
   Bool haveDevice;
   // Filled by the DEVICE line and meaningful only once haveDevice is TRUE.
   DescriptorDeviceFacts facts;
};


// Takes over rest: it is freed when the limit is reached and otherwise goes into the extent entry,
// so callers must not free it. The gap extents of raw disks count towards the limit too.
DiskLibError
AddLegacyExtent(LegacyState *st, uint32 access, uint64 size, char *rest,
                const char **msg)
{
   if (st->desc->extentCount >= kLegacyMaxExtents) {
      free(rest);
      *msg = "Too many extents.";
      return DISKLIBERR_INVALIDDISK;
   }
   DescriptorExtent x = {DISKEXT_FLAT, access, size, rest};
   Descriptor_AddExtent(st->desc, &x);
   return DISKLIBERR_SUCCESS;
}


// Logs the line with the exact reason, while *msg gets the general one. The fixed error result
// lets callers return the call itself.
DiskLibError
LineError(const char *line, const char *what, const char **msg)
{
   Log(DSCPFX "Failed to parse descriptor line in legacy %s:%s\n", line, what);
   *msg = "Wrong format in descriptor line.";
   return DISKLIBERR_INVALIDDISK;
}


/* The access of a permission word; raw-device lines also know
 * "NO_ACCESS" (its first 9 characters). */
Bool
PermAccess(const char *perm, Bool raw, uint32 *access, const char **msg)
{
   if (strcasecmp(perm, "RDONLY") == 0) {
      *access = DISKEXT_ACCESS_RDONLY;
   } else if (strcasecmp(perm, "ACCESS") == 0) {
      *access = DISKEXT_ACCESS_RW;
   } else if (raw && strncasecmp(perm, "NO_ACCESS", 9) == 0) {
      *access = DISKEXT_ACCESS_NOACCESS;
   } else {
      *msg = "Unknown permStr.";
      return FALSE;
   }
   return TRUE;
}


/* One extent line of a plain-disk descriptor. */
DiskLibError
PlainExtentLine(LegacyState *st, const char *line, const char **msg)
{
   char perm[16];
   const char *p = line;

   if (!TakeWord(&p, perm, sizeof perm)) {
      return LineError(line, "Perm Line Error", msg);
   }
   // A quoted name may contain blanks, an unquoted one ends at the first blank. Either way p ends
   // up behind the name and n is its length.
   p = SkipBlanks(p);
   const char *name = p;
   size_t n;
   if (*p == '"') {
      name = p + 1;
      const char *close = strchr(name, '"');
      if (close == NULL) {
         return LineError(line, "FileName error", msg);
      }
      n = (size_t)(close - name);
      p = close + 1;
   } else {
      n = 0;
      while (p[n] != '\0' && !IsBlank(p[n])) {
         n++;
      }
      p += n;
   }
   if (n == 0 || *SkipBlanks(p) == '\0') {
      return LineError(line, "FileName error", msg);
   }
   // This bound also keeps n within int for the "%.*s" precision below.
   if (n > kLegacyNameMax) {
      return LineError(line, "MaxPath error", msg);
   }
   int64 first = 0;
   int64 count = 0;
   int got = TakeNumbers(p, &first, &count);
   if (got < 1) {
      return LineError(line, "FirstSecond error", msg);
   }
   // The numbers are a first sector and a count, and extents must join without gap or overlap.
   // After a line with 0 1000, running is 1000, so the next line has to start with 1000.
   if (got < 2 || count <= 0 || first < 0 || (uint64)first != st->running) {
      *msg = "Bad format in descriptor line.";
      return DISKLIBERR_INVALIDDISK;
   }
   uint32 access;
   if (!PermAccess(perm, FALSE, &access, msg)) {
      return DISKLIBERR_INVALIDDISK;
   }
   // The trailing 0 is the offset into the named file, which a plain extent uses from its
   // beginning.
   char *rest = Str_Asprintf(NULL, "\"%.*s\" 0 ", (int)n, name);
   if (rest == NULL) {
      PANIC_MEM_FAILURE();
   }
   DiskLibError err = AddLegacyExtent(st, access, (uint64)count, rest, msg);
   // Both summands are at most 2^63 - 1, since first equalled running and count is an int64, so
   // the unsigned sum cannot wrap.
   st->running += (uint64)count;
   return err;
}


char *
DeviceRest(const char *device, uint64 sector)
{
   char *rest = Str_Asprintf(NULL, "\"%s\" %" PRIu64 " ", device, sector);
   if (rest == NULL) {
      PANIC_MEM_FAILURE();
   }
   return rest;
}


/* One range line of a raw-device descriptor. */
DiskLibError
RawRangeLine(LegacyState *st, const char *line, const char **msg)
{
   char perm[16];
   const char *p = line;

   if (!TakeWord(&p, perm, sizeof perm)) {
      return LineError(line, "Perm Line Error", msg);
   }
   int64 first = 0;
   int64 last = 0;
   // The second number is the last sector, inclusive, and not a count as on plain lines.
   if (TakeNumbers(p, &first, &last) != 2) {
      return LineError(line, "FirstSecond error", msg);
   }
   if (first < 0 || (uint64)first < st->running) {
      *msg = "Bad offset in descriptor line.";
      return DISKLIBERR_INVALIDDISK;
   }
   if (last < first) {
      *msg = "Bad format in descriptor line.";
      return DISKLIBERR_INVALIDDISK;
   }
   uint32 access;
   if (!PermAccess(perm, TRUE, &access, msg)) {
      return DISKLIBERR_INVALIDDISK;
   }
   DiskLibError err = DISKLIBERR_SUCCESS;
   // Sectors skipped between ranges become an extent without access, so the extents always add up
   // to sector addresses on the device. After 0 62, running is 63; a range 100 199 first adds 37
   // sectors at 63, then 100 sectors at 100, and running becomes 200.
   if ((uint64)first > st->running) {
      err = AddLegacyExtent(st, DISKEXT_ACCESS_NOACCESS,
                            (uint64)first - st->running,
                            DeviceRest(st->device, st->running), msg);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      // The 1 is added after the cast, because a range from 0 to 2^63 - 1 would overflow as a
      // signed value.
      err = AddLegacyExtent(st, access, (uint64)(last - first) + 1,
                            DeviceRest(st->device, (uint64)first), msg);
   }
   st->running = (uint64)last + 1;
   return err;
}


DiskLibError
DeviceLine(LegacyState *st, const char *line, const char **msg)
{
   char name[257];
   // Up to 256 characters are read although 64 is the limit, so a longer name is reported as too
   // long and not silently cut.
   if (sscanf(line, "DEVICE %256s", name) != 1) {
      *msg = "Device not found.";
      return DISKLIBERR_INVALIDDISK;
   }
   if (strlen(name) > kDeviceNameMax) {
      *msg = "Extent name too long.";
      return DISKLIBERR_INVALIDDISK;
   }
   Str_Strcpy(st->device, name, sizeof st->device);
   // The device is asked while the file is still being read: its geometry goes into the database
   // below, and its capacity decides later whether a closing extent is needed.
   DiskLibError err = deviceFacts(st->device, &st->facts);
   if (DISKLIB_FAILED(err)) {
      *msg = "Couldn't get Device Facts";
      return err;
   }
   DDB *ddb = st->desc->ddb;
   DDB_SetFormat(ddb, "geometry.cylinders", "%u", st->facts.cylinders);
   DDB_SetFormat(ddb, "geometry.heads", "%u", st->facts.heads);
   DDB_SetFormat(ddb, "geometry.sectors", "%u", st->facts.sectors);
   DDB_SetFormat(ddb, "geometry.biosCylinders", "%u", st->facts.biosCylinders);
   DDB_SetFormat(ddb, "geometry.biosHeads", "%u", st->facts.biosHeads);
   DDB_SetFormat(ddb, "geometry.biosSectors", "%u", st->facts.biosSectors);
   DDB_Set(ddb, "adapterType", st->facts.isIde ? "ide" : "buslogic");
   st->haveDevice = TRUE;
   return DISKLIBERR_SUCCESS;
}


DiskLibError
LegacyLine(LegacyState *st, const char *line, const char **msg)
{
   DDB *ddb = st->desc->ddb;
   int value;

   // The version lines begin with '#', so they have to be matched before the comment test further
   // down, which would swallow them.
   if (sscanf(line, "#vm|VERSION %d", &value) == 1) {
      DDB_SetFormat(ddb, "virtualHWVersion", "%d", value);
      return DISKLIBERR_SUCCESS;
   }
   if (sscanf(line, "#vm|TOOLSVERSION %d", &value) == 1) {
      DDB_SetFormat(ddb, "toolsVersion", "%d", value);
      return DISKLIBERR_SUCCESS;
   }
   // The capacity is only checked for zero and not kept; the sizes come from the extent lines.
   if (!st->raw && (sscanf(line, "#vm|CAPACITY %d", &value) == 1 ||
                    sscanf(line, "CAPACITY %d", &value) == 1)) {
      if (value == 0) {
         *msg = "Capacity of 0 sectors.";
         return DISKLIBERR_INVALIDDISK;
      }
      return DISKLIBERR_SUCCESS;
   }
   if (line[0] == '\0' || line[0] == '#') {
      return DISKLIBERR_SUCCESS;
   }
   if (st->raw) {
      if (strncmp(line, "DEVICE", 6) == 0) {
         return DeviceLine(st, line, msg);
      }
      // Range lines name no device and depend on the stored one, so the DEVICE line has to come
      // before them.
      if (!st->haveDevice) {
         *msg = "Device not found.";
         return DISKLIBERR_INVALIDDISK;
      }
      return RawRangeLine(st, line, msg);
   }
   if (sscanf(line, "CYLINDERS %d", &value) == 1) {
      DDB_SetFormat(ddb, "geometry.cylinders", "%d", value);
   } else if (sscanf(line, "HEADS %d", &value) == 1) {
      DDB_SetFormat(ddb, "geometry.heads", "%d", value);
   } else if (sscanf(line, "SECTORS %d", &value) == 1) {
      DDB_SetFormat(ddb, "geometry.sectors", "%d", value);
   } else {
      char type[17];
      if (sscanf(line, "DRIVETYPE %16s", type) == 1) {
         // Any type other than "scsi", in either case, counts as ide.
         DDB_Set(ddb, "adapterType",
                 strcasecmp(type, "scsi") == 0 ? "buslogic" : "ide");
         st->sawDriveType = TRUE;
      } else {
         // Whatever matches no keyword is taken for an extent line, so PlainExtentLine also
         // reports unknown text.
         return PlainExtentLine(st, line, msg);
      }
   }
   return DISKLIBERR_SUCCESS;
}


/* How a disk without a descriptor is opened. */
struct LessOpener {
   uint32 extentKind;
   uint32 access;
   // Takes the descriptor's lock before the extent is opened. The rows that set it also set
   // dropLockFlag, which removes the lock flag from the flags the extent gets.
   Bool lock;
   Bool dropLockFlag;
   // How the name is given to the kind's open call. For /d/a.dsk, REST_QUOTED gives the quoted
   // base name with a blank on each side, REST_DORREK the quoted base name alone, and REST_PATH
   // the whole path without quotes.
   enum { REST_QUOTED, REST_PATH, REST_DORREK } rest;
   // Whether the extent entry keeps a name; without it the entry's rest stays NULL.
   Bool storeRest;
   Bool memberCapacity;     /* size min(member, total) */
   // Takes the cid from the header; otherwise the record gets 0.
   Bool cidFromInfo;
   // Fixes the adapter name to "legacyUlvest" and leaves a parent named in the header out of the
   // record.
   Bool dorrek;
   uint32 createType;
   const char *openFailed;
   const char *infoFailed;
   // Message for a member that is not the first; NULL turns the member index check off.
   const char *notFirst;
};

const LessOpener kLegacySparse = {
   DISKEXT_SPARSE, DISKEXT_ACCESS_RW, TRUE, TRUE, LessOpener::REST_QUOTED,
   TRUE, TRUE, TRUE, FALSE, DISK_CREATE_LEGACY_SPARSE,
   "Failed to open first BigCOWMember.", "Failed to open first BigCOWMember.",
   "This is not the first COWMember.",
};
const LessOpener kLegacyDorrek = {
   DISKEXT_DORREK, DISKEXT_ACCESS_RW, FALSE, FALSE, LessOpener::REST_DORREK,
   TRUE, FALSE, TRUE, TRUE, DISK_CREATE_DORREK_LEGACY,
   "Failed to open dorrek disk.", "Failed to finish opening dorrek disk.", NULL,
};
// Both foreign kinds are opened with read-only access, and DescriptorWrite has no writer for them.
const LessOpener kForeignDynamic = {
   DISKEXT_VPCSPARSE, DISKEXT_ACCESS_RDONLY, TRUE, TRUE,
   LessOpener::REST_QUOTED, TRUE, TRUE, FALSE, FALSE, DISK_CREATE_CUSTOM,
   "Failed to open first VPC sparse member.",
   "Failed to get info on first VPC Sparse member.",
   "This is not the first VPC sparse member.",
};
const LessOpener kForeignFixed = {
   DISKEXT_VPCFLAT, DISKEXT_ACCESS_RDONLY, TRUE, TRUE,
   LessOpener::REST_QUOTED, TRUE, TRUE, FALSE, FALSE, DISK_CREATE_CUSTOM,
   "Failed to open first VPC flat member.",
   "Failed to get info on first VPC flat member.",
   "This is not the first VPC flat member.",
};
// This row and the next hand the path over whole, because detection recognises these kinds by the
// path itself.
const LessOpener kNbd = {
   DISKEXT_NBD, DISKEXT_ACCESS_RW, FALSE, FALSE, LessOpener::REST_PATH,
   FALSE, FALSE, FALSE, FALSE, DISK_CREATE_CUSTOM,
   "Failed to open NBD extent.", "Failed to get info on NBD extent.", NULL,
};
const LessOpener kBlockList = {
   DISKEXT_BLKLST, DISKEXT_ACCESS_RW, FALSE, FALSE, LessOpener::REST_PATH,
   FALSE, FALSE, TRUE, FALSE, DISK_CREATE_CUSTOM,
   "Failed to open BLKLST extent.",
   "Failed to get info on block list extent.", NULL,
};


/*
 * OpenWithoutDescriptor --
 *    Opens the disk's only file through its extent kind and builds the
 *    record from the kind's header values.
 */
DiskLibError
OpenWithoutDescriptor(const LessOpener *o, DiskDescriptor *desc, uint32 flags,
                      DiskExtent **first)
{
   const char *path = desc->path;
   LegacyDiskInfo *info = NULL;
   DiskExtent *ext = NULL;
   DiskLibError err;

   *first = NULL;
   if (o->lock && !Descriptor_Lock(desc, flags)) {
      Log(DSCPFX "Couldn't lock firstMember: %d.\n", FILEIO_LOCK_FAILED);
      return DiskLib_MakeError(DISKLIBERR_FILEIO, FILEIO_LOCK_FAILED);
   }
   uint32 extFlags = o->dropLockFlag ? flags & ~(uint32)DISKLIB_FLAG_LOCK
                                     : flags;
   /* The kind joins its directory onto the name it is given. */
   char *dir = NULL;
   char *base = NULL;
   File_GetPathName(path, &dir, &base);
   char *openRest = o->rest == LessOpener::REST_PATH
                       ? Dup(path)
                       : Str_Asprintf(NULL, o->rest == LessOpener::REST_QUOTED
                                               ? " \"%s\" " : "\"%s\"",
                                      base != NULL ? base : path);
   free(base);
   if (openRest == NULL) {
      PANIC_MEM_FAILURE();
   }
   // Tested before the operations are fetched. This early return has to undo by hand what was done
   // so far, including the lock taken above.
   if (!DiskExtent_HasOps(o->extentKind)) {
      /* The extent kind is not built on this host. */
      Log(DSCPFX ": \"%s\" : %s\n", path, o->openFailed);
      free(openRest);
      free(dir);
      Descriptor_Unlock(desc);
      return DISKLIBERR_NOTSUPPORTED;
   }
   const DiskExtentOps *ops = DiskExtent_OpsForKind(o->extentKind);
   // A path without a directory part is opened relative to the current directory.
   err = ops->open(extFlags, o->access, openRest,
                   dir != NULL && dir[0] != '\0' ? dir : ".",
                   (uint32)sizeof(DiskExtentPriv), 0, 0, NULL, &ext);
   free(dir);
   if (DISKLIB_FAILED(err)) {
      Log(DSCPFX ": \"%s\" : %s\n", path, o->openFailed);
   } else {
      // The header is readable only now that the extent is open. A member with an index other than
      // 0 cannot start a disk, and a disk of more than one member is refused as not supported.
      err = ops->getLegacyInfo(ext, &info);
      if (DISKLIB_FAILED(err)) {
         Log(DSCPFX ": \"%s\" : %s\n", path, o->infoFailed);
      } else if (o->notFirst != NULL && info->memberIndex != 0) {
         Log(DSCPFX ": \"%s\" : %s\n", path, o->notFirst);
         err = DISKLIBERR_INVALIDDISK;
      } else if (info->memberCount > 1) {
         /* Further members come with their extent kind. */
         err = DISKLIBERR_NOTSUPPORTED;
      }
   }
   if (DISKLIB_SUCCEEDED(err)) {
      uint64 size = info->totalCapacity;
      // The single extent must not claim more than its file holds: with a total of 5000 sectors
      // and a member of 3000, the size is 3000.
      if (o->memberCapacity && info->memberCapacity < size) {
         size = info->memberCapacity;
      }
      char *rest = NULL;
      if (o->storeRest) {
         rest = o->rest == LessOpener::REST_DORREK ? Dup(path) : Dup(openRest);
      }
      DescriptorExtent x = {o->extentKind, o->access, size, rest};
      Descriptor_AddExtent(desc, &x);
      // This extent is the whole disk, so it starts at sector 0, has no successor, and its length
      // must equal the size in the entry added above.
      DiskExtentPriv *priv = DiskExtent_Priv(ext);
      priv->access = o->access;
      priv->next = NULL;
      priv->firstSector = 0;
      priv->length = size;

      desc->version = 1;
      desc->createType = o->createType;
      desc->cid = o->cidFromInfo ? info->cid : 0;
      // A version of 0 is left out, so a later lookup finds the key missing instead of a value of
      // 0.
      if (info->virtualHWVersion != 0) {
         DDB_SetFormat(desc->ddb, "virtualHWVersion", "%u",
                       info->virtualHWVersion);
      }
      if (info->toolsVersion != 0) {
         DDB_SetFormat(desc->ddb, "toolsVersion", "%u", info->toolsVersion);
      }
      const char *adapter = o->dorrek ? "legacyUlvest"
                                      : Descriptor_AdapterName(info->adapterType);
      if (adapter != NULL) {
         DDB_Set(desc->ddb, "adapterType", adapter);
      }
      // Geometry goes into the database only for a disk recorded without a parent.
      // DescriptorSetLegacyInfo relies on this and asks for geometry only when there is no parent
      // name. A parentCid of 0xFFFFFFFF stands for no parent.
      if (info->hasParent && !o->dorrek) {
         desc->parentCid = info->parentCid;
         desc->parentFileNameHint = Dup(info->parentFileName);
      } else {
         desc->parentCid = 0xFFFFFFFF;
         DDB_SetFormat(desc->ddb, "geometry.cylinders", "%u", info->cylinders);
         DDB_SetFormat(desc->ddb, "geometry.heads", "%u", info->heads);
         DDB_SetFormat(desc->ddb, "geometry.sectors", "%u", info->sectors);
      }
      if (o->extentKind == DISKEXT_SPARSE &&
          (flags & DISKLIB_FLAG_INFO_ONLY) == 0) {
         Log(DSCPFX "Opened [%d]: %s (%#x)\n", 0, openRest, extFlags);
      }
      *first = ext;
   } else if (ext != NULL) {
      // An extent that opened but failed a later check is closed here, and *first stays NULL.
      ops->close(ext);
   }
   if (DISKLIB_FAILED(err)) {
      Descriptor_Unlock(desc);
   }
   DiskLib_FreeExtentDetails(info);
   free(openRest);
   return err;
}

} // namespace


// Returns 0 for NULL and for unknown names. The search starts at row 1 because row 0 is NULL,
// which strcmp cannot take. The comparison is case-sensitive: "lsilogic" gives 3, and
// Descriptor_AdapterName turns 3 back into the name.
uint32
Descriptor_AdapterRow(const char *name)
{
   for (uint32 i = 1; name != NULL && i < ARRAYSIZE(kAdapterNames); i++) {
      if (strcmp(kAdapterNames[i], name) == 0) {
         return i;
      }
   }
   return 0;
}


const char *
Descriptor_AdapterName(uint32 row)
{
   return row > 0 && row < ARRAYSIZE(kAdapterNames) ? kAdapterNames[row] : NULL;
}


// Keeps the pointer and not a copy, so the table has to stay alive while it is in use. NULL
// restores the built-in probes.
void
DescriptorSetProbes(const DescriptorProbes *p)
{
   probes = p != NULL ? p : &kBuiltInProbes;
}


void
DescriptorSetDeviceFacts(DescriptorDeviceFactsFn fn)
{
   deviceFacts = fn != NULL ? fn : BlockDeviceFacts;
}


// Recognises the old text form by the keywords in its first 22 lines. The stream is left somewhere
// behind them, so a caller that wants to read the file has to seek back first. *raw is written
// only when the result is TRUE.
Bool
DescriptorIsLegacy(FILE *stream, Bool *raw)
{
   Bool device = FALSE;
   Bool drive = FALSE;
   char *line = NULL;

   if (fseeko(stream, 0, SEEK_SET) != 0) {
      return FALSE;
   }
   for (uint32 i = 0; i < kLegacyHeadLines; i++) {
      if (LineIO_ReadLine(stream, &line, kLegacyHeadLineMax, NULL) !=
          LINEIO_READ_LINE) {
         break;
      }
      if (strncmp(line, "DEVICE", 6) == 0) {
         device = TRUE;
      } else if (strncmp(line, "DRIVETYPE", 9) == 0) {
         drive = TRUE;
      }
      free(line);
   }
   // Equal flags mean that neither keyword was found, or both; a legacy file has exactly one, and
   // DEVICE marks the raw form.
   if (device == drive) {
      return FALSE;
   }
   if (raw != NULL) {
      *raw = device;
   }
   return TRUE;
}


/*
 * DescriptorReadLegacy --
 *    Reads a "#vm|" descriptor of either form into desc and opens its
 *    flat extents.
 */
DiskLibError
DescriptorReadLegacy(DiskDescriptor *desc, uint32 flags, DiskExtent **first)
{
   LegacyState st = {};
   const char *msg = NULL;
   DiskLibError err = DISKLIBERR_SUCCESS;
   char *line = NULL;

   *first = NULL;
   st.desc = desc;
   FILE *f = fopen(desc->path, "r");
   if (f == NULL) {
      // errno is put into the error before Log runs, since logging may change it.
      err = DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
      Log(DSCPFX "Failed to parse in legacy mode : %s\n", "Couldn't open file");
      return err;
   }
   if (!DescriptorIsLegacy(f, &st.raw)) {
      fclose(f);
      Log(DSCPFX "Failed to parse in legacy mode : %s\n", "Not a legacy file.");
      return DISKLIBERR_INVALIDDISK;
   }
   // Detection has consumed the first lines, so parsing starts again from the top.
   if (fseeko(f, 0, SEEK_SET) != 0) {
      err = DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
      msg = "Couldn't seek";
   }
   while (DISKLIB_SUCCEEDED(err) &&
          LineIO_ReadLine(f, &line, 0, NULL) == LINEIO_READ_LINE) {
      err = LegacyLine(&st, line, &msg);
      // The line can go at once, because the line functions copy what they keep. This runs after a
      // failed line too.
      free(line);
   }
   fclose(f);

   // Sectors behind the last range are covered as well, so the disk is as large as the device.
   // With a capacity of 1000 and running at 200, an extent of 800 sectors without access is added.
   if (DISKLIB_SUCCEEDED(err) && st.raw && st.haveDevice &&
       st.running < st.facts.capacity) {
      err = AddLegacyExtent(&st, DISKEXT_ACCESS_NOACCESS,
                            st.facts.capacity - st.running,
                            DeviceRest(st.device, st.running), &msg);
   }
   if (DISKLIB_SUCCEEDED(err) && !st.raw && !st.sawDriveType) {
      msg = "No driveType.";
      err = DISKLIBERR_INVALIDDISK;
   }
   if (DISKLIB_SUCCEEDED(err) && desc->extentCount == 0) {
      msg = "No extent.";
      err = DISKLIBERR_INVALIDDISK;
   }
   // The old form has no cid or parent line, so fixed values complete the record before the
   // extents are opened.
   if (DISKLIB_SUCCEEDED(err)) {
      desc->version = 1;
      desc->cid = 0;
      desc->parentCid = 0xFFFFFFFF;
      desc->createType = st.raw ? DISK_CREATE_LEGACY_SAFE_RAW
                                : DISK_CREATE_LEGACY_PLAIN;
      err = DescriptorOpenExtents(desc, flags, NULL, first);
      if (DISKLIB_FAILED(err)) {
         msg = "Couldn't open extents.";
      }
   }
   if (DISKLIB_FAILED(err)) {
      Log(DSCPFX "Failed to parse in legacy mode : %s\n",
          msg != NULL ? msg : "");
   }
   return err;
}


/*
 * DescriptorWriteLegacy --
 *    Keeps every line of the file but the version lines, which go to
 *    its end with the database's values; the file is replaced whole.
 */
DiskLibError
DescriptorWriteLegacy(DiskDescriptor *desc)
{
   char *line = NULL;
   ByteBuf buf;

   FILE *f = fopen(desc->path, "r");
   if (f == NULL) {
      return DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
   }
   // The file may have changed since it was opened as a disk, so it is recognised anew before it
   // gets replaced.
   if (!DescriptorIsLegacy(f, NULL) || fseeko(f, 0, SEEK_SET) != 0) {
      Log(DSCPFX "'%s' is no longer a legacy descriptor.\n", desc->path);
      fclose(f);
      return DISKLIBERR_INVALIDDISK;
   }
   ByteBuf_Init(&buf);
   while (LineIO_ReadLine(f, &line, 0, NULL) == LINEIO_READ_LINE) {
      int value;
      // The old version lines are dropped and the other lines copied. Changes made in memory to
      // geometry or extents are therefore not written to a legacy file.
      if (sscanf(line, "#vm|VERSION %d", &value) != 1 &&
          sscanf(line, "#vm|TOOLSVERSION %d", &value) != 1) {
         if (!ByteBuf_Append(&buf, line, strlen(line)) ||
             !ByteBuf_Append(&buf, "\n", 1)) {
            PANIC_MEM_FAILURE();
         }
      }
      free(line);
   }
   fclose(f);
   const char *const keys[][2] = {
      {"virtualHWVersion", "#vm|VERSION %s\n"},
      {"toolsVersion", "#vm|TOOLSVERSION %s\n"},
   };
   for (const auto &k : keys) {
      // A version of 4 ends up as "#vm|VERSION 4". A key the database lacks gets no line, although
      // its old line was dropped above.
      char *value = DDB_Get(desc->ddb, k[0]);
      if (value != NULL) {
         char *text = Str_Asprintf(NULL, k[1], value);
         if (text == NULL || !ByteBuf_Append(&buf, text, strlen(text))) {
            PANIC_MEM_FAILURE();
         }
         free(text);
         free(value);
      }
   }
   DiskLibError err = DescriptorWriteText(desc->path, 0, 0,
                                          (const char *)ByteBuf_Get(&buf),
                                          ByteBuf_GetSize(&buf));
   ByteBuf_Destroy(&buf);
   return err;
}


// Writes the record back into the headers of a disk without a descriptor, the reverse of what
// OpenWithoutDescriptor reads. All values are gathered and checked before the first extent is
// touched.
DiskLibError
DescriptorSetLegacyInfo(DiskDescriptor *desc, DiskExtent *first)
{
   LegacyDiskInfo info = {};
   int32 value = 0;
   DiskLibError err = DISKLIBERR_SUCCESS;

   info.memberCount = desc->extentCount;
   info.cid = desc->cid;
   if (DDB_GetInt(desc->ddb, "toolsVersion", &value)) {
      info.toolsVersion = (uint32)value;
   }
   char *adapter = DDB_Get(desc->ddb, "adapterType");
   info.adapterType = Descriptor_AdapterRow(adapter);
   free(adapter);
   // The header stores a number and not a name, so an adapter outside the table cannot be written.
   if (info.adapterType == 0) {
      Log(DSCPFX "SetLegacyInfo: unknown adapter type\n");
      return DISKLIBERR_INVALIDDISK;
   }
   Bool complete = DDB_GetInt(desc->ddb, "virtualHWVersion", &value);
   // If the lookup failed, value may still hold the tools version. That does no harm, because
   // complete is then FALSE and info never reaches an extent.
   info.virtualHWVersion = (uint32)value;
   if (desc->parentFileNameHint == NULL) {
      int32 c = 0, h = 0, s = 0;
      complete = complete && DDB_GetInt(desc->ddb, "geometry.cylinders", &c) &&
                 DDB_GetInt(desc->ddb, "geometry.heads", &h) &&
                 DDB_GetInt(desc->ddb, "geometry.sectors", &s);
      info.cylinders = (uint32)c;
      info.heads = (uint32)h;
      info.sectors = (uint32)s;
   } else {
      info.hasParent = TRUE;
      // Borrowed from desc and not copied, so info must not outlive this call or free the name.
      info.parentFileName = desc->parentFileNameHint;
      info.parentCid = desc->parentCid;
   }
   if (!complete) {
      Warning("DISKLIB-DSCPTR:Attempt to write incomplete descriptor aborted.  "
              "Bad.\n");
      return DISKLIBERR_SUCCESS;
   }
   // Every extent in the chain gets the same values. The loop stops at the first failure, and
   // extents before it have been updated by then.
   for (DiskExtent *e = first; e != NULL && DISKLIB_SUCCEEDED(err);
        e = DiskExtent_Priv(e)->next) {
      err = ((const DiskExtentOps *)e->hdr.ops)->setLegacyInfo(e, &info);
      if (DISKLIB_FAILED(err)) {
         Log("DISKLIB-DSCPTR:SetLegacyInfo failed\n");
      }
   }
   return err;
}


/*
 * DescriptorDetermineType --
 *    The kind of descriptor path names, and for the kinds inside another
 *    file where its bytes are.
 */
DiskLibError
DescriptorDetermineType(const char *path, uint32 flags, int *kind,
                        uint64 *offset, uint64 *size)
{
   AIOMgrHandle *h = NULL;
   uint64 areaOffset = 0;
   uint64 areaSize = 0;

   *kind = DESC_KIND_INVALID;
   *offset = *size = 0;
   // Block list and NBD paths are told by their name and return before any attempt to open them as
   // a file.
   if (BlockListPathIs(path)) {
      *kind = DESC_KIND_BLKLST;
      return DISKLIBERR_SUCCESS;
   }
   if (NbdPathIs(path)) {
      *kind = DESC_KIND_NBD;
      return DISKLIBERR_SUCCESS;
   }

   uint32 access = FILEIO_OPEN_ACCESS_READ;
   if ((flags & DISKLIB_FLAG_READ_ONLY) == 0) {
      access |= FILEIO_OPEN_ACCESS_WRITE;
   }
   if ((flags & DISKLIB_FLAG_LOCK) != 0 && DiskLib_GetOptions()->locking) {
      access |= FILEIO_OPEN_LOCKED;
   }
   AIOMgrResult ar = AIOMgr_Open(&h, path, access, FILEIO_OPEN, "Simple");
   if (!AIOMGR_IS_SUCCESS(ar)) {
      // A missing file gets its own error code, so callers can tell it from other open failures.
      if (AIOMGR_KIND(ar) == AIOMGR_KIND_FILEIO &&
          AIOMGR_FILEIO(ar) == FILEIO_FILE_NOT_FOUND) {
         return DISKLIBERR_FILENOTFOUND;
      }
      return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
   }

   // The first match wins. Formats with a recognisable structure are tried first, and the
   // line-based text tests come last.
   if (probes->legacySparse(h)) {
      *kind = DESC_KIND_LEGACY_SPARSE;
   } else if (probes->sparse(h, &areaOffset, &areaSize)) {
      // An area offset other than 0 points to a descriptor inside the sparse file, which may
      // itself be encrypted. With an offset of 0 the file holds no descriptor and stays invalid as
      // a disk of its own.
      if (areaOffset != 0) {
         *kind = IsEncryptedDescriptor(h, areaOffset, areaSize)
                    ? DESC_KIND_ENCRYPTED : DESC_KIND_TEXT;
         *offset = areaOffset;
         *size = areaSize;
      } else {
         *kind = DESC_KIND_INVALID;
      }
   } else if (probes->foreignDynamic(h)) {
      *kind = DESC_KIND_FOREIGN_DYNAMIC;
   } else if (probes->foreignFixed(h)) {
      *kind = DESC_KIND_FOREIGN_FIXED;
   } else if (DiskLibDorrek_IsDorrekFile(path)) {
      *kind = DESC_KIND_LEGACY_DORREK;
   } else {
      uint64 fileSize = 0;
      ar = AIOMgr_GetSize(h, &fileSize);
      if (!AIOMGR_IS_SUCCESS(ar)) {
         AIOMgr_Close(h);
         return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
      }
      // No embedded area was found, so the whole file is tried as one package, from offset 0 to
      // its end.
      if (IsEncryptedDescriptor(h, 0, fileSize)) {
         *kind = DESC_KIND_ENCRYPTED;
         *size = fileSize;
      } else {
         AIOMgr_Close(h);
         // Keeps the common close at the end from closing the handle a second time.
         h = NULL;
         FILE *f = fopen(path, "r");
         if (f == NULL) {
            int e = errno;
            Log("DISKLIB-DSCPTR:DescriptorDetermineType: Unexpected error "
                "opening '%s': %d\n", path, e);
            return DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)e);
         }
         // If neither test matches, kind stays DESC_KIND_INVALID and the call still succeeds;
         // DescriptorOpen turns that into an error.
         if (DescriptorIsLegacy(f, NULL)) {
            *kind = DESC_KIND_LEGACY;
         } else if (DescriptorIsText(f, 0)) {
            *kind = DESC_KIND_TEXT;
         }
         fclose(f);
      }
   }
   if (h != NULL) {
      AIOMgr_Close(h);
   }
   return DISKLIBERR_SUCCESS;
}


DiskLibError
DescriptorOpen(const char *path, DiskDescriptor **out, uint32 flags,
               const KeySafeUserRing *ring, DiskDataKeyRing *keyRing,
               DiskDataKey **key, DiskExtent **first)
{
   int kind;
   uint64 offset;
   uint64 size;

   *out = NULL;
   *first = NULL;
   if (!DiskLibIsDiskFile(path)) {
      Log(DSCPFX "\"%s\" is neither a file nor a block device.\n", path);
      return DISKLIBERR_INVALIDDISK;
   }
   DiskLibError err = DescriptorDetermineType(path, flags, &kind, &offset,
                                              &size);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   // The offset and size found by detection go into the record, where the encrypted reader and
   // writer look for them.
   DiskDescriptor *desc = Descriptor_Alloc(path, offset, size);
   desc->kind = kind;
   switch (kind) {
   case DESC_KIND_TEXT:
      err = DescriptorOpenText(desc, flags, ring, keyRing, key, first);
      break;
   case DESC_KIND_LEGACY:
      err = DescriptorReadLegacy(desc, flags, first);
      break;
   case DESC_KIND_LEGACY_SPARSE:
      err = OpenWithoutDescriptor(&kLegacySparse, desc, flags, first);
      break;
   case DESC_KIND_LEGACY_DORREK:
      err = OpenWithoutDescriptor(&kLegacyDorrek, desc, flags, first);
      break;
   case DESC_KIND_ENCRYPTED:
      err = DescriptorOpenEncrypted(desc, flags, ring, keyRing, key, first);
      break;
   case DESC_KIND_FOREIGN_DYNAMIC:
      err = OpenWithoutDescriptor(&kForeignDynamic, desc, flags, first);
      break;
   case DESC_KIND_FOREIGN_FIXED:
      err = OpenWithoutDescriptor(&kForeignFixed, desc, flags, first);
      break;
   case DESC_KIND_NBD:
      err = OpenWithoutDescriptor(&kNbd, desc, flags, first);
      break;
   case DESC_KIND_BLKLST:
      err = OpenWithoutDescriptor(&kBlockList, desc, flags, first);
      break;
   default:
      err = DISKLIBERR_INVALIDDISK;
      break;
   }
   // The record passes to the caller only on success; on failure it is freed here and *out stays
   // NULL.
   if (DISKLIB_FAILED(err)) {
      DescriptorFree(desc);
      return err;
   }
   *out = desc;
   return DISKLIBERR_SUCCESS;
}


DiskLibError
DescriptorWrite(DiskDescriptor *desc, DiskExtent *first)
{
   DiskLibError err;

   if (!desc->rewriteNeeded) {
      return DISKLIBERR_SUCCESS;
   }
   switch (desc->kind) {
   case DESC_KIND_TEXT:
      err = DescriptorWriteNormal(desc);
      break;
   case DESC_KIND_LEGACY:
      err = DescriptorWriteLegacy(desc);
      break;
   // These kinds have no text to write, so the values go into the extents' headers; this is the
   // only case that uses first.
   case DESC_KIND_LEGACY_SPARSE:
   case DESC_KIND_LEGACY_DORREK:
      err = DescriptorSetLegacyInfo(desc, first);
      break;
   case DESC_KIND_ENCRYPTED:
      err = DescriptorWriteEncrypted(desc);
      break;
   case DESC_KIND_INVALID:
      err = DISKLIBERR_INVALIDDISK;
      break;
   default:
      /* Kinds 6 to 9 are never written back. */
      err = DISKLIBERR_SUCCESS;
      break;
   }
   // The flag is cleared only after success, so a failed write is tried again on the next call.
   if (DISKLIB_SUCCEEDED(err)) {
      desc->rewriteNeeded = FALSE;
   }
   return err;
}
