/* vmclient.cpp --
 *    The VM client object: creation on the application's context and
 *    poll object (which starts the host services), its tables, the
 *    virtual machines, projects and hot fixes of the in-process host
 *    services, and the last-error convention every operation follows.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "connect.h"
#include "log.h"
#include "msg.h"
#include "ssl.h"
#include "str.h"
#include "vm_assert.h"
#include "vmclientInt.h"
#include "vmdbCnx.h"

namespace {

const size_t kLastErrorSize = 4096;

VMClientHSInitFn hsInit = VMHS_InitEx;

/* The clone of creation: same user, callback settings and poll object. */
const uint32 kClientCloneFlags =
   VMDB_CLONE_USER | VMDB_CLONE_CALLBACKS | VMDB_CLONE_POLL;

void
FreeVM(uintptr_t value)
{
   VMClientVM *vm = reinterpret_cast<VMClientVM *>(value);
   if (vm != NULL) {
      free(vm->hostCnxPath);
      free(vm->compatCnxPath);
      free(vm);
   }
}

void
FreeMKS(uintptr_t value)
{
   VMClientMKS *mks = reinterpret_cast<VMClientMKS *>(value);
   if (mks != NULL) {
      free(mks->cnxPath);
      if (mks->sock != -1) {
         close(mks->sock);
      }
      free(mks);
   }
}

void
FreeReg(uintptr_t value)
{
   free(reinterpret_cast<VMClientReg *>(value));
}

void
FreeHost(uintptr_t value)
{
   VMClientHost *host = reinterpret_cast<VMClientHost *>(value);
   if (host != NULL) {
      free(host->cnxPath);
      free(host->url);
      free(host->hostSpec);
      free(host->user);
      if (host->password != NULL) {
         explicit_bzero(host->password, strlen(host->password));
         free(host->password);
      }
      VMClient_FreeHosts(host->hostList);
      VMClient_FreeVMs(host->vmList);
      free(host);
   }
}

void
FreeHostNode(uintptr_t value)
{
   VMClientHostNode *node = reinterpret_cast<VMClientHostNode *>(value);
   if (node != NULL) {
      free(node->cnxPath);
      free(node);
   }
}

/* The client context's callback: the registered function gets the
 * client and the change list. */
void
VMClientDispatch(void *cbCtx, VmdbCbFunction fn, VmdbUpdate *changes)
{
   reinterpret_cast<VMClientCbFn>(fn)(static_cast<VMClient *>(cbCtx),
                                      changes);
}

StrMap *
NewTable(StrMapValueFreeFn freeFn)
{
   StrMap *map = StrMap_Create();
   if (map != NULL) {
      StrMap_SetValueFreeFn(map, freeFn);
   }
   return map;
}

template <class T>
T *
Lookup(StrMap *map, const char *key)
{
   StrMapNode *node = StrMap_Find(map, key);
   return node != NULL ? reinterpret_cast<T *>(node->value) : NULL;
}

/* Creation after the checks; the code, with *hsText what the host
 * services said. */
int
Create(VMClient *client, VmdbCtx *ctx, VmdbPoll *poll, char **hsText)
{
   client->hosts = NewTable(FreeHost);
   client->hostNodes = NewTable(FreeHostNode);
   client->vms = NewTable(FreeVM);
   client->mks = NewTable(FreeMKS);
   client->projects = NewTable(FreeReg);
   client->hotFixes = NewTable(FreeReg);
   if (client->hosts == NULL || client->hostNodes == NULL ||
       client->vms == NULL || client->mks == NULL ||
       client->projects == NULL || client->hotFixes == NULL) {
      return VMDB_E_NOMEM;
   }
   client->poll = poll->AddRef(poll);

   int ret = Vmdb_CloneCtx(ctx, kClientCloneFlags, &client->ctx);
   if (ret < 0) {
      return ret;
   }
   ret = Vmdb_GetCtxUser(ctx, NULL, &client->userName);
   if (ret >= 0) {
      ret = Vmdb_SetCtxParam(client->ctx, VMDB_CTXPARAM_CALLBACK_FN,
                             (uintptr_t)VMClientDispatch);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCtxParam(client->ctx, VMDB_CTXPARAM_CALLBACK_CTX,
                             (uintptr_t)client);
   }
   if (ret < 0) {
      return ret;
   }

   uint32 hsFlags = (client->flags & VMCLIENT_FLAG_HS_SELINUX)
                       ? VMHS_FLAG_SINGLE_USER | VMHS_FLAG_SELINUX
                       : VMHS_FLAG_SINGLE_USER;
   ret = hsInit(Vmdb_GetDb(ctx), poll, NULL, client->userName, hsFlags,
                &client->hs, hsText);
   if (ret < 0) {
      client->hs = NULL;
      return ret;
   }

   char hostPath[VMDB_PATH_BUF_SIZE];
   ret = VMHS_GetHostPath(client->hs, hostPath);
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(client->ctx, hostPath);
   }
   char *libdir = NULL;
   if (ret >= 0) {
      ret = Vmdb_AllocGet(client->ctx, NULL, "setup/libdirPath", &libdir);
   }
   if (ret >= 0) {
      ret = VMCNoMksRegister(client);
   }
   if (ret >= 0) {
      SSLLayer_Init(NULL, libdir != NULL ? libdir : "", NULL);
   }
   free(libdir);
   return ret < 0 ? ret : 0;
}

} // namespace


void
VMClientFreeHost(VMClientHost *host)
{
   FreeHost((uintptr_t)host);
}


void
VMClientSetHSInitForTest(VMClientHSInitFn fn)
{
   hsInit = fn != NULL ? fn : VMHS_InitEx;
}


std::string
VMClientGetStr(VmdbCtx *ctx, const std::string &path)
{
   char *value = NULL;
   if (Vmdb_AllocGet(ctx, NULL, path.c_str(), &value) < 0 || value == NULL) {
      return "";
   }
   std::string s = value;
   free(value);
   return s;
}


char *
VMClientStrdup(const char *s)
{
   if (s == NULL) {
      return NULL;
   }
   char *copy = strdup(s);
   if (copy == NULL) {
      Panic("Unrecoverable memory allocation failure at %s:%d\n",
            "lib/vmclient/vmclient", __LINE__);
   }
   return copy;
}


void
VMClientClearLastError(VMClient *client)
{
   free(client->lastError);
   client->lastError = NULL;
}


void
VMClientSetLastError(VMClient *client, const char *fmt, ...)
{
   char buf[kLastErrorSize];
   va_list args;
   va_start(args, fmt);
   vsnprintf(buf, sizeof buf, fmt, args);
   va_end(args);
   free(client->lastError);
   client->lastError = VMClientStrdup(buf);
}


Bool
VMClientNormalizePath(const char *path, char *buffer)
{
   size_t len = path != NULL ? strlen(path) : 0;
   if (len == 0 || len > VMDB_PATH_MAX) {
      return FALSE;
   }
   memcpy(buffer, path, len + 1);
   if (buffer[len - 1] != '/') {
      buffer[len] = '/';
      buffer[len + 1] = '\0';
   }
   return TRUE;
}


VmdbCtx *
VMClientCloneCtx(VMClient *client, Bool withPath)
{
   VmdbCtx *clone = NULL;
   uint32 flags = VMDB_CLONE_USER | VMDB_CLONE_CALLBACKS |
                  (withPath ? VMDB_CLONE_PATH : 0);
   return Vmdb_CloneCtx(client->ctx, flags, &clone) < 0 ? NULL : clone;
}


int
VMClientAddVM(VMClient *client, const char *vmPath, int32 state, int32 flags,
              const char *hostCnxPath)
{
   VMClientVM *vm = static_cast<VMClientVM *>(calloc(1, sizeof *vm));
   if (vm == NULL) {
      return VMDB_E_NOMEM;
   }
   vm->state = state;
   vm->flags = flags;
   vm->hostCnxPath = VMClientStrdup(hostCnxPath);
   if (StrMap_Insert(client->vms, vmPath, (uintptr_t)vm) == NULL) {
      FreeVM((uintptr_t)vm);
      return VMDB_E_NOMEM;
   }
   return 0;
}


int
VMClientAddHost(VMClient *client, const char *cnxPath, const char *url,
                const char *hostSpec, const char *user, const char *password,
                Bool ssl)
{
   VMClientHost *host = static_cast<VMClientHost *>(calloc(1, sizeof *host));
   if (host == NULL) {
      return VMDB_E_NOMEM;
   }
   host->cnxPath = VMClientStrdup(cnxPath);
   host->url = VMClientStrdup(url);
   host->hostSpec = VMClientStrdup(hostSpec);
   host->user = VMClientStrdup(user);
   host->password = VMClientStrdup(password);
   host->ssl = ssl ? 1 : 0;
   if (StrMap_Insert(client->hosts, cnxPath, (uintptr_t)host) == NULL) {
      FreeHost((uintptr_t)host);
      return VMDB_E_NOMEM;
   }
   return 0;
}


void
VMClientFindVMHost(VMClient *client, const char *vmPath,
                   const char **hostCnxPath, char *hostName,
                   size_t hostNameSize, int32 *port, const char **user,
                   const char **password)
{
   *hostCnxPath = NULL;
   hostName[0] = '\0';
   *port = 0;
   *user = NULL;
   *password = NULL;
   VMClientVM *vm = Lookup<VMClientVM>(client->vms, vmPath);
   if (vm == NULL || vm->hostCnxPath == NULL) {
      return;
   }
   *hostCnxPath = vm->hostCnxPath;
   VMClientHost *host = Lookup<VMClientHost>(client->hosts, vm->hostCnxPath);
   if (host == NULL) {
      return;
   }
   *user = host->user;
   *password = host->password;
   VMClientURLHostPort(host->url, hostName, hostNameSize, port);
}


/*
 * VMClient_AllocVMClient --
 *    ctx, poll, flags, errorText (out), client (out).
 */
int
VMClient_AllocVMClient(VmdbCtx *ctx, VmdbPoll *poll, uint32 flags,
                       char **errorText, VMClient **out)
{
   char *hsText = NULL;
   VMClient *client = NULL;
   int ret = 0;

   if (out != NULL) {
      *out = NULL;
   }
   if (errorText != NULL) {
      *errorText = NULL;
   }
   if (ctx == NULL || poll == NULL || out == NULL) {
      ret = VMDB_E_BADPOINTER;
   } else {
      uintptr_t waitFn = 0;
      if (Vmdb_GetCtxParam(ctx, VMDB_CTXPARAM_WAIT_FN, &waitFn) < 0 ||
          waitFn == 0) {
         ret = VMDB_E_NOCALLBACK;
      }
   }
   if (ret == 0) {
      client = static_cast<VMClient *>(calloc(1, sizeof *client));
      if (client == NULL) {
         ret = VMDB_E_NOMEM;
      } else {
         client->flags = flags;
         ret = Create(client, ctx, poll, &hsText);
      }
   }
   if (ret == 0) {
      *out = client;
      return 0;
   }

   char *text = NULL;
   if (ret == VMDB_E_MESSAGE && hsText != NULL) {
      text = hsText;
      hsText = NULL;
   } else {
      text = Msg_Format(MSGID(msg.vmclient.initFailure)
                        "Failed to initialize virtual machine.");
   }
   free(hsText);
   Log("VMClient_AllocVMClient failed: %s, %s\n", Vmdb_GetErrorText(ret),
       text != NULL ? text : "");
   VMClient_FreeVMClient(client);
   if (errorText != NULL) {
      *errorText = text;
   } else {
      free(text);
   }
   return ret;
}


void
VMClient_FreeVMClient(VMClient *client)
{
   if (client == NULL) {
      return;
   }
   if (client->hosts != NULL) {
      /* Every host link goes with the client. */
      while (StrMapNode *node = StrMap_First(client->hosts)) {
         VMClientHost *host = reinterpret_cast<VMClientHost *>(node->value);
         std::string cnxPath = host->cnxPath;
         if (client->ctx != NULL) {
            VMClient_DisconnectHost(client, cnxPath.c_str());
         } else {
            StrMap_Remove(client->hosts, node);
         }
      }
   }
   VMClientReapCompat(client, TRUE);
   Vmdb_FreeCtx(client->ctx);
   VMHS_Exit(client->hs);
   free(client->lastError);
   free(client->remoteMksPath);
   free(client->userName);
   if (client->poll != NULL) {
      client->poll->Release(client->poll);
   }
   StrMap_Destroy(client->hosts);
   StrMap_Destroy(client->hostNodes);
   StrMap_Destroy(client->vms);
   StrMap_Destroy(client->mks);
   StrMap_Destroy(client->projects);
   StrMap_Destroy(client->hotFixes);
   free(client);
}


const char *
VMClient_GetLastError(VMClient *client)
{
   return client->lastError;
}


int
VMClient_GetHostPath(VMClient *client, char *buffer)
{
   VMClientClearLastError(client);
   return VMHS_GetHostPath(client->hs, buffer);
}


void
VMClient_SetIdleCallback(VMClient *client, VMHSIdleFn fn)
{
   VMHS_SetIdleCallback(client->hs, fn);
}


void
VMClient_SetLocale(VMClient *client, const char *locale)
{
   VMHS_SetLocale(client->hs, locale);
}


int
VMClient_SetVMXArgs(VMClient *client, const char *const *args)
{
   return VMHS_SetVMXArgs(client->hs, args);
}


void
VMClient_SetRemoteMKSPath(VMClient *client, const char *path)
{
   free(client->remoteMksPath);
   client->remoteMksPath = VMClientStrdup(path);
}


/*
 * Virtual machines of the in-process host services.
 */

int
VMClient_ManageVM(VMClient *client, const char *cfgPath, int32 flags,
                  int32 option, char *vmPath)
{
   VMClientClearLastError(client);
   int32 hsFlags = flags & (int32)(VMCLIENT_VM_LAUNCH | VMCLIENT_VM_OWN_CONSOLE);
   int ret = VMHS_ManageVM(client->hs, cfgPath, hsFlags, option, vmPath);
   if (ret < 0) {
      const char *text = VMHS_GetLastError(client->hs);
      if (text != NULL) {
         VMClientSetLastError(client, "%s", text);
      }
      return ret;
   }
   if (StrMap_Find(client->vms, vmPath) == NULL &&
       VMClientAddVM(client, vmPath, VMCVM_OPEN, flags, NULL) < 0) {
      VMHS_UnmanageVM(client->hs, vmPath, TRUE);
      return VMDB_E_NOMEM;
   }
   return ret;
}


int
VMClientUnmountRequest(VMClient *client, const char *cnxPath,
                       const char *prefix, Bool removeLocal)
{
   VmdbCtx *ctx = VMClientCloneCtx(client, FALSE);
   if (ctx == NULL) {
      return VMDB_E_NOMEM;
   }
   int matched = 0;
   std::string request;
   int ret = Vmdb_BeginTransaction(ctx);
   if (ret >= 0) {
      ret = VMClientNewMountRequest(client, ctx, cnxPath, &request);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, cnxPath);
   }
   char elem[VMDB_PATH_BUF_SIZE] = "type/sub/mountState/val/path/#";
   while (ret >= 0) {
      int next = Vmdb_GetNextSibling(ctx, elem, elem);
      if (next != 0) {
         ret = next < 0 ? next : 0;
         break;
      }
      std::string e = elem;
      if (e.back() != '/') {
         e += '/';
      }
      std::string local = VMClientGetStr(ctx, e + "local");
      if (local.compare(0, strlen(prefix), prefix) != 0) {
         continue;
      }
      char leaf[VMDB_PATH_BUF_SIZE];
      VmdbPath_GetLeaf(e.substr(0, e.size() - 1).c_str(), leaf);
      std::string re = request + "val/path/" + leaf + "/";
      ret = Vmdb_SetBool(ctx, (re + "present").c_str(), FALSE);
      if (ret >= 0) {
         ret = Vmdb_SetBool(ctx, (re + "doUnset").c_str(), FALSE);
      }
      matched++;
   }
   if (ret >= 0 && matched > 0) {
      ret = Vmdb_Set(ctx, "type/sub/mountState/new", request.c_str());
   }
   int end = Vmdb_EndTransaction(ctx, ret >= 0 && matched > 0);
   if (ret >= 0 && matched > 0) {
      ret = end;
   }
   if (ret >= 0 && matched > 0) {
      ret = Vmdb_SetCurrentPath(ctx, request.c_str());
      if (ret >= 0) {
         ret = Vmdb_WaitForValue(ctx, "status", "", FALSE,
                                 VMCLIENT_NO_TIMEOUT);
      }
      if (ret >= 0 && VMClientGetStr(ctx, "status") == "error") {
         int32 code = VMDB_E_FAIL;
         Vmdb_GetInt(ctx, "status/error", &code);
         ret = code;
      } else if (ret >= 0 && removeLocal) {
         Vmdb_Unset(ctx, prefix);
      }
      Vmdb_Unset(ctx, request.c_str());
   }
   Vmdb_FreeCtx(ctx);
   if (ret < 0) {
      return ret;
   }
   return matched > 0 ? 0 : 1;
}


int
VMClient_UnmountVM(VMClient *client, const char *vmPath, Bool releaseFlag)
{
   char path[VMDB_PATH_BUF_SIZE];

   VMClientClearLastError(client);
   if (!VMClientNormalizePath(vmPath, path)) {
      return 1;
   }
   StrMapNode *node = StrMap_Find(client->vms, path);
   VMClientVM *vm = node != NULL ? reinterpret_cast<VMClientVM *>(node->value)
                                 : NULL;
   if (vm == NULL || vm->state != VMCVM_OPEN) {
      return 1;
   }
   vm->state = VMCVM_CLOSING;
   VMClient_DetachMKS(client, path);

   int ret;
   if (vm->hostCnxPath != NULL) {
      const char *cnx = vm->compatCnxPath != NULL ? vm->compatCnxPath
                                                  : vm->hostCnxPath;
      ret = VMClientUnmountRequest(client, cnx, path, TRUE);
      if (ret < 0) {
         return ret;
      }
      if (vm->compatCnxPath != NULL &&
          strcmp(vm->compatCnxPath, vm->hostCnxPath) != 0) {
         Vmdb_Disconnect(Vmdb_GetDb(client->ctx), vm->compatCnxPath);
         VMClientReapCompat(client, FALSE);
      }
   } else {
      ret = VMHS_UnmanageVM(client->hs, path, releaseFlag);
   }
   /* The detach may have changed the table: look the entry up again. */
   node = StrMap_Find(client->vms, path);
   if (node != NULL) {
      StrMap_Remove(client->vms, node);
   }
   return ret;
}


int
VMClient_UnmanageVM(VMClient *client, const char *vmPath)
{
   char path[VMDB_PATH_BUF_SIZE];

   VMClientClearLastError(client);
   if (vmPath == NULL || vmPath[0] == '\0' ||
       !VMClientNormalizePath(vmPath, path)) {
      return VMDB_E_INVALIDARG;
   }
   int ret = VMClient_UnmountVM(client, path, FALSE);
   if (ret != 0) {
      /* Nothing was closed: "unmanaged" would never come. */
      return ret;
   }
   std::string status = std::string(path) + "cfgStatus";
   return Vmdb_WaitForValue(client->ctx, status.c_str(), "unmanaged", TRUE,
                            VMCLIENT_NO_TIMEOUT);
}


int
VMClient_RemanageVM(VMClient *client, const char *vmPath)
{
   char path[VMDB_PATH_BUF_SIZE];

   VMClientClearLastError(client);
   if (vmPath == NULL || vmPath[0] == '\0' ||
       !VMClientNormalizePath(vmPath, path)) {
      return VMDB_E_INVALIDARG;
   }
   std::string base = path;
   std::string cfgPath = VMClientGetStr(client->ctx, base + "cfgPath");
   if (cfgPath.empty()) {
      return VMDB_E_INVALIDARG;
   }
   if (strcasecmp(VMClientGetStr(client->ctx, base + "cfgStatus").c_str(),
                  "unmanaged") != 0) {
      return 0;
   }
   char newPath[VMDB_PATH_BUF_SIZE];
   return VMClient_ManageVM(client, cfgPath.c_str(), 0, 0, newPath);
}


int
VMClient_EndVMProcess(VMClient *client, const char *vmPath)
{
   char path[VMDB_PATH_BUF_SIZE];
   if (client == NULL || !VMClientNormalizePath(vmPath, path)) {
      return 1;
   }
   VMClientVM *vm = Lookup<VMClientVM>(client->vms, path);
   if (vm == NULL || vm->state != VMCVM_OPEN) {
      return 1;
   }
   return VMHS_EndVMProcess(client->hs, path);
}


int
VMClient_UnlockVM(VMClient *client, const char *vmPath,
                  const char *passphrase)
{
   char path[VMDB_PATH_BUF_SIZE];

   VMClientClearLastError(client);
   if (!VMClientNormalizePath(vmPath, path)) {
      return 1;
   }
   VMClientVM *vm = Lookup<VMClientVM>(client->vms, path);
   if (vm == NULL || vm->state != VMCVM_OPEN) {
      return 1;
   }
   int ret = VMHS_UnlockVM(client->hs, path, passphrase);
   if (ret < 0 && VMHS_GetLastError(client->hs) != NULL) {
      VMClientSetLastError(client, "%s", VMHS_GetLastError(client->hs));
   }
   return ret;
}


int
VMClient_GetManagedVMPath(VMClient *client, const char *cfgPath,
                          char *vmPath)
{
   VMClientClearLastError(client);
   return VMHS_GetVMPath(client->hs, cfgPath, vmPath);
}


int
VMClient_IsForeignVM(VMClient *client, const char *vmPath)
{
   char path[VMDB_PATH_BUF_SIZE];
   char hostPath[VMDB_PATH_BUF_SIZE];
   char host[VMDB_PATH_BUF_SIZE];

   VMClientClearLastError(client);
   if (!VMClientNormalizePath(vmPath, path)) {
      return VMDB_E_INVALIDARG;
   }
   int ret = VMHS_GetHostPath(client->hs, hostPath);
   if (ret < 0) {
      return ret;
   }
   ret = Vmdb_Get(client->ctx, (std::string(path) + "host").c_str(), host,
                  sizeof host);
   if (ret < 0) {
      return ret;
   }
   char a[VMDB_PATH_BUF_SIZE], b[VMDB_PATH_BUF_SIZE];
   /* A link may be kept with or without its trailing "/". */
   if (!VMClientNormalizePath(host, a) || !VMClientNormalizePath(hostPath, b)) {
      return host[0] != '\0' || hostPath[0] != '\0';
   }
   return strcmp(a, b) != 0 ? 1 : 0;
}


/*
 * Projects and hot fixes.
 */

namespace {

typedef int (*HSManageFn)(VMHostServices *, const char *, int32, char *);
typedef int (*HSUnmanageFn)(VMHostServices *, const char *);

int
ManageReg(VMClient *client, StrMap *table, HSManageFn manage,
          HSUnmanageFn unmanage, const char *file, int32 flags, char *out)
{
   VMClientClearLastError(client);
   int ret = manage(client->hs, file, flags, out);
   if (ret < 0) {
      if (VMHS_GetLastError(client->hs) != NULL) {
         VMClientSetLastError(client, "%s", VMHS_GetLastError(client->hs));
      }
      return ret;
   }
   if (StrMap_Find(table, out) != NULL) {
      return ret;
   }
   VMClientReg *reg = static_cast<VMClientReg *>(calloc(1, sizeof *reg));
   if (reg != NULL) {
      reg->state = 1;
      reg->flags = flags;
      if (StrMap_Insert(table, out, (uintptr_t)reg) != NULL) {
         return ret;
      }
      free(reg);
   }
   unmanage(client->hs, out);
   return VMDB_E_NOMEM;
}

int
UnmanageReg(VMClient *client, StrMap *table, HSUnmanageFn unmanage,
            const char *path)
{
   VMClientClearLastError(client);
   StrMapNode *node = path != NULL ? StrMap_Find(table, path) : NULL;
   VMClientReg *reg = node != NULL ? reinterpret_cast<VMClientReg *>(node->value)
                                   : NULL;
   if (reg == NULL || reg->state != 1) {
      return 1;
   }
   reg->state = 2;
   int ret = unmanage(client->hs, path);
   StrMap_Remove(table, node);
   return ret;
}

} // namespace


int
VMClient_ManageProject(VMClient *client, const char *projectFile,
                       int32 flags, char *projectPath)
{
   return ManageReg(client, client->projects, VMHS_ManageProj,
                    VMHS_UnmanageProj, projectFile, flags, projectPath);
}


int
VMClient_UnmanageProject(VMClient *client, const char *projectPath)
{
   return UnmanageReg(client, client->projects, VMHS_UnmanageProj,
                      projectPath);
}


int
VMClient_ManageHotFix(VMClient *client, const char *hotFixFile, int32 flags,
                      char *hotFixPath)
{
   return ManageReg(client, client->hotFixes, VMHS_ManageHotFix,
                    VMHS_UnmanageHotFix, hotFixFile, flags, hotFixPath);
}


int
VMClient_UnmanageHotFix(VMClient *client, const char *hotFixPath)
{
   return UnmanageReg(client, client->hotFixes, VMHS_UnmanageHotFix,
                      hotFixPath);
}


int
VMClient_HotFixOp(VMClient *client, const char *hotFixPath, const char *arg)
{
   VMClientClearLastError(client);
   VMClientReg *reg = hotFixPath != NULL
                         ? Lookup<VMClientReg>(client->hotFixes, hotFixPath)
                         : NULL;
   if (reg == NULL || reg->state != 1) {
      return 1;
   }
   return VMHS_HotFixOp(client->hs, hotFixPath, arg);
}


Bool
VMClient_LocalAuthdUnavailable(VMClient *client)
{
   VMClientClearLastError(client);
   return !Cnx_LocalAuthdAvailable();
}
