/* device.cpp --
 *    The facts of a host disk device (capacity, physical and BIOS
 *    geometry, IDE or SCSI) through the device probe, whose built-in form
 *    asks the block-device ioctls.
 */
#include <inttypes.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <scsi/scsi.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "device.h"
#include "log.h"

namespace {

Bool
LinuxIsBlockDevice(void *, const char *path)
{
   // stat follows symbolic links, so a link that leads to a block device is accepted. A path that
   // cannot be looked up gives the same FALSE as one that is not a block device.
   struct stat st;
   return stat(path, &st) == 0 && S_ISBLK(st.st_mode);
}


Bool
LinuxByteSize(void *, const char *, AIOMgrHandle *h, uint64 *bytes)
{
   // The ioctl fills a local, so the caller's value is written only on success.
   uint64 v = 0;
   if (AIOMgr_IoctlSimple(h, BLKGETSIZE64, &v) != AIOMGR_SUCCESS) {
      return FALSE;
   }
   *bytes = v;
   return TRUE;
}


// Fallback for LinuxByteSize. BLKGETSIZE counts 512-byte units, not bytes, which is why Probe
// stores this result without dividing it.
Bool
LinuxSectorCount(void *, const char *, AIOMgrHandle *h, uint64 *sectors)
{
   // Must be an unsigned long, since that is the type BLKGETSIZE writes. Its width follows the
   // platform, so the value is widened only afterwards.
   unsigned long v = 0;
   if (AIOMgr_IoctlSimple(h, BLKGETSIZE, &v) != AIOMGR_SUCCESS) {
      return FALSE;
   }
   *sectors = v;
   return TRUE;
}


Bool
LinuxIdentity(void *, const char *, AIOMgrHandle *h, uint16 words[3])
{
   // HDIO_GET_IDENTITY copies out the whole 512-byte ATA identify block, so the buffer needs all
   // 256 words although three are used.
   uint16 id[256];
   memset(id, 0, sizeof id);
   if (AIOMgr_IoctlSimple(h, HDIO_GET_IDENTITY, id) != AIOMGR_SUCCESS) {
      return FALSE;
   }
   // Words 1, 3 and 6 of the identify data are the default cylinders, heads and sectors per track.
   // Probe relies on this order.
   words[0] = id[1];
   words[1] = id[3];
   words[2] = id[6];
   return TRUE;
}


Bool
LinuxGeometry(void *, const char *, AIOMgrHandle *h, DiskGeometry *g)
{
   struct hd_geometry geo;
   memset(&geo, 0, sizeof geo);
   if (AIOMgr_IoctlSimple(h, HDIO_GETGEO, &geo) != AIOMGR_SUCCESS) {
      return FALSE;
   }
   g->cylinders = geo.cylinders;
   g->heads = geo.heads;
   g->sectors = geo.sectors;
   return TRUE;
}


// Probe uses only the success of this call, as its test for SCSI; the two words are passed on as
// the kernel packs them.
Bool
LinuxScsiAddress(void *, const char *, AIOMgrHandle *h, uint32 address[2])
{
   int idlun[2] = {0, 0};
   if (AIOMgr_IoctlSimple(h, SCSI_IOCTL_GET_IDLUN, idlun) != AIOMGR_SUCCESS) {
      return FALSE;
   }
   address[0] = (uint32)idlun[0];
   address[1] = (uint32)idlun[1];
   return TRUE;
}


// Initialized by position, so the order must match the struct's fields. The closing NULL is the
// data pointer, which these functions ignore.
const DiskLibDeviceProbe kLinuxProbe = {
   LinuxIsBlockDevice, LinuxByteSize, LinuxSectorCount, LinuxIdentity,
   LinuxGeometry, LinuxScsiAddress, NULL,
};

const DiskLibDeviceProbe *probe = &kLinuxProbe;


// sector must have room for PARTITION_SECTOR_SIZE bytes; its contents count only when TRUE is
// returned.
Bool
ReadSector0(AIOMgrHandle *h, uint8 *sector)
{
   struct iovec v = {sector, PARTITION_SECTOR_SIZE};
   return AIOMgr_Queue(h, &v, 1, FALSE, 0, PARTITION_SECTOR_SIZE, NULL, NULL,
                       NULL) == AIOMGR_SUCCESS;
}


uint64
Product(const DiskGeometry &g)
{
   // The cast makes the whole product 64-bit. It is 0 as soon as one factor is 0, which Probe uses
   // to rule out zero divisors.
   return (uint64)g.cylinders * g.heads * g.sectors;
}


/* The steps behind the open: capacity, the MBR's geometry and the bus. */
DiskLibError
Probe(const char *path, AIOMgrHandle *h, DeviceFacts *facts)
{
   uint64 bytes = 0;
   uint64 sectors = 0;
   if (probe->byteSize(probe->data, path, h, &bytes)) {
      facts->capacity = bytes / DISKLIB_SECTOR_SIZE;
   } else if (probe->sectorCount(probe->data, path, h, &sectors)) {
      facts->capacity = sectors;
   } else {
      Log(DEVCRLPFX "Unable to retrieve capacity.\n");
      return DISKLIBERR_IOMGR;
   }

   uint8 mbr[PARTITION_SECTOR_SIZE];
   // The && order matters: mbr is uninitialized until the read succeeds. A failure here is not an
   // error, as the geometry ioctl then supplies the BIOS values.
   Bool haveBios = ReadSector0(h, mbr) &&
                   Partition_GuessGeometry(mbr, facts->capacity,
                                           &facts->bios) == 0;
   if (!haveBios) {
      memset(&facts->bios, 0, sizeof facts->bios);
   }

   uint32 address[2];
   // A device that does not answer this is handled as IDE, and must then deliver identity data or
   // the whole probe fails.
   Bool isScsi = probe->scsiAddress(probe->data, path, h, address);
   if (!isScsi) {
      uint16 words[3] = {0, 0, 0};
      if (!probe->identity(probe->data, path, h, words)) {
         Log(DEVCRLPFX "Unable to retrieve identity structure.\n");
         return DISKLIBERR_IOMGR;
      }
      facts->physical.cylinders = words[0];
      facts->physical.heads = words[1];
      facts->physical.sectors = words[2];
      // Must come before the computation of cylinders below, which divides by heads and sectors.
      if (Product(facts->physical) == 0) {
         Log(DEVCRLPFX "Failed to get valid geometry from IDENTITY %d/%d/%d\n",
             (int)words[0], (int)words[1], (int)words[2]);
         return DISKLIBERR_INVALIDDEVICE;
      }
      if (!haveBios &&
          !probe->geometry(probe->data, path, h, &facts->bios)) {
         Log(DEVCRLPFX "Unable to retrieve geometry.\n");
         return DISKLIBERR_IOMGR;
      }
      // The classic BIOS disk interface has a 10-bit cylinder number, hence at most 1024
      // cylinders. Only the BIOS geometry is capped; the physical one stays as reported.
      if (facts->bios.cylinders > 1024) {
         facts->bios.cylinders = 1024;
      }
      facts->isIde = TRUE;
      // Cylinders implied by the capacity, rounded down. With 20971520 sectors, 16 heads and 63
      // sectors per track this is 20805; if the drive reports 16383 cylinders, the LBA message
      // below is logged.
      uint64 computed = facts->capacity / facts->physical.heads /
                        facts->physical.sectors;
      // 16383 is the ceiling ATA drives report once they are too large for C/H/S, so a larger
      // computed count is expected here and not logged as a disagreement. Both branches only log;
      // the reported cylinders are kept.
      if (facts->physical.cylinders == 16383 && facts->physical.sectors == 63 &&
          computed >= 16384) {
         Log(DEVCRLPFX "LBA IDE disk %" PRId64 " %d(%d)/%d/%d\n",
             (int64)facts->capacity, 16383, (int)computed,
             (int)facts->physical.heads, 63);
      } else {
         if (computed != facts->physical.cylinders) {
            Log(DEVCRLPFX "Linux disagrees with cylinder calculation "
                "(%d vs %d)\n", (int)facts->physical.cylinders, (int)computed);
         }
         Log(DEVCRLPFX "IDE disk %" PRId64 " %d/%d/%d\n",
             (int64)facts->capacity, (int)facts->physical.cylinders,
             (int)facts->physical.heads, (int)facts->physical.sectors);
      }
   } else {
      if (!haveBios &&
          !probe->geometry(probe->data, path, h, &facts->bios)) {
         Log(DEVCRLPFX "Unable to retrieve geometry.\n");
         return DISKLIBERR_IOMGR;
      }
      // Also keeps the modulo below from dividing by zero.
      if (Product(facts->bios) == 0) {
         Log(DEVCRLPFX "Failed to get valid geometry %d/%d/%d\n",
             (int)facts->bios.cylinders, (int)facts->bios.heads,
             (int)facts->bios.sectors);
         return DISKLIBERR_INVALIDDEVICE;
      }
      // A capacity that is not a whole number of cylinders is only logged. For example, 20971520
      // sectors with 255 heads and 63 sectors (16065 per cylinder) leave 6695 over, and the probe
      // still succeeds.
      if (facts->capacity %
             ((uint64)facts->bios.heads * facts->bios.sectors) != 0) {
         Log(DEVCRLPFX "Capacity %" PRId64 " doesn't match geometry %d/%d/%d\n",
             (int64)facts->capacity, (int)facts->bios.cylinders,
             (int)facts->bios.heads, (int)facts->bios.sectors);
      }
      // No identity data is read on this path, so the BIOS geometry serves as the physical one
      // too.
      facts->physical = facts->bios;
      facts->isIde = FALSE;
   }
   Log(DEVCRLPFX "Facts for %s: Cap=%" PRId64 " Phys C/H/S=%d/%d/%d BIOS "
       "C/H/S=%d/%d/%d Adap=%s\n", path, (int64)facts->capacity,
       (int)facts->physical.cylinders, (int)facts->physical.heads,
       (int)facts->physical.sectors, (int)facts->bios.cylinders,
       (int)facts->bios.heads, (int)facts->bios.sectors,
       facts->isIde ? "IDE" : "SCSI");
   return DISKLIBERR_SUCCESS;
}

} // namespace


// NULL restores the built-in probe. Only the pointer is kept, so the table must stay valid while
// it is installed.
void
DiskLib_SetDeviceProbe(const DiskLibDeviceProbe *p)
{
   probe = p != NULL ? p : &kLinuxProbe;
}


const DiskLibDeviceProbe *
DiskLib_HostDeviceProbe(void)
{
   // Returns the built-in table even while another is installed, so a replacement can forward
   // calls to it.
   return &kLinuxProbe;
}


Bool
DeviceIsBlockDevice(const char *path)
{
   return path != NULL && probe->isBlockDevice(probe->data, path);
}


/*
 * DeviceGetFacts --
 *    path: a block device; facts: filled (all 0 on failure).
 *    Returns INVALIDDEVICE for other files, IOMGR when the device does
 *    not answer.
 */
DiskLibError
DeviceGetFacts(const char *path, DeviceFacts *facts)
{
   // Cleared first so that the early returns below also leave zeros.
   memset(facts, 0, sizeof *facts);
   if (!DeviceIsBlockDevice(path)) {
      Log(DEVCRLPFX "'%s' does not appear to be a valid device.\n", path);
      return DISKLIBERR_INVALIDDEVICE;
   }
   AIOMgrHandle *h = NULL;
   AIOMgrResult ar = AIOMgr_Open(&h, path, FILEIO_OPEN_ACCESS_READ,
                                 FILEIO_OPEN, DiskLib_GetOptions()->simpleAioMgr);
   if (ar != AIOMGR_SUCCESS) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, ar);
   }
   DiskLibError err = Probe(path, h, facts);
   // Closed before the result is examined, so success and failure both release the handle.
   AIOMgr_Close(h);
   if (DISKLIB_FAILED(err)) {
      // Probe fills facts as it goes, so a late failure can leave a capacity or geometry behind.
      memset(facts, 0, sizeof *facts);
   }
   return err;
}
