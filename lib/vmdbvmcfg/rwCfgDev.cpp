/* rwCfgDev.cpp --
 *    Reading the device keys of a virtual machine's configuration file
 *    into the device elements "dev/#_<class><numbers>/" of its record.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "log.h"
#include "rwCfgInt.h"
#include "vmdbPath.h"

using namespace rwcfg;

namespace {

/*
 * One device element being written: its relative path, the file's key
 * prefix and the accessor. Node paths are relative to the element.
 */
class Dev {
public:
   Dev(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set,
       const std::string &elem, const std::string &prefix)
      : ctx_(ctx), acc_(acc), elem_(elem), prefix_(prefix)
   {
      set->insert(elem);
   }
   std::string Key(const char *suffix) const { return prefix_ + "." + suffix; }
   std::string Node(const std::string &rel) const { return elem_ + rel; }

   std::string Text(const char *suffix, const char *def, bool *found = NULL) const {
      std::string key = Key(suffix);
      if (found != NULL) {
         *found = !acc_->notSet(acc_->dict, key.c_str());
      }
      char *v = acc_->getString(acc_->dict, def, key.c_str());
      std::string s = v != NULL ? v : "";
      if (found != NULL && v == NULL) {
         *found = false;
      }
      free(v);
      return s;
   }
   bool Bool(const char *suffix, bool def) const {
      return acc_->getBool(acc_->dict, def, Key(suffix).c_str()) != FALSE;
   }
   bool NotSet(const char *suffix) const {
      return acc_->notSet(acc_->dict, Key(suffix).c_str()) != FALSE;
   }

   int SetText(const std::string &rel, const std::string &text) {
      return VmdbVmCfgUtil_SetString(ctx_, Node(rel).c_str(), text.c_str());
   }
   int SetInt(const std::string &rel, int32 v) {
      return VmdbVmCfgUtil_SetInt(ctx_, Node(rel).c_str(), v);
   }
   int SetBool(const std::string &rel, bool v) {
      return VmdbVmCfgUtil_SetBool(ctx_, Node(rel).c_str(), v);
   }
   int ReadText(const std::string &rel, const char *suffix, const char *def) {
      return VmdbVmCfgUtil_ReadString(ctx_, Node(rel).c_str(), acc_, Key(suffix).c_str(), def);
   }
   int ReadInt(const std::string &rel, const char *suffix, int32 def) {
      return VmdbVmCfgUtil_ReadInt(ctx_, Node(rel).c_str(), acc_, Key(suffix).c_str(), def);
   }
   int ReadBool(const std::string &rel, const char *suffix, bool def) {
      return VmdbVmCfgUtil_ReadBool(ctx_, Node(rel).c_str(), acc_, Key(suffix).c_str(), def);
   }
   int ReadMapped(const std::string &rel, const char *suffix, const char *def,
                  const VmdbVmCfgValueMap *map) {
      return VmdbVmCfgUtil_ReadMapped(ctx_, Node(rel).c_str(), acc_, Key(suffix).c_str(),
                                      def, map);
   }

   /* The nodes every device has: ix, name, key, the class choice and
    * the media with their keys. */
   int Head(int32 ix, const std::string &name, const char *cls, bool removable) {
      CHECK(SetInt("ix/", ix));
      CHECK(SetText("name/", name));
      CHECK(SetText("key/", prefix_));
      CHECK(SetText("class/", cls));
      if (!removable) {
         return SetText("media/", "fixed");
      }
      CHECK(SetText("media/", "removable"));
      CHECK(ReadBool("media/removable/startConnected/", "startConnected", true));
      return ReadBool("media/removable/allowGuestConnectionControl/",
                      "allowGuestConnectionControl", true);
   }

private:
   VmdbCtx *ctx_;
   VmdbVmCfgAccessor *acc_;
   std::string elem_;
   std::string prefix_;
};

bool
Present(VmdbVmCfgAccessor *acc, const std::string &key, bool def)
{
   return acc->getBool(acc->dict, def, key.c_str()) != FALSE;
}

/* "<bus><c>:<u>.present" for the numbers below 100 of the disk buses:
 * every slot is asked for, most are absent, so none is formatted. */
bool
SlotPresent(VmdbVmCfgAccessor *acc, const char *bus, int c, int u)
{
   char key[32];
   size_t n = strlen(bus);
   memcpy(key, bus, n);
   const int nums[] = {c, u};
   for (int i = 0; i < 2; i++) {
      if (nums[i] >= 10) {
         key[n++] = (char)('0' + nums[i] / 10);
      }
      key[n++] = (char)('0' + nums[i] % 10);
      key[n++] = i == 0 ? ':' : '.';
   }
   memcpy(key + n, "present", sizeof "present");
   return acc->getBool(acc->dict, FALSE, key) != FALSE;
}

/*
 * IDE and SCSI devices share everything but their kinds and a few
 * details.
 */
int
ReadDiskDev(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set,
            bool scsi, int c, int u, int *disks, int *cdroms, int *generics)
{
   const char *bus = scsi ? "scsi" : "ide";
   const char *cls = scsi ? "scsiDev" : "ideDev";
   Dev d(ctx, acc, set, Fmt("dev/#_%s%d:%d/", cls, c, u), Fmt("%s%d:%d", bus, c, u));
   bool haveFile;
   std::string type = d.Text("deviceType", "disk");
   std::string file = d.Text("fileName", NULL, &haveFile);
   bool haveKey;
   std::string diskKey = d.Text("key", NULL, &haveKey);

   bool disk = Is(type, "disk") || Is(type, "rawDisk") || Is(type, "plainDisk") ||
               Is(type, scsi ? "scsi-hardDisk" : "ata-hardDisk") ||
               (scsi && (Is(type, "scsi-passthru-rdm") || Is(type, "scsi-nonpassthru-rdm")));
   bool generic = scsi && !disk && Is(type, "scsi-passthru");

   int32 ix;
   std::string name;
   if (disk) {
      ++*disks;
      ix = 20000 + *disks;
      name = Fmt("Hard Disk %d", *disks);
   } else if (generic) {
      ++*generics;
      ix = 100000 + *generics;
      name = "Generic SCSI";
   } else {
      ++*cdroms;
      ix = 30000 + *cdroms;
      name = Fmt("CD-ROM %d", *cdroms);
   }
   std::string base = std::string("class/") + cls + "/";
   CHECK(d.Head(ix, name, cls, !disk));
   CHECK(d.SetInt(base + "ctlrIx/", c));
   CHECK(d.SetInt(base + "ix/", u));
   if (generic) {
      CHECK(d.SetText(base + "subclass/", "passthru"));
      return d.SetText(base + "subclass/passthru/hostdev/", file);
   }
   if (disk) {
      std::string s = base + "subclass/disk/";
      CHECK(d.SetText(base + "subclass/", "disk"));
      CHECK(VmdbVmCfgUtil_SetString(ctx, d.Node(s + "file/").c_str(),
                                    haveFile ? file.c_str() : NULL));
      CHECK(d.ReadBool(s + "writethru/", "writeThrough", false));
      CHECK(VmdbVmCfgUtil_SetString(ctx, d.Node(s + "key/").c_str(),
                                    haveKey ? diskKey.c_str() : NULL));
      bool device = Is(type, "rawDisk") ||
                    (scsi && (Is(type, "scsi-passthru-rdm") || Is(type, "scsi-nonpassthru-rdm")));
      if (device) {
         CHECK(d.SetText(s + "hostif/", "device"));
         if (scsi) {
            /* As the file writes it: the schema checks the spelling. */
            CHECK(d.SetText(s + "hostif/device/type/", type));
         }
      } else {
         CHECK(d.SetText(s + "hostif/", "file"));
         CHECK(d.SetBool(s + "hostif/file/flat/", Is(type, "plainDisk")));
      }
      return d.ReadMapped(s + "mode/", "mode", "persistent", kDiskModeMap);
   }
   std::string s = base + "subclass/cdrom/";
   CHECK(d.SetText(base + "subclass/", "cdrom"));
   if (Is(type, "cdrom-image")) {
      CHECK(d.SetText(s + "hostif/", "image"));
      return VmdbVmCfgUtil_SetString(ctx, d.Node(s + "hostif/image/filePath/").c_str(),
                                     haveFile ? file.c_str() : NULL);
   }
   CHECK(d.SetText(s + "hostif/", "device"));
   bool autodetect = d.Bool("autodetect", false);
   if (!scsi && (!haveFile || Is(file, "auto detect"))) {
      autodetect = true;
   }
   CHECK(d.SetBool(s + "hostif/device/autodetect/", autodetect));
   CHECK(VmdbVmCfgUtil_SetString(ctx, d.Node(s + "hostif/device/hostdev/").c_str(),
                                 haveFile ? file.c_str() : NULL));
   CHECK(d.SetBool(s + "hostif/device/raw/", Is(type, "cdrom-raw")));
   CHECK(d.ReadBool(s + "hostif/device/exclusive/", "exclusive", false));
   return d.ReadBool(s + "hostif/device/clientDevice/", "clientDevice", false);
}

} // namespace


int
VmdbVmCfgReadVcpu(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set)
{
   SavedPath saved(ctx);
   Dev d(ctx, acc, set, "dev/#_vcpu/", "vcpu");
   int ret = d.Head(140001, "Processors", "vcpu", false);
   if (ret >= 0) {
      ret = VmdbVmCfgUtil_ReadInt(ctx, d.Node("class/vcpu/num/").c_str(), acc, "numvcpus", 1);
   }
   return Failed("VmdbVmCfgReadVcpu failed ret = %s\n", ret);
}


int
VmdbVmCfgReadScsiCtlr(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set)
{
   SavedPath saved(ctx);
   int count = 0;
   int ret = 0;
   for (int n = 0; n < 4 && ret >= 0; n++) {
      if (!Present(acc, Fmt("scsi%d.present", n), false)) {
         continue;
      }
      Dev d(ctx, acc, set, Fmt("dev/#_scsiCtlr%d/", n), Fmt("scsi%d", n));
      count++;
      if ((ret = d.Head(150000 + count, Fmt("SCSI Controller %d", n), "scsiCtlr", false)) < 0 ||
          (ret = d.ReadText("class/scsiCtlr/virtualDev/", "virtualDev", "buslogic")) < 0 ||
          (ret = d.ReadText("class/scsiCtlr/sharedBus/", "sharedBus", NULL)) < 0) {
         break;
      }
      ret = d.SetInt("class/scsiCtlr/ix/", n);
   }
   return Failed("VmdbVmCfgReadScsiCtlr failed ret = %s\n", ret);
}


int
VmdbVmCfgReadMemory(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set)
{
   SavedPath saved(ctx);
   Dev d(ctx, acc, set, "dev/#_memory/", "memory");
   int ret = d.Head(10001, "Memory", "memory", false);
   if (ret >= 0) {
      ret = VmdbVmCfgUtil_ReadInt(ctx, d.Node("class/memory/sizeMb/").c_str(), acc, "memsize", 32);
   }
   if (ret >= 0) {
      ret = VmdbVmCfgUtil_ReadBool(ctx, d.Node("class/memory/allowAutoScaleDown/").c_str(),
                                   acc, "MemAllowAutoScaleDown", TRUE);
   }
   return Failed("VmdbVmCfgReadMemory failed ret = %s\n", ret);
}


int
VmdbVmCfgReadScsi(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set,
                  int *disks, int *cdroms)
{
   SavedPath saved(ctx);
   int generics = 0;
   int ret = 0;
   for (int c = 0; c < 4 && ret >= 0; c++) {
      for (int u = 0; u < 16 && ret >= 0; u++) {
         if (SlotPresent(acc, "scsi", c, u)) {
            ret = ReadDiskDev(ctx, acc, set, true, c, u, disks, cdroms, &generics);
         }
      }
   }
   return Failed("VmdbVmCfgReadScsi failed ret = %s\n", ret);
}


int
VmdbVmCfgReadIde(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set,
                 int *disks, int *cdroms)
{
   SavedPath saved(ctx);
   int generics = 0;
   int ret = 0;
   for (int c = 0; c < 2 && ret >= 0; c++) {
      for (int u = 0; u < 2 && ret >= 0; u++) {
         if (SlotPresent(acc, "ide", c, u)) {
            ret = ReadDiskDev(ctx, acc, set, false, c, u, disks, cdroms, &generics);
         }
      }
   }
   return Failed("VmdbVmCfgReadIde failed ret = %s\n", ret);
}


int
VmdbVmCfgReadFloppy(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set)
{
   SavedPath saved(ctx);
   int count = 0;
   int ret = 0;
   for (int n = 0; n < 2 && ret >= 0; n++) {
      if (!Present(acc, Fmt("floppy%d.present", n), n == 0)) {
         continue;
      }
      Dev d(ctx, acc, set, Fmt("dev/#_floppy%d/", n), Fmt("floppy%d", n));
      std::string type = d.Text("fileType", "device");
      std::string file = d.Text("fileName", n == 0 ? "/dev/fd0" : "/dev/fd1");
      count++;
      if ((ret = d.Head(40000 + count, Fmt("Floppy %d", n + 1), "floppy", true)) < 0 ||
          (ret = d.SetInt("class/floppy/ix/", n)) < 0) {
         break;
      }
      if (Is(type, "device")) {
         if ((ret = d.SetText("class/floppy/hostif/", "device")) < 0 ||
             (ret = d.SetText("class/floppy/hostif/device/hostdev/", file)) < 0 ||
             (ret = d.ReadBool("class/floppy/hostif/device/autodetect/", "autodetect", false)) < 0) {
            break;
         }
         ret = d.ReadBool("class/floppy/hostif/device/clientDevice/", "clientDevice", false);
      } else if (Is(type, "file")) {
         if ((ret = d.SetText("class/floppy/hostif/", "image")) < 0) {
            break;
         }
         ret = d.SetText("class/floppy/hostif/image/filePath/", file);
      }
   }
   return Failed("VmdbVmCfgReadFloppy failed ret = %s\n", ret);
}


int
VmdbVmCfgReadNic(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set)
{
   SavedPath saved(ctx);
   int count = 0;
   int ret = 0;
   for (int n = 0; n < 4 && ret >= 0; n++) {
      if (!Present(acc, Fmt("ethernet%d.present", n), false)) {
         continue;
      }
      Dev d(ctx, acc, set, Fmt("dev/#_nic%d/", n), Fmt("ethernet%d", n));
      std::string conn = d.Text("connectionType", "bridged");
      count++;
      const std::string c = "class/nic/";
      do {
         if ((ret = d.Head(50000 + count, Fmt("Ethernet %d", n + 1), "nic", true)) < 0 ||
             (ret = d.SetInt(c + "ix/", n)) < 0 ||
             (ret = d.SetText(c + "emulation/", d.Text("virtualDev", "vlance"))) < 0 ||
             (ret = d.ReadText(c + "devName/", "devName", NULL)) < 0) {
            break;
         }
         if (!d.NotSet("networkName") &&
             (ret = d.ReadText(c + "networkName/", "networkName", NULL)) < 0) {
            break;
         }
         int32 features = acc->getInt(acc->dict, 0, d.Key("features").c_str());
         if (features != 0 && (ret = d.SetInt(c + "features/", features)) < 0) {
            break;
         }
         if (Is(conn, "bridged")) {
            ret = d.SetText(c + "hostif/", "bridged");
         } else if (Is(conn, "hostonly")) {
            ret = d.SetText(c + "hostif/", "hostOnly");
         } else if (Is(conn, "nat")) {
            ret = d.SetText(c + "hostif/", "nat");
         } else if (Is(conn, "custom")) {
            if ((ret = d.SetText(c + "hostif/", "custom")) >= 0) {
               ret = d.ReadText(c + "hostif/custom/ketlan/", "vnet", NULL);
            }
         } else if (Is(conn, "monitor_dev")) {
            ret = d.SetText(c + "hostif/", "monitor_dev");
         } else if (Is(conn, "pvn")) {
            if ((ret = d.SetText(c + "hostif/", "pvn")) >= 0) {
               ret = d.ReadText(c + "hostif/pvn/pvnID/", "pvnID", NULL);
            }
         }
         if (ret < 0) {
            break;
         }
         bool haveType;
         std::string type = d.Text("addressType", NULL, &haveType);
         if (haveType && Is(type, "static")) {
            if ((ret = d.SetText(c + "addressType/", type)) >= 0) {
               ret = d.ReadText(c + "address/", "address", NULL);
            }
         } else if (haveType && (Is(type, "generated") || Is(type, "qob"))) {
            if ((ret = d.SetText(c + "addressType/", type)) >= 0) {
               ret = d.ReadText(c + "address/", "generatedAddress", NULL);
            }
         } else if ((ret = d.SetText(c + "addressType/", "none")) >= 0) {
            ret = d.SetText(c + "address/", "");
         }
      } while (0);
   }
   return Failed("VmdbVmCfgReadNic failed ret = %s\n", ret);
}


int
VmdbVmCfgReadUsbCtlr(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set,
                     uint32 hwVersion)
{
   SavedPath saved(ctx);
   bool present = hwVersion < 4 && acc->notSet(acc->dict, "usb.present")
                     ? true
                     : Present(acc, "usb.present", false);
   if (!present) {
      return 0;
   }
   Dev d(ctx, acc, set, "dev/#_usbCtlr/", "usb");
   CHECK(d.Head(60001, "USB Controller", "usbCtlr", false));
   return VmdbVmCfgUtil_ReadBool(ctx, d.Node("class/usbCtlr/autoconnectDevices/").c_str(),
                                 acc, "usb.generic.autoconnect", TRUE);
}


int
VmdbVmCfgReadAudio(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set,
                   uint32 hwVersion)
{
   SavedPath saved(ctx);
   if (!Present(acc, "sound.present", false)) {
      return 0;
   }
   Dev d(ctx, acc, set, "dev/#_audio/", "sound");
   bool have;
   std::string dev = d.Text("virtualDev", NULL, &have);
   if (!have) {
      dev = hwVersion >= 3 ? "es1371" : "sb16";
   }
   CHECK(d.Head(70001, "Audio", "audio", true));
   const std::string c = "class/audio/";
   if (Is(dev, "es1371")) {
      CHECK(d.SetText(c + "emulation/", "es1371"));
      std::string host = d.Text("fileName", "/dev/dsp");
      bool autodetect = d.Bool("autodetect", false) || host == "-1";
      CHECK(d.SetBool(c + "emulation/es1371/autodetect/", autodetect));
      return d.SetText(c + "emulation/es1371/hostdev/", host);
   }
   CHECK(d.SetText(c + "emulation/", "sb16"));
   CHECK(d.ReadBool(c + "emulation/sb16/autodetect/", "autodetect", false));
   return d.ReadText(c + "emulation/sb16/hostdev/", "device", "/dev/dsp");
}


int
VmdbVmCfgReadSerial(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set)
{
   SavedPath saved(ctx);
   int count = 0;
   int ret = 0;
   for (int n = 0; n < 4 && ret >= 0; n++) {
      if (!Present(acc, Fmt("serial%d.present", n), false)) {
         continue;
      }
      Dev d(ctx, acc, set, Fmt("dev/#_serial%d/", n), Fmt("serial%d", n));
      std::string type = d.Text("fileType", "device");
      bool haveFile;
      std::string file = d.Text("fileName", NULL, &haveFile);
      const char *f = haveFile ? file.c_str() : NULL;
      count++;
      const std::string c = "class/serial/";
      do {
         if ((ret = d.Head(90000 + count, Fmt("Serial %d", n + 1), "serial", true)) < 0 ||
             (ret = d.SetInt(c + "ix/", n)) < 0 ||
             (ret = d.ReadBool(c + "yieldCpuOnPoll/", "yieldOnMsrRead", false)) < 0) {
            break;
         }
         if (Is(type, "device")) {
            if ((ret = d.SetText(c + "hostif/", "device")) < 0 ||
                (ret = d.ReadBool(c + "hostif/device/autodetect/", "autodetect", false)) < 0) {
               break;
            }
            ret = VmdbVmCfgUtil_SetString(ctx, d.Node(c + "hostif/device/hostdev/").c_str(), f);
         } else if (Is(type, "file")) {
            if ((ret = d.SetText(c + "hostif/", "file")) >= 0) {
               ret = VmdbVmCfgUtil_SetString(ctx, d.Node(c + "hostif/file/filePath/").c_str(), f);
            }
         } else if (Is(type, "pipe")) {
            if ((ret = d.SetText(c + "hostif/", "pipe")) < 0 ||
                (ret = VmdbVmCfgUtil_SetString(ctx, d.Node(c + "hostif/pipe/filePath/").c_str(), f)) < 0 ||
                (ret = d.ReadMapped(c + "hostif/pipe/endPoint/", "pipe.endPoint", "server",
                                    kEndPointMap)) < 0) {
               break;
            }
            ret = d.ReadBool(c + "hostif/pipe/tryNoRxLoss/", "tryNoRxLoss", false);
         }
      } while (0);
   }
   return Failed("VmdbVmCfgReadSerial failed ret = %s\n", ret);
}


int
VmdbVmCfgReadParallel(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set)
{
   SavedPath saved(ctx);
   int count = 0;
   int ret = 0;
   for (int n = 0; n < 3 && ret >= 0; n++) {
      if (!Present(acc, Fmt("parallel%d.present", n), false)) {
         continue;
      }
      Dev d(ctx, acc, set, Fmt("dev/#_parallel%d/", n), Fmt("parallel%d", n));
      std::string type = d.Text("fileType", "device");
      bool haveFile;
      std::string file = d.Text("fileName", NULL, &haveFile);
      const char *f = haveFile ? file.c_str() : NULL;
      count++;
      const std::string c = "class/parallel/";
      do {
         if ((ret = d.Head(80000 + count, Fmt("Parallel %d", n + 1), "parallel", true)) < 0 ||
             (ret = d.SetInt(c + "ix/", n)) < 0) {
            break;
         }
         if (Is(type, "device")) {
            if ((ret = d.SetText(c + "hostif/", "device")) < 0 ||
                (ret = d.ReadBool(c + "hostif/device/autodetect/", "autodetect", false)) < 0 ||
                (ret = VmdbVmCfgUtil_SetString(ctx, d.Node(c + "hostif/device/hostdev/").c_str(), f)) < 0) {
               break;
            }
            ret = d.ReadBool(c + "hostif/device/bidirectional/", "bidirectional", true);
         } else if (Is(type, "file")) {
            if ((ret = d.SetText(c + "hostif/", "file")) >= 0) {
               ret = VmdbVmCfgUtil_SetString(ctx, d.Node(c + "hostif/file/filePath/").c_str(), f);
            }
         }
      } while (0);
   }
   return Failed("VmdbVmCfgReadParallel failed ret = %s\n", ret);
}


int
VmdbVmCfgReadMouse(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, VmdbVmCfgDevSet *set)
{
   SavedPath saved(ctx);
   Dev d(ctx, acc, set, "dev/#_mouse/", "mouse");
   CHECK(d.Head(110001, "Mouse", "mouse", false));
   CHECK(VmdbVmCfgUtil_ReadMapped(ctx, d.Node("class/mouse/hostType/").c_str(), acc,
                                  "mouse.hostType", "autodetect", kMouseMap));
   return VmdbVmCfgUtil_ReadString(ctx, d.Node("class/mouse/hostdev/").c_str(), acc,
                                   "mouse.fileName", "");
}
