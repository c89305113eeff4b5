/* rwCfgDevWrite.cpp --
 *    Writing the device elements of a virtual machine's record back into
 *    the device keys of its file. Devices are found by class and numbers,
 *    whatever their element names.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "rwCfgInt.h"

using namespace rwcfg;

int
VmdbVmCfg_FindDevice(VmdbCtx *ctx, const char *cls, int32 ctlrIx, int32 devIx,
                     char *path)
{
   char cur[VMDB_PATH_BUF_SIZE] = "dev/#";
   char next[VMDB_PATH_BUF_SIZE];
   std::string fallback;
   for (;;) {
      int ret = Vmdb_GetNextSibling(ctx, cur, next);
      CHECK(ret);
      if (ret == 1) {
         if (fallback.empty()) {
            return 1;
         }
         snprintf(path, VMDB_PATH_BUF_SIZE, "%s", fallback.c_str());
         return 0;
      }
      std::string elem = next;
      Bool present = FALSE;
      std::string klass;
      CHECK(Vmdb_GetBool(ctx, (elem + "present/").c_str(), &present));
      CHECK(ShortText(ctx, elem + "class/", &klass));
      bool match = klass == cls;
      std::string node = elem + "class/" + klass + "/";
      int32 n = 0;
      if (match && devIx >= 0) {
         CHECK(Vmdb_GetInt(ctx, (node + "ix/").c_str(), &n));
         match = n == devIx;
      }
      if (match && ctlrIx >= 0) {
         CHECK(Vmdb_GetInt(ctx, (node + "ctlrIx/").c_str(), &n));
         match = n == ctlrIx;
      }
      if (match && present) {
         snprintf(path, VMDB_PATH_BUF_SIZE, "%s", elem.c_str());
         return 0;
      }
      if (match) {
         fallback = elem;
      }
      snprintf(cur, sizeof cur, "%s", next);
   }
}

namespace {

/*
 * DevIndex --
 *    The devices below the current path's dev/, read once for a whole
 *    write: a write reads the database and changes only the file, and
 *    looks for every device the file could name, so one walk of the list
 *    per possible device costs the list's length times their number.
 *    Answers as VmdbVmCfg_FindDevice does; any read that failed while it
 *    was built sends the lookups back to it.
 */
struct DevIndex {
   struct Entry {
      std::string elem;
      std::string klass;
      bool present;
      int ixRet, ctlrIxRet;   /* the reads of class/<c>/ix/ and ctlrIx/ */
      int32 ix, ctlrIx;
   };
   VmdbCtx *ctx = NULL;
   char base[VMDB_PATH_BUF_SIZE];
   bool usable = false;
   std::vector<Entry> entries;

   explicit DevIndex(VmdbCtx *c) : ctx(c) {
      if (Vmdb_GetCurrentPath(ctx, base) < 0) {
         return;
      }
      char cur[VMDB_PATH_BUF_SIZE] = "dev/#";
      char next[VMDB_PATH_BUF_SIZE];
      for (;;) {
         int ret = Vmdb_GetNextSibling(ctx, cur, next);
         if (ret < 0) {
            return;
         }
         if (ret == 1) {
            break;
         }
         Entry e;
         e.elem = next;
         ::Bool present = FALSE;
         if (Vmdb_GetBool(ctx, (e.elem + "present/").c_str(), &present) < 0 ||
             ShortText(ctx, e.elem + "class/", &e.klass) < 0) {
            return;
         }
         e.present = present != FALSE;
         std::string node = e.elem + "class/" + e.klass + "/";
         e.ix = e.ctlrIx = 0;
         e.ixRet = Vmdb_GetInt(ctx, (node + "ix/").c_str(), &e.ix);
         e.ctlrIxRet = Vmdb_GetInt(ctx, (node + "ctlrIx/").c_str(), &e.ctlrIx);
         entries.push_back(std::move(e));
         snprintf(cur, sizeof cur, "%s", next);
      }
      usable = true;
   }

   /* Whether the index answers for ctx at its current path. */
   bool Serves(VmdbCtx *c) const {
      char now[VMDB_PATH_BUF_SIZE];
      return usable && c == ctx && Vmdb_GetCurrentPath(c, now) >= 0 && strcmp(now, base) == 0;
   }

   int Find(const char *cls, int32 ctlrIx, int32 devIx, char *path) const {
      const Entry *fallback = NULL;
      for (const Entry &e : entries) {
         bool match = e.klass == cls;
         if (match && devIx >= 0) {
            CHECK(e.ixRet);
            match = e.ix == devIx;
         }
         if (match && ctlrIx >= 0) {
            CHECK(e.ctlrIxRet);
            match = e.ctlrIx == ctlrIx;
         }
         if (match && e.present) {
            snprintf(path, VMDB_PATH_BUF_SIZE, "%s", e.elem.c_str());
            return 0;
         }
         if (match) {
            fallback = &e;
         }
      }
      if (fallback == NULL) {
         return 1;
      }
      snprintf(path, VMDB_PATH_BUF_SIZE, "%s", fallback->elem.c_str());
      return 0;
   }
};

/* The index of the write under way on this thread, or NULL. */
thread_local const DevIndex *activeIndex = NULL;

/*
 * One possible device of the file: its key prefix and, once found, its
 * element. Node paths are relative to the element's class node.
 */
class WDev {
public:
   WDev(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed, const std::string &prefix)
      : ctx_(ctx), acc_(acc), changed_(changed), prefix_(prefix)
   {
   }

   /* Finds the element; *present when there is one that says so. */
   int Find(const char *cls, int32 ctlrIx, int32 devIx, bool *found, bool *present) {
      char path[VMDB_PATH_BUF_SIZE];
      int ret = activeIndex != NULL && activeIndex->Serves(ctx_)
                   ? activeIndex->Find(cls, ctlrIx, devIx, path)
                   : VmdbVmCfg_FindDevice(ctx_, cls, ctlrIx, devIx, path);
      CHECK(ret);
      *found = ret == 0;
      *present = false;
      if (*found) {
         elem_ = path;
         cls_ = elem_ + "class/" + cls + "/";
         ::Bool p = FALSE;
         CHECK(Vmdb_GetBool(ctx_, (elem_ + "present/").c_str(), &p));
         *present = p != FALSE;
      }
      return 0;
   }

   std::string Key(const char *suffix) const { return prefix_ + "." + suffix; }
   std::string Node(const std::string &rel) const { return cls_ + rel; }

   int Text(const std::string &rel, std::string *out) {
      return ShortText(ctx_, Node(rel), out);
   }
   bool NotSet(const char *suffix) const {
      return acc_->notSet(acc_->dict, Key(suffix).c_str()) != FALSE;
   }
   int GetBool(const std::string &rel, bool *out) {
      ::Bool v = FALSE;
      CHECK(Vmdb_GetBool(ctx_, Node(rel).c_str(), &v));
      *out = v != FALSE;
      return 0;
   }

   int Str(const std::string &rel, const char *suffix, const char *def) {
      return VmdbVmCfgUtil_WriteString(ctx_, Node(rel).c_str(), acc_, Key(suffix).c_str(),
                                       def, changed_);
   }
   int Int(const std::string &rel, const char *suffix, int32 def) {
      return VmdbVmCfgUtil_WriteInt(ctx_, Node(rel).c_str(), acc_, Key(suffix).c_str(),
                                    def, changed_);
   }
   int Bool(const std::string &rel, const char *suffix, bool def) {
      return VmdbVmCfgUtil_WriteBool(ctx_, Node(rel).c_str(), acc_, Key(suffix).c_str(),
                                     def, changed_);
   }
   int Mapped(const std::string &rel, const char *suffix, const char *def,
              const VmdbVmCfgValueMap *map) {
      return VmdbVmCfgUtil_WriteMapped(ctx_, Node(rel).c_str(), acc_, Key(suffix).c_str(),
                                       def, map, changed_);
   }
   int PutStr(const char *suffix, const char *def, const std::string &text) {
      return VmdbVmCfgUtil_PutString(acc_, Key(suffix).c_str(), def, text.c_str(), changed_);
   }
   int PutBool(const char *suffix, bool def, bool value) {
      return VmdbVmCfgUtil_PutBool(acc_, Key(suffix).c_str(), def, value, changed_);
   }
   /* Set without counting as a change (normal forms the file may lack). */
   void QuietStr(const char *suffix, const char *text) {
      uint8 ignored = 0;
      VmdbVmCfgUtil_PutString(acc_, Key(suffix).c_str(), NULL, text, &ignored);
   }
   void QuietInt(const char *suffix, int32 value) {
      std::string key = Key(suffix);
      if (acc_->notSet(acc_->dict, key.c_str()) ||
          acc_->getInt(acc_->dict, value, key.c_str()) != value) {
         acc_->setInt(acc_->dict, value, key.c_str());
      }
   }

   /* Disks and controllers are fixed; the rest removable, with their
    * connection keys. */
   int Media(bool removable) {
      std::string media = elem_ + "media/";
      CHECK(VmdbVmCfgUtil_SetString(ctx_, media.c_str(), removable ? "removable" : "fixed"));
      if (!removable) {
         return 0;
      }
      CHECK(VmdbVmCfgUtil_WriteBool(ctx_, (media + "removable/startConnected/").c_str(), acc_,
                                    Key("startConnected").c_str(), TRUE, changed_));
      return VmdbVmCfgUtil_WriteBool(ctx_,
                                     (media + "removable/allowGuestConnectionControl/").c_str(),
                                     acc_, Key("allowGuestConnectionControl").c_str(), TRUE,
                                     changed_);
   }

   VmdbVmCfgAccessor *acc() const { return acc_; }
   uint8 *changed() const { return changed_; }

private:
   VmdbCtx *ctx_;
   VmdbVmCfgAccessor *acc_;
   uint8 *changed_;
   std::string prefix_;
   std::string elem_;
   std::string cls_;
};

bool
OneOf(const std::string &text, std::initializer_list<const char *> texts)
{
   for (const char *t : texts) {
      if (text == t) {
         return true;
      }
   }
   return false;
}

/* The CD-ROM keys common to both buses. */
int
WriteCdrom(WDev &d, const std::string &s, const char *rawType, std::string *type)
{
   std::string hostif;
   CHECK(d.Text(s + "hostif/", &hostif));
   if (hostif == "image") {
      *type = "cdrom-image";
      CHECK(d.Str(s + "hostif/image/filePath/", "fileName", NULL));
      return d.PutBool("clientDevice", false, false);
   }
   bool raw, autodetect;
   CHECK(d.GetBool(s + "hostif/device/raw/", &raw));
   *type = raw ? "cdrom-raw" : rawType;
   CHECK(d.Bool(s + "hostif/device/exclusive/", "exclusive", false));
   CHECK(d.Bool(s + "hostif/device/clientDevice/", "clientDevice", false));
   CHECK(d.GetBool(s + "hostif/device/autodetect/", &autodetect));
   if (autodetect) {
      if (!d.NotSet("fileName")) {
         d.QuietStr("fileName", "auto detect");
      }
   } else {
      CHECK(d.Str(s + "hostif/device/hostdev/", "fileName", NULL));
   }
   return d.Bool(s + "hostif/device/autodetect/", "autodetect", false);
}

/* A present IDE or SCSI device. */
int
WriteDiskDev(WDev &d, bool scsi, uint32 cfgVersion)
{
   const std::string sub = "subclass/";
   std::string subclass;
   CHECK(d.Text(sub, &subclass));
   std::string type;
   if (subclass == "disk") {
      std::string s = sub + "disk/";
      CHECK(d.Str(s + "file/", "fileName", NULL));
      CHECK(d.Bool(s + "writethru/", "writeThrough", false));
      CHECK(d.Str(s + "key/", "key", NULL));
      std::string hostif;
      CHECK(d.Text(s + "hostif/", &hostif));
      if (hostif == "device") {
         if (scsi) {
            CHECK(d.Text(s + "hostif/device/type/", &type));
         } else {
            type = "rawDisk";
         }
      } else if (hostif == "file") {
         bool flat;
         CHECK(d.GetBool(s + "hostif/file/flat/", &flat));
         type = cfgVersion >= 8 ? "disk"
                : flat           ? "plainDisk"
                : scsi           ? "scsi-hardDisk"
                                 : "ata-hardDisk";
      } else {
         /* No host interface chosen: nothing to say about the rest. */
         return 0;
      }
      if (scsi && type == "scsi-passthru-rdm") {
         CHECK(d.PutStr("mode", "persistent", "persistent"));
      } else {
         CHECK(d.Mapped(s + "mode/", "mode", "persistent", kDiskModeMap));
      }
      CHECK(d.PutStr("deviceType", "disk", type));
      return d.Media(false);
   }
   if (subclass == "cdrom") {
      CHECK(WriteCdrom(d, sub + "cdrom/", scsi ? "scsi-cdrom" : "atapi-cdrom", &type));
      CHECK(d.PutStr("deviceType", "disk", type));
   } else if (scsi && subclass == "passthru") {
      CHECK(d.PutStr("deviceType", "disk", "scsi-passthru"));
      CHECK(d.Str(sub + "passthru/hostdev/", "fileName", NULL));
   }
   return d.Media(true);
}

int
WriteScsiCtlrKeys(WDev &d)
{
   CHECK(d.Media(false));
   std::string text;
   CHECK(d.Text("sharedBus/", &text));
   if (OneOf(text, {"physical", "virtual", "none"})) {
      CHECK(d.PutStr("sharedBus", NULL, text));
   }
   CHECK(d.Text("virtualDev/", &text));
   if (OneOf(text, {"vmxbuslogic", "vmxlsilogic", "buslogic", "lsilogic"})) {
      CHECK(d.PutStr("virtualDev", "buslogic", text));
   }
   return 0;
}

} // namespace


int
VmdbVmCfgWriteVcpu(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   WDev d(ctx, acc, changed, "vcpu");
   bool found, present;
   CHECK(d.Find("vcpu", -1, -1, &found, &present));
   if (found) {
      CHECK(VmdbVmCfgUtil_WriteInt(ctx, d.Node("num/").c_str(), acc, "numvcpus", 1, changed));
   }
   return 0;
}


int
VmdbVmCfgWriteScsiCtlr(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   for (int n = 0; n < 4; n++) {
      WDev d(ctx, acc, changed, Fmt("scsi%d", n));
      bool found, present;
      CHECK(d.Find("scsiCtlr", -1, n, &found, &present));
      if (present) {
         CHECK(d.PutBool("present", false, true));
         CHECK(WriteScsiCtlrKeys(d));
         continue;
      }
      /* A controller its devices imply is the device writer's to say, or
       * every save would turn it off and on again. */
      WDev dev(ctx, acc, changed, "");
      bool devFound, devPresent;
      CHECK(dev.Find("scsiDev", n, -1, &devFound, &devPresent));
      if (!devPresent) {
         CHECK(d.PutBool("present", false, false));
      }
   }
   return 0;
}


int
VmdbVmCfgWriteMemory(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   WDev d(ctx, acc, changed, "memory");
   bool found, present;
   CHECK(d.Find("memory", -1, -1, &found, &present));
   if (found) {
      CHECK(VmdbVmCfgUtil_WriteInt(ctx, d.Node("sizeMb/").c_str(), acc, "memsize", 32, changed));
      CHECK(VmdbVmCfgUtil_WriteBool(ctx, d.Node("allowAutoScaleDown/").c_str(), acc,
                                    "MemAllowAutoScaleDown", TRUE, changed));
   }
   return 0;
}


int
VmdbVmCfgWriteScsi(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint32 cfgVersion, uint8 *changed)
{
   SavedPath saved(ctx);
   for (int n = 0; n < 4; n++) {
      WDev ctlr(ctx, acc, changed, Fmt("scsi%d", n));
      bool found, ctlrPresent;
      CHECK(ctlr.Find("scsiCtlr", -1, n, &found, &ctlrPresent));
      for (int u = 0; u < 16; u++) {
         WDev d(ctx, acc, changed, Fmt("scsi%d:%d", n, u));
         bool present;
         CHECK(d.Find("scsiDev", n, u, &found, &present));
         CHECK(d.PutBool("present", false, present));
         if (present) {
            ctlrPresent = true;
            CHECK(WriteDiskDev(d, true, cfgVersion));
         }
      }
      uint8 wrote = 0;
      CHECK(VmdbVmCfgUtil_PutBool(acc, Fmt("scsi%d.present", n).c_str(), FALSE,
                                  ctlrPresent, &wrote));
      *changed = *changed || wrote;
      if (wrote && ctlrPresent) {
         /* A controller only its devices imply: the first one's kind. */
         char *dev = acc->notSet(acc->dict, "scsi0.virtualDev")
                        ? NULL
                        : acc->getString(acc->dict, "buslogic", "scsi0.virtualDev");
         std::string text = dev != NULL ? dev : "buslogic";
         free(dev);
         CHECK(ctlr.PutStr("virtualDev", "buslogic", text));
      }
   }
   return 0;
}


int
VmdbVmCfgWriteIde(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint32 cfgVersion, uint8 *changed)
{
   SavedPath saved(ctx);
   for (int c = 0; c < 2; c++) {
      for (int u = 0; u < 2; u++) {
         WDev d(ctx, acc, changed, Fmt("ide%d:%d", c, u));
         bool found, present;
         CHECK(d.Find("ideDev", c, u, &found, &present));
         CHECK(d.PutBool("present", false, present));
         if (present) {
            CHECK(WriteDiskDev(d, false, cfgVersion));
         }
      }
   }
   return 0;
}


int
VmdbVmCfgWriteFloppy(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   for (int n = 0; n < 2; n++) {
      WDev d(ctx, acc, changed, Fmt("floppy%d", n));
      bool found, present;
      CHECK(d.Find("floppy", -1, n, &found, &present));
      CHECK(d.PutBool("present", n == 0, present));
      if (!present) {
         continue;
      }
      CHECK(d.Media(true));
      std::string hostif;
      CHECK(d.Text("hostif/", &hostif));
      if (hostif == "image") {
         CHECK(d.PutStr("fileType", "device", "file"));
         CHECK(d.Str("hostif/image/filePath/", "fileName", NULL));
      } else {
         CHECK(d.PutStr("fileType", "device", "device"));
         CHECK(d.Str("hostif/device/hostdev/", "fileName", NULL));
         CHECK(d.Bool("hostif/device/autodetect/", "autodetect", false));
         CHECK(d.Bool("hostif/device/clientDevice/", "clientDevice", false));
      }
   }
   return 0;
}


int
VmdbVmCfgWriteNic(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   static const struct {
      const char *hostif, *file;
   } kConnections[] = {
      {"bridged", "bridged"}, {"hostOnly", "hostonly"}, {"nat", "nat"},
      {"custom", "custom"}, {"monitor_dev", "monitor_dev"}, {"pvn", "pvn"},
   };
   for (int n = 0; n < 4; n++) {
      WDev d(ctx, acc, changed, Fmt("ethernet%d", n));
      bool found, present;
      CHECK(d.Find("nic", -1, n, &found, &present));
      CHECK(d.PutBool("present", false, present));
      if (!present) {
         continue;
      }
      CHECK(d.Media(true));
      std::string text;
      CHECK(d.Text("hostif/", &text));
      for (const auto &c : kConnections) {
         if (text == c.hostif) {
            CHECK(d.PutStr("connectionType", "bridged", c.file));
         }
      }
      if (text == "custom") {
         CHECK(d.Str("hostif/custom/ketlan/", "vnet", NULL));
      } else if (text == "pvn") {
         CHECK(d.Str("hostif/pvn/pvnID/", "pvnID", NULL));
      }
      CHECK(d.Text("emulation/", &text));
      if (OneOf(text, {"vlance", "hvxnet", "e1000"})) {
         CHECK(d.PutStr("virtualDev", "vlance", text));
      }
      CHECK(d.Text("devName/", &text));
      for (const char *prefix : {"vmnic", "ketlan", "bond"}) {
         if (strncmp(text.c_str(), prefix, strlen(prefix)) == 0) {
            CHECK(d.PutStr("devName", NULL, text));
            break;
         }
      }
      CHECK(d.Text("networkName/", &text));
      CHECK(d.PutStr("networkName", NULL, text));
      std::string address;
      CHECK(d.Text("addressType/", &text));
      CHECK(d.Text("address/", &address));
      const char *addressKey = Is(text, "static") ? "address"
                               : Is(text, "generated") || Is(text, "qob") ? "generatedAddress"
                                                                          : NULL;
      if (addressKey != NULL) {
         CHECK(d.PutStr("addressType", NULL, text));
         CHECK(d.PutStr(addressKey, NULL, address));
      }
   }
   return 0;
}


int
VmdbVmCfgWriteUsbCtlr(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint32 hwVersion, uint8 *changed)
{
   SavedPath saved(ctx);
   WDev d(ctx, acc, changed, "usb");
   bool found, present;
   CHECK(d.Find("usbCtlr", -1, -1, &found, &present));
   if (hwVersion < 4 && acc->notSet(acc->dict, "usb.present")) {
      /* Older files were read as having one: say which. */
      acc->setBool(acc->dict, present, "usb.present");
      *changed = 1;
   } else {
      CHECK(d.PutBool("present", false, present));
   }
   if (present) {
      CHECK(d.Bool("autoconnectDevices/", "generic.autoconnect", true));
   }
   return 0;
}


int
VmdbVmCfgWriteAudio(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   WDev d(ctx, acc, changed, "sound");
   bool found, present;
   CHECK(d.Find("audio", -1, -1, &found, &present));
   CHECK(d.PutBool("present", false, present));
   if (!present) {
      return 0;
   }
   CHECK(d.Media(true));
   std::string emulation;
   CHECK(d.Text("emulation/", &emulation));
   if (emulation != "es1371" && emulation != "sb16") {
      return 0;
   }
   std::string e = "emulation/" + emulation + "/";
   bool autodetect;
   CHECK(d.PutStr("virtualDev", NULL, emulation));
   CHECK(d.GetBool(e + "autodetect/", &autodetect));
   if (emulation == "es1371") {
      if (autodetect) {
         d.QuietStr("fileName", "-1");
      } else {
         CHECK(d.Str(e + "hostdev/", "fileName", "/dev/dsp"));
      }
   } else if (autodetect) {
      d.QuietInt("deviceNr", -1);
      d.QuietStr("device", "/dev/dsp");
   } else {
      CHECK(d.Str(e + "hostdev/", "device", "/dev/dsp"));
   }
   return d.Bool(e + "autodetect/", "autodetect", false);
}


int
VmdbVmCfgWriteSerial(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   for (int n = 0; n < 4; n++) {
      WDev d(ctx, acc, changed, Fmt("serial%d", n));
      bool found, present;
      CHECK(d.Find("serial", -1, n, &found, &present));
      CHECK(d.PutBool("present", false, present));
      if (!present) {
         continue;
      }
      CHECK(d.Media(true));
      CHECK(d.Bool("yieldCpuOnPoll/", "yieldOnMsrRead", false));
      std::string hostif;
      CHECK(d.Text("hostif/", &hostif));
      if (hostif == "file") {
         CHECK(d.PutStr("fileType", "device", "file"));
         CHECK(d.Str("hostif/file/filePath/", "fileName", NULL));
      } else if (hostif == "pipe") {
         CHECK(d.PutStr("fileType", "device", "pipe"));
         CHECK(d.Str("hostif/pipe/filePath/", "fileName", NULL));
         CHECK(d.Mapped("hostif/pipe/endPoint/", "pipe.endPoint", "server", kEndPointMap));
         CHECK(d.Bool("hostif/pipe/tryNoRxLoss/", "tryNoRxLoss", false));
      } else if (hostif == "device") {
         CHECK(d.PutStr("fileType", "device", "device"));
         CHECK(d.Str("hostif/device/hostdev/", "fileName", NULL));
         CHECK(d.Bool("hostif/device/autodetect/", "autodetect", false));
      }
   }
   return 0;
}


int
VmdbVmCfgWriteParallel(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   for (int n = 0; n < 3; n++) {
      WDev d(ctx, acc, changed, Fmt("parallel%d", n));
      bool found, present;
      CHECK(d.Find("parallel", -1, n, &found, &present));
      CHECK(d.PutBool("present", false, present));
      if (!present) {
         continue;
      }
      CHECK(d.Media(true));
      std::string hostif;
      CHECK(d.Text("hostif/", &hostif));
      if (hostif == "file") {
         CHECK(d.PutStr("fileType", "device", "file"));
         CHECK(d.Str("hostif/file/filePath/", "fileName", NULL));
      } else if (hostif == "device") {
         CHECK(d.PutStr("fileType", "device", "device"));
         CHECK(d.Str("hostif/device/hostdev/", "fileName", NULL));
         CHECK(d.Bool("hostif/device/autodetect/", "autodetect", false));
         CHECK(d.Bool("hostif/device/bidirectional/", "bidirectional", true));
      }
   }
   return 0;
}


int
VmdbVmCfgWriteMouse(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   WDev d(ctx, acc, changed, "mouse");
   bool found, present;
   CHECK(d.Find("mouse", -1, -1, &found, &present));
   if (found) {
      CHECK(d.Mapped("hostType/", "hostType", "autodetect", kMouseMap));
      CHECK(d.Str("hostdev/", "fileName", ""));
   }
   return 0;
}


rwcfg::DevIndexScope::DevIndexScope(VmdbCtx *ctx)
   : index_(activeIndex == NULL ? new DevIndex(ctx) : NULL)
{
   if (index_ != NULL) {
      activeIndex = static_cast<const DevIndex *>(index_);
   }
}


rwcfg::DevIndexScope::~DevIndexScope()
{
   if (index_ != NULL) {
      activeIndex = NULL;
      delete static_cast<DevIndex *>(index_);
   }
}
