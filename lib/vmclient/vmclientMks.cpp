/* vmclientMks.cpp --
 *    The guest screen of a virtual machine ("mks/" below its path): the
 *    three ways the client provides it (nothing to do for a VM of our
 *    host services, the local owner claim of a VM of a connection to the
 *    local host, a console helper linked over a database pipe), the
 *    helper's launch with its descriptors, the detach with its grace
 *    period, and the answers to console requests nobody serves.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "err.h"
#include "file.h"
#include "log.h"
#include "vmclientInt.h"
#include "vmdbCnx.h"
#include "vmdbMount.h"
#include "vmdbPipeStreams.h"

namespace {

const char kForceRemotePref[] = "/user/prefState/val/mks/forceRemoteMks";
const char kOwner[] = "vmx/localMksOwner";
const char kNoMksText[] =
   "Unable to access the mouse, keyboard and screen of the virtual machine";
const char *const kNoMksPaths[] = {
   "/vm/#/mks/windowState/new",
   "/vm/#/mks/grabState/new",
   "/vm/#/mks/captureScreenJob/#/run",
};
const size_t kOwnerSize = 256;

void (*claimHook)(VMClient *client, const char *vmPath) = NULL;

VMClientMKS *
FindMKS(VMClient *client, const char *vmPath)
{
   StrMapNode *node = StrMap_Find(client->mks, vmPath);
   return node != NULL ? reinterpret_cast<VMClientMKS *>(node->value) : NULL;
}

void
RemoveMKS(VMClient *client, const char *vmPath)
{
   StrMapNode *node = StrMap_Find(client->mks, vmPath);
   if (node != NULL) {
      StrMap_Remove(client->mks, node);
   }
}

/* "%x.%p": this process and this attachment. */
std::string
OwnerToken(const VMClientMKS *mks)
{
   char buf[64];
   snprintf(buf, sizeof buf, "%x.%p", (unsigned)getpid(),
            static_cast<const void *>(mks));
   return buf;
}

uint64
NowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (uint64)ts.tv_sec * 1000 + (uint64)ts.tv_nsec / 1000000;
}

/* The console helper to start: 0 and its path, or -1. */
int
HelperPath(VMClient *client, std::string *path)
{
   if (client->remoteMksPath != NULL) {
      *path = client->remoteMksPath;
      return 0;
   }
   char hostPath[VMDB_PATH_BUF_SIZE];
   if (VMHS_GetHostPath(client->hs, hostPath) < 0) {
      return VMDB_E_FAIL;
   }
   std::string release = VMClientGetStr(
      client->ctx, std::string(hostPath) + "setup/vmxFilePath/release");
   size_t slash = release.rfind('/');
   if (slash == std::string::npos) {
      return VMDB_E_FAIL;
   }
   *path = release.substr(0, slash + 1) +
           ((client->flags & VMCLIENT_FLAG_MKS_COMPAT) ? "halvex-mksCompat"
                                                       : "halvex-remotemks");
   return 0;
}

/*
 * VMClientDetachLocalMKS --
 *    Gives up our claim of "vmx/localMksOwner" (when it is still ours)
 *    and unmounts the console subtree from the VM's host connection.
 */
int
VMClientDetachLocalMKS(VMClient *client, const char *vmPath,
                       VMClientMKS *mks, int32 newState)
{
   std::string base = vmPath;
   VmdbCtx *ctx = VMClientCloneCtx(client, TRUE);
   int ret = ctx != NULL ? Vmdb_BeginTransaction(ctx) : VMDB_E_NOMEM;
   if (ret >= 0) {
      char owner[kOwnerSize] = "";
      ret = Vmdb_Get(ctx, (base + kOwner).c_str(), owner, sizeof owner);
      if (ret >= 0 && OwnerToken(mks) == owner) {
         ret = Vmdb_Unset(ctx, (base + kOwner).c_str());
      }
      int end = Vmdb_EndTransaction(ctx, ret >= 0);
      if (ret >= 0) {
         ret = end;
      }
      /* Someone else's claim meanwhile, or the host is gone. */
      if (ret == VMDB_E_STALE || ret == VMDB_E_PIPEBROKEN) {
         ret = 0;
      }
   }
   if (ret >= 0) {
      const char *hostCnx = NULL;
      char hostName[256];
      int32 port;
      const char *user, *password;
      VMClientFindVMHost(client, vmPath, &hostCnx, hostName, sizeof hostName,
                         &port, &user, &password);
      if (hostCnx == NULL) {
         ret = VMDB_E_FAIL;
      } else {
         mks->state = newState;
         ret = VmdbMnt_Unmount(ctx, hostCnx, (base + "mks/").c_str(), TRUE);
      }
   }
   if (ret < 0) {
      Log("VMClientDetachLocalMKS failed: %s\n", Vmdb_GetErrorText(ret));
   }
   Vmdb_FreeCtx(ctx);
   return ret;
}

/*
 * VMClientDetachRemoteMKS --
 *    Drops the helper's link (which ends the helper), gives the helper
 *    its grace period and unsets the console subtree.
 */
int
VMClientDetachRemoteMKS(VMClient *client, const char *vmPath,
                        VMClientMKS *mks, int32 newState)
{
   std::string lastError = std::string(mks->cnxPath) + "lastError";
   Vmdb_UnregisterCallback(client->ctx, lastError.c_str(),
                           (VmdbCbFunction)VMCCbMKSDisconnect);
   int ret = Vmdb_Disconnect(Vmdb_GetDb(client->ctx), mks->cnxPath);
   if (mks->pid > 0) {
      uint64 start = NowMs();
      bool gone = false;
      for (;;) {
         pid_t r = waitpid(mks->pid, NULL, WNOHANG);
         if (r > 0 || (r < 0 && errno == ECHILD)) {
            gone = true;
            break;
         }
         if (r < 0 && errno != EINTR) {
            Log("VMClient_DetachMKS waitpid failed: %s\n",
                Err_ErrnoText(errno));
            break;
         }
         if (NowMs() - start >= VMCLIENT_MKS_EXIT_WAIT_MS) {
            break;
         }
         usleep(1000);
      }
      if (!gone) {
         Warning("VMClient_DetachMKS: The MKS process %d did not exit "
                 "within %d ms after disconnecting. Terminating it "
                 "forcefully...\n", (int)mks->pid, VMCLIENT_MKS_EXIT_WAIT_MS);
         kill(mks->pid, SIGTERM);
      }
   }
   if (mks->sock != -1) {
      close(mks->sock);
      mks->sock = -1;
   }
   int unset = Vmdb_Unset(client->ctx, (std::string(vmPath) + "mks/").c_str());
   if (ret >= 0) {
      ret = unset;
   }
   mks->state = newState;
   free(mks->cnxPath);
   mks->cnxPath = NULL;
   if (ret < 0) {
      Log("VMClientDetachRemoteMKS failed: %s\n", Vmdb_GetErrorText(ret));
   }
   return ret;
}

int
DetachRecord(VMClient *client, const char *vmPath, VMClientMKS *mks,
             int32 newState)
{
   return mks->cnxPath != NULL
             ? VMClientDetachRemoteMKS(client, vmPath, mks, newState)
             : VMClientDetachLocalMKS(client, vmPath, mks, newState);
}

/*
 * Claim --
 *    Way 2: 0 when "vmx/localMksOwner" is ours now, 1 when someone else
 *    holds it (or took it at the same moment), else the failure.
 */
int
Claim(VMClient *client, const char *vmPath, VMClientMKS *mks)
{
   VmdbCtx *ctx = client->ctx;
   int ret = Vmdb_BeginTransaction(ctx);
   if (ret < 0) {
      return ret;
   }
   char owner[kOwnerSize] = "";
   ret = Vmdb_Get(ctx, kOwner, owner, sizeof owner);
   if (ret >= 0 && owner[0] != '\0') {
      Vmdb_EndTransaction(ctx, FALSE);
      return 1;
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, kOwner, OwnerToken(mks).c_str());
   }
   if (ret >= 0 && claimHook != NULL) {
      claimHook(client, vmPath);
   }
   int end = Vmdb_EndTransaction(ctx, ret >= 0);
   if (ret < 0) {
      return ret;
   }
   return end == VMDB_E_STALE ? 1 : end;
}

/*
 * AttachLocalOwner --
 *    Way 2 after the claim: the console subtree mounted from the VM's
 *    host connection.
 */
int
AttachLocalOwner(VMClient *client, const char *vmPath, const char *hostCnx,
                 VMClientMKS *mks)
{
   std::string sub = std::string(vmPath) + "mks/";
   Vmdb_Unset(client->ctx, sub.c_str());
   int ret = VmdbMnt_Mount(client->ctx, hostCnx, sub.c_str(), sub.c_str(),
                           VMCLIENT_NO_TIMEOUT);
   if (ret < 0) {
      return ret;
   }
   mks->state = VMCMKS_ATTACHED;
   return 0;
}

/*
 * AttachHelper --
 *    Way 3: a console helper with the host's "mks" service, linked and
 *    its console subtree mounted. On failure what was made is undone
 *    here, except a record that already holds the link.
 */
int
AttachHelper(VMClient *client, const char *vmPath, const char *cfgPath,
             const char *hostName, int32 port, const char *user,
             const char *password, VMClientMKS *mks,
             VMClientMKSDisconnectFn callback, void *data)
{
   std::string helper;
   int ret = HelperPath(client, &helper);
   if (ret < 0) {
      return ret;
   }

   VMClientCnxInfo info;
   char *cnxError = NULL;
   ret = VMClientConnectService(hostName[0] != '\0' ? hostName : NULL, port,
                                user, password, cfgPath, "mks", &info,
                                &cnxError);
   if (ret < 0) {
      if (cnxError != NULL) {
         VMClientSetLastError(client, "%s", cnxError);
      }
      free(cnxError);
      return ret;
   }

   /* The element name's hexadecimal number. */
   std::string path = vmPath;
   std::string leaf = path.substr(0, path.size() - 1);
   leaf = leaf.substr(leaf.rfind('/') + 1);
   std::string vmId = leaf[0] == '#' ? leaf.substr(1) : leaf;

   VmdbPipe *pipe = NULL;
   pid_t pid = 0;
   int sock = -1;
   char *execError = NULL;
   ret = VMClientExecMKSClientEx(helper.c_str(), vmId.c_str(), &info, &pipe,
                                 &pid, &sock,
                                 (client->flags & VMCLIENT_FLAG_MKS_M) != 0,
                                 &execError);
   char cnxPath[VMDB_PATH_BUF_SIZE] = "";
   if (ret >= 0) {
      ret = Vmdb_ConnectAsUser(Vmdb_GetDb(client->ctx), VMDB_CNX_SUBSCRIBER,
                               pipe, client->poll, client->userName, cnxPath);
      pipe->Release(pipe);
   }
   /* The helper has its own copy. */
   close(info.fd);
   if (execError != NULL) {
      VMClientSetLastError(client, "%s", execError);
      free(execError);
   }
   if (ret < 0) {
      if (sock != -1) {
         close(sock);
      }
      return ret;
   }

   std::string sub = path + "mks/";
   Vmdb_Unset(client->ctx, sub.c_str());
   ret = VmdbMnt_Mount(client->ctx, cnxPath, sub.c_str(), sub.c_str(),
                       VMCLIENT_NO_TIMEOUT);
   if (ret < 0) {
      Vmdb_Disconnect(Vmdb_GetDb(client->ctx), cnxPath);
      close(sock);
      return ret;
   }

   mks->cnxPath = VMClientStrdup(cnxPath);
   mks->pid = pid;
   mks->sock = sock;
   mks->disconnectCallback = callback;
   mks->callbackData = data;
   ret = Vmdb_RegisterCallback(client->ctx,
                               (std::string(cnxPath) + "lastError").c_str(),
                               VMDB_CBMASK_LIST,
                               (VmdbCbFunction)VMCCbMKSDisconnect);
   if (ret < 0) {
      return ret;
   }
   mks->state = VMCMKS_ATTACHED;
   return 0;
}

} // namespace


void
VMClientSetClaimHookForTest(void (*fn)(VMClient *client, const char *vmPath))
{
   claimHook = fn;
}


Bool
VMClientSendFd(int sock, int fd)
{
   char byte = 0;
   struct iovec iov = {&byte, 1};
   union {
      char buf[CMSG_SPACE(sizeof(int))];
      struct cmsghdr align;
   } control;
   memset(&control, 0, sizeof control);
   struct msghdr msg;
   memset(&msg, 0, sizeof msg);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control.buf;
   msg.msg_controllen = sizeof control.buf;
   struct cmsghdr *cmsg = CMSG_FIRSTHDR(&msg);
   cmsg->cmsg_level = SOL_SOCKET;
   cmsg->cmsg_type = SCM_RIGHTS;
   cmsg->cmsg_len = CMSG_LEN(sizeof(int));
   memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
   ssize_t n;
   do {
      n = sendmsg(sock, &msg, MSG_NOSIGNAL);
   } while (n < 0 && errno == EINTR);
   return n == 1;
}


int
VMClientExecMKSClientEx(const char *helperPath, const char *vmId,
                        const VMClientCnxInfo *cnxInfo, VmdbPipe **pipe,
                        pid_t *pid, int *sock, Bool wantM, char **errorText)
{
   int pipeFds[2] = {-1, -1};   /* [0] ours, [1] the helper's */
   int passFds[2] = {-1, -1};
   char text[4096];

   *errorText = NULL;
   *pipe = NULL;
   *pid = 0;
   *sock = -1;
   auto closeAll = [&]() {
      for (int fd : {pipeFds[0], pipeFds[1], passFds[0], passFds[1]}) {
         if (fd >= 0) {
            close(fd);
         }
      }
   };
   auto fail = [&](int code) {
      *errorText = VMClientStrdup(text);
      closeAll();
      return code;
   };

   if (socketpair(AF_UNIX, SOCK_STREAM, 0, pipeFds) != 0 ||
       fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK) <
          0 ||
       fcntl(pipeFds[1], F_SETFL, fcntl(pipeFds[1], F_GETFL) | O_NONBLOCK) <
          0 ||
       socketpair(AF_UNIX, SOCK_STREAM, 0, passFds) != 0) {
      snprintf(text, sizeof text, "socketpair() failed: %s",
               Err_ErrnoText(errno));
      return fail(VMDB_E_MESSAGE);
   }

   char handleArg[510];
   char protocolArg[8];
   char passArg[16];
   snprintf(handleArg, sizeof handleArg, "vmdbPipeHandle=%d; vm=%s; gui=true",
            pipeFds[1], vmId);
   snprintf(protocolArg, sizeof protocolArg, "%d",
            (int)cnxInfo->mksDisplayProtocols);
   snprintf(passArg, sizeof passArg, "%d", passFds[1]);
   char empty[] = "";
   char *argv[] = {
      const_cast<char *>(helperPath),
      const_cast<char *>("-@"),
      handleArg,
      const_cast<char *>("-H"),
      passArg,
      const_cast<char *>("-R"),
      cnxInfo->sslRequired ? empty : const_cast<char *>("-I"),
      wantM ? const_cast<char *>("-M") : empty,
      const_cast<char *>("-P"),
      protocolArg,
      NULL,
   };

   if (!File_Exists(helperPath)) {
      snprintf(text, sizeof text, "Cannot find executable file \"%s\"",
               helperPath);
      return fail(VMDB_E_MESSAGE);
   }

   pid_t child = fork();
   if (child < 0) {
      snprintf(text, sizeof text, "fork() failed: %s", Err_ErrnoText(errno));
      return fail(VMDB_E_MESSAGE);
   }
   if (child == 0) {
      close(pipeFds[0]);
      int r = execv(helperPath, argv);
      if (r == -1) {
         Warning("VMClientExecMKSClientEx: execv(\"%s\") failed: %s\n",
                 helperPath, Err_ErrnoText(errno));
      } else {
         Warning("VMClientExecMKSClientEx: execv(\"%s\") returned: %d\n",
                 helperPath, r);
      }
      _exit(1);
   }

   if (!VMClientSendFd(passFds[0], cnxInfo->fd)) {
      int err = errno;
      Log("Failed to send socket: %d %s\n", err, Err_ErrnoText(err));
      /* Our ends go, so the helper finds its pipe closed and ends. */
      closeAll();
      return VMDB_E_FAIL;
   }
   VmdbPipe *p = VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(pipeFds[0]),
                                         VMDB_PIPE_STREAM_FD);
   if (p == NULL) {
      snprintf(text, sizeof text, "VmdbPipe_AllocOnStreams(%d, FALSE) failed",
               pipeFds[0]);
      return fail(VMDB_E_MESSAGE);
   }
   p->AddRef(p);
   fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
   close(pipeFds[1]);
   close(passFds[1]);
   *pipe = p;
   *pid = child;
   *sock = passFds[0];
   return 0;
}


int
VMClient_AttachMKS(VMClient *client, const char *vmPath,
                   VMClientMKSDisconnectFn disconnectCallback,
                   void *callbackData)
{
   char path[VMDB_PATH_BUF_SIZE];

   VMClientClearLastError(client);
   if (!VMClientNormalizePath(vmPath, path)) {
      return VMDB_E_INVALIDARG;
   }
   int ret = Vmdb_SetCurrentPath(client->ctx, path);
   if (ret < 0) {
      return ret;
   }
   std::string cfgPath = VMClientGetStr(client->ctx, "cfgPath");
   const char *hostCnx = NULL;
   char hostName[256];
   int32 port = 0;
   const char *user = NULL;
   const char *password = NULL;
   VMClientFindVMHost(client, path, &hostCnx, hostName, sizeof hostName,
                      &port, &user, &password);
   Bool force = FALSE;
   if (Vmdb_GetBool(client->ctx, kForceRemotePref, &force) < 0) {
      force = FALSE;
   }

   StrMapNode *vmNode = StrMap_Find(client->vms, path);
   VMClientVM *vm = vmNode != NULL
                       ? reinterpret_cast<VMClientVM *>(vmNode->value)
                       : NULL;
   bool ownConsole = vm != NULL && (vm->flags & VMCLIENT_VM_OWN_CONSOLE) != 0;
   if (vm != NULL && hostCnx == NULL && !ownConsole) {
      /* Our host services mount the VM process's console themselves. */
      return 0;
   }

   VMClientMKS *mks = FindMKS(client, path);
   if (mks != NULL) {
      if (mks->state != VMCMKS_ATTACHED) {
         return VMDB_E_INPROGRESS;
      }
      if (mks->cnxPath == NULL) {
         if (VMClientGetStr(client->ctx, kOwner) == OwnerToken(mks)) {
            return 0;
         }
      } else {
         int32 lastError = -1;
         Vmdb_GetInt(client->ctx,
                     (std::string(mks->cnxPath) + "lastError").c_str(),
                     &lastError);
         if (lastError == 0) {
            return 0;
         }
      }
      ret = DetachRecord(client, path, mks, VMCMKS_ATTACHING);
      if (ret < 0) {
         return ret;
      }
      /* The re-attach below reuses the record. */
      Vmdb_SetCurrentPath(client->ctx, path);
   } else {
      mks = static_cast<VMClientMKS *>(calloc(1, sizeof *mks));
      if (mks == NULL) {
         return VMDB_E_NOMEM;
      }
      mks->sock = -1;
      if (StrMap_Insert(client->mks, path, (uintptr_t)mks) == NULL) {
         free(mks);
         return VMDB_E_NOMEM;
      }
   }
   mks->state = VMCMKS_ATTACHING;

   bool claimed = false;
   if (hostName[0] == '\0' && vm != NULL && !force && !ownConsole) {
      ret = Claim(client, path, mks);
      if (ret == 0) {
         claimed = true;
         ret = AttachLocalOwner(client, path, hostCnx, mks);
         if (ret == 0) {
            return 0;
         }
      }
      if (ret < 0) {
         goto fail;
      }
   }

   ret = AttachHelper(client, path, cfgPath.c_str(), hostName, port, user,
                      password, mks, disconnectCallback, callbackData);
   if (ret == 0) {
      return 0;
   }

fail:
   if (claimed) {
      VMClientDetachLocalMKS(client, path, mks, VMCMKS_ATTACHING);
   } else if (mks->cnxPath != NULL) {
      VMClientDetachRemoteMKS(client, path, mks, VMCMKS_ATTACHING);
   }
   RemoveMKS(client, path);
   return ret;
}


int
VMClient_DetachMKS(VMClient *client, const char *vmPath)
{
   char path[VMDB_PATH_BUF_SIZE];

   VMClientClearLastError(client);
   if (!VMClientNormalizePath(vmPath, path)) {
      return 0;
   }
   VMClientMKS *mks = FindMKS(client, path);
   if (mks == NULL || mks->state != VMCMKS_ATTACHED) {
      return 0;
   }
   int ret = DetachRecord(client, path, mks, VMCMKS_DETACHING);
   if (ret < 0) {
      return ret;
   }
   RemoveMKS(client, path);
   return ret;
}


int
VMClient_ReconnectMKS(VMClient *client, const char *host, int32 port,
                      const char *cfgPath, const char *user,
                      const char *password, const char *vmPath)
{
   char path[VMDB_PATH_BUF_SIZE];

   VMClientClearLastError(client);
   if (!VMClientNormalizePath(vmPath, path)) {
      return 0;
   }
   VMClientMKS *mks = FindMKS(client, path);
   /* A local owner has no helper to hand anything to. */
   if (mks == NULL || mks->state != VMCMKS_ATTACHED || mks->cnxPath == NULL) {
      return 0;
   }
   VMClientCnxInfo info;
   char *cnxError = NULL;
   int ret = VMClientConnectService(host != NULL && host[0] != '\0' ? host
                                                                    : NULL,
                                    port, user, password, cfgPath, "mks",
                                    &info, &cnxError);
   if (ret < 0) {
      if (cnxError != NULL) {
         VMClientSetLastError(client, "%s", cnxError);
      }
      free(cnxError);
      return ret;
   }
   Bool sent = VMClientSendFd(mks->sock, info.fd);
   if (!sent) {
      Log("Failed to send socket: %d %s\n", errno, Err_ErrnoText(errno));
   }
   close(info.fd);
   return sent ? 0 : VMDB_E_FAIL;
}


void
VMCCbMKSDisconnect(VMClient *client, VmdbUpdate *changes)
{
   for (VmdbUpdate *c = changes; c != NULL; c = c->next) {
      if (c->action != VMDB_ACTION_SET || c->path == NULL) {
         continue;
      }
      Warning("VMCCbMKSDisconnect\n");
      std::string node = c->path;
      if (!node.empty() && node.back() == '/') {
         node.pop_back();
      }
      std::string cnxPath = node.substr(0, node.rfind('/') + 1);
      std::string vmPath;
      for (StrMapNode *n = StrMap_First(client->mks); n != NULL;
           n = StrMap_Next(client->mks, n)) {
         VMClientMKS *mks = reinterpret_cast<VMClientMKS *>(n->value);
         if (mks->cnxPath != NULL && cnxPath == mks->cnxPath) {
            vmPath = StrMapNode_Key(n);
            break;
         }
      }
      if (vmPath.empty()) {
         Warning("VMCCbMKSDisconnect: Couldn't find the open VM\n");
         continue;
      }
      VMClientMKS *mks = FindMKS(client, vmPath.c_str());
      VMClientMKSDisconnectFn callback = mks->disconnectCallback;
      void *data = mks->callbackData;
      int ret = VMClient_DetachMKS(client, vmPath.c_str());
      if (ret < 0) {
         Log("VMCCbMKSDisconnect failed: ret = %s\n", Vmdb_GetErrorText(ret));
         continue;
      }
      if (callback != NULL) {
         callback(data);
      }
      /* The detach may have changed the table under the walk. */
      return;
   }
}


int
VMCNoMksRegister(VMClient *client)
{
   for (const char *path : kNoMksPaths) {
      int ret = Vmdb_RegisterCallback(client->ctx, path, VMDB_CBMASK_LIST,
                                      (VmdbCbFunction)VMCNoMksOpCb);
      if (ret < 0) {
         Log("VMCNoMksRegister failed: %s\n", Vmdb_GetErrorText(ret));
         return ret;
      }
   }
   return 0;
}


void
VMCNoMksOpCb(VMClient *client, VmdbUpdate *changes)
{
   VmdbDb *db = Vmdb_GetDb(client->ctx);
   for (VmdbUpdate *c = changes; c != NULL; c = c->next) {
      if (c->action != VMDB_ACTION_SET || c->path == NULL) {
         continue;
      }
      char cnx[VMDB_PATH_BUF_SIZE];
      if (Vmdb_GetCnxPath(db, c->path, cnx) == 0) {
         continue;   /* served by a peer */
      }
      std::string node = c->path;
      if (node.back() != '/') {
         node += '/';
      }
      std::string trimmed = node.substr(0, node.size() - 1);
      std::string leaf = trimmed.substr(trimmed.rfind('/') + 1);
      std::string parent = trimmed.substr(0, trimmed.rfind('/') + 1);
      bool link = leaf == "new";
      std::string request;
      if (link) {
         if (c->value == NULL || c->value[0] == '\0') {
            continue;
         }
         char abs[VMDB_PATH_BUF_SIZE];
         if (VmdbPath_Join(node.c_str(), c->value, abs) < 0) {
            continue;
         }
         request = abs;
      } else {
         request = parent;
      }
      if (request.back() != '/') {
         request += '/';
      }

      VmdbCtx *ctx = VMClientCloneCtx(client, FALSE);
      int ret = ctx != NULL ? Vmdb_SetCurrentPath(ctx, request.c_str())
                            : VMDB_E_NOMEM;
      if (ret >= 0) {
         ret = Vmdb_BeginTransaction(ctx);
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "status", "error");
         if (ret >= 0) {
            ret = Vmdb_SetInt(ctx, "status/error/id", VMDB_E_BADSTATE);
         }
         if (ret >= 0) {
            ret = Vmdb_Set(ctx, "status/error/text", kNoMksText);
         }
         if (ret >= 0 && link) {
            ret = Vmdb_Unset(ctx, "../../new");
         }
         int end = Vmdb_EndTransaction(ctx, ret >= 0);
         if (ret >= 0) {
            ret = end;
         }
      }
      if (ret < 0) {
         Log("VMCNoMksOpCb failed: %s\n", Vmdb_GetErrorText(ret));
      }
      Vmdb_FreeCtx(ctx);
   }
}
