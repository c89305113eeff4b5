/* vmclientHost.cpp --
 *    Other hosts: the links to a host's server database (through the
 *    host's daemon), the queries for its hosts and virtual machines,
 *    the mounts of host and VM subtrees at the same paths here, and the
 *    lists and accessors the client hands out.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log.h"
#include "ssl.h"
#include "vmclientInt.h"
#include "vmdbCnx.h"
#include "vmdbMount.h"
#include "vmdbPipeStreams.h"

namespace {

const int32 kDefaultPort = 902;
const char kProtocol[] = "vmcnx";

/* What a VM of a host mounts, in this order. */
const char *const kVMSubtrees[] = {"cfgPath", "vmx", "msg", "led", "guest",
                                   "status", "user", "cmd", "snapshot"};

std::string
Slash(std::string s)
{
   if (s.empty() || s.back() != '/') {
      s += '/';
   }
   return s;
}

bool
SameText(const char *a, const char *b)
{
   if (a == NULL || b == NULL) {
      return a == b;
   }
   return strcasecmp(a, b) == 0;
}

/* Equal passwords, in time that depends on their lengths only. */
bool
SamePassword(const char *a, const char *b)
{
   a = a != NULL ? a : "";
   b = b != NULL ? b : "";
   size_t la = strlen(a), lb = strlen(b);
   size_t n = la > lb ? la : lb;
   unsigned diff = la != lb;
   for (size_t i = 0; i < n; i++) {
      unsigned char ca = i < la ? (unsigned char)a[i] : 0;
      unsigned char cb = i < lb ? (unsigned char)b[i] : 0;
      diff |= (unsigned)(ca ^ cb);
   }
   return diff == 0;
}

template <class T>
void
PushFront(T **list, T *entry)
{
   entry->next = *list;
   *list = entry;
}

/* Copies of from's entries, newest first: 0, or -7 with nothing. */
template <class T, class Free, class Copy>
int
CopyReversed(const T *from, T **list, Free freeList, Copy copy)
{
   *list = NULL;
   for (const T *e = from; e != NULL; e = e->next) {
      T *c = copy(e);
      if (c == NULL) {
         freeList(*list);
         *list = NULL;
         return VMDB_E_NOMEM;
      }
      PushFront(list, c);
   }
   return 0;
}

VMClientHostEntry *
NewHostEntry(const std::string &path, const std::string &name)
{
   VMClientHostEntry *e =
      static_cast<VMClientHostEntry *>(calloc(1, sizeof *e));
   if (e != NULL) {
      e->hostPath = VMClientStrdup(path.c_str());
      e->hostName = VMClientStrdup(name.c_str());
   }
   return e;
}

VMClientVMEntry *
NewVMEntry(const char *hostPath, const char *hostName, const char *vmPath,
           const char *name, const char *cfgPath, const char *execState)
{
   VMClientVMEntry *e = static_cast<VMClientVMEntry *>(calloc(1, sizeof *e));
   if (e != NULL) {
      e->hostPath = VMClientStrdup(hostPath);
      e->hostName = VMClientStrdup(hostName);
      e->vmPath = VMClientStrdup(vmPath);
      e->name = VMClientStrdup(name);
      e->cfgPath = VMClientStrdup(cfgPath);
      e->execState = VMClientStrdup(execState);
   }
   return e;
}

/* The VM entry of the record for vmPath (any trailing "/"). */
VMClientVMEntry *
FindVMEntry(VMClientHost *host, const char *hostPath, const char *vmPath)
{
   std::string want = Slash(vmPath != NULL ? vmPath : "");
   for (VMClientVMEntry *e = host->vmList; e != NULL; e = e->next) {
      if (e->vmPath != NULL && Slash(e->vmPath) == want &&
          (hostPath == NULL ||
           (e->hostPath != NULL && Slash(e->hostPath) == Slash(hostPath)))) {
         return e;
      }
   }
   return NULL;
}

/* Drops the record's VM entries of hostPath. */
void
RemoveVMEntriesOf(VMClientHost *host, const std::string &hostPath)
{
   VMClientVMEntry **at = &host->vmList;
   while (*at != NULL) {
      VMClientVMEntry *e = *at;
      if (e->hostPath != NULL && Slash(e->hostPath) == Slash(hostPath)) {
         *at = e->next;
         e->next = NULL;
         VMClient_FreeVMs(e);
      } else {
         at = &e->next;
      }
   }
}

template <class T>
T *
Lookup(StrMap *map, const char *key)
{
   StrMapNode *node = key != NULL ? StrMap_Find(map, key) : NULL;
   return node != NULL ? reinterpret_cast<T *>(node->value) : NULL;
}

/* Walks the elements of array (relative, ending in "/#"): visit gets
 * each element with a trailing "/"; false stops. 0 or a code. */
template <class F>
int
ForEach(VmdbCtx *ctx, const char *array, F visit)
{
   char elem[VMDB_PATH_BUF_SIZE];
   snprintf(elem, sizeof elem, "%s", array);
   for (;;) {
      int r = Vmdb_GetNextSibling(ctx, elem, elem);
      if (r != 0) {
         return r < 0 ? r : 0;
      }
      int v = visit(Slash(elem));
      if (v != 0) {
         return v;
      }
   }
}

struct Query {
   const char *search;
   std::vector<const char *> tuples;
};

const Query kHostQuery = {"/host2/#", {"info/hostname"}};
const Query kVMQuery = {"/vm/#", {"vmx/cfgState/val/name", "cfgPath", "host",
                                  "host/info/hostname"}};

/*
 * RunQuery --
 *    Issues q on the server behind host's link and hands each match's
 *    path and tuple values to add. 0; the command's error code as a
 *    negative *errCode with -1 returned; or a code.
 */
template <class F>
int
RunQuery(VMClient *client, VMClientHost *host, const Query &q, int32 *errCode,
         F add)
{
   *errCode = 0;
   VmdbCtx *ctx = VMClientCloneCtx(client, FALSE);
   if (ctx == NULL) {
      return VMDB_E_NOMEM;
   }
   char elem[VMDB_PATH_BUF_SIZE];
   char abs[VMDB_PATH_BUF_SIZE] = "";
   int ret = Vmdb_SetCurrentPath(ctx, host->cnxPath);
   if (ret >= 0) {
      ret = Vmdb_NewArrayIndex(ctx, "rmtDb/info/cmd/##", elem);
      ret = ret == 1 ? 0 : (ret < 0 ? ret : VMDB_E_FAIL);
   }
   if (ret >= 0) {
      ret = Vmdb_GetAbsPath(ctx, elem, abs);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, abs);
   }
   if (ret >= 0) {
      ret = Vmdb_BeginTransaction(ctx);
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "op", "query");
         if (ret >= 0) {
            ret = Vmdb_Set(ctx, "op/query/in/searchPath", q.search);
         }
         for (size_t i = 0; ret >= 0 && i < q.tuples.size(); i++) {
            std::string t = "op/query/in/tuplePath/#" + std::to_string(i + 1);
            ret = Vmdb_Set(ctx, t.c_str(), q.tuples[i]);
         }
         int end = Vmdb_EndTransaction(ctx, ret >= 0);
         ret = ret >= 0 ? end : ret;
      }
   }
   if (ret >= 0) {
      ret = Vmdb_WaitForValue(ctx, "status", "", FALSE, VMCLIENT_NO_TIMEOUT);
   }
   if (ret >= 0 && VMClientGetStr(ctx, "status") == "error") {
      int32 code = VMDB_E_FAIL;
      Vmdb_GetInt(ctx, "status/error/errCode", &code);
      *errCode = code;
      ret = VMDB_E_FAIL;
   } else if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, "op/query");
      if (ret >= 0) {
         ret = ForEach(ctx, "out/match/#", [&](const std::string &m) {
            std::vector<std::string> values;
            for (size_t i = 0; i < q.tuples.size(); i++) {
               values.push_back(VMClientGetStr(
                  ctx, m + "tupleValue/#" + std::to_string(i + 1)));
            }
            return add(VMClientGetStr(ctx, m + "path"), values);
         });
      }
   }
   if (abs[0] != '\0') {
      Vmdb_LocalArrayUnset(ctx, abs, TRUE);
   }
   Vmdb_FreeCtx(ctx);
   return ret;
}

const char *
KeyOf(StrMap *, StrMapNode *node)
{
   return StrMapNode_Key(node);
}

/* Disconnects a host, keeping the last error of the failure that made
 * us do it. */
void
DisconnectAfterFailure(VMClient *client, const char *cnxPath)
{
   std::string link = cnxPath;
   char *text = client->lastError;
   client->lastError = NULL;
   VMClient_DisconnectHost(client, link.c_str());
   VMClientClearLastError(client);
   client->lastError = text;
}

/* Disconnects a link that has no host record (yet). */
void
DropLink(VMClient *client, const char *cnxPath)
{
   Vmdb_Disconnect(Vmdb_GetDb(client->ctx), cnxPath);
}

} // namespace


void
VMClient_FreeHosts(VMClientHostEntry *list)
{
   while (list != NULL) {
      VMClientHostEntry *next = list->next;
      free(list->hostPath);
      free(list->hostName);
      free(list);
      list = next;
   }
}


void
VMClient_FreeVMs(VMClientVMEntry *list)
{
   while (list != NULL) {
      VMClientVMEntry *next = list->next;
      free(list->hostPath);
      free(list->hostName);
      free(list->vmPath);
      free(list->name);
      free(list->cfgPath);
      free(list->execState);
      free(list);
      list = next;
   }
}


VMClientHost *
VMClientFindHost(VMClient *client, const char *cnxPath)
{
   return Lookup<VMClientHost>(client->hosts, cnxPath);
}


int
VMClientNormalizeURL(VMClient *client, const char *spec, char **url)
{
   *url = NULL;
   if (spec == NULL) {
      return 0;
   }
   std::string s = spec;
   std::string protocol;
   size_t sep = s.find("://");
   if (sep != std::string::npos) {
      protocol = s.substr(0, sep);
      s = s.substr(sep + 3);
   }
   std::string path;
   size_t slash = s.find('/');
   if (slash != std::string::npos) {
      path = s.substr(slash + 1);
      s = s.substr(0, slash);
   }
   int32 port = 0;
   size_t colon = s.find(':');
   if (colon != std::string::npos) {
      port = (int32)strtol(s.c_str() + colon + 1, NULL, 10);
      s = s.substr(0, colon);
   }
   if (s.empty()) {
      return VMDB_E_INVALIDARG;
   }
   if (protocol.empty()) {
      protocol = kProtocol;
   } else if (protocol != kProtocol) {
      VMClientSetLastError(client, "Invalid protocol '%s'\n",
                           protocol.c_str());
      return VMDB_E_MESSAGE;
   }
   if (port == 0) {
      port = kDefaultPort;
   }
   char buf[VMDB_PATH_BUF_SIZE * 2];
   snprintf(buf, sizeof buf, "%s://%s:%d/%s", protocol.c_str(), s.c_str(),
            (int)port, path.c_str());
   *url = VMClientStrdup(buf);
   return 0;
}


void
VMClientURLHostPort(const char *url, char *hostName, size_t size, int32 *port)
{
   hostName[0] = '\0';
   *port = 0;
   if (url == NULL) {
      return;
   }
   /* "<protocol>://<host>:<port>/<path>", as the URL is kept. */
   const char *start = strstr(url, "://");
   start = start != NULL ? start + 3 : url;
   size_t len = strcspn(start, ":/");
   if (len >= size) {
      len = size - 1;
   }
   memcpy(hostName, start, len);
   hostName[len] = '\0';
   if (start[len] == ':') {
      *port = (int32)strtol(start + len + 1, NULL, 10);
   }
}


int
VMClientLinkOnFd(VMClient *client, const VMClientCnxInfo *info,
                 char *cnxPath)
{
   SSLSock sock = SSLSock_New(info->fd, TRUE);
   int flags = fcntl(info->fd, F_GETFL);
   fcntl(info->fd, F_SETFL, flags | O_NONBLOCK);
   fcntl(info->fd, F_SETFD, FD_CLOEXEC);
   if (info->sslRequired) {
      /* No TLS in this build: the handshake would stop the program. */
      SSLSock_Shutdown(sock);
      VMClientSetLastError(client, "Failed to do SSL handshake");
      return VMDB_E_MESSAGE;
   }
   VmdbPipe *pipe = VmdbPipe_AllocOnStreams(OVL_HANDLE_SSLSOCK(sock),
                                            VMDB_PIPE_STREAM_SSLSOCK);
   if (pipe == NULL) {
      SSLSock_Shutdown(sock);
      VMClientSetLastError(client, "Failed to create a VMDB pipe");
      return VMDB_E_NOMEM;
   }
   pipe->AddRef(pipe);
   int ret = Vmdb_ConnectAsUser(Vmdb_GetDb(client->ctx), VMDB_CNX_SUBSCRIBER,
                                pipe, client->poll, client->userName,
                                cnxPath);
   pipe->Release(pipe);
   return ret;
}


/* The link to the server database of url's host (NULL: the local
 * daemon's). */
static int
ConnectServerLink(VMClient *client, const char *url, const char *user,
                  const char *password, char *cnxPath, Bool *ssl)
{
   char hostName[VMDB_PATH_BUF_SIZE];
   int32 port = 0;
   VMClientURLHostPort(url, hostName, sizeof hostName, &port);
   VMClientCnxInfo info;
   int ret = VMClientConnectServiceFor(client, url != NULL ? hostName : NULL,
                                       port, user, password, NULL,
                                       "server-vmdb", &info);
   if (ret < 0) {
      return ret;
   }
   *ssl = info.sslRequired;
   return VMClientLinkOnFd(client, &info, cnxPath);
}


int
VMClientMountRmtDb(VMClient *client, const char *cnxPath)
{
   VmdbCtx *ctx = VMClientCloneCtx(client, FALSE);
   if (ctx == NULL) {
      return VMDB_E_NOMEM;
   }
   char elem[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_NewArrayIndex(ctx, "/rmtDb/#", elem);
   ret = ret == 1 ? 0 : (ret < 0 ? ret : VMDB_E_FAIL);
   std::string element = Slash(elem[0] == '/' ? elem : std::string("/") + elem);
   if (ret >= 0) {
      ret = VmdbMnt_Mount(ctx, cnxPath, "/db/info/",
                          (element + "info/").c_str(), VMCLIENT_NO_TIMEOUT);
      if (ret == VMDB_E_NOTFOUND) {
         ret = 0;
      }
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, (Slash(cnxPath) + "rmtDb").c_str(), element.c_str());
   }
   Vmdb_FreeCtx(ctx);
   return ret;
}


int
VMClientQueryHosts(VMClient *client, VMClientHost *host)
{
   int32 errCode = 0;
   int ret = RunQuery(client, host, kHostQuery, &errCode,
                      [&](const std::string &path,
                          const std::vector<std::string> &v) {
      VMClientHostEntry *e = NewHostEntry(path, v[0]);
      if (e == NULL) {
         return (int)VMDB_E_NOMEM;
      }
      PushFront(&host->hostList, e);
      return 0;
   });
   if (errCode == VMDB_E_NOTFOUND) {
      return 1;   /* the older schema: no hosts to query */
   }
   if (errCode != 0) {
      VMClientSetLastError(client,
                           "Failed to query for the list of hosts. "
                           "errCode = %s", Vmdb_GetErrorText(errCode));
      return VMDB_E_MESSAGE;
   }
   return ret;
}


int
VMClientQueryVMs(VMClient *client, VMClientHost *host)
{
   VMClient_FreeVMs(host->vmList);
   host->vmList = NULL;
   int32 errCode = 0;
   int ret = RunQuery(client, host, kVMQuery, &errCode,
                      [&](const std::string &path,
                          const std::vector<std::string> &v) {
      VMClientVMEntry *e = NewVMEntry(v[2].c_str(), v[3].c_str(),
                                      path.c_str(), v[0].c_str(),
                                      v[1].c_str(), NULL);
      if (e == NULL) {
         return (int)VMDB_E_NOMEM;
      }
      PushFront(&host->vmList, e);
      return 0;
   });
   if (errCode != 0) {
      VMClientSetLastError(client,
                           "Failed to query for the list of VMs. "
                           "errCode = %s", Vmdb_GetErrorText(errCode));
      return VMDB_E_MESSAGE;
   }
   return ret;
}


/* The registered VMs of a mounted host subtree replace the record's
 * entries of that host. */
static int
RefreshRegisteredVMs(VMClient *client, VMClientHost *host,
                     const char *hostPath)
{
   if (host->legacy) {
      return 1;
   }
   VmdbCtx *ctx = VMClientCloneCtx(client, FALSE);
   if (ctx == NULL) {
      return VMDB_E_NOMEM;
   }
   std::string base = Slash(hostPath);
   int ret = Vmdb_SetCurrentPath(ctx, base.c_str());
   std::string hostName = VMClientGetStr(ctx, "info/hostname");
   VMClientVMEntry *fresh = NULL;
   VMClientVMEntry **tail = &fresh;
   if (ret >= 0) {
      ret = ForEach(ctx, "vms/registeredvms/#", [&](const std::string &e) {
         std::string vm = VMClientGetStr(ctx, e + "vm");
         std::string name = VMClientGetStr(ctx, e + "name");
         std::string cfg = VMClientGetStr(ctx, e + "canonicalCfgPath");
         std::string exec = VMClientGetStr(ctx, e + "execState");
         VMClientVMEntry *n = NewVMEntry(base.c_str(), hostName.c_str(),
                                         vm.c_str(), name.c_str(),
                                         cfg.c_str(), exec.c_str());
         if (n == NULL) {
            return (int)VMDB_E_NOMEM;
         }
         *tail = n;
         tail = &n->next;
         return 0;
      });
   }
   Vmdb_FreeCtx(ctx);
   if (ret < 0) {
      VMClient_FreeVMs(fresh);
      return ret;
   }
   RemoveVMEntriesOf(host, base);
   VMClientVMEntry **end = &host->vmList;
   while (*end != NULL) {
      end = &(*end)->next;
   }
   *end = fresh;
   return 0;
}


int
VMClientNewMountRequest(VMClient *client, VmdbCtx *ctx, const char *cnxPath,
                        std::string *request)
{
   (void)client;
   char req[VMDB_PATH_BUF_SIZE];
   char abs[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_SetCurrentPath(ctx, cnxPath);
   if (ret >= 0) {
      ret = Vmdb_NewArrayIndex(ctx, "type/sub/mountState/req/#", req);
      ret = ret == 1 ? 0 : (ret < 0 ? ret : VMDB_E_FAIL);
   }
   if (ret >= 0) {
      ret = Vmdb_GetAbsPath(ctx, req, abs);
   }
   if (ret >= 0) {
      *request = Slash(abs);
      ret = Vmdb_SetCurrentPath(ctx, request->c_str());
   }
   return ret;
}


int
VMClientMountRequest(VMClient *client, const char *cnxPath,
                     const char *vmPath, const char *const *names,
                     size_t count)
{
   VmdbCtx *ctx = VMClientCloneCtx(client, FALSE);
   if (ctx == NULL) {
      return VMDB_E_NOMEM;
   }
   std::string request;
   int ret = Vmdb_BeginTransaction(ctx);
   if (ret < 0) {
      Vmdb_FreeCtx(ctx);
      return ret;
   }
   ret = VMClientNewMountRequest(client, ctx, cnxPath, &request);
   std::string vm = Slash(vmPath);
   for (size_t i = 0; ret >= 0 && i < count; i++) {
      char elem[VMDB_PATH_BUF_SIZE];
      ret = Vmdb_NewArrayIndex(ctx, "val/path/#", elem);
      ret = ret == 1 ? 0 : (ret < 0 ? ret : VMDB_E_FAIL);
      if (ret >= 0) {
         std::string e = Slash(elem);
         std::string sub = vm + names[i] + "/";
         ret = Vmdb_Set(ctx, (e + "local").c_str(), sub.c_str());
         if (ret >= 0) {
            ret = Vmdb_Set(ctx, (e + "remote").c_str(), sub.c_str());
         }
      }
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "../../new", request.c_str());
   }
   int end = Vmdb_EndTransaction(ctx, ret >= 0);
   ret = ret >= 0 ? end : ret;
   if (ret >= 0) {
      ret = Vmdb_WaitForValue(ctx, "status", "", FALSE, VMCLIENT_NO_TIMEOUT);
   }
   if (ret >= 0) {
      if (VMClientGetStr(ctx, "status") == "error") {
         int32 code = VMDB_E_FAIL;
         Vmdb_GetInt(ctx, "status/error", &code);
         ret = code;
      } else {
         ret = 1;
      }
   }
   if (!request.empty()) {
      Vmdb_Unset(ctx, request.c_str());
   }
   Vmdb_FreeCtx(ctx);
   return ret;
}


int
VMClientSetVMHost(VMClient *client, const char *vmPath, const char *hostPath)
{
   VmdbCtx *ctx = VMClientCloneCtx(client, FALSE);
   if (ctx == NULL) {
      return VMDB_E_NOMEM;
   }
   int ret = Vmdb_SetCurrentPath(ctx, vmPath);
   if (ret >= 0) {
      ret = Vmdb_BeginTransaction(ctx);
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "host", hostPath);
         if (ret >= 0) {
            ret = Vmdb_SetBool(ctx, "present", TRUE);
         }
         int end = Vmdb_EndTransaction(ctx, ret >= 0);
         ret = ret >= 0 ? end : ret;
      }
   }
   Vmdb_FreeCtx(ctx);
   return ret;
}


/*
 * VMClient_ConnectHost --
 *    client, hostSpec, user, password, cnxPath (out, 254 bytes).
 */
int
VMClient_ConnectHost(VMClient *client, const char *hostSpec, const char *user,
                     const char *password, char *cnxPath)
{
   VMClientClearLastError(client);
   VMClientReapCompat(client, FALSE);
   cnxPath[0] = '\0';
   if (hostSpec != NULL && hostSpec[0] == '\0') {
      hostSpec = NULL;
   }
   if (user != NULL && user[0] == '\0') {
      user = NULL;
   }
   char *url = NULL;
   int ret = VMClientNormalizeURL(client, hostSpec, &url);
   if (ret < 0) {
      return ret;
   }

   /* Reuse a healthy link to the same host as the same user; a link
    * that went bad goes. */
   for (bool again = true; again;) {
      again = false;
      for (StrMapNode *n = StrMap_First(client->hosts); n != NULL;
           n = StrMap_Next(client->hosts, n)) {
         VMClientHost *h = reinterpret_cast<VMClientHost *>(n->value);
         if (!SameText(h->url, url) || !SameText(h->user, user) ||
             !SamePassword(h->password, password)) {
            continue;
         }
         snprintf(cnxPath, VMDB_PATH_BUF_SIZE, "%s", h->cnxPath);
         int32 lastError = -1;
         std::string base = Slash(h->cnxPath);
         if (Vmdb_IsUnset(client->ctx, base.c_str()) == 0 &&
             Vmdb_GetInt(client->ctx, (base + "lastError").c_str(),
                         &lastError) >= 0 &&
             lastError == 0) {
            free(url);
            return 0;
         }
         std::string dead = h->cnxPath;
         VMClient_DisconnectHost(client, dead.c_str());
         cnxPath[0] = '\0';
         again = true;
         break;
      }
   }

   Bool ssl = FALSE;
   ret = ConnectServerLink(client, url, user, password, cnxPath, &ssl);
   if (ret == VMDB_E_NOPEER && url != NULL) {
      free(url);
      cnxPath[0] = '\0';
      return VMClientConnectLegacyHost(client, hostSpec, user, password,
                                       cnxPath);
   }
   if (ret < 0) {
      free(url);
      cnxPath[0] = '\0';
      return ret;
   }
   ret = VMClientMountRmtDb(client, cnxPath);
   if (ret >= 0) {
      ret = VMClientAddHost(client, cnxPath, url, hostSpec, user, password,
                            ssl);
   }
   free(url);
   if (ret < 0) {
      DropLink(client, cnxPath);
      cnxPath[0] = '\0';
      return ret;
   }
   VMClientHost *host = VMClientFindHost(client, cnxPath);
   Bool enabled = FALSE;
   Vmdb_GetBool(client->ctx, (Slash(cnxPath) + "rmtDb/info/cmdEnabled").c_str(),
                &enabled);
   if (!enabled) {
      VMClientSetLastError(client, "The remote server is not properly "
                           "configured or is in a bad state");
      ret = VMDB_E_MESSAGE;
   } else {
      ret = VMClientQueryHosts(client, host);
   }
   if (ret == 1) {
      Log("VMClient: The remote host supports VMDB connections, but uses "
          "legacy schema.Switching to IPC connection...\n");
      std::string link = cnxPath;
      VMClient_DisconnectHost(client, link.c_str());
      cnxPath[0] = '\0';
      return VMClientConnectLegacyHost(client, hostSpec, user, password,
                                       cnxPath);
   }
   if (ret < 0) {
      DisconnectAfterFailure(client, cnxPath);
      cnxPath[0] = '\0';
      return ret;
   }
   return 0;
}


int
VMClient_DisconnectHost(VMClient *client, const char *cnxPath)
{
   VMClientClearLastError(client);
   VMClientHost *host = VMClientFindHost(client, cnxPath);
   if (host == NULL) {
      return 1;
   }
   std::string link = cnxPath;
   std::vector<std::string> vms;
   for (StrMapNode *n = StrMap_First(client->vms); n != NULL;
        n = StrMap_Next(client->vms, n)) {
      VMClientVM *vm = reinterpret_cast<VMClientVM *>(n->value);
      if (vm->hostCnxPath != NULL && link == vm->hostCnxPath) {
         vms.push_back(KeyOf(client->vms, n));
      }
   }
   for (const std::string &vm : vms) {
      VMClient_UnmountVM(client, vm.c_str(), TRUE);
   }
   std::vector<std::string> nodes;
   for (StrMapNode *n = StrMap_First(client->hostNodes); n != NULL;
        n = StrMap_Next(client->hostNodes, n)) {
      VMClientHostNode *node = reinterpret_cast<VMClientHostNode *>(n->value);
      if (node->cnxPath != NULL && link == node->cnxPath) {
         nodes.push_back(KeyOf(client->hostNodes, n));
      }
   }
   for (const std::string &node : nodes) {
      VMClient_UnmountHost(client, node.c_str());
   }
   StrMapNode *n = StrMap_Find(client->hosts, link.c_str());
   if (n != NULL) {
      StrMap_Remove(client->hosts, n);
   }
   return Vmdb_Disconnect(Vmdb_GetDb(client->ctx), link.c_str());
}


int
VMClient_HostWithoutSSL(VMClient *client, const char *cnxPath)
{
   VMClientClearLastError(client);
   VMClientHost *host = VMClientFindHost(client, cnxPath);
   if (host == NULL) {
      return VMDB_E_INVALIDARG;
   }
   return host->ssl ? 0 : 1;
}


int
VMClient_GetHostSpec(VMClient *client, const char *cnxPath, Bool wantURL,
                     char *buffer, size_t size)
{
   VMClientClearLastError(client);
   VMClientHost *host = VMClientFindHost(client, cnxPath);
   if (host == NULL) {
      return VMDB_E_INVALIDARG;
   }
   const char *text = wantURL ? host->url : host->hostSpec;
   text = text != NULL ? text : "";
   if (strlen(text) >= size) {
      return VMDB_E_INVALIDARG;
   }
   memcpy(buffer, text, strlen(text) + 1);
   return 0;
}


int
VMClient_GetHosts(VMClient *client, const char *cnxPath,
                  VMClientHostEntry **list)
{
   VMClientClearLastError(client);
   *list = NULL;
   VMClientHost *host = VMClientFindHost(client, cnxPath);
   if (host == NULL) {
      return 1;
   }
   return CopyReversed(host->hostList, list, VMClient_FreeHosts,
                       [](const VMClientHostEntry *e) {
      return NewHostEntry(e->hostPath, e->hostName);
   });
}


int
VMClient_GetVMs(VMClient *client, const char *cnxPath,
                VMClientVMEntry **list)
{
   VMClientClearLastError(client);
   *list = NULL;
   VMClientHost *host = VMClientFindHost(client, cnxPath);
   if (host == NULL) {
      return 1;
   }
   for (VMClientHostEntry *e = host->hostList; e != NULL; e = e->next) {
      int ret = RefreshRegisteredVMs(client, host, e->hostPath);
      if (ret < 0) {
         return ret;
      }
   }
   return CopyReversed(host->vmList, list, VMClient_FreeVMs,
                       [](const VMClientVMEntry *e) {
      return NewVMEntry(e->hostPath, e->hostName, e->vmPath, e->name,
                        e->cfgPath, e->execState);
   });
}


int
VMClient_GetHostNodeConnection(VMClient *client, const char *hostPath,
                               char *buffer)
{
   VMClientClearLastError(client);
   char path[VMDB_PATH_BUF_SIZE];
   if (!VMClientNormalizePath(hostPath, path)) {
      return 1;
   }
   VMClientHostNode *node = Lookup<VMClientHostNode>(client->hostNodes, path);
   if (node == NULL || node->state != 1 || node->cnxPath == NULL) {
      return 1;
   }
   snprintf(buffer, VMDB_PATH_BUF_SIZE, "%s", node->cnxPath);
   return 0;
}


int
VMClient_GetVMConnection(VMClient *client, const char *vmPath, char *buffer)
{
   VMClientClearLastError(client);
   char path[VMDB_PATH_BUF_SIZE];
   if (!VMClientNormalizePath(vmPath, path)) {
      return 1;
   }
   VMClientVM *vm = Lookup<VMClientVM>(client->vms, path);
   if (vm == NULL || vm->hostCnxPath == NULL) {
      return 1;
   }
   snprintf(buffer, VMDB_PATH_BUF_SIZE, "%s", vm->hostCnxPath);
   return 0;
}


int
VMClient_MountHost(VMClient *client, const char *cnxPath,
                   const char *hostPath)
{
   VMClientClearLastError(client);
   char path[VMDB_PATH_BUF_SIZE];
   if (!VMClientNormalizePath(hostPath, path)) {
      return VMDB_E_INVALIDARG;
   }
   VMClientHostNode *node = Lookup<VMClientHostNode>(client->hostNodes, path);
   if (node != NULL) {
      return node->state == 1 ? 0 : VMDB_E_INPROGRESS;
   }
   VMClientHost *host = VMClientFindHost(client, cnxPath);
   if (host == NULL) {
      return VMDB_E_INVALIDARG;
   }
   node = static_cast<VMClientHostNode *>(calloc(1, sizeof *node));
   if (node == NULL) {
      return VMDB_E_NOMEM;
   }
   node->cnxPath = VMClientStrdup(cnxPath);
   if (StrMap_Insert(client->hostNodes, path, (uintptr_t)node) == NULL) {
      free(node->cnxPath);
      free(node);
      return VMDB_E_NOMEM;
   }
   VmdbCtx *ctx = VMClientCloneCtx(client, FALSE);
   int ret = ctx == NULL ? VMDB_E_NOMEM
                         : VmdbMnt_Mount(ctx, cnxPath, path, path,
                                         VMCLIENT_NO_TIMEOUT);
   Vmdb_FreeCtx(ctx);
   if (ret >= 0) {
      /* The mount's wait may have run anything: look again. */
      node = Lookup<VMClientHostNode>(client->hostNodes, path);
      host = VMClientFindHost(client, cnxPath);
      if (node == NULL || host == NULL) {
         return VMDB_E_FAIL;
      }
      node->state = 1;
      return RefreshRegisteredVMs(client, host, path);
   }
   StrMapNode *n = StrMap_Find(client->hostNodes, path);
   if (n != NULL) {
      StrMap_Remove(client->hostNodes, n);
   }
   return ret;
}


int
VMClient_UnmountHost(VMClient *client, const char *hostPath)
{
   VMClientClearLastError(client);
   char path[VMDB_PATH_BUF_SIZE];
   char own[VMDB_PATH_BUF_SIZE] = "";
   if (!VMClientNormalizePath(hostPath, path)) {
      return 1;
   }
   char ownPath[VMDB_PATH_BUF_SIZE];
   bool isOwn = VMHS_GetHostPath(client->hs, ownPath) >= 0 &&
                VMClientNormalizePath(ownPath, own) && strcmp(own, path) == 0;
   VMClientHostNode *node = Lookup<VMClientHostNode>(client->hostNodes, path);
   if (node == NULL || node->state != 1) {
      return 1;
   }
   node->state = 2;
   std::string link = node->cnxPath != NULL ? node->cnxPath : "";
   if (VMClientFindHost(client, link.c_str()) == NULL) {
      return 1;
   }
   int ret = VMClientUnmountRequest(client, link.c_str(), path, !isOwn);
   if (ret < 0) {
      return ret;
   }
   Vmdb_Unset(client->ctx, (std::string(path) + "vms/").c_str());
   StrMapNode *n = StrMap_Find(client->hostNodes, path);
   if (n != NULL) {
      StrMap_Remove(client->hostNodes, n);
   }
   VMClientHost *host = VMClientFindHost(client, link.c_str());
   if (host != NULL) {
      RemoveVMEntriesOf(host, path);
   }
   return ret;
}


int
VMClient_MountVM(VMClient *client, const char *cnxPath, const char *vmPath)
{
   VMClientClearLastError(client);
   char path[VMDB_PATH_BUF_SIZE];
   if (!VMClientNormalizePath(vmPath, path)) {
      return VMDB_E_INVALIDARG;
   }
   VMClientVM *vm = Lookup<VMClientVM>(client->vms, path);
   if (vm != NULL) {
      return vm->state == VMCVM_OPEN ? 0 : VMDB_E_INPROGRESS;
   }
   VMClientHost *host = VMClientFindHost(client, cnxPath);
   VMClientVMEntry *entry = host != NULL ? FindVMEntry(host, NULL, path)
                                         : NULL;
   if (entry == NULL || entry->hostPath == NULL ||
       entry->hostPath[0] == '\0') {
      /* Without its host's path the VM has nowhere to come from. */
      return VMDB_E_INVALIDARG;
   }
   /* The entry goes with the next refresh: keep what is needed. */
   std::string hostPath = entry->hostPath;
   std::string link = cnxPath;
   int ret = VMClientAddVM(client, path, VMCVM_MOUNTING, 0, cnxPath);
   if (ret < 0) {
      return ret;
   }
   bool mounted = false;
   ret = VMClient_MountHost(client, link.c_str(), hostPath.c_str());
   host = VMClientFindHost(client, link.c_str());
   if (ret >= 0 && host == NULL) {
      ret = VMDB_E_FAIL;
   }
   if (ret >= 0 && host->legacy) {
      entry = FindVMEntry(host, NULL, path);
      ret = entry != NULL ? VMClientMountLegacyVM(client, host, entry)
                          : VMDB_E_INVALIDARG;
      if (ret < 0) {
         StrMapNode *n = StrMap_Find(client->vms, path);
         if (n != NULL) {
            StrMap_Remove(client->vms, n);
         }
      }
      return ret < 0 ? ret : 0;
   }
   if (ret >= 0) {
      ret = VMClientMountRequest(client, link.c_str(), path, kVMSubtrees,
                                 sizeof kVMSubtrees / sizeof kVMSubtrees[0]);
      mounted = ret >= 0;
   }
   if (ret >= 0) {
      vm = Lookup<VMClientVM>(client->vms, path);
      ret = vm != NULL ? VMClientSetVMHost(client, path, hostPath.c_str())
                       : VMDB_E_FAIL;
   }
   if (ret >= 0) {
      vm->state = VMCVM_OPEN;
      return 0;
   }
   StrMapNode *n = StrMap_Find(client->vms, path);
   if (n != NULL) {
      StrMap_Remove(client->vms, n);
   }
   if (mounted) {
      VMClientUnmountRequest(client, link.c_str(), path, TRUE);
   }
   return ret;
}


int
VMClient_FindVMByConfig(VMClient *client, const char *cnxPath,
                        const char *hostPath, const char *cfgPath,
                        char *vmPath)
{
   VMClientClearLastError(client);
   vmPath[0] = '\0';
   VMClientHost *host = VMClientFindHost(client, cnxPath);
   if (host == NULL) {
      return 1;
   }
   for (VMClientVMEntry *e = host->vmList; e != NULL; e = e->next) {
      if (e->hostPath != NULL && hostPath != NULL &&
          Slash(e->hostPath) == Slash(hostPath) && e->cfgPath != NULL &&
          cfgPath != NULL && strcasecmp(e->cfgPath, cfgPath) == 0) {
         snprintf(vmPath, VMDB_PATH_BUF_SIZE, "%s", e->vmPath);
         return 0;
      }
   }
   VMClientSetLastError(client, "unable to find config file %s on host %s",
                        cfgPath != NULL ? cfgPath : "",
                        hostPath != NULL ? hostPath : "");
   return VMDB_E_MESSAGE;
}


/* A copy of one text of the VM entry of hostPath's vmPath; otherwise the
 * last error from fmt (VM path, host path) and -44. */
static int
CopyVMText(VMClient *client, const char *cnxPath, const char *hostPath,
           const char *vmPath, char *VMClientVMEntry::*field, const char *fmt,
           char **out)
{
   VMClientClearLastError(client);
   *out = NULL;
   VMClientHost *host = VMClientFindHost(client, cnxPath);
   if (host == NULL) {
      return 1;
   }
   VMClientVMEntry *e = hostPath != NULL ? FindVMEntry(host, hostPath, vmPath)
                                         : NULL;
   if (e == NULL || e->*field == NULL) {
      VMClientSetLastError(client, fmt, vmPath != NULL ? vmPath : "",
                           hostPath != NULL ? hostPath : "");
      return VMDB_E_MESSAGE;
   }
   *out = VMClientStrdup(e->*field);
   return 0;
}


int
VMClient_GetVMConfig(VMClient *client, const char *cnxPath,
                     const char *hostPath, const char *vmPath, char **cfgPath)
{
   return CopyVMText(client, cnxPath, hostPath, vmPath,
                     &VMClientVMEntry::cfgPath,
                     "unable to find config file for %s on host %s", cfgPath);
}


int
VMClient_GetVMName(VMClient *client, const char *cnxPath,
                   const char *hostPath, const char *vmPath, char **name)
{
   return CopyVMText(client, cnxPath, hostPath, vmPath, &VMClientVMEntry::name,
                     "unable to find name for %s on host %s", name);
}


int
VMCCbIsVMCOnnected(VMClient *client, const char *cnxPath, const char *vmPath)
{
   VMClientVMEntry *list = NULL;
   int ret = VMClient_GetVMs(client, cnxPath, &list);
   if (ret < 0) {
      Log("VMCCbIsVMCOnnected failed: ret = %s\n", Vmdb_GetErrorText(ret));
      return ret;
   }
   std::string want = Slash(vmPath != NULL ? vmPath : "");
   int found = 1;
   for (VMClientVMEntry *e = list; e != NULL; e = e->next) {
      if (e->vmPath != NULL && Slash(e->vmPath) == want) {
         found = 0;
      }
   }
   VMClient_FreeVMs(list);
   return found;
}
