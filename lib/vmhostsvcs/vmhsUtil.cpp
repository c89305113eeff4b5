/* vmhsUtil.cpp --
 *    The host-wide utility commands under the host path (floppy images,
 *    CD-ROM drives, tips, access rights, memory, printers, host settings)
 *    and the watchers that keep the host configuration, the user
 *    preferences and the hints files in step with the database.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "file.h"
#include "fileIO.h"
#include "hostDeviceInfo.h"
#include "impersonate.h"
#include "log.h"
#include "msg.h"
#include "util.h"
#include "vmdbVmCfg.h"
#include "vmhsInt.h"
#include "vmhsUtil.h"
#include "vmhsDisk.h"
#include "vmuserSecPolicy.h"


// Carries out utility commands and state requests that arrive as changes in the database.
// VMHSCb_RegisterCallbacks binds handlers to command paths and watchers to the "new" nodes of the
// settings, preference and hint states. A handler here reads its arguments below "in/", writes any
// result below "out/", and ends the command with either VMHSCmd_SetDone or VMHSUtilFail. The
// relative paths work because the handler, or VMHSUtilGetString for it, first makes the command
// the current path. The watchers instead save the state's values, load them back and report
// through VMHSReqFinish.
void
VMHSUtilFail(VmdbCtx *ctx, const char *cmdPath, int code, const char *text)
{
   // Callers with nothing more exact to say pass NULL and get the general text of the code.
   if (text == NULL || text[0] == '\0') {
      text = Vmdb_GetErrorText(code);
   }
   Log("Cmd %s failed: %s\n", cmdPath, text);
   // The text goes in as an argument, not as the format, so a percent sign in it is printed as it
   // is.
   VMHSCmd_SetError(ctx, cmdPath, code, "%s", text);
}


// Reads a required string argument. On success the caller owns *out and must free it; on failure
// *out is NULL, so callers can free it on either path. It also leaves cmdPath as the current path,
// which callers rely on for their later "in/" and "out/" accesses.
int
VMHSUtilGetString(VmdbCtx *ctx, const char *cmdPath, const char *name,
                  char **out)
{
   *out = NULL;
   int ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   if (ret >= 0) {
      ret = Vmdb_AllocGet(ctx, NULL, name, out);
   }
   // An empty argument is refused like a missing one; both end up as VMDB_E_INVALIDARG.
   if (ret >= 0 && (*out == NULL || (*out)[0] == '\0')) {
      ret = VMDB_E_INVALIDARG;
   }
   if (ret < 0) {
      free(*out);
      *out = NULL;
      return ret == VMDB_E_NOTFOUND ? VMDB_E_INVALIDARG : ret;
   }
   return 0;
}


// Creates a blank floppy image of 2880 sectors of 512 bytes, 1474560 bytes in all. err stays 0
// only when the command is to be reported as done.
static void
VMHSCbUtilFloppyCreateFloppy(VmdbCtx *ctx, const char *cmdPath)
{
   char *file = NULL;
   int ret = VMHSUtilGetString(ctx, cmdPath, "in/file", &file);
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, NULL);
      return;
   }
   FileIOHandle fd;
   FileIO_Invalidate(&fd);
   int err = 0;
   FileIOResult res = FileIO_Open(&fd, file,
                                  FILEIO_OPEN_ACCESS_READ |
                                     FILEIO_OPEN_ACCESS_WRITE,
                                  FILEIO_OPEN_CREATE_SAFE);
   if (res != FILEIO_SUCCESS) {
      err = errno;
   } else {
      static const char zeros[512] = {0};
      int blocks = 0;
      for (; blocks < 2880; blocks++) {
         if (FileIO_Write(&fd, zeros, sizeof zeros, NULL) != FILEIO_SUCCESS) {
            // A failed write that left errno at 0 must still give a nonzero err, or the command
            // would be reported as done.
            err = errno != 0 ? errno : EIO;
            break;
         }
      }
      FileIO_Close(&fd);
      if (blocks < 2880) {
         /* No partial image is left for a later open to take as valid. */
         File_Unlink(file);
      }
   }
   free(file);
   if (err != 0) {
      Log("VMHSCbUtilFloppyCreateFloppy failed = %s (%d).\n", strerror(err),
          err);
      VMHSUtilFail(ctx, cmdPath, VMDB_E_FAIL, strerror(err));
      return;
   }
   VMHSCmd_SetDone(ctx, cmdPath);
}


static void
VMHSCbUtilCdromGetRawSupport(VmdbCtx *ctx, const char *cmdPath)
{
   char *device = NULL;
   int ret = VMHSUtilGetString(ctx, cmdPath, "in/device", &device);
   if (ret >= 0) {
      // "auto detect" is matched without regard to case and stands for the usual device node;
      // other values are used as the path itself.
      const char *path =
         strcasecmp(device, "auto detect") == 0 ? "/dev/cdrom" : device;
      ret = Vmdb_SetBool(ctx, "out/rawSupport", CDROM_RawVerify(path));
   }
   free(device);
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, NULL);
      return;
   }
   VMHSCmd_SetDone(ctx, cmdPath);
}


/* The tip of number n from the message catalogue (NULL when none). */
static char *
VMHSUtilTip(int32 n)
{
   char id[64];
   // The number is the only part that varies: for n = 3 the identifier ends in "(tip.3)". The
   // caller frees the string that comes back.
   snprintf(id, sizeof id, "%s(tip.%d)", "@&!*@*@", n);
   return Msg_GetString(id);
}


// The client sends the index of the tip it showed last and gets the following one with its index.
// Index 4 asks for tip 5; if the catalogue has none, the answer is tip 0 with index 0. An index of
// -1 also gives tip 0.
static void
VMHSCbUtilTipGetNextTip(VmdbCtx *ctx, const char *cmdPath)
{
   int32 index = 0;
   int ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   if (ret >= 0) {
      ret = Vmdb_GetInt(ctx, "in/index", &index);
   }
   if (ret < 0) {
      // A command without an index is the client's mistake, so "not found" is reported as a bad
      // argument.
      VMHSUtilFail(ctx, cmdPath, ret == VMDB_E_NOTFOUND ? VMDB_E_INVALIDARG
                                                          : ret, NULL);
      return;
   }
   /* The index comes from the client: wrap instead of overflowing. */
   int32 n = index < 0 || index == INT32_MAX ? 0 : index + 1;
   char *text = VMHSUtilTip(n);
   if (text == NULL || text[0] == '\0') {
      free(text);
      n = 0;
      text = VMHSUtilTip(0);
   }
   // If even tip 0 is missing, the command still succeeds with an empty text.
   ret = Vmdb_Set(ctx, "out/text", text != NULL ? text : "");
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "out/index", n);
   }
   free(text);
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, NULL);
      return;
   }
   VMHSCmd_SetDone(ctx, cmdPath);
}


// A VM counts as private when the security policy holds a user for its canonical path. With no
// policy the answer is not private, rather than an error.
static void
VMHSCbUtilAccessGetVmAccess(VmdbCtx *ctx, const char *cmdPath)
{
   char *cfgPath = NULL;
   char *canonical = NULL;
   int ret = VMHSUtilGetString(ctx, cmdPath, "in/cfgPath", &cfgPath);
   if (ret >= 0) {
      // VMHSSetVmPrivateUser stores the user under the canonical path, so the lookup needs the
      // same form to find it.
      canonical = Util_GetCanonicalPath(cfgPath);
      if (canonical == NULL) {
         ret = VMDB_E_INVALIDARG;
      }
   }
   if (ret >= 0) {
      Bool isPrivate = FALSE;
      VmdbSecPolicy *policy = VmdbDb_GetSecPolicy(Vmdb_GetDb(ctx));
      if (policy != NULL) {
         char *user = VmuSP_GetVmPrivateUser(policy, canonical);
         isPrivate = user != NULL;
         free(user);
      }
      ret = Vmdb_SetBool(ctx, "out/access/private", isPrivate);
   }
   free(cfgPath);
   free(canonical);
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, NULL);
      return;
   }
   VMHSCmd_SetDone(ctx, cmdPath);
}


/* 0, or -1 with *text naming what failed. */
static int
VMHSSetVmPrivateUser(VmdbCtx *ctx, const char *cfgPath, const char *user,
                     const char **text)
{
   // *text is set to a string literal, and only on failure, so the caller must not free it.
   VmdbSecPolicy *policy = VmdbDb_GetSecPolicy(Vmdb_GetDb(ctx));
   if (policy == NULL) {
      *text = "Failed to set the private user";
      return VMDB_E_FAIL;
   }
   // Only the path lookup runs under the other identity. The undo comes before the result is
   // checked so that the failure return cannot leave the impersonation in force.
   Impersonate_ForPath(cfgPath);
   char *canonical = Util_GetCanonicalPath(cfgPath);
   Impersonate_Undo();
   if (canonical == NULL) {
      *text = "Could not determine the canonical path";
      return VMDB_E_FAIL;
   }
   Bool ok = VmuSP_SetVmPrivateUser(policy, canonical, user);
   free(canonical);
   if (!ok) {
      *text = "Failed to set the private user for specified vm";
      return VMDB_E_FAIL;
   }
   return 0;
}


// Makes the VM private to the user of the command's session, or passes a NULL user when it is not
// to be private.
static void
VMHSCbUtilAccessSetVmAccess(VmdbCtx *ctx, const char *cmdPath)
{
   char *cfgPath = NULL;
   char *user = NULL;
   const char *text = NULL;
   Bool isPrivate = FALSE;
   int ret = VMHSUtilGetString(ctx, cmdPath, "in/cfgPath", &cfgPath);
   if (ret >= 0) {
      ret = Vmdb_GetBool(ctx, "in/access/private", &isPrivate);
   }
   // The session is consulted only for a private VM; otherwise user stays NULL and a missing
   // session user cannot fail the command.
   if (ret >= 0 && isPrivate) {
      ret = GetCmdSessionUser(ctx, cmdPath, &user, NULL);
   }
   if (ret >= 0) {
      ret = VMHSSetVmPrivateUser(ctx, cfgPath, user, &text);
   }
   free(cfgPath);
   free(user);
   if (ret < 0) {
      // text is still NULL when an argument or the session lookup failed, and the general text of
      // ret is used then.
      VMHSUtilFail(ctx, cmdPath, ret, text);
      return;
   }
   VMHSCmd_SetDone(ctx, cmdPath);
}


static void
VMHSCbUtilAccessHasAdminPriv(VmdbCtx *ctx, const char *cmdPath)
{
   int ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   if (ret >= 0) {
      // The answer is about the effective user this code runs as at that moment, not about an
      // argument of the command.
      ret = Vmdb_SetBool(ctx, "out/admin", geteuid() == 0);
   }
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, NULL);
      return;
   }
   VMHSCmd_SetDone(ctx, cmdPath);
}


// Gives the largest memory size for a VM when at least minVmMemPct percent of it must fit in
// hostMemForVms, capped at 3600. With 1000 and 50: 1000 * 25 / 50 = 500, times 4 is 2000. With
// 4096 and 25 the product is 16384, so the cap applies. A percentage of zero or less sets no limit
// of its own and gives the cap. Multiplying by 4 after the integer division keeps a computed
// result a multiple of 4: 1001 and 50 also give 2000.
int32
VMHSUtilVmMaxMb(int32 hostMemForVms, int32 minVmMemPct)
{
   int64 max = 3600;
   if (minVmMemPct > 0) {
      /* In 64 bits, so a huge host gives the cap instead of a wrapped
       * product; what 32 bits computed stays the same. */
      int64 v = ((int64)hostMemForVms * 25 / minVmMemPct) * 4;
      if (v < max) {
         max = v;
      }
   }
   return (int32)max;
}


static void
VMHSCbUtilMemoryGetVmMaxMb(VmdbCtx *ctx, const char *cmdPath)
{
   int32 hostMem = 0, pct = 0;
   int ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   if (ret >= 0) {
      ret = Vmdb_GetInt(ctx, "in/hostMemForVms", &hostMem);
   }
   if (ret >= 0) {
      ret = Vmdb_GetInt(ctx, "in/minVmMemPct", &pct);
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "out/vmMaxMb", VMHSUtilVmMaxMb(hostMem, pct));
   }
   if (ret < 0) {
      // Both inputs are required, so a missing one is reported as a bad argument.
      VMHSUtilFail(ctx, cmdPath, ret == VMDB_E_NOTFOUND ? VMDB_E_INVALIDARG
                                                          : ret, NULL);
      return;
   }
   VMHSCmd_SetDone(ctx, cmdPath);
}


// Saves the settings sent with the command, then loads the host's settingsState from the same
// klState, so that the published values follow what was saved.
static void
VMHSCbSetHostSettings(VmdbCtx *ctx, const char *cmdPath, void *arg)
{
   VMHostServices *hs = (VMHostServices *)arg;
   char hostPath[VMDB_PATH_BUF_SIZE];
   char path[VMDB_PATH_BUF_SIZE];
   char *text = NULL;
   // The host's own path is taken from the front of the command path, and is needed below to reach
   // settingsState, which lies outside the command.
   int ret = VmdbPath_MatchPattern(cmdPath, "/host2/#/", hostPath);
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   }
   if (ret >= 0) {
      // This is relative to the command path set just before, so "val/" below means the command's
      // "in/val/".
      ret = Vmdb_SetCurrentPath(ctx, "in");
   }
   if (ret >= 0) {
      ret = VmdbVmCfg_SaveRaw(ctx, "val/", hs->klState, NULL,
                              VMDBVMCFG_HOST_CONFIG, &text);
   }
   if (ret >= 0) {
      ret = VmdbPath_Join(hostPath, "settingsState/val/", path);
   }
   if (ret >= 0) {
      ret = VmdbVmCfg_Load(ctx, path, hs->klState, NULL,
                           VMDBVMCFG_HOST_CONFIG, &text);
   }
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, text);
   } else {
      VMHSCmd_SetDone(ctx, cmdPath);
   }
   // Freed only here because VMHSUtilFail still reads it on the failure path.
   free(text);
}


/* The request element a state watcher is told about (the state node's
 * "new" names it), or FALSE when the change is not one to act on. */
Bool
VMHSUtilRequestOf(const VmdbUpdate *changes, char *req)
{
   // Unsetting the node or writing an empty value to it names no request, so neither may start a
   // save.
   if (changes == NULL || changes->action != VMDB_ACTION_SET ||
       changes->value == NULL || changes->value[0] == '\0') {
      return FALSE;
   }
   // The value is a path relative to the changed node. req must hold VMDB_PATH_BUF_SIZE bytes, as
   // the callers' buffers do.
   return VmdbPath_Join(changes->path, changes->value, req) >= 0;
}


static void
VMHSUtilSettingsNew(VMHostServices *hs, const VmdbUpdate *changes)
{
   char req[VMDB_PATH_BUF_SIZE];
   if (!VMHSUtilRequestOf(changes, req)) {
      return;
   }
   char *text = NULL;
   int ret = VmdbVmCfg_SaveSettings(hs->ctx, hs->hostPath, hs->klState, NULL,
                                    &text);
   if (ret >= 0) {
      // The save may have left a text even though it succeeded; it is released before the load
      // reuses the pointer.
      free(text);
      text = NULL;
      ret = VmdbVmCfg_LoadSettings(hs->ctx, hs->hostPath, hs->klState, NULL,
                                   &text);
   }
   VMHSReqFinish(hs->ctx, req, ret, text);
   free(text);
}


// Serves both user states and tells them apart by path. The state lies two levels above the
// request: with a userPath of "/u/" and a state of "/u/prefState/", rel is "prefState/" and val is
// "/u/prefState/val".
static void
VMHSUtilUserStateNew(VMHostServices *hs, const VmdbUpdate *changes)
{
   char req[VMDB_PATH_BUF_SIZE];
   char state[VMDB_PATH_BUF_SIZE];
   if (!VMHSUtilRequestOf(changes, req) ||
       VmdbPath_Join(req, "../..", state) < 0) {
      return;
   }
   size_t n = strlen(hs->userPath);
   // A request outside the user's subtree is ignored, and the check makes it valid to skip n
   // characters below.
   if (strncmp(state, hs->userPath, n) != 0) {
      return;
   }
   const std::string rel(state + n);
   const std::string val = std::string(hs->userPath) + rel + "val";
   char *text = NULL;
   int ret;
   if (rel == "prefState/") {
      // Preferences go through the shared klState, while the hints branch passes NULL in its
      // place. In both, the load runs only after a successful save.
      ret = VmdbVmCfg_SaveDict(hs->ctx, val.c_str(), hs->klState, NULL,
                               VMDBVMCFG_PREFS, NULL, &text);
      if (ret >= 0) {
         ret = VmdbVmCfg_LoadDict(hs->ctx, val.c_str(), hs->klState, NULL,
                                  VMDBVMCFG_PREFS, NULL, &text);
      }
   } else if (rel == "hintsState/") {
      ret = VmdbVmCfg_Save(hs->ctx, val.c_str(), NULL, NULL, VMDBVMCFG_HINTS,
                           &text);
      if (ret >= 0) {
         ret = VmdbVmCfg_Load(hs->ctx, val.c_str(), NULL, NULL,
                              VMDBVMCFG_HINTS, &text);
      }
   } else {
      return;
   }
   VMHSReqFinish(hs->ctx, req, ret, text);
   free(text);
}


static void
VMHSCbSettingsNew(void *data, VmdbUpdate *changes)
{
   // One notification can carry several changes in a linked list, and each may name a request of
   // its own.
   for (const VmdbUpdate *u = changes; u != NULL; u = u->next) {
      VMHSUtilSettingsNew((VMHostServices *)data, u);
   }
}


static void
VMHSCbUserStateNew(void *data, VmdbUpdate *changes)
{
   for (const VmdbUpdate *u = changes; u != NULL; u = u->next) {
      VMHSUtilUserStateNew((VMHostServices *)data, u);
   }
}


// Registers the commands on the command context and the watchers on hs->ctx. The first failure
// skips all later registrations and is returned; those already made are not taken back here.
int
VMHSCb_RegisterCallbacks(VMHostServices *hs)
{
   // One command: where it lives, its handler and two registration flags. unlessSingle takes
   // effect only when the host services do not run in single-user mode.
   struct Row {
      const char *path;
      const char *op;
      VMHSCmdHandler fn;
      bool unlessSingle;
      bool worker;
   };
   /* The disk and VM handlers come with their own commands. */
   static const Row kDisk[] = {
      {NULL, "getDiskInfo", VMHSCbUtilDiskGetDiskInfo, true, false},
      {NULL, "createDisk", VMHSCbUtilDiskCreateDisk, true, true},
      {NULL, "getDiskPartitions", VMHSCbUtilDiskGetDiskPartitions, true, false},
      {NULL, "defragmentDisk", VMHSCbUtilDiskDefragmentDisk, true, true},
      {NULL, "reparentDisk", VMHSCbUtilDiskReparentDisk, true, false},
   };
   static const Row kRows[] = {
      {"util/vm/cmd/##/op/", "createVMCfg", VMHSCbUtilVMCreateVMCfg, true,
       false},
      {"util/floppy/cmd/##/op/", "createFloppy", VMHSCbUtilFloppyCreateFloppy,
       true, true},
      {"util/cdrom/cmd/##/op/", "getRawSupport", VMHSCbUtilCdromGetRawSupport,
       false, true},
      {"util/tip/cmd/##/op/", "getNextTip", VMHSCbUtilTipGetNextTip, false,
       false},
      {"util/access/cmd/##/op/", "getVmAccess", VMHSCbUtilAccessGetVmAccess,
       false, false},
      {"util/access/cmd/##/op/", "setVmAccess", VMHSCbUtilAccessSetVmAccess,
       false, false},
      {"util/access/cmd/##/op/", "hasAdminPriv", VMHSCbUtilAccessHasAdminPriv,
       true, false},
      {"util/memory/cmd/##/op/", "getVmMaxMb", VMHSCbUtilMemoryGetVmMaxMb,
       false, false},
      {"util/printer/cmd/##/op/", "enumPrinters", VMHSCbNotImplemented, false,
       false},
      {"util/printer/cmd/##/op/", "getDefaultPrinter", VMHSCbNotImplemented,
       false, false},
      {"util/printer/cmd/##/op/", "sharePrinter", VMHSCbNotImplemented, false,
       false},
      {"util/proj/cmd/##/op/", "createProj", VMHSCbUtilProjCreateProj, false,
       false},
   };
   const bool multi = (hs->flags & VMHS_FLAG_SINGLE_USER) == 0;
   VMHSCmdCtx *cmd = hs->cmdCtx;
   char path[VMDB_PATH_BUF_SIZE];
   int ret = VMHSCmd_SetCurrentPath(cmd, hs->hostPath);
   if (ret >= 0) {
      // The disk commands share this directory, so their rows leave path NULL and are registered
      // by op alone.
      ret = VMHSCmd_SetCurrentPath(cmd, "util/disk/cmd/##/op/");
   }
   for (const Row &r : kDisk) {
      if (ret >= 0) {
         ret = VMHSCmd_RegisterCb(cmd, r.op, r.fn, r.unlessSingle && multi,
                                  r.worker);
      }
   }
   if (ret >= 0) {
      // The paths in kRows start at the host path, not at the disk command directory selected
      // above.
      ret = VMHSCmd_SetCurrentPath(cmd, hs->hostPath);
   }
   for (const Row &r : kRows) {
      if (ret >= 0) {
         // Row paths end in '/', so the two parts join directly, as in
         // "util/tip/cmd/##/op/getNextTip".
         snprintf(path, sizeof path, "%s%s", r.path, r.op);
         ret = VMHSCmd_RegisterCb(cmd, path, r.fn, r.unlessSingle && multi,
                                  r.worker);
      }
   }
   if (ret >= 0) {
      // This handler and the next need hs, which the plain handlers in the tables do not receive,
      // so they are registered with an argument.
      ret = VMHSCmd_RegisterCbWithArg(cmd, "util/vm/cmd/##/op/deleteVM",
                                      VMHSCbUtilVMDeleteVM, multi, hs);
   }
   if (ret >= 0) {
      ret = VMHSCmd_RegisterCbWithArg(cmd, "cmd/##/op/setHostSettings",
                                      VMHSCbSetHostSettings, FALSE, hs);
   }
   if (ret >= 0) {
      // The watchers' node names are relative, so the current path of hs->ctx is set first: the
      // host path here, the user path for the other two.
      ret = Vmdb_SetCurrentPath(hs->ctx, hs->hostPath);
   }
   if (ret >= 0) {
      ret = Vmdb_RegisterCallback(hs->ctx, "settingsState/new", VMDB_CBMASK_LIST | VMDB_CBMASK_HELD,
                                  (VmdbCbFunction)VMHSCbSettingsNew);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(hs->ctx, hs->userPath);
   }
   if (ret >= 0) {
      ret = Vmdb_RegisterCallback(hs->ctx, "prefState/new", VMDB_CBMASK_LIST | VMDB_CBMASK_HELD,
                                  (VmdbCbFunction)VMHSCbUserStateNew);
   }
   if (ret >= 0) {
      // The same callback as for the preferences; VMHSUtilUserStateNew finds out from the
      // request's path which state is meant.
      ret = Vmdb_RegisterCallback(hs->ctx, "hintsState/new", VMDB_CBMASK_LIST | VMDB_CBMASK_HELD,
                                  (VmdbCbFunction)VMHSCbUserStateNew);
   }
   if (ret < 0) {
      Warning("VMHSCb_RegisterCallbacks failed: ret = %s\n",
              Vmdb_GetErrorText(ret));
      return ret;
   }
   return 0;
}
