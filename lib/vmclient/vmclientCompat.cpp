/* vmclientCompat.cpp --
 *    Hosts whose server database uses the older schema: a local
 *    compatibility client program speaks the host's own protocol over
 *    the daemon's connection and presents a database we link to, one
 *    for the host while we learn its VMs and one per mounted VM.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log.h"
#include "panic.h"
#include "vmclientInt.h"
#include "vmdbCnx.h"
#include "vmdbPipeStreams.h"
#include "vmdbVmCfg.h"

namespace {

const char kCompatName[] = "halvex-compat";
const size_t kPipeArgSize = 510;

/* What a VM of a legacy host mounts, in this order. */
const char *const kLegacySubtrees[] = {"cfgPath", "vmx", "msg", "led",
                                       "guest", "status", "cmd"};

std::string
Slash(std::string s)
{
   if (s.empty() || s.back() != '/') {
      s += '/';
   }
   return s;
}

/* The VM id of a VM path: its last component without the "#". */
std::string
VmIdOf(const char *vmPath)
{
   std::string p = vmPath != NULL ? vmPath : "";
   while (!p.empty() && p.back() == '/') {
      p.pop_back();
   }
   std::string leaf = p.substr(p.rfind('/') + 1);
   return !leaf.empty() && leaf[0] == '#' ? leaf.substr(1) : leaf;
}

/*
 * CompatLink --
 *    A compatibility client for url's host (service "server") or for
 *    the VM of entry ("ui"), linked to our database: 0 with cnxPath and
 *    the daemon's SSL flag, or a code with the last error set.
 */
int
CompatLink(VMClient *client, const char *url, const char *user,
           const char *password, const VMClientVMEntry *entry, char *cnxPath,
           Bool *ssl)
{
   cnxPath[0] = '\0';
   const char *service = entry != NULL ? "ui" : "server";
   const char *cfgPath = entry != NULL ? entry->cfgPath : NULL;

   std::string release = VMClientGetStr(client->ctx,
                                        "setup/vmxFilePath/release");
   size_t slash = release.rfind('/');
   if (slash == std::string::npos) {
      return VMDB_E_FAIL;
   }
   std::string program = release.substr(0, slash + 1) + kCompatName;
   struct stat st;
   if (program[0] != '/' || stat(program.c_str(), &st) != 0 ||
       !S_ISREG(st.st_mode) || access(program.c_str(), X_OK) != 0) {
      /* Checked before anything is started for it. */
      VMClientSetLastError(client, "Cannot find executable file \"%s\"",
                           program.c_str());
      return VMDB_E_MESSAGE;
   }

   char *hostId = VMClientCompatHostId(url);
   char hostName[VMDB_PATH_BUF_SIZE];
   int32 port = 0;
   VMClientURLHostPort(url, hostName, sizeof hostName, &port);
   std::string vmId = entry != NULL ? VmIdOf(entry->vmPath) : "";

   VMClientCnxInfo info;
   int ret = VMClientConnectServiceFor(client, hostName, port, user, password,
                                       cfgPath, service, &info);
   if (ret < 0) {
      free(hostId);
      return ret;
   }
   VmdbPipe *pipe = NULL;
   ret = VMClientExecMKSClient(client, program.c_str(), hostId, hostName,
                               entry != NULL ? vmId.c_str() : NULL, cfgPath,
                               &info, &pipe);
   if (ret >= 0) {
      ret = Vmdb_ConnectAsUser(Vmdb_GetDb(client->ctx), VMDB_CNX_SUBSCRIBER,
                               pipe, client->poll, client->userName,
                               cnxPath);
      *ssl = info.sslRequired;
   }
   if (ret < 0) {
      cnxPath[0] = '\0';
   }
   close(info.fd);
   free(hostId);
   if (pipe != NULL) {
      pipe->Release(pipe);
   }
   return ret;
}

/* Drops a link and reaps what already ended. */
void
Unlink(VMClient *client, const char *cnxPath)
{
   Vmdb_Disconnect(Vmdb_GetDb(client->ctx), cnxPath);
   VMClientReapCompat(client, FALSE);
}

} // namespace


char *
VMClientCompatHostId(const char *url)
{
   char *id = VmdbVmCfg_HashPath(url != NULL ? url : "", NULL);
   if (id == NULL) {
      Panic("Unrecoverable memory allocation failure at %s:%d\n",
            "lib/vmclient/vmclient", __LINE__);
   }
   return id;
}


void
VMClientReapCompat(VMClient *client, Bool forget)
{
   VMClientChild **at = &client->compatChildren;
   while (*at != NULL) {
      VMClientChild *c = *at;
      pid_t r = waitpid(c->pid, NULL, WNOHANG);
      if (r == c->pid || (r < 0 && errno == ECHILD) || forget) {
         *at = c->next;
         free(c);
      } else {
         at = &c->next;
      }
   }
}


int
VMClientExecMKSClient(VMClient *client, const char *path, const char *hostId,
                      const char *hostName, const char *vmId,
                      const char *cfgPath, const VMClientCnxInfo *info,
                      VmdbPipe **pipe)
{
   *pipe = NULL;
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      VMClientSetLastError(client, "socketpair() failed: %s", strerror(errno));
      return VMDB_E_MESSAGE;
   }
   for (int fd : sv) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
   }
   char pipeArg[kPipeArgSize];
   if (vmId != NULL) {
      snprintf(pipeArg, sizeof pipeArg,
               "vmdbPipeHandle=%d; hostUUID=%s; hostName=%s; vm=%s", sv[1],
               hostId, hostName, vmId);
   } else {
      snprintf(pipeArg, sizeof pipeArg,
               "vmdbPipeHandle=%d; hostUUID=%s; hostName=%s", sv[1], hostId,
               hostName);
   }
   std::string fdArg = std::to_string(info->fd);
   std::vector<const char *> argv = {
      path, "-@", pipeArg, "-H", fdArg.c_str(),
      info->sslRequired ? "" : "-I",
      (client->flags & VMCLIENT_FLAG_COMPAT_U) ? "-U" : ""};
   if (vmId != NULL) {
      argv.push_back("-c");
      argv.push_back(cfgPath != NULL ? cfgPath : "");
   }
   argv.push_back(NULL);
   VMClientChild *child =
      static_cast<VMClientChild *>(calloc(1, sizeof *child));
   if (child == NULL) {
      close(sv[0]);
      close(sv[1]);
      return VMDB_E_NOMEM;
   }

   pid_t pid = fork();
   if (pid < 0) {
      VMClientSetLastError(client, "fork() failed: %s", strerror(errno));
      close(sv[0]);
      close(sv[1]);
      free(child);
      return VMDB_E_MESSAGE;
   }
   if (pid == 0) {
      close(sv[0]);
      execv(path, const_cast<char *const *>(argv.data()));
      Warning("VMClientExecMKSClient: execv(\"%s\") failed: %s\n", path,
              strerror(errno));
      _exit(1);
   }
   child->pid = pid;
   child->next = client->compatChildren;
   client->compatChildren = child;
   close(sv[1]);
   VmdbPipe *p = VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(sv[0]),
                                         VMDB_PIPE_STREAM_FD);
   if (p == NULL) {
      VMClientSetLastError(client, "VmdbPipe_AllocOnStreams(%d, FALSE) failed",
                           sv[0]);
      close(sv[0]);
      return VMDB_E_MESSAGE;
   }
   p->AddRef(p);
   fcntl(sv[0], F_SETFD, FD_CLOEXEC);
   *pipe = p;
   return 0;
}


int
VMClientConnectLegacyHost(VMClient *client, const char *hostSpec,
                          const char *user, const char *password,
                          char *cnxPath)
{
   cnxPath[0] = '\0';
   VMClientReapCompat(client, FALSE);
   char *url = NULL;
   int ret = VMClientNormalizeURL(client, hostSpec, &url);
   if (ret < 0) {
      return ret;
   }
   char server[VMDB_PATH_BUF_SIZE];
   Bool ssl = FALSE;
   ret = CompatLink(client, url, user, password, NULL, server, &ssl);
   if (ret < 0) {
      free(url);
      return ret;
   }
   ret = VMClientMountRmtDb(client, server);
   if (ret >= 0) {
      ret = VMClientAddHost(client, server, url, hostSpec, user, password,
                            ssl);
   }
   VMClientHost *host = ret >= 0 ? VMClientFindHost(client, server) : NULL;
   if (host != NULL) {
      host->legacy = 1;
      ret = VMClientQueryHosts(client, host);
      if (ret >= 0) {
         ret = VMClientQueryVMs(client, host);
      }
   }
   /* The host's lists go with the record of the chosen VM's link. */
   VMClientHostEntry *hosts = NULL;
   VMClientVMEntry *vms = NULL;
   if (host != NULL) {
      hosts = host->hostList;
      vms = host->vmList;
      host->hostList = NULL;
      host->vmList = NULL;
      StrMap_Remove(client->hosts, StrMap_Find(client->hosts, server));
   }
   Unlink(client, server);
   if (ret < 0) {
      VMClient_FreeHosts(hosts);
      VMClient_FreeVMs(vms);
      free(url);
      return ret;
   }

   ret = VMDB_E_MESSAGE;
   char link[VMDB_PATH_BUF_SIZE] = "";
   const VMClientVMEntry *chosen = NULL;
   for (const VMClientVMEntry *e = vms; e != NULL && chosen == NULL;
        e = e->next) {
      if (CompatLink(client, url, user, password, e, link, &ssl) >= 0) {
         chosen = e;
      }
   }
   if (chosen == NULL) {
      VMClientSetLastError(client, "The remote host does not have any "
                           "suitable registered VMs");
   } else {
      ret = VMClientAddHost(client, link, url, hostSpec, user, password, ssl);
      host = ret >= 0 ? VMClientFindHost(client, link) : NULL;
      if (host == NULL) {
         Unlink(client, link);
         ret = VMDB_E_NOMEM;
      } else {
         host->legacy = 1;
         snprintf(host->legacyVmPath, sizeof host->legacyVmPath, "%s",
                  chosen->vmPath);
         host->hostList = hosts;
         host->vmList = vms;
         hosts = NULL;
         vms = NULL;
         snprintf(cnxPath, VMDB_PATH_BUF_SIZE, "%s", link);
         ret = 0;
      }
   }
   VMClient_FreeHosts(hosts);
   VMClient_FreeVMs(vms);
   free(url);
   return ret;
}


int
VMClientMountLegacyVM(VMClient *client, VMClientHost *host,
                      const VMClientVMEntry *entry)
{
   std::string vmPath = Slash(entry->vmPath);
   std::string hostPath = entry->hostPath != NULL ? entry->hostPath : "";
   std::string hostLink = host->cnxPath;
   char own[VMDB_PATH_BUF_SIZE];
   std::string link;
   if (Slash(host->legacyVmPath) == vmPath) {
      link = hostLink;
   } else {
      Bool ssl = FALSE;
      std::string url = host->url != NULL ? host->url : "";
      std::string user = host->user != NULL ? host->user : "";
      int ret = CompatLink(client, host->url != NULL ? url.c_str() : NULL,
                           host->user != NULL ? user.c_str() : NULL,
                           host->password, entry, own, &ssl);
      if (ret < 0) {
         return ret;
      }
      link = own;
   }
   int ret = VMClientMountRequest(client, link.c_str(), vmPath.c_str(),
                                  kLegacySubtrees,
                                  sizeof kLegacySubtrees /
                                     sizeof kLegacySubtrees[0]);
   bool mounted = ret >= 0;
   if (ret >= 0) {
      ret = VMClientSetVMHost(client, vmPath.c_str(), hostPath.c_str());
   }
   if (ret >= 0) {
      StrMapNode *n = StrMap_Find(client->vms, vmPath.c_str());
      VMClientVM *vm = n != NULL ? reinterpret_cast<VMClientVM *>(n->value)
                                 : NULL;
      if (vm == NULL || vm->state != VMCVM_MOUNTING) {
         ret = VMDB_E_FAIL;
      } else {
         free(vm->compatCnxPath);
         vm->compatCnxPath = VMClientStrdup(link.c_str());
         vm->state = VMCVM_OPEN;
         return 0;
      }
   }
   if (mounted) {
      VMClientUnmountRequest(client, hostLink.c_str(), vmPath.c_str(), TRUE);
   }
   if (link != hostLink) {
      Unlink(client, link.c_str());
   }
   return ret;
}
