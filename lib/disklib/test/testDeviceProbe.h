/* testDeviceProbe.h --
 *    A device probe that takes image files for block devices and gives
 *    canned answers for them; other paths go to the host's probe.
 */
#ifndef TESTDEVICEPROBE_H
#define TESTDEVICEPROBE_H

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "diskLibDevice.h"

/* Canned answers for one path, each query having its own switch. A switch that is off makes the
   matching callback return FALSE without asking the host. An untouched entry is a block device
   with the image's own size, zero geometry and no SCSI address. */
struct FakeDevice {
   bool block = true;
   bool byteSize = true;           /* answers the byte-size query */
   bool sectorCount = true;
   uint64 bytes = 0;               /* 0: the image's size */
   bool identity = true;
   uint16 words[3] = {0, 0, 0};    /* cylinders, heads, sectors */
   bool geometry = true;
   DiskGeometry kernel = {0, 0, 0};
   bool scsi = false;
};

/* Registers itself for its lifetime. The callbacks are static and get back to devices_ through the
   data pointer, which is this object, so it must stay at its address while registered. Keep one
   alive at a time: the destructor resets the probe to NULL regardless of which instance set it. */
class TestDeviceProbe {
public:
   TestDeviceProbe() {
      probe_ = {IsBlock, ByteSize, SectorCount, Identity, Geometry, Scsi, this};
      DiskLib_SetDeviceProbe(&probe_);
   }
   ~TestDeviceProbe() { DiskLib_SetDeviceProbe(NULL); }

   /* An IDE drive of cylinders/heads/sectors over the image at path. */
   FakeDevice &Ide(const std::string &path, uint16 c, uint16 h, uint16 s) {
      FakeDevice &d = devices_[Key(path.c_str())];
      /* Settings from an earlier call for the same file are dropped here. The returned reference
         stays valid as more devices are added, since std::map does not move its elements, so a
         test can go on to adjust single fields. */
      d = FakeDevice();
      d.words[0] = c;
      d.words[1] = h;
      d.words[2] = s;
      d.kernel = {c, h, s};
      return d;
   }
   /* A SCSI disk whose kernel geometry is c/h/s. */
   FakeDevice &Scsi(const std::string &path, uint32 c, uint32 h, uint32 s) {
      FakeDevice &d = devices_[Key(path.c_str())];
      d = FakeDevice();
      d.scsi = true;
      d.identity = false;
      d.kernel = {c, h, s};
      return d;
   }
   /* Unlike Ide and Scsi this keeps existing settings, but naming an unknown path adds a default
      entry, which turns that file into a block device. */
   FakeDevice &operator[](const std::string &path) {
      return devices_[Key(path.c_str())];
   }

private:
   /* One name for every spelling of an existing file's path. */
   static std::string Key(const char *path) {
      char full[PATH_MAX];
      /* realpath fails for a file that does not exist, and the path is then used as spelled.
         Create the image before registering it: "a.img" registered too early is stored as "a.img",
         while a later lookup yields "/tmp/a.img" and misses it. */
      return realpath(path, full) != NULL ? full : path;
   }
   static TestDeviceProbe *Self(void *data) { return (TestDeviceProbe *)data; }
   static const FakeDevice *Find(void *data, const char *path) {
      auto it = Self(data)->devices_.find(Key(path));
      return it == Self(data)->devices_.end() ? NULL : &it->second;
   }
   static const DiskLibDeviceProbe *Host() { return DiskLib_HostDeviceProbe(); }

   static Bool IsBlock(void *data, const char *path) {
      const FakeDevice *d = Find(data, path);
      return d != NULL ? d->block : Host()->isBlockDevice(NULL, path);
   }
   static Bool ByteSize(void *data, const char *path, AIOMgrHandle *h,
                        uint64 *bytes) {
      const FakeDevice *d = Find(data, path);
      if (d == NULL) {
         return Host()->byteSize(NULL, path, h, bytes);
      }
      struct stat st;
      /* The image must exist even when bytes overrides its size, because stat runs either way. */
      if (!d->byteSize || stat(path, &st) != 0) {
         return FALSE;
      }
      *bytes = d->bytes != 0 ? d->bytes : (uint64)st.st_size;
      return TRUE;
   }
   static Bool SectorCount(void *data, const char *path, AIOMgrHandle *h,
                           uint64 *sectors) {
      const FakeDevice *d = Find(data, path);
      if (d == NULL) {
         return Host()->sectorCount(NULL, path, h, sectors);
      }
      struct stat st;
      /* The count is in 512-byte sectors, rounded down: 1048576 bytes give 2048, and 1000 bytes
         give 1. */
      if (!d->sectorCount || stat(path, &st) != 0) {
         return FALSE;
      }
      *sectors = (d->bytes != 0 ? d->bytes : (uint64)st.st_size) / 512;
      return TRUE;
   }
   static Bool Identity(void *data, const char *path, AIOMgrHandle *h,
                        uint16 words[3]) {
      const FakeDevice *d = Find(data, path);
      if (d == NULL) {
         return Host()->identity(NULL, path, h, words);
      }
      if (!d->identity) {
         return FALSE;
      }
      words[0] = d->words[0];
      words[1] = d->words[1];
      words[2] = d->words[2];
      return TRUE;
   }
   static Bool Geometry(void *data, const char *path, AIOMgrHandle *h,
                        DiskGeometry *g) {
      const FakeDevice *d = Find(data, path);
      if (d == NULL) {
         return Host()->geometry(NULL, path, h, g);
      }
      if (!d->geometry) {
         return FALSE;
      }
      *g = d->kernel;
      return TRUE;
   }
   static Bool Scsi(void *data, const char *path, AIOMgrHandle *h,
                    uint32 address[2]) {
      const FakeDevice *d = Find(data, path);
      if (d == NULL) {
         return Host()->scsiAddress(NULL, path, h, address);
      }
      if (!d->scsi) {
         return FALSE;
      }
      address[0] = 0;
      address[1] = 0;
      return TRUE;
   }

   DiskLibDeviceProbe probe_;
   std::map<std::string, FakeDevice> devices_;
};

/* Writes an image of sizeMiB with the sfdisk script; FALSE without
 * sfdisk. */
static inline bool
PartitionImage(const std::string &path, uint32 sizeMiB,
               const std::string &script)
{
   /* Path and script each sit in single quotes, so neither may contain one. printf takes the
      script as its format: a backslash-n becomes a newline and a literal percent sign must be
      doubled. An existing file is resized, not cleared. */
   std::string cmd = "truncate -s " + std::to_string(sizeMiB) + "M '" + path +
                     "' && printf '" + script +
                     "' | sfdisk -q --no-reread --no-tell-kernel '" + path +
                     "' >/dev/null 2>&1";
   /* The status is that of sfdisk, the last command of the pipe, or of truncate when that fails
      first. */
   return system(cmd.c_str()) == 0;
}

#endif
