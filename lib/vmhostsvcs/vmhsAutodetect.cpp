/* vmhsAutodetect.cpp --
 *    Which host device each autodetect device of a VM gets when it powers
 *    on: a "defaultDevice." preference when one names it, else the next
 *    host device of its kind that no device of the VM has taken.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "log.h"
#include "preference.h"
#include "vmdbPath.h"
#include "vmhsHostDev.h"

namespace {

// The values index kPrefFormat, candidates and counters, so a new kind needs an entry in each at
// the same position, ahead of AD_KINDS.
enum Kind { AD_CDROM, AD_FLOPPY, AD_SERIAL, AD_PARALLEL, AD_SOUND, AD_KINDS };

// The number is the device's position among the VM's autodetect devices of that kind, from 0: the
// second floppy asks for "defaultDevice.floppy1". The sound name has no number, and snprintf
// ignores the extra argument.
const char *const kPrefFormat[AD_KINDS] = {
   "defaultDevice.cdrom%d", "defaultDevice.floppy%d",
   "defaultDevice.serial%d", "defaultDevice.parallel%d",
   "defaultDevice.sound",
};

// A host device, identified by its path, and whether a device of this VM already has it.
struct Candidate {
   std::string path;
   bool taken;
};

// An autodetect device that no preference names. It waits here until the whole VM has been
// scanned.
struct Pending {
   Kind kind;
   std::string key;
};

// The state of one resolve run. The host scan fills candidates, the VM scan marks some as taken
// and collects pending, and the last pass gives the remaining candidates to the pending devices in
// order.
struct Resolution {
   /* Newest host entry first. */
   std::vector<Candidate> candidates[AD_KINDS];
   int counters[AD_KINDS] = {0, 0, 0, 0, 0};
   std::vector<Pending> pending;
};

/* The context's current path, put back on the way out. */
class KeepPath {
public:
   explicit KeepPath(VmdbCtx *ctx) : ctx_(ctx) {
      saved_[0] = '\0';
      Vmdb_GetCurrentPath(ctx, saved_);
   }
   // Runs on each way out of the scope, errors included.
   ~KeepPath() { Vmdb_SetCurrentPath(ctx_, saved_); }

private:
   VmdbCtx *ctx_;
   char saved_[VMDB_PATH_BUF_SIZE];
};


// Paths here are built by appending, so they need the closing slash: "/vm/1" becomes "/vm/1/", and
// an empty path becomes "/".
std::string
AsDir(const std::string &path)
{
   return path.empty() || path.back() != '/' ? path + "/" : path;
}


/* A value ("" when unset); 0 or a code. */
int
Read(VmdbCtx *ctx, const std::string &path, std::string *out)
{
   // On an error *out is left untouched. The database's string is freed here once it has been
   // copied.
   char *value = NULL;
   int ret = Vmdb_AllocGet(ctx, NULL, path.c_str(), &value);
   if (ret < 0) {
      return ret;
   }
   *out = value != NULL ? value : "";
   free(value);
   return 0;
}


// Logs and hands the code back, so callers can return it directly. As each level does this, one
// failure leaves a trail of lines from the inner function outwards.
int
Fail(const char *fn, int ret)
{
   Warning("%s: %s.\n", fn, Vmdb_GetErrorText(ret));
   return ret;
}


// Ignores case, for class names and device paths alike.
bool
Same(const std::string &a, const char *b)
{
   return strcasecmp(a.c_str(), b) == 0;
}


/* Visits the elements of array (absolute, ending in "#") in order. */
template <typename F>
int
EachElement(VmdbCtx *ctx, const std::string &array, F visit)
{
   char elem[VMDB_PATH_BUF_SIZE];
   snprintf(elem, sizeof elem, "%s", array.c_str());
   for (;;) {
      // elem is both the cursor and the result: it starts at the "#" pattern and then holds the
      // element just found. A positive return means there are no more elements and is turned into
      // 0.
      int next = Vmdb_GetNextSibling(ctx, elem, elem);
      if (next != 0) {
         return next < 0 ? next : 0;
      }
      char abs[VMDB_PATH_BUF_SIZE];
      int ret = Vmdb_GetAbsPath(ctx, elem, abs);
      if (ret >= 0) {
         // The visitor gets an absolute path with a closing slash, so it can append names
         // directly. A negative code from it ends the walk.
         ret = visit(AsDir(abs));
      }
      if (ret < 0) {
         return ret;
      }
   }
}


int
VMHSVMFillInAllHostDevices(VmdbCtx *ctx, const char *hostPath, Resolution *r)
{
   int ret = EachElement(ctx, AsDir(hostPath) + "dev/#",
                         [&](const std::string &e) {
      std::string cls, name, path, subclass;
      int rr = Read(ctx, e + "class/", &cls);
      if (rr >= 0) {
         rr = Read(ctx, e + "name/", &name);
      }
      if (rr >= 0) {
         rr = Read(ctx, e + "path/", &path);
      }
      // The subclass tells a CD-ROM from other SCSI and IDE devices; for the remaining classes it
      // stays empty and is not needed.
      if (rr >= 0 && Same(cls, "scsiDev")) {
         rr = Read(ctx, e + "class/scsiDev/subclass", &subclass);
      } else if (rr >= 0 && Same(cls, "ideDev")) {
         rr = Read(ctx, e + "class/ideDev/subclass", &subclass);
      }
      if (rr < 0) {
         return rr;
      }
      // Stays -1 for classes that take no part in autodetection, such as a SCSI device that is not
      // a CD-ROM, and those are left out of the lists.
      int kind = -1;
      if ((Same(cls, "scsiDev") || Same(cls, "ideDev")) &&
          Same(subclass, "cdrom")) {
         kind = AD_CDROM;
      } else if (Same(cls, "floppy")) {
         kind = AD_FLOPPY;
      } else if (Same(cls, "serial")) {
         kind = AD_SERIAL;
      } else if (Same(cls, "parallel")) {
         kind = AD_PARALLEL;
      } else if (Same(cls, "audio")) {
         kind = AD_SOUND;
      }
      if (kind >= 0) {
         auto &list = r->candidates[kind];
         // Inserting at the front reverses the order: hosts listing sr0 and then sr1 give the list
         // sr1, sr0, so sr1 is handed out first.
         list.insert(list.begin(), Candidate{path, false});
      }
      return 0;
   });
   return ret < 0 ? Fail("VMHSVMFillInAllHostDevices", ret) : 0;
}


/* The device's kind, key and backing path (empty when the device takes
 * no part). */
int
VMHSVMGetDeviceBackingPath(VmdbCtx *ctx, const std::string &dev, Kind *kind,
                           std::string *key, std::string *backing)
{
   std::string cls, value;
   Bool present = FALSE;
   // Cleared first because an empty backing is the signal to skip the device. *kind is set
   // together with backing and means nothing without it.
   backing->clear();
   int ret = Read(ctx, dev + "class/", &cls);
   if (ret >= 0) {
      ret = Vmdb_GetBool(ctx, (dev + "present/").c_str(), &present);
   }
   if (ret >= 0) {
      ret = Read(ctx, dev + "key/", key);
   }
   // A device that is not present ends with an empty backing, so it neither uses up a host device
   // nor receives one.
   if (ret >= 0 && present) {
      const char *cdromClass = Same(cls, "ideDev")    ? "ideDev"
                               : Same(cls, "scsiDev") ? "scsiDev"
                                                      : NULL;
      const char *plainClass = Same(cls, "floppy")     ? "floppy"
                               : Same(cls, "serial")   ? "serial"
                               : Same(cls, "parallel") ? "parallel"
                                                       : NULL;
      if (cdromClass != NULL) {
         std::string c = dev + "class/" + cdromClass + "/subclass/";
         ret = Read(ctx, c, &value);
         if (ret >= 0 && Same(value, "cdrom")) {
            ret = Read(ctx, c + "cdrom/hostif", &value);
            // Other host interfaces, such as an image file, do not occupy a host device. For an
            // IDE drive the result ends in "class/ideDev/subclass/cdrom/hostif/device/".
            if (ret >= 0 && Same(value, "device")) {
               *kind = AD_CDROM;
               *backing = c + "cdrom/hostif/device/";
            }
         }
      } else if (plainClass != NULL) {
         std::string c = dev + "class/" + plainClass + "/hostif";
         ret = Read(ctx, c, &value);
         if (ret >= 0 && Same(value, "device")) {
            *kind = Same(cls, "floppy") ? AD_FLOPPY
                    : Same(cls, "serial") ? AD_SERIAL : AD_PARALLEL;
            *backing = c + "/device/";
         }
      } else if (Same(cls, "audio")) {
         // The value names the child node that holds the settings, so it becomes part of the
         // backing path. Without an emulation there is no such node and the device is skipped.
         ret = Read(ctx, dev + "class/audio/emulation/", &value);
         if (ret >= 0 && !value.empty()) {
            *kind = AD_SOUND;
            *backing = dev + "class/audio/emulation/" + value + "/";
         }
      }
   }
   return ret < 0 ? Fail("VMHSVMGetDeviceBackingPath", ret) : 0;
}


int
VMHSVMSetAutodetectBacking(VmdbCtx *ctx, const char *vmPath,
                           const std::string &key, const std::string &hostdev)
{
   char path[VMDB_PATH_BUF_SIZE];
   // snprintf returns the length it needed, so a result as large as the buffer means truncation.
   // The path is then refused rather than written to the wrong node. A key "k1" gives
   // "vmx/autodetect/#_k1/hostdev" under the VM.
   if (snprintf(path, sizeof path, "%svmx/autodetect/#_%s/hostdev",
                AsDir(vmPath).c_str(), key.c_str()) >= (int)sizeof path) {
      return Fail("VMHSVMSetAutodetectBacking", VMDB_E_BADPATH);
   }
   int ret = Vmdb_Set(ctx, path, hostdev.c_str());
   return ret < 0 ? Fail("VMHSVMSetAutodetectBacking", ret) : 0;
}


/* The host device the device uses: the explicit one, or the preferred
 * one of an autodetect device (published at once); an autodetect device
 * without a preference joins the pending list. */
int
VMHSVMGetDeviceBacking(VmdbCtx *ctx, const char *vmPath, Resolution *r,
                       Kind kind, const std::string &key,
                       const std::string &backing, std::string *hostdev)
{
   Bool autodetect = FALSE;
   hostdev->clear();
   int ret = Vmdb_GetBool(ctx, (backing + "autodetect/").c_str(), &autodetect);
   if (ret >= 0 && autodetect) {
      char name[64];
      snprintf(name, sizeof name, kPrefFormat[kind], r->counters[kind]);
      // The counter moves on whether or not a preference is found. If the first of two autodetect
      // floppies has none, the second still asks for floppy1. Devices with an explicit backing are
      // not counted.
      if (kind != AD_SOUND) {
         r->counters[kind]++;
      }
      char *pref = Preference_GetString(NULL, name);
      if (pref != NULL) {
         *hostdev = pref;
         free(pref);
         // The result is not checked: a failed write is logged by the callee, and the scan
         // continues with the preferred device counted as used.
         VMHSVMSetAutodetectBacking(ctx, vmPath, key, *hostdev);
      } else {
         // No host device is picked yet, since a device later in the VM may name that one
         // explicitly or by preference.
         r->pending.push_back(Pending{kind, key});
      }
   } else if (ret >= 0) {
      ret = Read(ctx, backing + "hostdev", hostdev);
   }
   return ret < 0 ? Fail("VMHSVMGetDeviceBacking", ret) : 0;
}


int
VMHSVMRemoveUsedHostDevicesAndFindADDevices(VmdbCtx *ctx, const char *vmPath,
                                            Resolution *r)
{
   int ret = EachElement(ctx, AsDir(vmPath) + "vmx/cfgState/val/dev/#",
                         [&](const std::string &dev) {
      // Just a starting value; the kind is used after the path lookup has returned a backing.
      Kind kind = AD_CDROM;
      std::string key, backing, hostdev;
      int rr = VMHSVMGetDeviceBackingPath(ctx, dev, &kind, &key, &backing);
      if (rr >= 0 && !backing.empty()) {
         rr = VMHSVMGetDeviceBacking(ctx, vmPath, r, kind, key, backing,
                                     &hostdev);
      }
      if (rr >= 0 && !hostdev.empty()) {
         // One use takes one entry, hence the break. A path that the host does not list marks
         // nothing, and a preference for it has still been published.
         for (Candidate &c : r->candidates[kind]) {
            if (!c.taken && Same(c.path, hostdev.c_str())) {
               c.taken = true;
               break;
            }
         }
      }
      return rr;
   });
   return ret < 0 ? Fail("VMHSVMRemoveUsedHostDevicesAndFindADDevices", ret)
                  : 0;
}


int
VMHSVMFillInAutodetectDevicesWithHostDevices(VmdbCtx *ctx, const char *vmPath,
                                             Resolution *r)
{
   // If the host has sr1 and sr0 in its list and the VM uses sr1 explicitly, the first pending
   // CD-ROM gets sr0. A second finds nothing free: no backing is written for it, and that is not
   // an error.
   for (const Pending &p : r->pending) {
      for (Candidate &c : r->candidates[p.kind]) {
         if (!c.taken) {
            // Marked before the write so that the next pending device of this kind moves on to
            // another candidate.
            c.taken = true;
            int ret = VMHSVMSetAutodetectBacking(ctx, vmPath, p.key, c.path);
            if (ret < 0) {
               return Fail("VMHSVMFillInAutodetectDevicesWithHostDevices", ret);
            }
            break;
         }
      }
   }
   return 0;
}


int
VMHSVMFindAutodetectAndHostDevices(VmdbCtx *ctx, const char *hostPath,
                                   const char *vmPath, Resolution *r)
{
   // The host list has to be complete before the VM scan, which can mark only entries that are
   // already in it.
   int ret = VMHSVMFillInAllHostDevices(ctx, hostPath, r);
   if (ret >= 0) {
      ret = VMHSVMRemoveUsedHostDevicesAndFindADDevices(ctx, vmPath, r);
   }
   return ret < 0 ? Fail("VMHSVMFindAutodetectAndHostDevices", ret) : 0;
}

} // namespace


int
VMHSVMResolveAutodetectDeviceBackings(VmdbCtx *ctx, const char *hostPath,
                                      const char *vmPath)
{
   // Declared first so that the context's path is restored after all the work below, whatever the
   // result.
   KeepPath keep(ctx);
   Resolution r;
   int ret = VMHSVMFindAutodetectAndHostDevices(ctx, hostPath, vmPath, &r);
   if (ret >= 0) {
      // Runs after the full VM scan, when each device claimed explicitly or by preference is
      // already marked.
      ret = VMHSVMFillInAutodetectDevicesWithHostDevices(ctx, vmPath, &r);
   }
   if (ret < 0) {
      Warning("VMHSVMResolveAutodetectDeviceBackings: %s.\n",
              Vmdb_GetErrorText(ret));
   }
   return ret;
}
