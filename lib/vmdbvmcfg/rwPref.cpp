/* rwPref.cpp --
 *    The user preference file and the user preference record: the console
 *    input keys (mks/), the user-interface keys (diri/) and their lists.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "log.h"
#include "panic.h"
#include "rwCfgInt.h"
#include "rwPrefInt.h"
#include "vmdbPath.h"

namespace {

using rwcfg::Failed;
using rwcfg::Fmt;
using rwcfg::SavedPath;

/* A list count from the file: a loop bound, never more than the cap. */
int32
Bound(int32 count, const char *key)
{
   // Only the upper end is cut. A negative count passes through unchanged, which makes the
   // callers' loops run zero times and lets the toolbar code tell -1 from 0.
   if (count > VMDBVMCFG_MAX_PREF_SLOTS) {
      Warning("%s %d: reading the first %d\n", key, count, VMDBVMCFG_MAX_PREF_SLOTS);
      return VMDBVMCFG_MAX_PREF_SLOTS;
   }
   return count;
}

// The defaults in kMksRows, true and false, come from the left column. The pair of two NULLs ends
// the table; the pair before it has NULL on the left too but is still an entry, so the left column
// alone does not mark the end.
const VmdbVmCfgValueMap kHotKeyMap[] = {
   {"default", "unused"}, {"true", "down"}, {"false", "up"}, {NULL, "unused"},
   {NULL, NULL},
};

// The first four kinds carry one value between one key and one node. T_DEFPATH spreads one key
// over two nodes, and the rest hand over to a list or toolbar function.
enum Kind { T_TEXT, T_INT, T_BOOL, T_MAPPED, T_DEFPATH, T_EULA, T_VMPOS, T_OPENED,
            T_MRU, T_TOOLBAR_POS, T_TOOLBAR };

/* One step of the mapping, in file order. Text keys read with readDef
 * and write with writeDef (they differ for two keys). */
struct Row {
   // Decides how the other fields are read: a field that means a default in one kind may be a flag
   // or unused in another.
   Kind kind;
   // A record path for the value kinds. For T_OPENED and the toolbar kinds it is a bare name, such
   // as console or power, that is built into both paths and keys. It is NULL where the list
   // function has its paths fixed.
   const char *node;
   // The file's key, or NULL for the lists and toolbars, which build their own keys.
   const char *key;
   const char *readDef;
   const char *writeDef;
   // The default of a number, the default of a flag as 0 or 1, or for a toolbar whether its items
   // are carried as well as its position.
   int32 num;
   // Set for T_MAPPED rows only; it translates between the file's words and the record's.
   const VmdbVmCfgValueMap *map;
};

#define TEXT(n, k, d)        {T_TEXT, n, k, d, d, 0, NULL}
// For keys whose two defaults differ: pref.autoFitFullScreen reads as fitHostToGuest when it has
// no value, but is written with NULL as its default.
#define TEXT_RW(n, k, r, w)  {T_TEXT, n, k, r, w, 0, NULL}
#define INTEGER(n, k, d)     {T_INT, n, k, NULL, NULL, d, NULL}
// The default goes into num, and the steps turn it into a flag by testing it against 0.
#define BOOLEAN(n, k, d)     {T_BOOL, n, k, NULL, NULL, d, NULL}

const Row kMksRows[] = {
   {T_MAPPED, "mks/hotkey/ctrl/", "pref.hotkey.control", "true", "true", 0, kHotKeyMap},
   {T_MAPPED, "mks/hotkey/alt/", "pref.hotkey.alt", "true", "true", 0, kHotKeyMap},
   {T_MAPPED, "mks/hotkey/shift/", "pref.hotkey.shift", "false", "false", 0, kHotKeyMap},
   BOOLEAN("mks/grabOnKeyPress/", "pref.grabOnKeyPress", 0),
   BOOLEAN("mks/grabOnMouseClick/", "pref.grabOnMouseClick", 1),
   BOOLEAN("mks/grabOnMouseEnter/", "pref.motionGrab", 1),
   BOOLEAN("mks/ungrabOnMouseLeave/", "pref.motionUngrab", 1),
   BOOLEAN("mks/hideCursorOnUngrab/", "pref.hideCursorOnUngrab", 1),
   BOOLEAN("mks/enableCopyPaste/", "pref.exchangeSelections", 1),
   BOOLEAN("mks/forceRemoteMks/", "pref.forceRemoteMks", 0),
};

// The second argument lands in num. The menu toolbar passes 0, so only its position is read and
// written; the others pass 1 and have their item lists handled too.
#define TOOLBAR(name, items) {T_TOOLBAR_POS, name, NULL, NULL, NULL, items, NULL}

// Reading and writing both walk this table from top to bottom, so a row added here takes part in
// both directions. A failing row stops the walk and the rows after it are not reached, except that
// toolbar rows report success whatever happens.
const Row kUIRows[] = {
   {T_EULA, NULL, NULL, NULL, NULL, 0, NULL},
   {T_DEFPATH, "diri/defaultVMPath/", "prefvmx.defaultVMPath", NULL, NULL, 0, NULL},
   {T_DEFPATH, "diri/defaultProjPath/", "prefvmx.defaultProjPath", NULL, NULL, 0, NULL},
   BOOLEAN("diri/autoFitWindowToGuest/", "pref.autoFit", 1),
   BOOLEAN("diri/autoFitGuestToKVM/", "pref.autoFitGuestToKVM", 0),
   BOOLEAN("diri/autoFitGuestToWindow/", "pref.autoFitGuestToWindow", 0),
   TEXT_RW("diri/autoFitFullScreen/", "pref.autoFitFullScreen", "fitHostToGuest", NULL),
   BOOLEAN("diri/noChrome/", "pref.noChrome", 0),
   BOOLEAN("diri/virtDeskOnly/", "pref.virtDeskOnly", 1),
   BOOLEAN("diri/allowInsanePkgs/", "pref.allowInsanePkgs", 0),
   TEXT("diri/webBrowser/", "pref.webBrowser", NULL),
   BOOLEAN("diri/allowScreenCapture/", "pref.allowScreenCapture", 1),
   BOOLEAN("diri/allowMovieCapture/", "pref.allowMovieCapture", 1),
   BOOLEAN("diri/kvm/", "pref.kvm", 0),
   INTEGER("diri/kvmMenuDelay/", "pref.kvmMenuDelay", 400),
   BOOLEAN("diri/view/statusBar/", "pref.view.statusBar", 1),
   BOOLEAN("diri/view/navBar/", "pref.view.navBar", 1),
   TEXT_RW("diri/view/navBar/type/", "pref.view.navBar.type", "favorites", NULL),
   INTEGER("diri/view/navBar/width/", "pref.view.navBar.width", 200),
   BOOLEAN("diri/view/tabs/", "pref.view.tabs", 1),
   TEXT("diri/view/toolbars/style/", "pref.view.toolbars.style", "default"),
   BOOLEAN("diri/view/toolbars/text/", "pref.view.toolbars.text", 1),
   BOOLEAN("diri/view/toolbars/menu/", "pref.view.toolbars.menu", 1),
   TOOLBAR("menu", 0),
   BOOLEAN("diri/view/toolbars/power/", "pref.view.toolbars.power", 1),
   TOOLBAR("power", 1),
   BOOLEAN("diri/view/toolbars/snapshot/", "pref.view.toolbars.snapshot", 1),
   TOOLBAR("snapshot", 1),
   BOOLEAN("diri/view/toolbars/proj/", "pref.view.toolbars.proj", 1),
   TOOLBAR("proj", 1),
   BOOLEAN("diri/view/toolbars/view/", "pref.view.toolbars.view", 1),
   TOOLBAR("view", 1),
   BOOLEAN("diri/view/homepage/", "pref.view.homepage", 1),
   BOOLEAN("diri/tarnwick/deviceBarToplevel/", "pref.tarnwick.deviceBarToplevel", 1),
   BOOLEAN("diri/tarnwick/autohideFSBar/", "pref.tarnwick.fullscreen.autohide", 0),
   BOOLEAN("diri/tarnwick/showStatusBar/", "pref.tarnwick.showStatusBar", 1),
   BOOLEAN("diri/tarnwick/confirmOnExit/", "pref.tarnwick.confirmOnExit", 0),
   TEXT("diri/tarnwick/exit/vmAction/", "pref.tarnwick.exit.vmAction", "suspend"),
   TEXT("diri/tarnwick/exit/snapshotAction/", "pref.tarnwick.exit.snapshotAction", "autoKeep"),
   {T_VMPOS, NULL, NULL, NULL, NULL, 0, NULL},
   BOOLEAN("diri/tarnwick/webUpdateOnStartup/", "pref.tarnwick.webUpdateOnStartup", 1),
   BOOLEAN("diri/saveOpenedObjs/", "pref.saveOpenedObjs", 1),
   TEXT("diri/console/currentObj/path/", "pref.console.currentObj.path", NULL),
   TEXT("diri/console/currentObj/type/", "pref.console.currentObj.type", "home"),
   {T_OPENED, "console", NULL, NULL, NULL, 0, NULL},
   TEXT("diri/bv/currentObj/path/", "pref.bv.currentObj.path", NULL),
   TEXT("diri/bv/currentObj/type/", "pref.bv.currentObj.type", "home"),
   {T_OPENED, "bv", NULL, NULL, NULL, 0, NULL},
   TEXT("diri/cnxType/", "pref.cnxType", "local"),
   BOOLEAN("diri/saveDest/", "pref.saveDest", 1),
   BOOLEAN("diri/saveDestUser/", "pref.saveDestUser", 1),
   {T_MRU, NULL, NULL, NULL, NULL, 0, NULL},
   INTEGER("diri/placement/left/", "pref.placement.left", 0),
   INTEGER("diri/placement/top/", "pref.placement.top", 0),
   INTEGER("diri/placement/right/", "pref.placement.right", 0),
   INTEGER("diri/placement/bottom/", "pref.placement.bottom", 0),
   INTEGER("diri/snapshotManager/left/", "pref.snapshotManager.left", 0),
   INTEGER("diri/snapshotManager/top/", "pref.snapshotManager.top", 0),
   INTEGER("diri/snapshotManager/right/", "pref.snapshotManager.right", 0),
   INTEGER("diri/snapshotManager/bottom/", "pref.snapshotManager.bottom", 0),
   INTEGER("diri/snapshotManager/splitterY/", "pref.snapshotManager.splitterY", 0),
   BOOLEAN("diri/tip/startup/", "pref.tip.startup", 1),
   INTEGER("diri/tip/index/", "pref.tip.index", 0),
   TEXT("diri/webUpdate/checkPeriod/", "webUpdate.checkPeriod", "weekly"),
   INTEGER("diri/webUpdate/checkValue/", "webUpdate.checkValue", 1),
   TEXT("diri/webUpdate/lastCheck/time/", "webUpdate.checkLast", NULL),
   TEXT("diri/webUpdate/lastCheck/status/", "webUpdate.lastCheck.status", "done_none"),
};

int
GetIntNode(VmdbCtx *ctx, const std::string &path, int32 *value)
{
   return Vmdb_GetInt(ctx, path.c_str(), value);
}

int
GetBoolNode(VmdbCtx *ctx, const std::string &path, bool *value)
{
   Bool b = FALSE;
   // The flag is filled in even when the read fails, and is then false unless the call stored
   // something. Callers still have to look at the return code.
   int ret = Vmdb_GetBool(ctx, path.c_str(), &b);
   *value = b != FALSE;
   return ret;
}

/* The existing elements of an array, as paths relative to the current
 * path, in path order. */
std::vector<std::string>
Elements(VmdbCtx *ctx, const std::string &array)
{
   // The whole list is gathered before anything is done with it, so callers can remove or write
   // elements while going through the result without upsetting the search.
   std::vector<std::string> out;
   char cur[VMDB_PATH_BUF_SIZE];
   char next[VMDB_PATH_BUF_SIZE];
   // Starting from the array path with a bare #, such as diri/eula/#, makes the first call find
   // the first element. Each path found is then the starting point for the next search.
   snprintf(cur, sizeof cur, "%s#", array.c_str());
   // Any nonzero result ends the list, so an error looks the same as the end and callers get the
   // elements found so far.
   while (Vmdb_GetNextSibling(ctx, cur, next) == 0) {
      out.push_back(next);
      snprintf(cur, sizeof cur, "%s", next);
   }
   return out;
}

int
UnsetElements(VmdbCtx *ctx, const std::string &array)
{
   // Removes the elements one by one and leaves the node above them alone, so values stored beside
   // the array survive.
   for (const std::string &e : Elements(ctx, array)) {
      CHECK(Vmdb_Unset(ctx, e.c_str()));
   }
   return 0;
}

int ReadStep(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, const Row &r);
int WriteStep(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed, const Row &r);

} // namespace


/*
 * The lists.
 */

int
VmdbVmCfgReadEula(VmdbCtx *ctx, VmdbVmCfgAccessor *acc)
{
   SavedPath saved(ctx);
   // The old list goes first; otherwise a file with fewer agreements would leave the surplus ones
   // of an earlier read in the record.
   int ret = Vmdb_Unset(ctx, "diri/eula/");
   int32 count = ret < 0 ? 0 : Bound(acc->getInt(acc->dict, 0, "pref.eula.size"), "pref.eula.size");
   for (int32 i = 0; i < count && ret >= 0; i++) {
      // Element indexes are hexadecimal and the file's numbers decimal: for i = 10 the element is
      // diri/eula/#a/ and the key pref.eula.10.appName.
      std::string e = Fmt("diri/eula/#%x/", (unsigned)i);
      // The file has no present key for agreements, as its size says how many there are. The flag
      // is set here because VmdbVmCfgWriteEula leaves out elements that lack it.
      if ((ret = Vmdb_SetBool(ctx, (e + "present/").c_str(), TRUE)) < 0 ||
          (ret = VmdbVmCfgUtil_ReadString(ctx, (e + "appName/").c_str(), acc,
                                          Fmt("pref.eula.%d.appName", i).c_str(), NULL)) < 0) {
         break;
      }
      ret = VmdbVmCfgUtil_ReadInt(ctx, (e + "buildNumber/").c_str(), acc,
                                  Fmt("pref.eula.%d.buildNumber", i).c_str(), 0);
   }
   return ret;
}


int
VmdbVmCfgWriteEula(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   // Counts the agreements kept and serves as the next number in the file. With three elements of
   // which the second is not present, the file gets numbers 0 and 1 and a size of 2.
   unsigned k = 0;
   for (const std::string &e : Elements(ctx, "diri/eula/")) {
      bool present = false;
      CHECK(GetBoolNode(ctx, e + "present/", &present));
      if (!present) {
         *changed = 1;
         // k is not advanced here, so the next agreement takes the number and the file numbers
         // stay without gaps.
         continue;
      }
      CHECK(VmdbVmCfgUtil_WriteString(ctx, (e + "appName/").c_str(), acc,
                                      Fmt("pref.eula.%u.appName", k).c_str(), NULL, changed));
      CHECK(VmdbVmCfgUtil_WriteInt(ctx, (e + "buildNumber/").c_str(), acc,
                                   Fmt("pref.eula.%u.buildNumber", k).c_str(), 0, changed));
      k++;
   }
   /* An agreement removed shortens the list: that is a change too. */
   if (acc->getInt(acc->dict, 0, "pref.eula.size") != (int32)k) {
      *changed = 1;
   }
   // setInt is not given the changed flag, which is why the old size is compared beforehand. The
   // order matters: after this call the old size is gone.
   acc->setInt(acc->dict, (int32)k, "pref.eula.size");
   return 0;
}


int
VmdbVmCfgReadVMPos(VmdbCtx *ctx, VmdbVmCfgAccessor *acc)
{
   SavedPath saved(ctx);
   const std::string base = "diri/tarnwick/";
   // Only the position elements are removed. Clearing all of diri/tarnwick/ would also lose the
   // values that earlier rows of kUIRows have just read into it.
   int ret = UnsetElements(ctx, base + "vmPos/");
   int32 count = 8;
   if (ret >= 0) {
      /* What is kept is what the record says: its users loop to it. */
      count = Bound(acc->getInt(acc->dict, 8, "pref.tarnwick.maxVMPos"),
                    "pref.tarnwick.maxVMPos");
      // The record gets the bounded count, so a file asking for more than the cap is recorded with
      // the cap itself.
      ret = Vmdb_SetInt(ctx, (base + "maxVMPos/").c_str(), count);
   }
   for (int32 i = 0; i < count && ret >= 0; i++) {
      std::string key = Fmt("pref.tarnwick.vmPos%d.", i);
      // The index is looked at before any node is set, so a slot without one leaves no half-filled
      // element behind. The value -1 stands for a missing key.
      int32 index = acc->getInt(acc->dict, -1, (key + "index").c_str());
      if (index == -1) {
         continue;
      }
      // Other negative numbers and those at or above the cap are dropped with a log line, and the
      // remaining slots are still read.
      if (index < 0 || index >= VMDBVMCFG_MAX_PREF_SLOTS) {
         Log("VmdbVmCfgReadVMPos: %sindex %d is not below %d; left out\n", key.c_str(),
             index, VMDBVMCFG_MAX_PREF_SLOTS);
         continue;
      }
      // The element is named after the slot i and not after the index it holds. Slot 12 becomes
      // vmPos/#c/, whatever its index field says.
      std::string e = base + Fmt("vmPos/#%x/", (unsigned)i);
      if ((ret = VmdbVmCfgUtil_ReadInt(ctx, (e + "index/").c_str(), acc, (key + "index").c_str(), -1)) < 0 ||
          (ret = VmdbVmCfgUtil_ReadString(ctx, (e + "vmPath/").c_str(), acc, (key + "vmPath").c_str(), NULL)) < 0 ||
          (ret = VmdbVmCfgUtil_ReadString(ctx, (e + "geometry/").c_str(), acc, (key + "geometry").c_str(), NULL)) < 0) {
         break;
      }
      ret = VmdbVmCfgUtil_ReadBool(ctx, (e + "fullscreen/").c_str(), acc, (key + "fullscreen").c_str(), FALSE);
   }
   return Failed("VmdbVmCfgReadVMPos failed ret = %s\n", ret);
}


/* Removes key from the file when it is there. */
static void
DropPrefKey(VmdbVmCfgAccessor *acc, const std::string &key, uint8 *changed)
{
   // The flag is raised only when something is really removed, so clearing slots that were already
   // empty does not make the file count as changed.
   if (!acc->notSet(acc->dict, key.c_str())) {
      Dictionary_Unset(acc->dict, key.c_str());
      *changed = 1;
   }
}


int
VmdbVmCfgWriteVMPos(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   const std::string base = "diri/tarnwick/";
   CHECK(VmdbVmCfgUtil_WriteInt(ctx, (base + "maxVMPos/").c_str(), acc,
                                "pref.tarnwick.maxVMPos", 8, changed));
   // Numbers the entries in the file without gaps: elements #0 and #3 are written as vmPos0 and
   // vmPos1.
   int k = 0;
   for (const std::string &e : Elements(ctx, base + "vmPos/")) {
      int32 index = -1;
      CHECK(GetIntNode(ctx, e + "index/", &index));
      if (index == -1) {
         /* The user interface always records one: a request without it
          * is refused, not saved. */
         Log("VmdbVmCfgWriteVMPos: %s has no index\n", e.c_str());
         // Entries before this one have already been written to the dictionary at this point, and
         // the clearing of old slots below has not run.
         return VMDB_E_INVALIDARG;
      }
      std::string key = Fmt("pref.tarnwick.vmPos%d.", k);
      CHECK(VmdbVmCfgUtil_WriteInt(ctx, (e + "index/").c_str(), acc, (key + "index").c_str(), -1, changed));
      CHECK(VmdbVmCfgUtil_WriteString(ctx, (e + "vmPath/").c_str(), acc, (key + "vmPath").c_str(), NULL, changed));
      CHECK(VmdbVmCfgUtil_WriteString(ctx, (e + "geometry/").c_str(), acc, (key + "geometry").c_str(), NULL, changed));
      CHECK(VmdbVmCfgUtil_WriteBool(ctx, (e + "fullscreen/").c_str(), acc, (key + "fullscreen").c_str(), FALSE, changed));
      /* The entries are numbered afresh: what a slot held before and the
       * record no longer has must not join it on the next read. */
      for (const char *field : {"vmPath", "geometry"}) {
         // Only a positive answer drops the key. Zero means the node has a value, and a negative
         // code is an error that must not cost the file its line.
         if (Vmdb_IsUnset(ctx, (e + field + "/").c_str()) > 0) {
            DropPrefKey(acc, key + field, changed);
         }
      }
      k++;
   }
   // Clears the slots after the last one written. It runs to the cap and not to maxVMPos, since
   // the file may hold entries from a time when that limit was higher. With k = 2 it starts at
   // vmPos2.
   for (int32 j = k; j < VMDBVMCFG_MAX_PREF_SLOTS; j++) {
      std::string key = Fmt("pref.tarnwick.vmPos%d.", j);
      for (const char *field : {"index", "vmPath", "geometry", "fullscreen"}) {
         DropPrefKey(acc, key + field, changed);
      }
   }
   return 0;
}


int
VmdbVmCfgReadOpenedObjs(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, const char *prefix)
{
   // Returns success, so a missing prefix is only logged and does not stop the reading of the
   // other preferences.
   if (prefix == NULL) {
      Warning("VmdbVmCfgReadOpenedObjs returned because no prefix was given.");
      return 0;
   }
   SavedPath saved(ctx);
   std::string base = Fmt("diri/%s/openedObj/", prefix);
   // The list is removed as a whole, array node included. If that fails, count stays 0 and the
   // failure is what gets reported.
   int ret = Vmdb_Unset(ctx, base.c_str());
   int32 count = 0;
   if (ret >= 0) {
      std::string k = Fmt("pref.%s.openedObj.maxNum", prefix);
      count = Bound(acc->getInt(acc->dict, 0, k.c_str()), k.c_str());
   }
   for (int32 i = 0; i < count && ret >= 0; i++) {
      std::string key = Fmt("pref.%s.openedObj%d.", prefix, i);
      // A slot not marked present is skipped but still uses up its number, so the elements in the
      // record can have gaps: with slot 1 absent, slots 0 and 2 become #0 and #2.
      if (!acc->getBool(acc->dict, FALSE, (key + "present").c_str())) {
         continue;
      }
      std::string e = base + Fmt("#%x/", (unsigned)i);
      if ((ret = VmdbVmCfgUtil_ReadString(ctx, (e + "type/").c_str(), acc, (key + "type").c_str(), "home")) < 0) {
         break;
      }
      for (const char *f : {"path", "file", "name", "dest", "user"}) {
         // The break leaves the inner loop only. The outer loop then ends through its own test of
         // ret, so the code of the failed field is the one returned.
         if ((ret = VmdbVmCfgUtil_ReadString(ctx, (e + f + "/").c_str(), acc, (key + f).c_str(), NULL)) < 0) {
            break;
         }
      }
   }
   return Failed("VmdbVmCfgReadOpenedObjs failed ret = %s\n", ret);
}


int
VmdbVmCfgWriteOpenedObjs(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed,
                         const char *prefix)
{
   if (prefix == NULL) {
      Warning("VmdbVmCfgWriteOpenedObjs returned because no prefix was given.");
      return 0;
   }
   SavedPath saved(ctx);
   int k = 0;
   // Gaps left by reading are closed here, because the file number comes from k and not from the
   // element's index. Elements #0 and #2 are written as openedObj0 and openedObj1.
   for (const std::string &e : Elements(ctx, Fmt("diri/%s/openedObj/", prefix))) {
      std::string key = Fmt("pref.%s.openedObj%d.", prefix, k);
      // Elements not marked present are written and numbered too, with their flag as it is;
      // reading is what filters them.
      CHECK(VmdbVmCfgUtil_WriteBool(ctx, (e + "present/").c_str(), acc, (key + "present").c_str(), FALSE, changed));
      CHECK(VmdbVmCfgUtil_WriteString(ctx, (e + "type/").c_str(), acc, (key + "type").c_str(), "home", changed));
      for (const char *f : {"path", "file", "name", "dest", "user"}) {
         CHECK(VmdbVmCfgUtil_WriteString(ctx, (e + f + "/").c_str(), acc, (key + f).c_str(), NULL, changed));
      }
      k++;
   }
   // The count is stored last, once the walk has shown how many entries there are.
   // VmdbVmCfgReadOpenedObjs uses it as its loop bound.
   return VmdbVmCfgUtil_PutInt(acc, Fmt("pref.%s.openedObj.maxNum", prefix).c_str(), 0, k, changed);
}


int
VmdbVmCfgReadToolbarPosition(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, const char *name)
{
   if (name == NULL) {
      Warning("VmdbVmCfgrReadToolbarPosition returned because no prefix was given.");
      return 0;
   }
   SavedPath saved(ctx);
   // The record path and the file key share their last parts and differ in separators: for power,
   // ix lies at diri/view/toolbars/power/position/ix/ and at pref.view.toolbars.power.position.ix.
   std::string n = Fmt("diri/view/toolbars/%s/position/", name);
   std::string k = Fmt("pref.view.toolbars.%s.position.", name);
   int ret;
   // The three fields are read in turn and the first failure skips the rest. A toolbar that the
   // file does not mention gets an ix of -1, no new line and a length of 0.
   if ((ret = VmdbVmCfgUtil_ReadInt(ctx, (n + "ix/").c_str(), acc, (k + "ix").c_str(), -1)) >= 0 &&
       (ret = VmdbVmCfgUtil_ReadBool(ctx, (n + "newLine/").c_str(), acc, (k + "newLine").c_str(), FALSE)) >= 0) {
      ret = VmdbVmCfgUtil_ReadInt(ctx, (n + "length/").c_str(), acc, (k + "length").c_str(), 0);
   }
   return Failed("VmdbVmCfgReadToolbarPosition failed ret = %s\n", ret);
}


int
VmdbVmCfgWriteToolbarPosition(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed,
                              const char *name)
{
   if (name == NULL) {
      Warning("VmdbVmCfgrWriteToolbarPosition returned because no prefix was given.");
      return 0;
   }
   SavedPath saved(ctx);
   std::string n = Fmt("diri/view/toolbars/%s/position/", name);
   std::string k = Fmt("pref.view.toolbars.%s.position.", name);
   int ret;
   // These defaults have to stay equal to those in VmdbVmCfgReadToolbarPosition, as both sides
   // name the same keys.
   if ((ret = VmdbVmCfgUtil_WriteInt(ctx, (n + "ix/").c_str(), acc, (k + "ix").c_str(), -1, changed)) >= 0 &&
       (ret = VmdbVmCfgUtil_WriteBool(ctx, (n + "newLine/").c_str(), acc, (k + "newLine").c_str(), FALSE, changed)) >= 0) {
      ret = VmdbVmCfgUtil_WriteInt(ctx, (n + "length/").c_str(), acc, (k + "length").c_str(), 0, changed);
   }
   return Failed("VmdbVmCfgWriteToolbarPosition failed ret = %s\n", ret);
}


int
VmdbVmCfgReadToolbarItems(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, const char *name)
{
   if (name == NULL) {
      Warning("VmdbVmCfgReadToolbarItems returned because no prefix was given.");
      return 0;
   }
   SavedPath saved(ctx);
   std::string n = Fmt("diri/view/toolbars/%s/", name);
   std::string countKey = Fmt("pref.view.toolbars.%s.items.count", name);
   // Here -1 means that the file gives no count, which is different from a count of 0, an empty
   // toolbar. Both make the loop below run zero times, but the difference is kept in the record
   // for writing.
   int32 count = Bound(acc->getInt(acc->dict, -1, countKey.c_str()), countKey.c_str());
   // Numbers below -1 have no meaning of their own and are taken as an empty list, so -5 is stored
   // as 0.
   if (count < -1) {
      Log("%s %d: no items\n", countKey.c_str(), count);
      count = 0;
   }
   int ret = VmdbVmCfgUtil_SetInt(ctx, (n + "items/count/").c_str(), count);
   for (int32 i = 0; i < count && ret >= 0; i++) {
      ret = VmdbVmCfgUtil_ReadString(ctx, (n + Fmt("item/#%d/id/", i)).c_str(), acc,
                                     Fmt("pref.view.toolbars.%s.item%d.id", name, i).c_str(), NULL);
   }
   return Failed("VmdbVmCfgReadToolbarItems failed ret = %s\n", ret);
}


int
VmdbVmCfgWriteToolbarItems(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed,
                           const char *name)
{
   if (name == NULL) {
      Warning("VmdbVmCfgWriteToolbarItems returned because no prefix was given.");
      return 0;
   }
   SavedPath saved(ctx);
   std::string n = Fmt("diri/view/toolbars/%s/", name);
   int32 count = -1;
   int ret = GetIntNode(ctx, n + "items/count/", &count);
   // A count of -1 says that the items were never set. Nothing is written then, and whatever the
   // file holds about them stays.
   if (ret >= 0 && count != -1) {
      ret = VmdbVmCfgUtil_PutInt(acc, Fmt("pref.view.toolbars.%s.items.count", name).c_str(),
                                 -1, count, changed);
      count = Bound(count, "items/count");
      for (int32 i = 0; i < count && ret >= 0; i++) {
         ret = VmdbVmCfgUtil_WriteString(ctx, (n + Fmt("item/#%d/id/", i)).c_str(), acc,
                                         Fmt("pref.view.toolbars.%s.item%d.id", name, i).c_str(),
                                         NULL, changed);
      }
   }
   return Failed("VmdbVmCfgWriteToolbarItems failed ret = %s\n", ret);
}


int
VmdbVmCfgReadMRUDest(VmdbCtx *ctx, VmdbVmCfgAccessor *acc)
{
   SavedPath saved(ctx);
   // Removes the destinations only; maxItems is a sibling of the array and is overwritten just
   // below.
   int ret = UnsetElements(ctx, "diri/mruDest/item/");
   int32 count = 8;
   if (ret >= 0) {
      count = Bound(acc->getInt(acc->dict, 8, "pref.mruDest.maxItems"), "pref.mruDest.maxItems");
      ret = Vmdb_SetInt(ctx, "diri/mruDest/maxItems/", count);
   }
   for (int32 i = 0; i < count && ret >= 0; i++) {
      std::string key = Fmt("pref.mruDest%d.", i);
      // Unused slots get no element, so the number of elements can be smaller than maxItems.
      if (!acc->getBool(acc->dict, FALSE, (key + "present").c_str())) {
         continue;
      }
      std::string e = Fmt("diri/mruDest/item/#%x/", (unsigned)i);
      // The slot number is stored as the index field as well, because VmdbVmCfgWriteMRUDest finds
      // the slot from that field and ignores the element's own number.
      if ((ret = Vmdb_SetBool(ctx, (e + "present/").c_str(), TRUE)) < 0 ||
          (ret = Vmdb_SetInt(ctx, (e + "index/").c_str(), i)) < 0 ||
          (ret = VmdbVmCfgUtil_ReadString(ctx, (e + "destString/").c_str(), acc, (key + "destString").c_str(), NULL)) < 0) {
         break;
      }
      ret = VmdbVmCfgUtil_ReadString(ctx, (e + "user/").c_str(), acc, (key + "user").c_str(), NULL);
   }
   return Failed("VmdbVmCfgReadMRUDest failed ret = %s\n", ret);
}


int
VmdbVmCfgWriteMRUDest(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   /* Every slot of the file's own count is emptied first; the elements
    * then fill the slots their index names. */
   int32 fileMax = Bound(acc->getInt(acc->dict, 8, "pref.mruDest.maxItems"), "pref.mruDest.maxItems");
   // With a file count of 5, slots 0 to 4 are blanked. A destination that has left the record is
   // therefore not present on the next read, without its number being given to another.
   for (int32 i = 0; i < fileMax; i++) {
      acc->setBool(acc->dict, FALSE, Fmt("pref.mruDest%d.present", i).c_str());
      acc->setString(acc->dict, "", Fmt("pref.mruDest%d.destString", i).c_str());
      acc->setString(acc->dict, "", Fmt("pref.mruDest%d.user", i).c_str());
   }
   // This must come after the old count has been taken from the file, because it replaces that
   // count.
   CHECK(VmdbVmCfgUtil_WriteInt(ctx, "diri/mruDest/maxItems/", acc, "pref.mruDest.maxItems", 8, changed));
   int32 maxItems = 8;
   // Reads the limit back from the record, so the check below uses the new one and not the file's
   // earlier one.
   CHECK(GetIntNode(ctx, "diri/mruDest/maxItems/", &maxItems));
   for (const std::string &e : Elements(ctx, "diri/mruDest/item/")) {
      bool present = false;
      CHECK(GetBoolNode(ctx, e + "present/", &present));
      if (!present) {
         *changed = 1;
         continue;
      }
      int32 index = -1;
      CHECK(GetIntNode(ctx, e + "index/", &index));
      // Both upper limits are needed, since the record's maxItems is not bounded here. With
      // maxItems at 8, slot 7 is accepted and slot 8 is logged and left out, and the other
      // destinations are still written.
      if (index < 0 || index >= maxItems || index >= VMDBVMCFG_MAX_PREF_SLOTS) {
         Log("VmdbVmCfgWriteMRUDest: %s has the slot %d of %d. Skipped.\n", e.c_str(), index, maxItems);
         continue;
      }
      // Unlike the other lists, this one is not renumbered: an element with index 3 goes to
      // mruDest3 even when it is the first one found.
      std::string key = Fmt("pref.mruDest%d.", index);
      // The slots were all marked absent above, so this is what brings a destination back for the
      // next read.
      acc->setBool(acc->dict, TRUE, (key + "present").c_str());
      CHECK(VmdbVmCfgUtil_WriteString(ctx, (e + "destString/").c_str(), acc, (key + "destString").c_str(), NULL, changed));
      CHECK(VmdbVmCfgUtil_WriteString(ctx, (e + "user/").c_str(), acc, (key + "user").c_str(), NULL, changed));
   }
   return 0;
}


/*
 * The groups.
 */

namespace {

/* A value the record's type does not take (a text outside its table, a
 * number outside its range) is the user's or another program's: the
 * default stands, and the rest of the file still loads. */
int
ReadOrDefault(VmdbCtx *ctx, const Row &r, int ret)
{
   // Only a type mismatch is made good. Success and all other errors pass straight through, so a
   // failing database still stops the reading.
   if (ret != VMDB_E_TYPEMISMATCH) {
      return ret;
   }
   Log("VmdbVmCfgPrefRead: the value of %s is not one it takes; using the default\n", r.key);
   switch (r.kind) {
   case T_INT:
      // For example, when pref.kvmMenuDelay holds a value that the node refuses, the node gets
      // 400.
      return VmdbVmCfgUtil_SetInt(ctx, r.node, r.num);
   case T_BOOL:
      return VmdbVmCfgUtil_SetBool(ctx, r.node, r.num != 0);
   default:
      return VmdbVmCfgUtil_SetString(ctx, r.node, r.readDef);
   }
}

// Carries out one row for reading. The value kinds go through ReadOrDefault, so one bad value does
// not stop the table, while the list kinds return their own result.
int
ReadStep(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, const Row &r)
{
   switch (r.kind) {
   case T_TEXT:
      return ReadOrDefault(ctx, r, VmdbVmCfgUtil_ReadString(ctx, r.node, acc, r.key, r.readDef));
   case T_INT:
      return ReadOrDefault(ctx, r, VmdbVmCfgUtil_ReadInt(ctx, r.node, acc, r.key, r.num));
   case T_BOOL:
      return ReadOrDefault(ctx, r, VmdbVmCfgUtil_ReadBool(ctx, r.node, acc, r.key, r.num != 0));
   case T_MAPPED:
      return ReadOrDefault(ctx, r, VmdbVmCfgUtil_ReadMapped(ctx, r.node, acc, r.key, r.readDef,
                                                            r.map));
   // One key becomes two nodes. With a text of /vm, the row's node is set to path and its child
   // path/ to /vm; with no text, the node is set to default and the child is not touched.
   case T_DEFPATH: {
      char *text = acc->getString(acc->dict, "", r.key);
      std::string t = text != NULL ? text : "";
      // The copy above makes it possible to free the accessor's string here, ahead of the three
      // ways out of this case.
      free(text);
      if (t.empty()) {
         return VmdbVmCfgUtil_SetString(ctx, r.node, "default");
      }
      CHECK(VmdbVmCfgUtil_SetString(ctx, r.node, "path"));
      return VmdbVmCfgUtil_SetString(ctx, (std::string(r.node) + "path/").c_str(), t.c_str());
   }
   case T_EULA:
      return VmdbVmCfgReadEula(ctx, acc);
   case T_VMPOS:
      return VmdbVmCfgReadVMPos(ctx, acc);
   case T_OPENED:
      // For this kind the node field is the list's prefix, console or bv, so the same function
      // serves both lists.
      return VmdbVmCfgReadOpenedObjs(ctx, acc, r.node);
   case T_MRU:
      return VmdbVmCfgReadMRUDest(ctx, acc);
   case T_TOOLBAR_POS:
   case T_TOOLBAR:
      /* Logged, and the mapping goes on. */
      VmdbVmCfgReadToolbarPosition(ctx, acc, r.node);
      // The position is read for each toolbar row, the items only where the row asks for them.
      if (r.num != 0) {
         VmdbVmCfgReadToolbarItems(ctx, acc, r.node);
      }
      return 0;
   }
   // Each kind in the enumeration returns from within the switch, so this is reached only by a
   // value outside it. A kind added without a case here would fail at its first row.
   return VMDB_E_INVALIDARG;
}

// The counterpart of ReadStep: the same rows, taken with writeDef in place of readDef for texts. A
// new kind needs a case in both functions.
int
WriteStep(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed, const Row &r)
{
   switch (r.kind) {
   case T_TEXT:
      return VmdbVmCfgUtil_WriteString(ctx, r.node, acc, r.key, r.writeDef, changed);
   case T_INT:
      return VmdbVmCfgUtil_WriteInt(ctx, r.node, acc, r.key, r.num, changed);
   case T_BOOL:
      return VmdbVmCfgUtil_WriteBool(ctx, r.node, acc, r.key, r.num != 0, changed);
   case T_MAPPED:
      return VmdbVmCfgUtil_WriteMapped(ctx, r.node, acc, r.key, r.writeDef, r.map, changed);
   case T_DEFPATH: {
      char *value = NULL;
      int ret = Vmdb_AllocGet(ctx, NULL, r.node, &value);
      // The comparison has to be made before the buffer is freed. A node that is unset or holds
      // anything other than path counts as the default choice.
      bool path = ret >= 0 && value != NULL && strcmp(value, "path") == 0;
      free(value);
      if (ret < 0) {
         return ret;
      }
      // The text is taken from the child node only when the choice is path, so a path left over
      // from an earlier choice is not written.
      if (path) {
         return VmdbVmCfgUtil_WriteString(ctx, (std::string(r.node) + "path/").c_str(),
                                          acc, r.key, "", changed);
      }
      // The default choice is expressed as an empty text, which ReadStep turns back into default.
      return VmdbVmCfgUtil_PutString(acc, r.key, "", "", changed);
   }
   case T_EULA:
      return VmdbVmCfgWriteEula(ctx, acc, changed);
   case T_VMPOS:
      return VmdbVmCfgWriteVMPos(ctx, acc, changed);
   case T_OPENED:
      return VmdbVmCfgWriteOpenedObjs(ctx, acc, changed, r.node);
   case T_MRU:
      return VmdbVmCfgWriteMRUDest(ctx, acc, changed);
   case T_TOOLBAR_POS:
   case T_TOOLBAR:
      // The results of both toolbar calls are dropped on purpose of the row's contract: a toolbar
      // that cannot be written does not keep the remaining preferences from being saved.
      VmdbVmCfgWriteToolbarPosition(ctx, acc, changed, r.node);
      if (r.num != 0) {
         VmdbVmCfgWriteToolbarItems(ctx, acc, changed, r.node);
      }
      return 0;
   }
   return VMDB_E_INVALIDARG;
}

} // namespace


int
VmdbVmCfgReadMksPrefs(VmdbCtx *ctx, VmdbVmCfgAccessor *acc)
{
   for (const Row &r : kMksRows) {
      // A negative result ends the loop at once, and the nodes set by earlier rows stay set.
      CHECK(ReadStep(ctx, acc, r));
   }
   return 0;
}


int
VmdbVmCfgWriteMksPrefs(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   for (const Row &r : kMksRows) {
      CHECK(WriteStep(ctx, acc, changed, r));
   }
   return 0;
}


int
VmdbVmCfgReadUIPrefs(VmdbCtx *ctx, VmdbVmCfgAccessor *acc)
{
   // This node has no key in the file and no row in kUIRows, so it is set on each read and is
   // never written back.
   CHECK(Vmdb_SetBool(ctx, "diri/brovaneMode/", TRUE));
   for (const Row &r : kUIRows) {
      CHECK(ReadStep(ctx, acc, r));
   }
   return 0;
}


int
VmdbVmCfgWriteUIPrefs(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   for (const Row &r : kUIRows) {
      // Rows before a failing one have already reached the dictionary, and changed may be set
      // although the call as a whole fails.
      CHECK(WriteStep(ctx, acc, changed, r));
   }
   return 0;
}


int
VmdbVmCfg_PrefRead(VmdbCtx *ctx, VmdbVmCfgAccessor *acc)
{
   // The console keys come first, and if they fail the user-interface keys are not read at all.
   int ret = VmdbVmCfgReadMksPrefs(ctx, acc);
   if (ret >= 0) {
      ret = VmdbVmCfgReadUIPrefs(ctx, acc);
   }
   return ret;
}


int
VmdbVmCfg_PrefWrite(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   // Runs in the same order as reading. Both halves share one changed flag, which the steps raise
   // but do not lower, so the second half cannot hide a change made by the first.
   int ret = VmdbVmCfgWriteMksPrefs(ctx, acc, changed);
   if (ret >= 0) {
      ret = VmdbVmCfgWriteUIPrefs(ctx, acc, changed);
   }
   return ret;
}
