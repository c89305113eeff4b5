/* anvaraVM.cpp --
 *    VM handles: opening a VM by object-file or configuration path, its
 *    record and state bits, management by host services, binding the
 *    handle to the VM's database subtree, the watches, loading the
 *    object file, the type's reads and the handle's destruction.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "anvara.h"
#include "anvaraCallback.h"
#include "anvaraClientMetaDataInt.h"
#include "anvaraInitInt.h"
#include "anvaraRemoteInt.h"
#include "anvaraVMInt.h"
#include "anvaraVMPowerInt.h"
#include "dictionary.h"
#include "fileIO.h"
#include "fileLock.h"
#include "log.h"
#include "uuid.h"
#include "vm_assert.h"
#include "vmdb.h"
#include "vmhostsvcs.h"

namespace {

/* Configuration paths this long or longer are refused. */
const size_t PATH_LIMIT = 512;
const uint32 CLONE_USER_CALLBACKS_PATH = 7;
/* How long a release waits for host services to drop the VM's node. */
const int32 UNMANAGE_WAIT_MS = 30000;
/* How long an open waits for a linked VM process's subtrees. */
const int32 MOUNT_WAIT_MS = 30000;
const char VM_GROUP[] = "VM";
const char EXTENDED_CONFIG_KEY[] = "extendedConfigFile";



char *
Canonical(const char *path)
{
   char *copy = AnvaraVMStrdup(path);
   AnvaraPathCanonicalize(copy);
   return copy;
}


const char *
LastComponent(const char *path)
{
   const char *slash = strrchr(path, '/');
   return slash != nullptr ? slash + 1 : path;
}



/* The value of "extendedConfigFile" in the configuration, or "" when it
 * has none; FALSE when the file does not load. */
bool
ReadExtendedConfigKey(const char *configPath, std::string *value)
{
   Dictionary *dict = Dictionary_Create();
   bool loaded = Dictionary_Load(dict, configPath, DICT_LEVEL_TAG_DEFAULT);
   char *text = loaded ? Dict_GetString(dict, nullptr, "%s", EXTENDED_CONFIG_KEY) : nullptr;
   Dictionary_Free(dict);
   *value = text != nullptr ? text : "";
   free(text);
   return loaded;
}


/*
 * ObjectFilePath --
 *    The object file of a VM: the configuration's "extendedConfigFile"
 *    (its file name only) in the configuration's directory; else the
 *    given path; else the configuration path with ".hvxf" for its
 *    extension. Only a "." of the file name starts an extension, so a
 *    dotted directory never names the file.
 */
AnvaraError
ObjectFilePath(const char *configPath, const char *given, char **out)
{
   *out = nullptr;
   std::string path;
   if (configPath != nullptr) {
      std::string key;
      if (!ReadExtendedConfigKey(configPath, &key)) {
         return ANVARA_VM_NOT_FOUND;
      }
      const char *name = configPath + strlen(configPath) - strlen(LastComponent(configPath));
      std::string directory(configPath, (size_t)(name - configPath));
      if (!key.empty()) {
         path = directory + LastComponent(key.c_str());
      } else if (given != nullptr) {
         path = given;
      } else {
         const char *dot = strrchr(name, '.');
         path = dot != nullptr ? std::string(configPath, (size_t)(dot - configPath)) : configPath;
         path += ".hvxf";
      }
   } else {
      path = given;
   }
   *out = Canonical(path.c_str());
   return ANVARA_OK;
}


/* Signals an open that has no record with the error and no handle. */
AnvaraError
FailOpen(AnvaraHandle callback, AnvaraError error)
{
   AnvaraCallback_SignalHandle(callback, 0, error, ANVARA_PROP_VM_HANDLE, 0);
   return error;
}


/*
 * CompleteOpen --
 *    Hands the open's outcome to its callback and drops the open's own
 *    reference on the handle. Once per open; the caller holds the lock.
 */
void
CompleteOpen(AnvaraHandleRecord *rec, AnvaraVMRecord *vm, AnvaraError error)
{
   if (!vm->openPending) {
      return;
   }
   vm->openPending = FALSE;
   /* Nothing of a failed open stays on disk. */
   if (error != ANVARA_OK && (vm->openOptions & ANVARA_VMOPEN_NEW_FILE) != 0) {
      AnvaraFile_Delete(rec->file);
   }
   AnvaraHandle callback = vm->openCallback;
   vm->openCallback = 0;
   AnvaraCallback_SignalHandle(callback, rec->handle, error, ANVARA_PROP_VM_HANDLE,
                               rec->handle);
   AnvaraHandle_Release(callback);
   AnvaraHandle_Release(rec->handle);
}


/* "extendedConfigFile" written into the configuration file itself. */
AnvaraError
WriteExtendedConfigKey(const char *configPath, const char *name)
{
   Dictionary *dict = Dictionary_Create();
   if (configPath == nullptr || !Dictionary_Load(dict, configPath, DICT_LEVEL_TAG_DEFAULT)) {
      Dictionary_Free(dict);
      return ANVARA_CANNOT_READ_VM_CONFIG;
   }
   Dict_SetString(dict, name, "%s", EXTENDED_CONFIG_KEY);
   if (!Dictionary_Write(dict, configPath)) {
      Warning("anvara: cannot record %s in %s\n", EXTENDED_CONFIG_KEY, configPath);
   }
   Dictionary_Free(dict);
   return ANVARA_OK;
}


/* A new object file: the "VM" group with a new VMId, the client
 * metadata, the scripts, the configuration's name; then saved. */
AnvaraError
InitObjectFile(AnvaraHandleRecord *rec, AnvaraVMRecord *vm, const char *configPath)
{
   AnvaraFileNode *group = nullptr;
   AnvaraError err = AnvaraFile_AddGroup(rec->file, nullptr, VM_GROUP, -1, &group);
   if (err != ANVARA_OK) {
      return err;
   }
   rec->element = group;
   char *id = UUID_CreateRandom();
   if (id == nullptr) {
      PANIC_MEM_FAILURE();
   }
   err = AnvaraFile_SetString(rec->file, group, "VMId", 0, id);
   free(id);
   if (err == ANVARA_OK) {
      err = AnvaraClientMetaData_Create(rec->file, group, rec, &vm->metadata);
   }
   if (err == ANVARA_OK) {
      err = AnvaraScriptList_Load(rec, &vm->scripts);
   }
   if (err == ANVARA_OK) {
      err = AnvaraFile_SetString(rec->file, group, "vmxPathName", 0,
                                 LastComponent(configPath));
   }
   if (err == ANVARA_OK) {
      free(vm->configPath);
      vm->configPath = Canonical(configPath);
      err = AnvaraFile_Save(rec->file);
   }
   return err;
}


/*
 * Watches.
 */

/* The node went: a running deletion of this VM finishes. */
void
OnRemoved(AnvaraVMRecord *vm, VmdbUpdate *changes)
{
   const char *path = vm->record->dbPath;
   for (VmdbUpdate *c = changes; c != nullptr && path != nullptr; c = c->next) {
      size_t n = c->path != nullptr ? strlen(c->path) : 0;
      /* The node itself or a node above it. */
      if (c->action != VMDB_ACTION_UNSET || n == 0 || strncmp(path, c->path, n) != 0 ||
          (c->path[n - 1] != '/' && path[n] != '/' && path[n] != '\0')) {
         continue;
      }
      AnvaraAsyncOp *op = AnvaraAsyncOps_FindRunning(vm, ANVARA_OP_DELETE_VM, nullptr);
      if (op != nullptr) {
         vm->removed = TRUE;
         AnvaraVMFinishDelete(op);
      }
      return;
   }
}


struct Watch {
   const char *path;
   uint32 mask;
   AnvaraVMWatchFn fn;
};

const Watch watches[] = {
   { "", VMDB_CBMASK_LIST, OnRemoved },
   { "vmx/execState/val", VMDB_CBMASK_LIST, AnvaraVMOnExecState },
   { "vmx/guestTools", VMDB_CBMASK_LIST | VMDB_CBMASK_SUBTREE, AnvaraVMOnExecState },
   { "msg/event/#/type", VMDB_CBMASK_LIST, AnvaraVMOnMessagePosted },
   { "mks/msg/event/#/type", VMDB_CBMASK_LIST, AnvaraVMOnMessagePosted },
   { "msg", VMDB_CBMASK_LIST | VMDB_CBMASK_SUBTREE, AnvaraVMOnMessagesChanged },
   { "mks/msg", VMDB_CBMASK_LIST | VMDB_CBMASK_SUBTREE, AnvaraVMOnMessagesChanged },
};


VmdbCbFunction
AsCallback(AnvaraVMWatchFn fn)
{
   return reinterpret_cast<VmdbCbFunction>(fn);
}


void
UnregisterWatches(AnvaraHandleRecord *rec)
{
   if (rec->ctx == nullptr || rec->dbPath == nullptr ||
       Vmdb_SetCurrentPath(rec->ctx, rec->dbPath) < 0) {
      return;
   }
   for (const Watch &w : watches) {
      Vmdb_UnregisterCallback(rec->ctx, w.path, AsCallback(w.fn));
   }
}


/* The event-2 handler of the commit that records the object file's name:
 * its error completes the open. */
void
OnExtendedConfigCommitted(AnvaraHandle callback, int32, AnvaraHandle, void *clientData)
{
   AnvaraHandle handle = (AnvaraHandle)(intptr_t)clientData;
   AnvaraHandleRecord *rec =
      AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_DELETED, nullptr);
   if (rec != nullptr) {
      AnvaraHandleLock(rec);
      AnvaraVMRecord *vm = AnvaraVMOf(rec);
      if (vm != nullptr) {
         CompleteOpen(rec, vm, AnvaraCallback_GetError(callback));
      }
      AnvaraHandleUnlock(rec);
   }
   AnvaraHandle_Release(callback);
}


/* Records the object file's name in the configuration through a working
 * copy; TRUE in *deferred when the commit's callback completes the
 * open. */
AnvaraError
CommitExtendedConfigProperty(AnvaraHandleRecord *rec, bool *deferred)
{
   const char *path = AnvaraFile_GetPath(rec->file);
   if (path == nullptr) {
      return ANVARA_OK;
   }
   AnvaraHandle callback = 0;
   AnvaraError err = AnvaraCallback_Create(&callback);
   if (err != ANVARA_OK) {
      return err;
   }
   AnvaraHandle_AddEventHandler(callback, ANVARA_EVENT_CALLBACK_DONE,
                                OnExtendedConfigCommitted,
                                (void *)(intptr_t)rec->handle);
   AnvaraHandle copy = 0;
   err = AnvaraHandle_BeginEdit(rec->handle, 0, &copy);
   if (err == ANVARA_OK) {
      err = AnvaraHandle_SetProperties(copy, ANVARA_PROP_VM_EXTENDED_CONFIG,
                                       LastComponent(path), 0);
      if (err != ANVARA_OK) {
         AnvaraHandle_CancelEdit(copy);
      }
   }
   if (err != ANVARA_OK) {
      AnvaraHandle_Release(copy);
      AnvaraHandle_Release(callback);
      return err;
   }
   /* From here on the callback completes the open, also when the commit
    * fails at once (it signals the callback then too). */
   AnvaraHandle_CommitEdit(copy, 0, callback);
   AnvaraHandle_Release(copy);
   *deferred = true;
   return ANVARA_OK;
}


/*
 * RegisterWatches --
 *    The watches on the handle's context, the configuration-version
 *    check, the power state, the devices and, for a new object file, its
 *    name recorded in the configuration. Nothing when unwatched.
 */
AnvaraError
RegisterWatches(AnvaraHandleRecord *rec, AnvaraVMRecord *vm, bool *deferred)
{
   *deferred = false;
   if (vm->unwatched) {
      return ANVARA_OK;
   }
   VmdbCtx *ctx = rec->ctx;
   if (ctx == nullptr || rec->dbPath == nullptr ||
       Vmdb_SetCurrentPath(ctx, rec->dbPath) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   for (const Watch &w : watches) {
      if (Vmdb_RegisterCallback(ctx, w.path, w.mask, AsCallback(w.fn)) < 0) {
         return ANVARA_VMDB_ERROR;
      }
   }
   if ((vm->openOptions & ANVARA_VMOPEN_ANY_VERSION) == 0) {
      int32 version = 0;
      if (Vmdb_GetInt(ctx, "vmx/cfgVersion", &version) < 0) {
         return ANVARA_VMDB_ERROR;
      }
      if (version <= 7) {
         if ((vm->openOptions & ANVARA_VMOPEN_NEW_FILE) != 0) {
            AnvaraFile_Delete(rec->file);
         }
         return ANVARA_NOT_SUPPORTED_FOR_VM_VERSION;
      }
   }
   char exec[256];
   if (Vmdb_Get(ctx, "vmx/execState/val", exec, sizeof exec) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   if (strcasecmp(exec, "poweredOn") == 0) {
      vm->state = ANVARA_VMSTATE_ON;
   } else if (strcasecmp(exec, "poweredOff") == 0) {
      vm->state = ANVARA_VMSTATE_OFF;
   } else if (strcasecmp(exec, "suspended") == 0) {
      vm->state = ANVARA_VMSTATE_SUSPENDED;
   }
   AnvaraError err = AnvaraVM_SyncDevices(rec->handle);
   if (err == ANVARA_OK && (vm->openOptions & ANVARA_VMOPEN_NEW_FILE) != 0) {
      err = CommitExtendedConfigProperty(rec, deferred);
   }
   return err;
}


/* Callback function of a VM handle's context; data is the handle. */
void
DispatchVmdbCallback(void *data, VmdbCbFunction fn, VmdbUpdate *changes)
{
   AnvaraHandle handle = (AnvaraHandle)(intptr_t)data;
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VM, nullptr);
   if (rec == nullptr || !AnvaraHandleTryAddRef(rec)) {
      return;
   }
   AnvaraHandleLock(rec);
   AnvaraVMRecord *vm = AnvaraVMOf(rec);
   if (vm != nullptr && vm->record == rec) {
      reinterpret_cast<AnvaraVMWatchFn>(fn)(vm, changes);
   }
   AnvaraHandleUnlock(rec);
   AnvaraHandle_Release(handle);
}


/*
 * BindContext --
 *    The handle's own context: a clone of the API's, on the API's poll
 *    object, dispatching to the handle, at path.
 */
AnvaraError
BindContext(AnvaraHandleRecord *rec, const char *path)
{
   AnvaraLibraryState *lib = AnvaraLibrary_GetState();
   if (lib == nullptr || lib->ctx == nullptr) {
      return ANVARA_VMDB_ERROR;
   }
   VmdbCtx *ctx = nullptr;
   if (Vmdb_CloneCtx(lib->ctx, CLONE_USER_CALLBACKS_PATH, &ctx) < 0) {
      return ANVARA_VMDB_ERROR;
   }
   if (Vmdb_PollRegister(ctx, lib->poll) < 0 ||
       Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_CALLBACK_FN,
                        reinterpret_cast<uintptr_t>(DispatchVmdbCallback)) < 0 ||
       Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)rec->handle) < 0 ||
       Vmdb_SetCurrentPath(ctx, path) < 0) {
      Vmdb_FreeCtx(ctx);
      return ANVARA_VMDB_ERROR;
   }
   /* A failed bind leaves the handle as it was. */
   UnregisterWatches(rec);
   /* The VM's devices read through its context: a second bind moves
    * them to the new one before the old goes. */
   AnvaraVMRecord *vm = AnvaraVMOf(rec);
   for (int32 i = 0; vm != nullptr && i < vm->deviceCount; i++) {
      AnvaraHandleRecord *dev = AnvaraHandleLookup(vm->devices[i], 0, nullptr);
      if (dev != nullptr && dev->ctx == rec->ctx) {
         dev->ctx = ctx;
      }
   }
   Vmdb_FreeCtx(rec->ctx);
   rec->ctx = ctx;
   free(rec->dbPath);
   rec->dbPath = AnvaraVMStrdup(path);
   return ANVARA_OK;
}


/* Binds to path and registers the watches; completes the open unless the
 * watches deferred it. */
void
AttachAndComplete(AnvaraHandleRecord *rec, AnvaraVMRecord *vm, const char *path)
{
   bool deferred = false;
   AnvaraError err = BindContext(rec, path);
   /* Linked to a VM process: its subtrees are there once host services
    * say so (bounded, unlike the wait without a limit). */
   if (err == ANVARA_OK && (vm->links & ANVARA_VMLINK_MOUNTED) != 0 &&
       Vmdb_WaitForValue(rec->ctx, "vmxMounted", "1", TRUE, MOUNT_WAIT_MS) != 0) {
      err = ANVARA_VMDB_ERROR;
   }
   if (err == ANVARA_OK) {
      err = RegisterWatches(rec, vm, &deferred);
   }
   if (!deferred) {
      CompleteOpen(rec, vm, err);
   }
}


/*
 * Manage --
 *    Host services take the VM; the handle binds to the VM's node.
 */
AnvaraError
Manage(AnvaraHandleRecord *rec, AnvaraVMRecord *vm, char *vmPath)
{
   AnvaraLibraryState *lib = AnvaraLibrary_GetState();
   if (lib == nullptr || lib->hostServices == nullptr) {
      return ANVARA_FAIL;
   }
   if ((lib->flags & ANVARA_INIT_HOSTED) == 0) {
      __atomic_fetch_or(&rec->flags, (uint32)ANVARA_HFLAG_DESTROY_ON_POLL,
                        __ATOMIC_ACQ_REL);
   }
   int32 flags = (vm->openOptions & ANVARA_VMOPEN_MANAGE_FLAG) != 0 ? (int32)0x80000000 : 0;
   int ret = VMHS_ManageVM(lib->hostServices, vm->configPath, flags, 0, vmPath);
   if (ret < 0) {
      /* Host services told the user already; a lock someone else holds
       * is what the caller needs to hear. */
      if (ret == VMDB_E_MESSAGE || ret == VMDB_E_MSGDISPLAYED) {
         int locked = FileLock_Lock(vm->configPath, FALSE);
         if (locked <= 0) {
            return ANVARA_FILE_ALREADY_LOCKED;
         }
         FileLock_Unlock(vm->configPath, FALSE);
      }
      return AnvaraErrorFromVmdb(ret);
   }
   /* Kept at once, so the handle's destruction releases the VM even when
    * the bind fails. */
   free(rec->dbPath);
   rec->dbPath = AnvaraVMStrdup(vmPath);
   if ((vm->openOptions & ANVARA_VMOPEN_LINK_VMX_DB) != 0 &&
       AnvaraVMDiscovery_IsRunning(vm->configPath)) {
      vm->unwatched = FALSE;
      vm->launchType = 0;
      /* A link that fails leaves the handle without watches. */
      if (AnvaraVMConnectVMXDb(vm, vmPath) != ANVARA_OK) {
         vm->unwatched = TRUE;
      }
   }
   return ANVARA_OK;
}


void
ManageStart(AnvaraAsyncOp *op)
{
   AnvaraHandleRecord *rec =
      AnvaraHandleLookup(op->vmHandle, ANVARA_HANDLETYPE_DELETED, nullptr);
   if (rec != nullptr) {
      AnvaraHandleLock(rec);
      AnvaraVMRecord *vm = AnvaraVMOf(rec);
      if (vm != nullptr && vm == op->vm) {
         char vmPath[VMDB_PATH_BUF_SIZE] = "";
         AnvaraError err = Manage(rec, vm, vmPath);
         if (err == ANVARA_OK) {
            AttachAndComplete(rec, vm, vmPath);
         } else {
            CompleteOpen(rec, vm, err);
         }
      }
      AnvaraHandleUnlock(rec);
   }
   AnvaraAsyncOp_Finish(ANVARA_OK, op);
}


/*
 * FinishOpen --
 *    Managed by host services (through the manage operation), attached
 *    to a given path, or file only.
 */
void
FinishOpen(AnvaraHandleRecord *rec, AnvaraVMRecord *vm)
{
   if ((vm->openOptions & ANVARA_VMOPEN_FILE_ONLY) == 0) {
      AnvaraAsyncOp *op =
         AnvaraAsyncOp_Alloc(ANVARA_OP_DEFERRED, ManageStart, nullptr, rec, 0);
      AnvaraAsyncOp_Queue(op);
      return;
   }
   if (vm->attachPath != nullptr) {
      __atomic_fetch_or(&rec->flags, (uint32)ANVARA_HFLAG_CTX_HANDED_OUT, __ATOMIC_ACQ_REL);
      char *path = vm->attachPath;
      vm->attachPath = nullptr;
      AttachAndComplete(rec, vm, path);
      free(path);
      return;
   }
   AnvaraError err = ANVARA_OK;
   const char *file = AnvaraFile_GetPath(rec->file);
   if ((vm->openOptions & ANVARA_VMOPEN_NEW_FILE) != 0 && file != nullptr) {
      err = WriteExtendedConfigKey(vm->configPath, LastComponent(file));
   }
   CompleteOpen(rec, vm, err);
}


/*
 * Type operations.
 */

AnvaraError
ReadString(AnvaraHandleRecord *rec, int32 id, char **out)
{
   AnvaraVMRecord *vm = AnvaraVMOf(rec);
   if (vm == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   const char *value;
   switch (id) {
   case ANVARA_PROP_VM_URL: value = AnvaraHandleGetFilePath(rec); break;
   case ANVARA_PROP_VM_UPGRADE_MSG_ID: value = vm->upgradeMessageId; break;
   case ANVARA_PROP_VM_UPGRADE_MSG_TEXT: value = vm->upgradeMessageText; break;
   default: return ANVARA_INVALID_ARG;
   }
   *out = AnvaraVMStrdup(value != nullptr ? value : "");
   return ANVARA_OK;
}


AnvaraError
ReadInt(AnvaraHandleRecord *rec, int32 id, int32 *out)
{
   AnvaraVMRecord *vm = AnvaraVMOf(rec);
   if (vm == nullptr || id != ANVARA_PROP_VM_STATE) {
      return ANVARA_INVALID_ARG;
   }
   *out = (int32)vm->state;
   return ANVARA_OK;
}


AnvaraError
GetClientMetadata(AnvaraHandleRecord *rec, AnvaraHandle *out)
{
   AnvaraVMRecord *vm = AnvaraVMOf(rec);
   if (out == nullptr || vm == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *out = vm->metadata;
   AnvaraHandle_AddRef(*out);
   return ANVARA_OK;
}


/*
 * DestroyVM --
 *    Slot 16: host services drop the VM (unless it was removed, is a
 *    working copy or was never managed), a pending command goes, then
 *    the record's handles and strings.
 */
void
DestroyVM(void *object)
{
   AnvaraVMRecord *vm = static_cast<AnvaraVMRecord *>(object);
   AnvaraHandleRecord *rec = vm->record;
   if (vm->remoteOps != nullptr && AnvaraRemoteVMOpsOf(vm)->freeProxy != nullptr) {
      AnvaraRemoteVMOpsOf(vm)->freeProxy(vm->remoteProxy);
      vm->remoteProxy = nullptr;
   }
   UnregisterWatches(rec);
   AnvaraLibraryState *lib = AnvaraLibrary_GetState();
   if (!vm->removed && !rec->isWorkingCopy && rec->dbPath != nullptr && lib != nullptr &&
       lib->hostServices != nullptr &&
       (vm->openOptions & ANVARA_VMOPEN_FILE_ONLY) == 0) {
      char version[64];
      bool read = rec->ctx != nullptr && Vmdb_SetCurrentPath(rec->ctx, rec->dbPath) >= 0 &&
                  Vmdb_Get(rec->ctx, "vmx/cfgVersion", version, sizeof version) >= 0;
      VMHS_UnmanageVM(lib->hostServices, rec->dbPath, TRUE);
      /* Bounded: a service that never answers must not hang the caller. */
      if (read && Vmdb_WaitForValue(rec->ctx, "vmx/cfgVersion", version, FALSE,
                                    UNMANAGE_WAIT_MS) != 0) {
         Warning("anvara: host services did not release %s\n", rec->dbPath);
      }
   }
   if (rec->editState == 1) {
      AnvaraVMDropCfgCommand(rec);
   }
   AnvaraVMCloseChannel(vm, TRUE);
   AnvaraVMUnlinkVMXDb(vm);
   AnvaraVMDropMessages(vm);
   vm->state &= ~(uint32)ANVARA_VMSTATE_ON;
   AnvaraPlatformVMCloseHook(rec->handle);

   if (vm->metadata != 0) {
      AnvaraHandle_Delete(vm->metadata);
      AnvaraHandle_Release(vm->metadata);
   }
   AnvaraScriptList_Free(&vm->scripts);
   rec->scriptList = nullptr;
   for (int32 i = 0; i < vm->deviceCount; i++) {
      if (vm->devices[i] != 0) {
         AnvaraHandle_Delete(vm->devices[i]);
         AnvaraHandle_Release(vm->devices[i]);
      }
   }
   free(vm->devices);
   AnvaraHandle_Release(vm->openCallback);
   free(vm->configPath);
   free(vm->attachPath);
   free(vm->upgradeMessageId);
   free(vm->upgradeMessageText);
   free(vm);
}

} // namespace


char *
AnvaraVMStrdup(const char *s)
{
   if (s == nullptr) {
      return nullptr;
   }
   char *copy = strdup(s);
   if (copy == nullptr) {
      PANIC_MEM_FAILURE();
   }
   return copy;
}


const AnvaraTypeOps anvaraVMOps = [] {
   AnvaraTypeOps ops = {};
   ops.readString = ReadString;
   ops.readInt = ReadInt;
   ops.beforeCopyBack = AnvaraVM_Reload;
   ops.beginEdit = AnvaraVMBeginEdit;
   ops.endEdit = AnvaraVMEndEdit;
   ops.destroyObject = DestroyVM;
   ops.preCommit = AnvaraVMPreCommit;
   ops.getClientMetadata = GetClientMetadata;
   return ops;
}();


AnvaraHandleRecord *
AnvaraVM_CreateHandle(AnvaraObjectFile *file, AnvaraHandleRecord *owner, AnvaraHandle *slot,
                      AnvaraVMRecord **out)
{
   AnvaraHandleRecord *rec = AnvaraHandle_Create(ANVARA_HANDLETYPE_VM, file, owner, slot);
   if (rec == nullptr) {
      return nullptr;
   }
   AnvaraVMRecord *vm = static_cast<AnvaraVMRecord *>(calloc(1, sizeof *vm));
   if (vm == nullptr) {
      PANIC_MEM_FAILURE();
   }
   vm->record = rec;
   AnvaraHandleLock(rec);
   rec->object = vm;
   rec->scriptList = &vm->scripts;
   AnvaraHandleUnlock(rec);
   if (out != nullptr) {
      *out = vm;
   }
   return rec;
}


AnvaraScriptList *
AnvaraVM_GetScriptList(AnvaraHandleRecord *rec)
{
   AnvaraVMRecord *vm = rec != nullptr ? AnvaraVMOf(rec) : nullptr;
   return vm != nullptr ? &vm->scripts : nullptr;
}


AnvaraError
AnvaraVM_SetUpgradeMessage(AnvaraHandleRecord *rec, const char *id, const char *text)
{
   AnvaraVMRecord *vm = rec != nullptr ? AnvaraVMOf(rec) : nullptr;
   if (vm == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   free(vm->upgradeMessageId);
   free(vm->upgradeMessageText);
   vm->upgradeMessageId = AnvaraVMStrdup(id);
   vm->upgradeMessageText = AnvaraVMStrdup(text);
   return ANVARA_OK;
}


AnvaraError
AnvaraVMLoadObjectFile(AnvaraHandleRecord *rec, AnvaraVMRecord *vm)
{
   AnvaraFileNode *group = nullptr;
   AnvaraError err = AnvaraFile_GetGroup(rec->file, nullptr, VM_GROUP, 0, &group);
   if (err != ANVARA_OK) {
      return err;
   }
   rec->element = group;
   err = vm->metadata != 0 ? AnvaraClientMetaData_Rebind(vm->metadata, rec->file, group)
                           : AnvaraClientMetaData_Open(rec->file, group, rec, &vm->metadata);
   if (err == ANVARA_OK) {
      err = AnvaraScriptList_Load(rec, &vm->scripts);
   }
   char *path = nullptr;
   if (err == ANVARA_OK) {
      err = AnvaraHandle_GetFilePathProperty(rec->handle, ANVARA_PROP_VM_CONFIG_PATH, &path);
   }
   if (err == ANVARA_OK) {
      free(vm->configPath);
      vm->configPath = path;
      AnvaraPathCanonicalize(vm->configPath);
   }
   return err;
}


AnvaraError
AnvaraVM_Open(AnvaraHandle host, const char *objectPath, const char *configPath,
              uint32 options, const char *dbPath, AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraHandleRecord *hostRec = AnvaraHandleLookup(host, ANVARA_HANDLETYPE_HOST, nullptr);
   if ((objectPath == nullptr && configPath == nullptr) ||
       (configPath != nullptr && strlen(configPath) >= PATH_LIMIT) || hostRec == nullptr) {
      return FailOpen(callback, ANVARA_INVALID_ARG);
   }
   AnvaraLibraryState *hostState = static_cast<AnvaraLibraryState *>(hostRec->object);
   if (hostState != nullptr && hostState->attachedOps != nullptr &&
       hostState->attachedOps->openVM != nullptr) {
      return hostState->attachedOps->openVM(hostRec, objectPath, configPath, options,
                                            callback);
   }
   char *objectFile = nullptr;
   AnvaraError err = ObjectFilePath(configPath, objectPath, &objectFile);
   if (err != ANVARA_OK) {
      return FailOpen(callback, err);
   }

   AnvaraHandle existing = 0;
   if (AnvaraHandle_FindByPath(objectFile, 0, ANVARA_HANDLETYPE_VM, &existing)) {
      free(objectFile);
      err = (options & ANVARA_VMOPEN_EXCLUSIVE) != 0 ? (AnvaraError)ANVARA_VM_ALREADY_OPEN
                                                     : (AnvaraError)ANVARA_OK;
      /* The caller hears the open handle at once; an open of it that is
       * still under way keeps its own callback. */
      AnvaraCallback_SignalHandle(callback, err == ANVARA_OK ? existing : 0, err,
                                  ANVARA_PROP_VM_HANDLE, err == ANVARA_OK ? existing : 0);
      AnvaraHandle_Release(existing);
      return err;
   }

   options &= ~(uint32)ANVARA_VMOPEN_NEW_FILE;
   AnvaraObjectFile *file = nullptr;
   int type = 0;
   if (AnvaraFile_Open(nullptr, objectFile, &file, &type) != ANVARA_OK) {
      err = AnvaraFile_Create(nullptr, objectFile, ANVARA_FILE_TYPE_VM, &file);
      options |= ANVARA_VMOPEN_NEW_FILE;
   } else if (type != ANVARA_FILE_TYPE_VM) {
      err = ANVARA_ERROR_INCORRECT_FILE_TYPE;
   }
   free(objectFile);
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = nullptr;
   if (err == ANVARA_OK) {
      rec = AnvaraVM_CreateHandle(file, nullptr, nullptr, &vm);
      if (rec == nullptr) {
         err = ANVARA_TOO_MANY_HANDLES;
         if ((options & ANVARA_VMOPEN_NEW_FILE) != 0) {
            AnvaraFile_Delete(file);
         }
      }
   }
   AnvaraFile_Release(file);
   if (err != ANVARA_OK) {
      return FailOpen(callback, err);
   }

   AnvaraHandleLock(rec);
   vm->openOptions = options;
   vm->openCallback = callback;
   AnvaraHandle_AddRef(callback);
   vm->openPending = TRUE;
   vm->attachPath = AnvaraVMStrdup(dbPath);
   if ((options & ANVARA_VMOPEN_NEW_FILE) == 0) {
      err = AnvaraVMLoadObjectFile(rec, vm);
   }
   if (err == ANVARA_OK && configPath != nullptr && (options & ANVARA_VMOPEN_NEW_FILE) == 0) {
      free(vm->configPath);
      vm->configPath = Canonical(configPath);
   }
   if (err == ANVARA_OK && configPath == nullptr &&
       (vm->configPath == nullptr ||
        FileIO_Access(vm->configPath, FILEIO_ACCESS_EXISTS) != FILEIO_SUCCESS)) {
      err = ANVARA_VM_NOT_FOUND;
   }
   if (err == ANVARA_OK && (options & ANVARA_VMOPEN_NEW_FILE) != 0) {
      err = InitObjectFile(rec, vm, configPath);
   }
   if (err != ANVARA_OK) {
      CompleteOpen(rec, vm, err);
      AnvaraHandleUnlock(rec);
      return err;
   }
   vm->state = ANVARA_VMSTATE_OFF;
   if ((options & (ANVARA_VMOPEN_NO_PROBE | ANVARA_VMOPEN_FINISH_AT_ONCE)) != 0 ||
       vm->connectRequest != nullptr || AnvaraVMStartConnect(vm, TRUE) != ANVARA_OK) {
      FinishOpen(rec, vm);
   }
   AnvaraHandleUnlock(rec);
   return ANVARA_OK;
}


void
AnvaraVMFinishOpen(AnvaraHandleRecord *rec, AnvaraVMRecord *vm)
{
   FinishOpen(rec, vm);
}


AnvaraError
AnvaraVM_OpenWithDefaults(AnvaraHandle host, const char *objectPath, const char *configPath,
                          AnvaraHandle callback)
{
   return AnvaraVM_Open(host, objectPath, configPath, 0, nullptr, callback);
}


AnvaraError
AnvaraVM_AttachToVmdb(AnvaraHandle handle, const char *dbPath)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VM, nullptr);
   if (rec == nullptr || dbPath == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   AnvaraVMRecord *vm = AnvaraVMOf(rec);
   AnvaraError err = ANVARA_INVALID_ARG;
   if (vm != nullptr) {
      bool deferred = false;
      err = BindContext(rec, dbPath);
      if (err == ANVARA_OK) {
         err = RegisterWatches(rec, vm, &deferred);
      }
   }
   AnvaraHandleUnlock(rec);
   return err;
}
