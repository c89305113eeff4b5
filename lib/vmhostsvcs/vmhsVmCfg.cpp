/* vmhsVmCfg.cpp --
 *    A managed VM's configuration in its node: loading the file, the
 *    configuration commands and their requests, saving a request without
 *    a VM process under the generation check, reloading, and unlocking
 *    an encrypted configuration.
 */
#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "crypto.h"
#include "err.h"
#include "file.h"
#include "fileIO.h"
#include "fileLock.h"
#include "keySafe.h"
#include "log.h"
#include "msg.h"
#include "undopoint.h"
#include "vm_assert.h"
#include "vmdbVmCfg.h"
#include "vmhsInt.h"

namespace {

// Other functions branch on this flag: when it is set, a load probes the file for write access and
// skips the owner lookup; when it is clear, a save runs as the request's user. VMHSVMCbSetCfgState
// reads the singleUser node of the database instead.
Bool
SingleUser(VMHostServices *hs)
{
   return (hs->flags & VMHS_FLAG_SINGLE_USER) != 0;
}


/* Writes the nodes every managed VM has, at the current path (the VM
 * root), after unsetting vmx. */
int
WriteBaseNodes(VmdbCtx *ctx, VMHSVM *vm)
{
   // Clears what an earlier load left under vmx. The generation number goes with it, which is why
   // VMHSVMLoadConfig reads that number before calling here.
   int ret = Vmdb_Unset(ctx, "vmx");
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "host", vm->hs->hostPath);
   }
   if (ret >= 0) {
      ret = Vmdb_SetBool(ctx, "present", TRUE);
   }
   if (ret >= 0) {
      ret = Vmdb_SetBool(ctx, "vmxMounted", FALSE);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "cfgPath", vm->cfgPath);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "status", "stopped");
   }
   return ret;
}


/* Never blocks: a FIFO would wait in the open for a reader. */
Bool
OpensForWriting(const char *path)
{
   FileIOHandle fd;
   FileIO_Invalidate(&fd);
   if (FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_WRITE | FILEIO_OPEN_NONBLOCK,
                   FILEIO_OPEN) != FILEIO_SUCCESS) {
      return FALSE;
   }
   FileIO_Close(&fd);
   return TRUE;
}


/* An undo point after a saved configuration; whether one was taken
 * (its failure is only logged). */
bool
TakeUndopoint(VMHSVM *vm, const char *req)
{
   UndopointInfo *info = Undopoint_Init(vm->cfgPath, NULL);
   if (info == NULL) {
      return false;
   }
   char *text = Msg_GetStringSafe(MSGID(msg.vmhsvm.cfgUpdateSnapshot)
                                  "Taking snapshot after setting configuration.");
   VMHSUndopointProgress progress = { vm, text };
   free(vm->undoCmdPath);
   // The request path is held as our own copy only while Undopoint_Create runs; it is freed and
   // set to NULL below, so no stale path is left behind.
   vm->undoCmdPath = strdup(req);
   ASSERT_MEM_ALLOC(vm->undoCmdPath);
   Bool ok = Undopoint_Create(info, TRUE, VMHSVMUndopointProgressFunc, &progress);
   if (!ok) {
      Log("VMHSVMCbCfgStateNew: the undo point after %s failed\n", req);
   }
   free(vm->undoCmdPath);
   vm->undoCmdPath = NULL;
   free(text);
   Undopoint_Free(info);
   return ok;
}


/* The identity of the configuration file: device and inode, size,
 * modification time and a hash of its bytes. */
struct CfgIdentity {
   // Set last, once the stat and the hash have both succeeded. While it is false the other fields
   // must not be compared.
   bool known;
   uint64 dev, ino, size;
   int64 mtimeNs;
   uint8 hash[20];
};

CfgIdentity
ReadCfgIdentity(const char *path)
{
   CfgIdentity id;
   memset(&id, 0, sizeof id);
   const CryptoHash *sha = NULL;
   FILE *f = fopen(path, "rb");
   struct stat st;
   // The stat goes through the open handle, so it describes the same file the bytes come from even
   // if the path is replaced meanwhile. The digest size is checked against the 20-byte field
   // before anything is written to it.
   if (f == NULL || fstat(fileno(f), &st) != 0 ||
       CryptoHash_FromString(CRYPTO_NAME_SHA_1, &sha) != 0 ||
       CryptoHash_GetOutputSize(sha) != sizeof id.hash) {
      if (f != NULL) {
         fclose(f);
      }
      return id;
   }
   CryptoHashState *state = CryptoHash_Create(sha);
   char buf[8192];
   size_t n;
   // A file of 20000 bytes is hashed in pieces of 8192, 8192 and 3616; the next read returns 0 and
   // ends the loop.
   while (state != NULL && (n = fread(buf, 1, sizeof buf, f)) > 0) {
      CryptoHash_Process(state, buf, n);
   }
   // fread returns 0 both at the end and on an error, so ferror tells them apart. It has to be
   // asked before the handle is closed.
   const bool readAll = !ferror(f);
   fclose(f);
   // The order matters: CryptoHash_Finish runs for every state that was created, even after a read
   // error, and only then is readAll tested.
   if (state == NULL ||
       CryptoHash_Finish(state, id.hash, sizeof id.hash) != 0 || !readAll) {
      return id;
   }
   id.known = true;
   id.dev = (uint64)st.st_dev;
   id.ino = (uint64)st.st_ino;
   id.size = (uint64)st.st_size;
   // The cast comes before the multiplication to keep it in 64 bits. With 2 seconds and 5
   // nanoseconds the result is 2000000005.
   id.mtimeNs = (int64)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
   return id;
}

/* Notes the file as it is now, before it is read into the node. */
void
RememberCfgFile(VMHSVM *vm)
{
   CfgIdentity id = ReadCfgIdentity(vm->cfgPath);
   // If the file could not be read this becomes false, and CfgFileChanged then reports no change
   // until a later call succeeds.
   vm->cfgSeenKnown = id.known;
   vm->cfgSeenDev = id.dev;
   vm->cfgSeenIno = id.ino;
   vm->cfgSeenSize = id.size;
   vm->cfgSeenMtimeNs = id.mtimeNs;
   memcpy(vm->cfgSeenHash, id.hash, sizeof id.hash);
}

/* Whether the file changed since this record read or wrote it; what
 * changed is logged. A file never seen is not taken as changed. */
bool
CfgFileChanged(VMHSVM *vm)
{
   if (!vm->cfgSeenKnown) {
      return false;
   }
   CfgIdentity id = ReadCfgIdentity(vm->cfgPath);
   // The first difference found is the one logged. A newer modification time counts as a change
   // even when the bytes are equal; the hash catches a rewrite that kept inode, size and time.
   const char *what =
      !id.known ? "it cannot be read"
      : id.dev != vm->cfgSeenDev || id.ino != vm->cfgSeenIno ? "it was replaced"
      : id.size != vm->cfgSeenSize ? "its size changed"
      : id.mtimeNs != vm->cfgSeenMtimeNs ? "its modification time changed"
      : memcmp(id.hash, vm->cfgSeenHash, sizeof id.hash) != 0 ? "its bytes changed"
      : NULL;
   if (what != NULL) {
      Log("VMHS: %s changed on disk since it was read: %s\n", vm->cfgPath, what);
   }
   return what != NULL;
}


/* The snapshot records file beside the configuration, as the snapshot
 * library names it ("<dir>/<name without extension>.hvsd"). */
std::string
HvsdPathOf(const char *cfgPath)
{
   char *dir = NULL, *base = NULL;
   File_GetPathName(cfgPath, &dir, &base);
   std::string name = base != NULL ? base : "";
   // Only the last extension is cut: "/vms/a/web.1.vmx" gives "/vms/a/web.1.hvsd". A name without
   // a dot is kept whole, and an empty directory becomes ".".
   size_t dot = name.rfind('.');
   if (dot != std::string::npos) {
      name.resize(dot);
   }
   std::string path = std::string(dir != NULL && dir[0] != '\0' ? dir : ".") +
                      "/" + name + ".hvsd";
   free(dir);
   free(base);
   return path;
}


/* A new context of the VM's user. */
int
UserCtx(VMHSVM *vm, VmdbCtx **ctx)
{
   return Vmdb_AllocCtxWithUser(Vmdb_GetDb(vm->ctx), vm->userName, ctx);
}

} // namespace


// Rebuilds the VM's node from its file in one transaction; the first failing step skips the later
// ones and ends the transaction with FALSE. A caller that passes errorText owns the returned
// string and frees it; it can be NULL even on failure, so callers fall back to Vmdb_GetErrorText.
// ring is NULL when there is no passphrase to offer.
int
VMHSVMLoadConfig(VMHSVM *vm, KeySafeUserRing *ring, char **errorText)
{
   char *text = NULL;
   if (errorText != NULL) {
      *errorText = NULL;
   }
   // Cleared first, so a reason found after this call cannot stem from an earlier load;
   // VMHS_UnlockVM relies on that.
   free(vm->lockReason);
   vm->lockReason = NULL;
   VmdbCtx *ctx = NULL;
   int ret = UserCtx(vm, &ctx);
   if (ret >= 0) {
      ret = Vmdb_BeginTransaction(ctx);
   }
   // Kept apart from ret, which may turn negative later: a transaction that was begun must still
   // be ended.
   const bool inTransaction = ret >= 0;
   int32 generation = 0;
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, vm->vmPath);
   }
   if (ret >= 0) {
      // Must come before WriteBaseNodes, which unsets vmx and this number with it.
      ret = Vmdb_GetInt(ctx, "vmx/cfgState/val/generationNo", &generation);
   }
   if (ret >= 0) {
      ret = WriteBaseNodes(ctx, vm);
   }
   if (ret >= 0 && SingleUser(vm->hs) && !OpensForWriting(vm->cfgPath)) {
      ret = Vmdb_SetBool(ctx, "vmx/readOnlyCfg", TRUE);
   }
   if (ret >= 0) {
      // Noted before the load, so a write by someone else during the load differs from the noted
      // identity and is caught at the next save. Noted afterwards, it would go unseen.
      RememberCfgFile(vm);
      ret = VmdbVmCfg_LoadVm(ctx, vm->vmPath, vm->cfgPath, vm->klState, ring,
                             &text);
   }
   if (ret >= 0) {
      ret = VMHSSaveKeyLocatorCache(ctx, vm);
   }
   if (ret >= 0) {
      /* The snapshot libraries cannot read an encrypted configuration;
       * snapshots that do not read must not keep the VM from loading. */
      if (VMHSSnapshotIsNewFormat(ctx, vm->vmPath)) {
         VMHSVMLoadSnapshot(ctx, vm, NULL);
      } else {
         VMHSVMLoadUndopoints(ctx, vm);
      }
   }
   if (ret >= 0) {
      // Puts the old number back: a node at generation 7 is still at 7 after a reload, and a
      // request made against 7 still matches.
      ret = Vmdb_SetInt(ctx, "vmx/cfgState/val/generationNo", generation);
   }
   if (ret >= 0 && !SingleUser(vm->hs)) {
      // The result is dropped on purpose of the flow here: a failed owner lookup logs a warning
      // and the load goes on.
      VMHSVMLoadVmuser(ctx, vm->vmPath);
   }
   if (ret >= 0) {
      // Once this is committed VMHS_UnlockVM no longer finds "locked" and returns 1.
      ret = Vmdb_Set(ctx, "cfgStatus", "ok");
   }
   // Only an exact 0 from the comparison leads to the write; any other result, an error code
   // included, leaves the state as it is.
   if (ret >= 0 && vm->mountState == VMHSVM_UNMOUNTED &&
       Vmdb_TestEqual(ctx, "vmx/execState/val", "poweredOn") == 0) {
      ret = Vmdb_Set(ctx, "vmx/execState/val", "poweredOff");
   }
   if (inTransaction) {
      int end = Vmdb_EndTransaction(ctx, ret >= 0);
      // The code from ending the transaction counts only if all went well before, so the first
      // error is the one reported.
      if (ret >= 0) {
         ret = end;
      }
   }
   if (ret < 0) {
      Warning("VMHSVMLoadConfig failed: %s\n",
              text != NULL ? text : Vmdb_GetErrorText(ret));
   }
   Vmdb_FreeCtx(ctx);
   if (errorText != NULL) {
      *errorText = text;
   } else {
      free(text);
   }
   return ret;
}


// Writes just the base nodes, without reading the configuration file. vmx is emptied and, unlike
// in VMHSVMLoadConfig, the generation number is not put back.
int
VMHSVMLoadConfigDefaults(VMHSVM *vm)
{
   VmdbCtx *ctx = NULL;
   int ret = UserCtx(vm, &ctx);
   if (ret >= 0) {
      ret = Vmdb_BeginTransaction(ctx);
      if (ret >= 0) {
         ret = Vmdb_SetCurrentPath(ctx, vm->vmPath);
         if (ret >= 0) {
            ret = WriteBaseNodes(ctx, vm);
         }
         int end = Vmdb_EndTransaction(ctx, ret >= 0);
         if (ret >= 0) {
            ret = end;
         }
      }
   }
   if (ret < 0) {
      Warning("VMHSVMLoadConfigDefaults failed: %s\n", Vmdb_GetErrorText(ret));
   }
   Vmdb_FreeCtx(ctx);
   return ret;
}


// Records the name of the configuration file's owner under user/username. It works in the caller's
// context, and so within the caller's open transaction, and puts the caller's current path back on
// success and failure alike.
int
VMHSVMLoadVmuser(VmdbCtx *ctx, const char *vmPath)
{
   char saved[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, saved);
   char *cfgPath = NULL;
   int ret = Vmdb_SetCurrentPath(ctx, vmPath);
   if (ret >= 0) {
      ret = Vmdb_AllocGet(ctx, NULL, "cfgPath", &cfgPath);
   }
   if (ret >= 0 && (cfgPath == NULL || cfgPath[0] == '\0')) {
      ret = VMDB_E_INVALIDARG;
   }
   if (ret >= 0) {
      // From here on names are relative to the user node, so cfgPath had to be read first.
      ret = Vmdb_SetCurrentPath(ctx, "user");
   }
   struct stat st;
   if (ret >= 0 && stat(cfgPath, &st) != 0) {
      Warning("Failed to lookup owner for : %s. Reason: %s\n", cfgPath,
              Err_ErrnoText(errno));
      ret = VMDB_E_FAIL;
   }
   if (ret >= 0) {
      char buf[8192];
      struct passwd pw, *found = NULL;
      int err = getpwuid_r(st.st_uid, &pw, buf, sizeof buf, &found);
      // getpwuid_r returns 0 with found left NULL when the uid has no entry, hence the ENOENT in
      // the message. The strings in pw point into buf, so the name must be stored while buf is in
      // scope.
      if (found == NULL) {
         Warning("Failed to lookup user with uid: %d. Reason: %s\n",
                 (int)st.st_uid, Err_ErrnoText(err != 0 ? err : ENOENT));
         ret = VMDB_E_FAIL;
      } else {
         ret = Vmdb_Set(ctx, "username", pw.pw_name);
      }
   }
   if (ret < 0) {
      Warning("VMHSVMLoadVmuser: Failed to populate VM user info.  Error %d: "
              "%s.\n",
              ret, Vmdb_GetErrorText(ret));
   }
   free(cfgPath);
   Vmdb_SetCurrentPath(ctx, saved);
   return ret;
}


// Loads a locked configuration again with a key ring holding the passphrase. It returns 1 when
// there is nothing to do (unknown VM, a status other than "locked", or a NULL passphrase) and a
// negative code on failure. hs->vmLock is held from the lookup to the end, because vm is used
// throughout.
int
VMHS_UnlockVM(VMHostServices *hs, const char *vmPath, const char *passphrase)
{
   VMHSClearLastError(hs);
   SyncRecMutex_Lock(&hs->vmLock);
   VMHSVM *vm = VMHSFindVM(hs, vmPath);
   char status[32] = "";
   if (vm != NULL) {
      char path[VMDB_PATH_BUF_SIZE];
      // No separator is added, so vm->vmPath has to end in a slash.
      snprintf(path, sizeof path, "%scfgStatus", vm->vmPath);
      Vmdb_Get(vm->ctx, path, status, sizeof status);
   }
   if (vm == NULL || strcmp(status, "locked") != 0 || passphrase == NULL) {
      SyncRecMutex_Unlock(&hs->vmLock);
      return 1;
   }
   KeySafeUserRing *ring = NULL;
   int ret = 0;
   // If the ring cannot be created the second call is not made; either failure gives the same
   // code.
   if (KeySafeUserRing_Create(&ring) != KEYSAFE_SUCCESS ||
       KeySafeUserRing_AddPassphrase(ring, passphrase, vm->klState) !=
          KEYSAFE_SUCCESS) {
      ret = VMDB_E_NOMEM;
   } else {
      char *text = NULL;
      ret = VMHSVMLoadConfig(vm, ring, &text);
      if (ret < 0) {
         VMHSSetLastError(hs, "%s",
                          text != NULL ? text : Vmdb_GetErrorText(ret));
         // Written through vm->ctx after the load has ended its own transaction, so the reason is
         // not lost along with the failed load.
         if (vm->lockReason != NULL) {
            char path[VMDB_PATH_BUF_SIZE];
            snprintf(path, sizeof path, "%scfgStatus/locked/reason",
                     vm->vmPath);
            Vmdb_Set(vm->ctx, path, vm->lockReason);
         }
      }
      free(text);
   }
   KeySafeUserRing_Destroy(ring);
   SyncRecMutex_Unlock(&hs->vmLock);
   return ret;
}


// Reads the file of a known VM again, without a passphrase. The record is looked up under
// hs->vmLock and used only while the lock is held; a path with no record gives VMDB_E_INVALIDARG.
int
VMHS_ReloadVMConfig(VMHostServices *hs, const char *cfgPath)
{
   char vmPath[VMDB_PATH_BUF_SIZE];
   int ret = VMHS_GetVMPath(hs, cfgPath, vmPath);
   if (ret < 0) {
      return ret;
   }
   SyncRecMutex_Lock(&hs->vmLock);
   VMHSVM *vm = VMHSFindVM(hs, vmPath);
   if (vm == NULL) {
      SyncRecMutex_Unlock(&hs->vmLock);
      return VMDB_E_INVALIDARG;
   }
   char *text = NULL;
   ret = VMHSVMLoadConfig(vm, NULL, &text);
   if (ret < 0) {
      Warning("VMHS: Failed to reload config state for: %s, %s, %s\n",
              vm->cfgPath, Vmdb_GetErrorText(ret), text != NULL ? text : "");
   }
   free(text);
   SyncRecMutex_Unlock(&hs->vmLock);
   return ret;
}


// Turns a command into a request and does not save anything itself. It copies the command's input
// to a new element under req and names that element in "new"; for an unmounted VM,
// VMHSVMCbCfgStateNew acts on that change. Input is read through readCtx and the request is built
// in a transaction on txCtx, both with the issuing user's name.
void
VMHSVMCbSetCfgState(VmdbCtx *ctx, const char *cmdPath, void *arg)
{
   VMHSVM *vm = (VMHSVM *)arg;
   char op[VMDB_PATH_BUF_SIZE], elem[VMDB_PATH_BUF_SIZE];
   char vmPath[VMDB_PATH_BUF_SIZE];
   char *user = NULL;
   char *message = NULL;
   VmdbCtx *readCtx = NULL, *txCtx = NULL;
   bool inTransaction = false;
   int ret = VmdbPath_GetLeaf(cmdPath, op);
   const bool raw = ret >= 0 && strcmp(op, "setRawCfgState") == 0;
   if (ret >= 0 && !raw && strcmp(op, "setCfgState") != 0) {
      ret = VMDB_E_NOTIMPL;
   }
   if (ret >= 0) {
      // The command element lies two levels above the operation: X/a/setCfgState gives X.
      ret = VmdbPath_Join(cmdPath, "../..", elem);
   }
   if (ret >= 0) {
      ret = VmdbPath_MatchPattern(cmdPath, "/vm/#/", vmPath);
   }
   Bool single = TRUE;
   if (ret >= 0) {
      ret = Vmdb_GetBool(ctx, "/appdata/Halvex/VMHS/singleUser", &single);
   }
   if (ret >= 0 && !single) {
      /* No issuing user: the command fails rather than run as ours. */
      ret = GetCmdSession(ctx, cmdPath, &user);
   }
   VmdbDb *db = Vmdb_GetDb(ctx);
   if (ret >= 0) {
      // In single-user mode user is still NULL here.
      ret = Vmdb_AllocCtxWithUser(db, user, &readCtx);
   }
   if (ret >= 0) {
      ret = Vmdb_AllocCtxWithUser(db, user, &txCtx);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(readCtx, cmdPath);
   }
   if (ret >= 0) {
      ret = Vmdb_BeginTransaction(txCtx);
      inTransaction = ret >= 0;
   }
   char state[VMDB_PATH_BUF_SIZE], req[VMDB_PATH_BUF_SIZE];
   char rel[VMDB_PATH_BUF_SIZE], path[VMDB_PATH_BUF_SIZE];
   if (ret >= 0) {
      ret = VmdbPath_Join(vmPath, raw ? "vmx/rawCfgState" : "vmx/cfgState",
                          state);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(txCtx, state);
   }
   if (ret >= 0) {
      ret = Vmdb_NewArrayIndex(txCtx, "req/#", rel);
   }
   if (ret >= 0) {
      // The absolute path is needed because the current path moves twice below, and because it is
      // the value stored in "new".
      ret = Vmdb_GetAbsPath(txCtx, rel, req);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(txCtx, req);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(txCtx, "param/cmdPath", elem);
   }
   char src[VMDB_PATH_BUF_SIZE];
   if (ret >= 0 && (ret = VmdbPath_Join(req, "val", path)) >= 0 &&
       (ret = VmdbPath_Join(cmdPath, "in/val", src)) >= 0) {
      ret = Vmdb_CopyTreeToTransaction(readCtx, txCtx, src, path);
   }
   // Raw requests carry no generation number of their own; VMHSVMCbCfgStateNew compares it for
   // cfgState requests only.
   if (ret >= 0 && !raw) {
      int32 generation = 0;
      ret = Vmdb_GetInt(readCtx, "in/val/generationNo", &generation);
      if (ret >= 0) {
         ret = Vmdb_SetInt(txCtx, "val/generationNo", generation);
      }
   }
   if (ret >= 0) {
      Bool update = FALSE;
      ret = Vmdb_GetBool(readCtx, "in/updateChkpt", &update);
      if (ret >= 0) {
         ret = Vmdb_SetBool(txCtx, "param/updateChkpt", update);
      }
   }
   if (ret >= 0 && !raw && (ret = VmdbPath_Join(req, "param/remDev", path)) >= 0 &&
       (ret = VmdbPath_Join(cmdPath, "in/remDev", src)) >= 0) {
      ret = Vmdb_CopyTree(readCtx, txCtx, src, path);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(txCtx, state);
   }
   if (ret >= 0) {
      char pending[VMDB_PATH_BUF_SIZE] = "";
      // "new" acts as a single slot: a non-empty value means a request is still pending. Test and
      // write share one transaction, and a refusal ends it with FALSE, so the element just built
      // is not committed.
      Vmdb_Get(txCtx, "new", pending, sizeof pending);
      if (pending[0] != '\0') {
         message = Msg_Format(
            MSGID(msg.vmhsvm.cfgStateChangeInProgress)
            "A configuration state change operation is already in "
            "progress.\nYour changes will not be saved.");
         ret = VMDB_E_BADSTATE;
      } else {
         // Written last, so whoever reacts to "new" finds the request's val and param already in
         // place.
         ret = Vmdb_Set(txCtx, "new", req);
      }
   }
   if (inTransaction) {
      int end = Vmdb_EndTransaction(txCtx, ret >= 0);
      if (ret >= 0) {
         ret = end;
      }
   }
   if (ret < 0) {
      const char *text = message != NULL ? message : Vmdb_GetErrorText(ret);
      Log("Cmd %s failed: %s\n", cmdPath, text);
      VMHSCmd_SetError(ctx, cmdPath, ret, "%s", text);
   } else {
      /* The request's status completes the command. */
      VMHSVMTrackRequest(vm, req, elem);
   }
   free(message);
   free(user);
   Vmdb_FreeCtx(readCtx);
   Vmdb_FreeCtx(txCtx);
}


// Carries out a request for a VM that has no VM process; a mounted VM and an emptied "new" are
// ignored. The order is: compare generations, lock the snapshot records, check the file, save,
// read back, raise the generation, take an undo point if asked, then finish the request with the
// first error or success.
void
VMHSVMCbCfgStateNew(void *data, VmdbUpdate *changes)
{
   VMHSVM *vm = (VMHSVM *)data;
   VMHostServices *hs = vm->hs;
   if (vm->mountState != VMHSVM_UNMOUNTED || changes == NULL ||
       changes->action != VMDB_ACTION_SET || changes->value == NULL ||
       changes->value[0] == '\0') {
      return;
   }
   char cfgNew[VMDB_PATH_BUF_SIZE];
   snprintf(cfgNew, sizeof cfgNew, "%svmx/cfgState/new", vm->vmPath);
   // Tells cfgState requests from raw ones, which skip the generation check.
   const bool cfg = strncmp(changes->path, cfgNew, strlen(cfgNew)) == 0;
   char req[VMDB_PATH_BUF_SIZE];
   char *text = NULL;
   bool impersonated = false;
   VmdbCtx *ctx = NULL;
   int ret = VmdbPath_Join(changes->path, changes->value, req);
   if (ret >= 0) {
      ret = Vmdb_CloneCtx(vm->ctx,
                          VMDB_CLONE_USER | VMDB_CLONE_CALLBACKS |
                             VMDB_CLONE_PATH,
                          &ctx);
   }
   if (ret < 0) {
      Warning("VMHSVMCbCfgStateNew failed: %s\n", Vmdb_GetErrorText(ret));
      Vmdb_FreeCtx(ctx);
      return;
   }
   ret = Vmdb_BeginTransaction(ctx);
   const bool inTransaction = ret >= 0;
   int32 current = 0;
   char path[VMDB_PATH_BUF_SIZE];
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, vm->vmPath);
   }
   if (ret >= 0) {
      ret = Vmdb_GetInt(ctx, "vmx/cfgState/val/generationNo", &current);
   }
   if (ret >= 0 && cfg) {
      int32 wanted = -1;
      ret = VmdbPath_Join(req, "val/generationNo", path);
      if (ret >= 0) {
         ret = Vmdb_GetInt(ctx, path, &wanted);
      }
      // A request made against generation 7 is refused once the node is at 8. A value of -1 asks
      // for no check.
      if (ret >= 0 && wanted != -1 && wanted != current) {
         Warning("[VMHS] CfgState has been concurrently updated\n");
         ret = VMDB_E_STALE;
      }
   }
   /* The snapshot library holds its records' lock while it changes the
    * configuration: a save under the same lock never writes over one
    * in progress in another process. Not waited for, as the loop must
    * not stall. */
   const std::string hvsd = HvsdPathOf(vm->cfgPath);
   bool hvsdLocked = false;
   // Without a records file there is nothing to lock, and the save goes ahead with hvsdLocked
   // false, so no unlock follows either.
   if (ret >= 0 && File_Exists(hvsd.c_str())) {
      hvsdLocked = FileLock_Lock(hvsd.c_str(), FALSE) > 0;
      if (!hvsdLocked) {
         Warning("[VMHS] %s is locked: a snapshot operation is in progress\n",
                 hvsd.c_str());
         text = Msg_Format(
            MSGID(msg.vmhsvm.cfgStateChangeInProgress)
            "A configuration state change operation is already in "
            "progress.\nYour changes will not be saved.");
         ret = VMDB_E_BADSTATE;
      }
   }
   /* Another process (a snapshot, an editor) may have written the file
    * since it was read: saving the node would undo that. */
   bool changedOnDisk = false;
   // Done after the lock is taken, so a snapshot operation that honours the lock cannot change the
   // file between this check and the save.
   if (ret >= 0 && CfgFileChanged(vm)) {
      Warning("[VMHS] CfgState has been concurrently updated\n");
      ret = VMDB_E_STALE;
      changedOnDisk = true;
   }
   if (ret >= 0 && !SingleUser(hs)) {
      // Stays in force through the save, the reads and the undo point, and is undone only after
      // the transaction has ended. If it fails, nothing is saved.
      impersonated = VMHSImpersonateConnectionUser(hs, req);
      if (!impersonated) {
         ret = VMDB_E_FAIL;
      }
   }
   if (ret >= 0) {
      ret = VmdbVmCfg_SaveVm(ctx, vm->vmPath, vm->cfgPath, TRUE, vm->klState,
                             NULL, changes->path, &text);
   }
   if (ret >= 0) {
      free(text);
      text = NULL;
      // Our own save changed the file; without noting it anew the next request would take it for
      // someone else's change.
      RememberCfgFile(vm);
      ret = VmdbVmCfg_LoadVm(ctx, vm->vmPath, vm->cfgPath, vm->klState, NULL,
                             &text);
   }
   if (ret >= 0) {
      ret = VMHSSaveKeyLocatorCache(ctx, vm);
   }
   if (ret >= 0) {
      // From 7 to 8, for instance: any other request still carrying 7 is now stale.
      ret = Vmdb_SetInt(ctx, "vmx/cfgState/val/generationNo", current + 1);
   }
   if (ret >= 0) {
      Bool update = FALSE;
      char param[VMDB_PATH_BUF_SIZE];
      // A missing or unreadable parameter, or an undo point that fails, only skips this block; the
      // save still counts as successful.
      if (VmdbPath_Join(req, "param/updateChkpt", param) >= 0 &&
          Vmdb_GetBool(ctx, param, &update) >= 0 && update &&
          TakeUndopoint(vm, req)) {
         /* The undo point rewrote the file (disk modes among it): what
          * is published follows, or the next save would undo it. */
         free(text);
         text = NULL;
         RememberCfgFile(vm);
         ret = VmdbVmCfg_LoadVm(ctx, vm->vmPath, vm->cfgPath, vm->klState, NULL, &text);
         if (ret >= 0) {
            // Written once more after the second load, with the same value: the save and its undo
            // point count as one change, not two.
            ret = Vmdb_SetInt(ctx, "vmx/cfgState/val/generationNo", current + 1);
         }
         if (ret >= 0) {
            VMHSVMLoadUndopoints(ctx, vm);
         }
      }
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "status", "running");
   }
   if (inTransaction) {
      int end = Vmdb_EndTransaction(ctx, ret >= 0);
      if (ret >= 0) {
         ret = end;
      }
   }
   if (impersonated && !SingleUser(hs)) {
      VMHSUndoImpersonation(hs);
   }
   // The first transaction was ended with FALSE, so the fresh load needs its own. Its outcome
   // stays in r: the request still finishes with VMDB_E_STALE, even when the file is read well.
   if (changedOnDisk && Vmdb_BeginTransaction(ctx) >= 0) {
      /* The node shows the file as it now is, so the next edit starts
       * from it; the generation bumps, so older requests stay stale. */
      char *loadText = NULL;
      RememberCfgFile(vm);
      int r = VmdbVmCfg_LoadVm(ctx, vm->vmPath, vm->cfgPath, vm->klState,
                               NULL, &loadText);
      if (r >= 0) {
         r = Vmdb_SetInt(ctx, "vmx/cfgState/val/generationNo", current + 1);
      }
      if (r < 0) {
         Warning("VMHS: %s could not be read again: %s\n", vm->cfgPath,
                 loadText != NULL ? loadText : Vmdb_GetErrorText(r));
      }
      Vmdb_EndTransaction(ctx, r >= 0);
      free(loadText);
   }
   // Held until here so that the save, the undo point and any second read all happen under the one
   // lock.
   if (hvsdLocked) {
      FileLock_Unlock(hvsd.c_str(), FALSE);
   }
   VMHSReqFinish(ctx, req, ret, text);
   free(text);
   Vmdb_FreeCtx(ctx);
}


// Reloads the configuration and then completes up to two commands: this one and, if in/cmd names
// one, another that was waiting for the reload. The reload's own failure outranks the result
// handed over for the other command.
void
VMHSVMCbReloadCfgState(VmdbCtx *ctx, const char *cmdPath, void *arg)
{
   VMHSVM *vm = (VMHSVM *)arg;
   char other[VMDB_PATH_BUF_SIZE] = "";
   char *otherText = NULL;
   int32 otherRet = 0;
   int ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   if (ret >= 0) {
      ret = Vmdb_Get(ctx, "in/cmd", other, sizeof other);
   }
   if (ret >= 0) {
      ret = Vmdb_GetInt(ctx, "in/cmdRet", &otherRet);
   }
   if (ret >= 0) {
      ret = Vmdb_AllocGet(ctx, NULL, "in/cmdErrText", &otherText);
   }
   char *text = NULL;
   if (ret >= 0) {
      ret = VMHSVMLoadConfig(vm, NULL, &text);
   }
   // May point into text, which is therefore freed only at the very end.
   const char *reason = text != NULL ? text : Vmdb_GetErrorText(ret);
   if (ret < 0) {
      Log("Cmd %s failed: %s\n", cmdPath, reason);
      VMHSCmd_SetError(ctx, cmdPath, ret, "%s", reason);
   } else {
      VMHSCmd_SetDone(ctx, cmdPath);
   }
   if (other[0] != '\0') {
      char opPath[VMDB_PATH_BUF_SIZE];
      int r = 0;
      // A command element is resolved to its operation first; any other path is taken to be the
      // operation itself.
      if (VmdbPath_IsCmdElement(other)) {
         r = VMHSCmdOperationOf(ctx, other, opPath);
      } else {
         snprintf(opPath, sizeof opPath, "%s", other);
      }
      if (r < 0) {
         Log("Cmd %s failed: %s\n", other, Vmdb_GetErrorText(r));
      } else if (ret < 0) {
         // Precedence for the other command: if the reload failed it gets that error; if the
         // reload worked but cmdRet is -5, it gets -5 with cmdErrText, or the standard text for -5
         // when that is empty; otherwise it is done.
         VMHSCmd_SetError(ctx, opPath, ret, "%s", reason);
      } else if (otherRet < 0) {
         VMHSCmd_SetError(ctx, opPath, otherRet, "%s",
                          otherText != NULL && otherText[0] != '\0'
                             ? otherText
                             : Vmdb_GetErrorText(otherRet));
      } else {
         VMHSCmd_SetDone(ctx, opPath);
      }
   }
   char elem[VMDB_PATH_BUF_SIZE];
   if (VmdbPath_Join(cmdPath, "../..", elem) >= 0) {
      // Last of all, since this command's input and result lie below the element being removed.
      Vmdb_LocalArrayUnset(ctx, elem, TRUE);
   }
   free(text);
   free(otherText);
}
