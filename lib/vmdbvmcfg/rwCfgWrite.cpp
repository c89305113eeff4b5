/* rwCfgWrite.cpp --
 *    Writing a virtual machine's configuration record back into the
 *    dictionary of its file: the frame, the groups that are not devices
 *    and the raw record. The devices are in rwCfgDevWrite.cpp.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "rwCfgInt.h"

using namespace rwcfg;

namespace {

/* Keys that reading takes from the file and writing leaves alone. */
const char *const kNeverWritten[] = {
   "net.toe", "cryptoState", "ancillaryFiles.key", "fullScreenSwitch.directKey", NULL,
};

/* The host element whose guest table spells guest OS names: the one the
 * current path lies under, else the database's first. Empty for none. */
int
GuestTableHost(VmdbCtx *ctx, std::string *host)
{
   // Both buffers are VMDB_PATH_BUF_SIZE, the size used for paths throughout. buf takes the host
   // element from whichever of the two lookups below succeeds.
   char cur[VMDB_PATH_BUF_SIZE], buf[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, cur);
   if (VmdbPath_MatchPattern(cur, "/host2/#/", buf) >= 0) {
      *host = buf;
      return 0;
   }
   /* No host tree at all is no host element. */
   host->clear();
   // The path ends in a bare # with no index, so the search starts before the first element. A
   // nonzero result leaves the host empty and is not passed on as an error. The element found is
   // made absolute because the caller appends its own path to it.
   if (Vmdb_GetNextSibling(ctx, "/host2/#", buf) == 0) {
      char abs[VMDB_PATH_BUF_SIZE];
      CHECK(Vmdb_GetAbsPath(ctx, buf, abs));
      *host = abs;
   }
   return 0;
}

} // namespace


// Puts the record's guest OS name into the file when it is not empty and differs from the line
// already there. For configuration versions up to 7 the name is first looked up in the host's
// guest table, and the table's spelling replaces the record's.
int
VmdbVmCfgWriteGuestOS(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   char *os = NULL;
   // The text is copied into a std::string and the allocated buffer freed at once, so none of the
   // returns further down has to release it.
   CHECK(Vmdb_AllocGet(ctx, NULL, "guestOS/", &os));
   std::string text = os != NULL ? os : "";
   free(os);
   // An empty or unset name leaves the file's guestOS line as it is; it does not blank it.
   if (text.empty()) {
      return 0;
   }
   // A missing key gives NULL, which counts as different from every name. Otherwise the string
   // belongs to this function and is freed after the comparison.
   char *cur = acc->notSet(acc->dict, "guestOS") ? NULL
                                                 : acc->getString(acc->dict, NULL, "guestOS");
   // This comparison heeds case, unlike the table lookup below. A file line that differs from the
   // record only in case therefore goes on to be written.
   bool same = cur != NULL && text == cur;
   free(cur);
   if (same) {
      return 0;
   }
   int32 version = 0;
   CHECK(Vmdb_GetInt(ctx, "cfgVersion/", &version));
   // A record without a version counts as version 8, so the guest table is not consulted for it.
   if (version == 0) {
      version = 8;
   }
   std::string host;
   // From version 8 on the host stays empty, which skips the whole lookup and writes the record's
   // text as it stands.
   if (version <= 7) {
      CHECK(GuestTableHost(ctx, &host));
   }
   if (!host.empty()) {
      std::string info = host + Fmt("cfgLimits/gosinfos/#%d/", version);
      bool found = false;
      int ret = EachElement(ctx, info + "families/#", [&](const std::string &family) {
         return EachElement(ctx, family + "guests/#", [&](const std::string &guest) {
            char raw[256];
            int r = Vmdb_Get(ctx, (guest + "rawKey/").c_str(), raw, sizeof raw);
            if (r < 0) {
               return r;
            }
            // The match ignores case and then takes over the table's spelling: with a rawKey of
            // winXPPro, a record text of winxppro is written as winXPPro.
            if (strcasecmp(raw, text.c_str()) == 0) {
               text = raw;
               found = true;
               return 1;
            }
            return 0;
         });
      });
      /* A version the host does not list leaves the text as it is. */
      if (ret < 0 && !(ret == VMDB_E_NOTFOUND && !found)) {
         // Returning here leaves the dictionary's guestOS untouched. A not-found result before any
         // match does not come this way.
         return ret;
      }
   }
   // The text is passed directly, not read from the node again, because the lookup may have
   // respelled it while the record keeps its own form.
   return VmdbVmCfgUtil_PutString(acc, "guestOS", NULL, text.c_str(), changed);
}


int
VmdbVmCfgWriteMisc(VmdbCtx *ctx, const char *, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   CHECK(VmdbVmCfgUtil_WriteString(ctx, "name/", acc, "displayName", NULL, changed));
   CHECK(VmdbVmCfgWriteGuestOS(ctx, acc, changed));
   // Both row tables of this function get kNeverWritten. A key added to that list is held back
   // here, in the tail rows and in the option rows, but not in the groups that call WriteRows
   // without it.
   CHECK(WriteRows(ctx, acc, kMiscRows, changed, kNeverWritten));
   CHECK(VmdbVmCfgUtil_WriteString(ctx, "extendedConfigFile/", acc, "extendedConfigFile",
                                   NULL, changed));
   return WriteRows(ctx, acc, kMiscTailRows, changed, kNeverWritten);
}


int
VmdbVmCfgWriteOpt(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint32 cfgVersion, uint8 *changed)
{
   SavedPath saved(ctx);
   // One record node serves two file keys: version 7 writes it as redoLogDir, version 8 as
   // workingDir.
   CHECK(VmdbVmCfgUtil_WriteString(ctx, "opt/redoLogDir/", acc,
                                   cfgVersion >= 8 ? "workingDir" : "redoLogDir", NULL,
                                   changed));
   return WriteRows(ctx, acc, kOptRows, changed, kNeverWritten);
}


int
VmdbVmCfgWritePriority(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   return WriteRows(ctx, acc, kPriorityRows, changed);
}


int
VmdbVmCfgWriteUndopoint(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint32 cfgVersion,
                        uint8 *changed)
{
   SavedPath saved(ctx);
   // Version 8 is the dividing line here as well, but the whole row table changes with it, not
   // just one key.
   return cfgVersion >= 8 ? WriteRows(ctx, acc, kUndopointRows8, changed)
                          : WriteRows(ctx, acc, kUndopointRows7, changed);
}


int
VmdbVmCfgWriteToolScripts(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   return WriteRows(ctx, acc, kToolScriptRows, changed);
}


int
VmdbVmCfgWritePowerType(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   return WriteRows(ctx, acc, kPowerTypeRows, changed);
}


int
VmdbVmCfgWriteIsolation(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   for (const char *n : kIsolationNames) {
      /* A line that writing adds carries this spelling. */
      const char *keyName = strcmp(n, "setGuiOptions") == 0 ? "setGUIOptions" : n;
      // The file key uses the adjusted spelling and the node the listed one: setGuiOptions pairs
      // isolation.tools.setGUIOptions.disable with guestIsolation/setGuiOptionsDisable/.
      std::string key = std::string("isolation.tools.") + keyName + ".disable";
      std::string node = std::string("guestIsolation/") + n + "Disable/";
      // This compares pointers, not text: keyName differs from n just when the spelling was
      // replaced above. A key that is set in the file is not dropped.
      if (keyName != n && acc->notSet(acc->dict, key.c_str())) {
         /* Drop the entry reading left under its own spelling. */
         Dictionary_Unset(acc->dict, key.c_str());
      }
      CHECK(VmdbVmCfgUtil_WriteBool(ctx, node.c_str(), acc, key.c_str(), FALSE, changed));
   }
   return WriteRows(ctx, acc, kIsolationTailRows, changed);
}


int
VmdbVmCfgWriteSharedFolders(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   // Folders are numbered in the order they are visited, not by their element index. Elements #0
   // and #5 become sharedFolder0 and sharedFolder1, and maxNum becomes 2.
   int32 i = 0;
   CHECK(EachElement(ctx, "sharedFolder/#", [&](const std::string &elem) {
      const KeyRow rows[] = {
         {"present", "present/", K_BOOL, NULL, 0, NULL},
         {"enabled", "enabled/", K_BOOL, NULL, 0, NULL},
         {"readAccess", "readAccess/", K_BOOL, NULL, 0, NULL},
         {"writeAccess", "writeAccess/", K_BOOL, NULL, 0, NULL},
         {"hostPath", "hostPath/", K_TEXT, NULL, 0, NULL},
         {"guestName", "guestName/", K_TEXT, NULL, 0, NULL},
         {"expiration", "expiration/", K_MAPPED, NULL, 0, kExpirationMap},
      };
      for (const KeyRow &r : rows) {
         std::string key = Fmt("sharedFolder%d.%s", i, r.key);
         std::string node = elem + r.node;
         // The table holds relative names, so each row is copied and pointed at the full key and
         // node. Those strings must outlive the WriteRow call, as the row only borrows their
         // characters.
         KeyRow row = r;
         row.key = key.c_str();
         row.node = node.c_str();
         CHECK(WriteRow(ctx, acc, row, changed));
      }
      i++;
      return 0;
   }));
   return VmdbVmCfgUtil_PutInt(acc, "sharedFolder.maxNum", 0, i, changed);
}


int
VmdbVmCfgWriteRawAll(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   CHECK(EachElement(ctx, "all/#", [&](const std::string &elem) {
      // Both start as NULL so that the two frees below are valid even when the first read fails
      // and the second is never tried.
      char *key = NULL, *value = NULL;
      int ret = Vmdb_AllocGet(ctx, NULL, (elem + "key/").c_str(), &key);
      if (ret >= 0) {
         ret = Vmdb_AllocGet(ctx, NULL, (elem + "value/").c_str(), &value);
      }
      // Entries with an empty key are passed over silently, while a NULL value is stored as empty
      // text.
      if (ret >= 0 && key != NULL && key[0] != '\0') {
         if (IsKeyName(key)) {
            acc->setUntyped(acc->dict, value != NULL ? value : "", key);
         } else {
            /* It would write lines of its own and spoil the file. */
            Warning("VmdbVmCfgWriteRawAll: key \"%s\" is not a valid name. Skipped.\n", key);
         }
      }
      free(key);
      free(value);
      return ret < 0 ? ret : 0;
   }));
   *changed = 1;
   return 0;
}


int
VmdbVmCfg_CfgWriteRaw(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   return Failed("VmdbVmCfg_CfgWrite failed ret = %s\n",
                 VmdbVmCfgWriteRawAll(ctx, acc, changed));
}


int
VmdbVmCfg_CfgWrite(VmdbCtx *ctx, const char *cfgPath, VmdbVmCfgAccessor *acc,
                   uint32 cfgVersion, uint32 hwVersion, uint8 *changed)
{
   SavedPath saved(ctx);
   // The scope object lives until this function returns, so it spans all the device writers called
   // below.
   DevIndexScope devices(ctx);
   int ret;
   // The steps run in this order and the first negative result ends the chain, leaving its code in
   // ret. What earlier steps have put into the dictionary is not undone here, so a caller must not
   // take a failed write as having changed nothing.
   if ((ret = VmdbVmCfgWriteVcpu(ctx, acc, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteScsiCtlr(ctx, acc, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteMemory(ctx, acc, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteScsi(ctx, acc, cfgVersion, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteIde(ctx, acc, cfgVersion, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteFloppy(ctx, acc, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteNic(ctx, acc, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteUsbCtlr(ctx, acc, hwVersion, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteAudio(ctx, acc, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteSerial(ctx, acc, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteParallel(ctx, acc, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteMouse(ctx, acc, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteIsolation(ctx, acc, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteMisc(ctx, cfgPath, acc, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteUndopoint(ctx, acc, cfgVersion, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteOpt(ctx, acc, cfgVersion, changed)) >= 0 &&
       (ret = VmdbVmCfgWritePriority(ctx, acc, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteSharedFolders(ctx, acc, changed)) >= 0 &&
       (ret = VmdbVmCfgWriteToolScripts(ctx, acc, changed)) >= 0) {
      ret = VmdbVmCfgWritePowerType(ctx, acc, changed);
   }
   return Failed("VmdbVmCfg_CfgWrite failed ret = %s\n", ret);
}
