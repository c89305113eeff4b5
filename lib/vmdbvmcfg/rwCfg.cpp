/* rwCfg.cpp --
 *    Reading a virtual machine's configuration file into its record: the
 *    frame, the key tables of the groups that are not devices, and the
 *    raw record. The devices are in rwCfgDev.cpp.
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include "log.h"
#include "rwCfgInt.h"
#include "vmdbArraySet.h"
#include "vmdbPath.h"
#include "vmdbVmCfgInt.h"

using namespace rwcfg;

namespace {

/* The normal spelling of a guest OS name. */
std::string
NormalGuestOS(const char *text)
{
   if (strcasecmp(text, "nt4") == 0) {
      return "winnt";
   }
   if (strcasecmp(text, "win2000") == 0) {
      return "win2000pro";
   }
   if (strcasecmp(text, "winxp") == 0 || strcasecmp(text, "whistler") == 0) {
      return "winxphome";
   }
   std::string s = text;
   for (char &c : s) {
      if (c >= 'A' && c <= 'Z') {
         c = (char)(c - 'A' + 'a');
      }
   }
   return s;
}

/* Unsets the elements of pattern ("x/#", relative to base, the current
 * path) that keep is without. */
template <class Set>
int
UnsetStale(VmdbCtx *ctx, const char *pattern, const char *base, const Set &keep)
{
   char cur[VMDB_PATH_BUF_SIZE];
   char next[VMDB_PATH_BUF_SIZE];
   snprintf(cur, sizeof cur, "%s", pattern);
   std::vector<std::string> stale;
   /* Below a node with no cross-reference near, an element is named
    * from base as from the current path. */
   bool below = VmdbVmCfgReadsBelow(ctx, base);
   while (Vmdb_GetNextSibling(ctx, cur, next) == 0) {
      char abs[VMDB_PATH_BUF_SIZE], rel[VMDB_PATH_BUF_SIZE];
      if (!below && (Vmdb_GetAbsPath(ctx, next, abs) < 0 ||
                     VmdbPath_MakeRelative(abs, base, rel) < 0)) {
         break;
      }
      const char *name = below ? next : rel;
      if (keep.count(name) == 0) {
         stale.push_back(name);
      }
      strcpy(cur, next);
   }
   for (const std::string &s : stale) {
      int ret = Vmdb_Unset(ctx, s.c_str());
      if (ret < 0) {
         return ret;
      }
   }
   return 0;
}

} // namespace


int
VmdbVmCfgReadMisc(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, const char *cfgPath)
{
   SavedPath saved(ctx);
   int ret = 0;
   do {
      if (cfgPath != NULL) {
         if ((ret = VmdbVmCfgUtil_ReadString(ctx, "name/", acc, "displayName", cfgPath)) < 0) {
            break;
         }
      }
      if ((ret = VmdbVmCfgUtil_ReadString(ctx, "guestOS/", acc, "guestOS", NULL)) < 0) {
         break;
      }
      char os[256];
      if (Vmdb_Get(ctx, "guestOS/", os, sizeof os) >= 0 &&
          (ret = VmdbVmCfgUtil_SetString(ctx, "guestOS/", NormalGuestOS(os).c_str())) < 0) {
         break;
      }
      if ((ret = ReadRows(ctx, acc, kMiscRows)) < 0) {
         break;
      }
      /* The older name of the key, when only it is there. */
      const char *ext = acc->notSet(acc->dict, "extendedConfigFile") &&
                              !acc->notSet(acc->dict, "anvaraFile")
                           ? "anvaraFile" : "extendedConfigFile";
      if ((ret = VmdbVmCfgUtil_ReadString(ctx, "extendedConfigFile/", acc, ext, NULL)) < 0) {
         break;
      }
      ret = ReadRows(ctx, acc, kMiscTailRows);
   } while (0);
   return Failed("VmdbVmCfgReadMisc failed ret = %s\n", ret);
}


int
VmdbVmCfgReadOpt(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint32 cfgVersion)
{
   SavedPath saved(ctx);
   int ret = VmdbVmCfgUtil_ReadString(ctx, "opt/redoLogDir/", acc,
                                      cfgVersion >= 8 ? "workingDir" : "redoLogDir",
                                      NULL);
   if (ret >= 0) {
      ret = ReadRows(ctx, acc, kOptRows);
   }
   return Failed("VmdbVmCfgReadOpt failed ret = %s\n", ret);
}


int
VmdbVmCfgReadPriority(VmdbCtx *ctx, VmdbVmCfgAccessor *acc)
{
   SavedPath saved(ctx);
   return Failed("VmdbVmCfgReadPriority failed ret = %s\n", ReadRows(ctx, acc, kPriorityRows));
}


int
VmdbVmCfgReadUndopoint(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint32 cfgVersion)
{
   SavedPath saved(ctx);
   int ret = cfgVersion >= 8 ? ReadRows(ctx, acc, kUndopointRows8)
                             : ReadRows(ctx, acc, kUndopointRows7);
   return Failed("VmdbVmCfgReadUndopoint failed ret = %s\n", ret);
}


int
VmdbVmCfgReadToolScripts(VmdbCtx *ctx, VmdbVmCfgAccessor *acc)
{
   SavedPath saved(ctx);
   return Failed("VmdbVmCfgReadToolScripts failed ret = %s\n",
                 ReadRows(ctx, acc, kToolScriptRows));
}


int
VmdbVmCfgReadPowerType(VmdbCtx *ctx, VmdbVmCfgAccessor *acc)
{
   SavedPath saved(ctx);
   return Failed("VmdbVmCfgReadPowerType failed ret = %s\n",
                 ReadRows(ctx, acc, kPowerTypeRows));
}


int
VmdbVmCfgReadIsolation(VmdbCtx *ctx, VmdbVmCfgAccessor *acc)
{
   SavedPath saved(ctx);
   /* Built again in the same two strings: no allocation a name. */
   std::string key, node;
   for (const char *n : kIsolationNames) {
      key.assign("isolation.tools.").append(n).append(".disable");
      node.assign("guestIsolation/").append(n).append("Disable/");
      CHECK(VmdbVmCfgUtil_ReadBool(ctx, node.c_str(), acc, key.c_str(), FALSE));
   }
   return ReadRows(ctx, acc, kIsolationTailRows);
}


int
VmdbVmCfgReadSharedFolders(VmdbCtx *ctx, VmdbVmCfgAccessor *acc)
{
   SavedPath saved(ctx);
   int ret = 0;
   /* The folders the file has, by element: the others are unset after
    * the reading, so an unchanged folder's nodes stay as they are. */
   std::set<std::string> present;
   int32 count = acc->getInt(acc->dict, 0, "sharedFolder.maxNum");
   /* The count is the file's: a loop bound only, never trusted. */
   if (count > VMDBVMCFG_MAX_SHARED_FOLDERS) {
      Warning("VmdbVmCfgReadSharedFolders: sharedFolder.maxNum %d, reading the "
              "first %d\n", count, VMDBVMCFG_MAX_SHARED_FOLDERS);
      count = VMDBVMCFG_MAX_SHARED_FOLDERS;
   }
   for (int32 i = 0; i < count && ret >= 0; i++) {
      /* The folder's key and node names are its prefixes, formatted once,
       * with each row's end put after them. */
      char key[64];
      int keyLen = snprintf(key, sizeof key, "sharedFolder%d.", i);
      strcpy(key + keyLen, "present");
      if (!acc->getBool(acc->dict, FALSE, key)) {
         continue;
      }
      char node[96];
      int nodeLen = snprintf(node, sizeof node, "sharedFolder/#%x/", (unsigned)i);
      present.insert(node);
      /* The folder's nodes are named from the current path, which the
       * loop leaves where it is. */
      const struct {
         const char *suffix, *node;
         KeyKind kind;
      } rows[] = {
         {"enabled", "enabled/", K_BOOL},
         {"readAccess", "readAccess/", K_BOOL},
         {"writeAccess", "writeAccess/", K_BOOL},
         {"hostPath", "hostPath/", K_TEXT},
         {"guestName", "guestName/", K_TEXT},
         {"expiration", "expiration/", K_MAPPED},
      };
      for (const auto &r : rows) {
         strcpy(key + keyLen, r.suffix);
         strcpy(node + nodeLen, r.node);
         KeyRow row = {key, node, r.kind, NULL, 0, kExpirationMap};
         if ((ret = ReadRow(ctx, acc, row)) < 0) {
            break;
         }
      }
   }
   if (ret >= 0) {
      ret = UnsetStale(ctx, "sharedFolder/#", saved.path, present);
   }
   return Failed("VmdbVmCfgReadSharedFolders failed ret = %s\n", ret);
}


namespace {

/* Keys a commit of the raw reading carries: one commit per key costs
 * more than the key itself, one for the whole file holds every key
 * twice until its commit. */
const unsigned kRawBatch = 512;

struct RawData {
   VmdbArraySet all;
   bool own;                            /* a commit of our own a batch */
   int ret;
   /* The batch in one buffer, "#_" name NUL value NUL a key, so a key
    * costs no allocation of its own; where each key starts. */
   std::string text;
   std::vector<size_t> starts;
   std::vector<VmdbArraySetRow> rows;
};

/* Sets the keys gathered so far; a batch at a time, so a drained
 * dictionary's text is never held twice. */
void
FlushRaw(RawData *d)
{
   size_t n = d->starts.size();
   if (n == 0) {
      return;
   }
   d->rows.resize(n);
   for (size_t i = 0; i < n; i++) {
      const char *element = d->text.c_str() + d->starts[i];
      d->rows[i].element = element;
      d->rows[i].values[0] = element + 2;
      d->rows[i].values[1] = element + strlen(element) + 1;
   }
   if (d->own) {
      int rowsRet;
      int ret = Vmdb_ArraySetRowsCommit(&d->all, d->rows.data(), n, &rowsRet);
      d->ret = d->ret < 0 ? d->ret : ret;
   } else {
      Vmdb_ArraySetRows(&d->all, d->rows.data(), n);
   }
   d->text.clear();
   d->starts.clear();
}

void
VmdbVmCfgReadRawCb(const char *name, const char *value, int, void *data)
{
   RawData *d = static_cast<RawData *>(data);
   size_t len = strlen(name);
   if (strchr(name, '/') != NULL ||
       d->all.baseLen + len + strlen("#_/value/") > VMDB_PATH_MAX) {
      Warning("VmdbVmCfgReadRawCb: entry \"%.64s\" has no element. Skipped.\n", name);
      return;
   }
   d->starts.push_back(d->text.size());
   d->text.append("#_", 2);
   d->text.append(name, len + 1);
   d->text.append(value != NULL ? value : "");
   d->text.push_back('\0');
   /* A caller's own transaction takes all the keys. */
   if (d->own && d->starts.size() == kRawBatch) {
      FlushRaw(d);
   }
}

} // namespace


int
VmdbVmCfgReadRawAll(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, Bool drain)
{
   SavedPath saved(ctx);
   /* The current path stays where it is: every key is set from all/. */
   static const char *const kLeaves[] = {"key", "value"};
   RawData d;
   CHECK(Vmdb_ArraySetInit(ctx, "all/", kLeaves, 2, &d.all));
   d.own = Vmdb_NotInTransaction(ctx) != FALSE;
   d.ret = 0;
   /* A batch's room at once, not grown key by key. */
   d.starts.reserve(kRawBatch);
   d.text.reserve(kRawBatch * 64);
   if (drain) {
      Dictionary_Drain(acc->dict, VmdbVmCfgReadRawCb, &d, FALSE);
   } else {
      acc->iterate(acc->dict, VmdbVmCfgReadRawCb, &d, FALSE);
   }
   FlushRaw(&d);
   return d.ret < 0 ? d.ret : 0;
}


int
VmdbVmCfg_CfgReadRaw(VmdbCtx *ctx, VmdbVmCfgAccessor *acc)
{
   return Failed("VmdbVmCfg_CfgReadRaw failed ret = %s\n",
                 VmdbVmCfgReadRawAll(ctx, acc, FALSE));
}


int
VmdbVmCfg_CfgRead(VmdbCtx *ctx, const char *cfgPath, VmdbVmCfgAccessor *acc,
                  uint32 cfgVersion, uint32 hwVersion)
{
   SavedPath saved(ctx);
   VmdbVmCfgReadScope scope(ctx);
   VmdbVmCfgDevSet set;
   int disks = 0;
   int cdroms = 0;
   int ret = 0;
   do {
      if ((ret = VmdbVmCfgReadVcpu(ctx, acc, &set)) < 0 ||
          (ret = VmdbVmCfgReadScsiCtlr(ctx, acc, &set)) < 0 ||
          (ret = VmdbVmCfgReadMemory(ctx, acc, &set)) < 0 ||
          (ret = VmdbVmCfgReadScsi(ctx, acc, &set, &disks, &cdroms)) < 0 ||
          (ret = VmdbVmCfgReadIde(ctx, acc, &set, &disks, &cdroms)) < 0 ||
          (ret = VmdbVmCfgReadFloppy(ctx, acc, &set)) < 0 ||
          (ret = VmdbVmCfgReadNic(ctx, acc, &set)) < 0 ||
          (ret = VmdbVmCfgReadUsbCtlr(ctx, acc, &set, hwVersion)) < 0 ||
          (ret = VmdbVmCfgReadAudio(ctx, acc, &set, hwVersion)) < 0 ||
          (ret = VmdbVmCfgReadSerial(ctx, acc, &set)) < 0 ||
          (ret = VmdbVmCfgReadParallel(ctx, acc, &set)) < 0 ||
          (ret = VmdbVmCfgReadMouse(ctx, acc, &set)) < 0) {
         break;
      }
      if ((ret = VmdbVmCfgReadMisc(ctx, acc, cfgPath)) < 0 ||
          (ret = VmdbVmCfgReadUndopoint(ctx, acc, cfgVersion)) < 0 ||
          (ret = VmdbVmCfgReadOpt(ctx, acc, cfgVersion)) < 0 ||
          (ret = VmdbVmCfgReadPriority(ctx, acc)) < 0 ||
          (ret = VmdbVmCfgReadSharedFolders(ctx, acc)) < 0 ||
          (ret = VmdbVmCfgReadToolScripts(ctx, acc)) < 0 ||
          (ret = VmdbVmCfgReadPowerType(ctx, acc)) < 0 ||
          (ret = VmdbVmCfgReadIsolation(ctx, acc)) < 0) {
         break;
      }
      /* Devices the file no longer has. */
      ret = UnsetStale(ctx, "dev/#", saved.path, set);
   } while (0);
   return Failed("VmdbVmCfg_CfgRead failed ret = %s\n", ret);
}
