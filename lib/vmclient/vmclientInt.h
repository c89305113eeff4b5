/* vmclientInt.h --
 *    Inside the VM client: the client record and its table records, the
 *    steps its files share, the connection to a host's service, and the
 *    few seams its tests need.
 */
#ifndef VMCLIENT_INT_H
#define VMCLIENT_INT_H

#include <sys/types.h>

#include <string>

#include "strMap.h"
#include "vmclient.h"
#include "vmdb.h"
#include "vmdbPath.h"
#include "vmdbPipe.h"
#include "vmhostsvcs.h"

/* A wait "without limit" of the database's waits. */
#define VMCLIENT_NO_TIMEOUT 0x7FFFFFFF

/* The grace a console helper gets to end after its link goes. */
#define VMCLIENT_MKS_EXIT_WAIT_MS 3000

struct VMClient {
   uint32 flags;
   VmdbPoll *poll;          /* one reference held */
   VmdbCtx *ctx;            /* the client's context; current path moves */
   char *userName;          /* the context's user, or NULL */
   VMHostServices *hs;
   char *lastError;
   StrMap *hosts;           /* connection path -> VMClientHost */
   StrMap *hostNodes;       /* host subtree path -> VMClientHostNode */
   StrMap *vms;             /* VM path -> VMClientVM */
   StrMap *mks;             /* VM path -> VMClientMKS */
   StrMap *projects;        /* project path -> VMClientProject */
   StrMap *hotFixes;        /* hot-fix path -> VMClientHotFix */
   char *remoteMksPath;
   struct VMClientChild *compatChildren;   /* not reaped yet */
};

/* A started compatibility client. */
typedef struct VMClientChild {
   pid_t pid;
   struct VMClientChild *next;
} VMClientChild;

/* States of a VM entry. */
enum { VMCVM_MOUNTING = 0, VMCVM_OPEN = 1, VMCVM_CLOSING = 2 };

typedef struct VMClientVM {
   int32 state;
   int32 flags;
   char *hostCnxPath;       /* NULL for a VM of our host services */
   char *compatCnxPath;     /* legacy hosts only */
} VMClientVM;

/* States of a console attachment. */
enum { VMCMKS_ATTACHING = 0, VMCMKS_ATTACHED = 1, VMCMKS_DETACHING = 2 };

typedef struct VMClientMKS {
   int32 state;
   char *cnxPath;           /* the helper's link; NULL for a local owner */
   pid_t pid;               /* the helper, 0 before one is started */
   int sock;                /* our end of the "-H" socket pair, or -1 */
   VMClientMKSDisconnectFn disconnectCallback;
   void *callbackData;
} VMClientMKS;

/* A project or a hot fix: 1 registered, 2 releasing. */
typedef struct VMClientReg {
   int32 state;
   int32 flags;
} VMClientReg;

/* One host connection. */
typedef struct VMClientHost {
   char *cnxPath;
   char *url;               /* "vmcnx://host:port/path"; NULL: local host */
   char *hostSpec;
   char *user;
   char *password;          /* wiped before it is freed */
   struct VMClientHostEntry *hostList;
   struct VMClientVMEntry *vmList;
   uint8 legacy;
   uint8 ssl;
   char legacyVmPath[VMDB_PATH_MAX];
} VMClientHost;

typedef struct VMClientHostNode {
   int32 state;
   char *cnxPath;
} VMClientHostNode;

/* A registered change callback: called with the client and the list. */
typedef void (*VMClientCbFn)(VMClient *client, VmdbUpdate *changes);

/* ---- The object (vmclient.cpp) ---- */

void VMClientClearLastError(VMClient *client);
/* Formats the last error (at most 4096 bytes). */
void VMClientSetLastError(VMClient *client, const char *fmt, ...)
   PRINTF_DECL(2, 3);
/* The value of path relative to ctx's current path ("" when unset or
 * unreadable). */
std::string VMClientGetStr(VmdbCtx *ctx, const std::string &path);
/* A copy of s; memory exhaustion stops the program. */
char *VMClientStrdup(const char *s);
/* path with a trailing "/" into buffer (VMDB_PATH_BUF_SIZE); FALSE when
 * it does not fit. */
Bool VMClientNormalizePath(const char *path, char *buffer);
/* A clone of the client context (same user and callback settings, and
 * the current path with withPath), or NULL. */
VmdbCtx *VMClientCloneCtx(VMClient *client, Bool withPath);
/* Adds a VM entry; -7 when the table refuses. */
int VMClientAddVM(VMClient *client, const char *vmPath, int32 state,
                  int32 flags, const char *hostCnxPath);
/* Frees a host record (wiping its password) with its lists. */
void VMClientFreeHost(VMClientHost *host);
/* Adds a host record (copies of everything); -7. */
int VMClientAddHost(VMClient *client, const char *cnxPath, const char *url,
                    const char *hostSpec, const char *user,
                    const char *password, Bool ssl);
/* The VM's host: host name and port from the host record's URL, user
 * and password (all NULL/0 for a VM without a host connection or a host
 * without URL). The texts are the record's. */
void VMClientFindVMHost(VMClient *client, const char *vmPath,
                        const char **hostCnxPath, char *hostName,
                        size_t hostNameSize, int32 *port, const char **user,
                        const char **password);

/* Asks the connection at cnxPath to unmount every mount whose local
 * path begins with prefix; with removeLocal the prefix's subtree goes
 * locally too. 0, 1 when nothing matched, or the request's error. */
int VMClientUnmountRequest(VMClient *client, const char *cnxPath,
                           const char *prefix, Bool removeLocal);

/* ---- Other hosts (vmclientHost.cpp) ---- */

VMClientHost *VMClientFindHost(VMClient *client, const char *cnxPath);
/* *url := the normalised URL of spec (NULL for NULL spec): 0, -6 without
 * a host, -44 for another protocol (last error set). */
int VMClientNormalizeURL(VMClient *client, const char *spec, char **url);
/* Host name and port of a kept URL ("" and 0 for NULL). */
void VMClientURLHostPort(const char *url, char *hostName, size_t size,
                         int32 *port);
/* Links the database over the daemon's connected descriptor (owned from
 * now on): 0 and cnxPath, -44 "Failed to do SSL handshake" when the
 * daemon asked for SSL, -7, or the connection's code. */
int VMClientLinkOnFd(VMClient *client, const struct VMClientCnxInfo *info,
                     char *cnxPath);
/* Mounts the server's /db/info/ under a new /rmtDb/# element and points
 * the connection's "rmtDb" at it. */
int VMClientMountRmtDb(VMClient *client, const char *cnxPath);
/* The host and VM queries through host's link: 0, 1 (hosts: the older
 * schema), -44 with the text, or a code. */
int VMClientQueryHosts(VMClient *client, VMClientHost *host);
int VMClientQueryVMs(VMClient *client, VMClientHost *host);
/* Mounts the named subtrees of vmPath over cnxPath at the same paths:
 * 1 when served, the request's error, or a code. */
int VMClientMountRequest(VMClient *client, const char *cnxPath,
                         const char *vmPath, const char *const *names,
                         size_t count);
/* Sets the VM's "host" and "present". */
int VMClientSetVMHost(VMClient *client, const char *vmPath,
                      const char *hostPath);

/* ---- Legacy hosts (vmclientCompat.cpp) ---- */

int VMClientConnectLegacyHost(VMClient *client, const char *hostSpec,
                              const char *user, const char *password,
                              char *cnxPath);
int VMClientMountLegacyVM(VMClient *client, VMClientHost *host,
                          const VMClientVMEntry *entry);
/* The host id of a compatibility client: SHA-1 of url ("" for NULL),
 * 16 hex digits (a new text). */
char *VMClientCompatHostId(const char *url);
/* Starts a compatibility client at path for the host (and the VM when
 * vmId is not NULL) on the daemon's connection: 0 with the pipe (one
 * reference), or -44 / -7 with the last error set. */
int VMClientExecMKSClient(VMClient *client, const char *path,
                          const char *hostId, const char *hostName,
                          const char *vmId, const char *cfgPath,
                          const struct VMClientCnxInfo *info,
                          VmdbPipe **pipe);
/* Reaps, without waiting, the compatibility clients that have ended;
 * with forget the others are no longer looked after. */
void VMClientReapCompat(VMClient *client, Bool forget);

/* ---- The guest screen (vmclientMks.cpp) ---- */

/* Registers VMCNoMksOpCb; 0 or the failure (logged). */
int VMCNoMksRegister(VMClient *client);
void VMCNoMksOpCb(VMClient *client, VmdbUpdate *changes);
void VMCCbMKSDisconnect(VMClient *client, VmdbUpdate *changes);

/* What the daemon gave for a service connection. */
typedef struct VMClientCnxInfo {
   int fd;                  /* the connected descriptor, or -1 */
   Bool sslRequired;
   int32 mksDisplayProtocols;
} VMClientCnxInfo;

/* Starts a console helper (path, VM id, connection, -M when wantM): 0
 * with the pipe (one reference), the helper's pid and our end of the
 * "-H" socket; else a code with *errorText a new text or NULL. */
int VMClientExecMKSClientEx(const char *helperPath, const char *vmId,
                            const VMClientCnxInfo *cnxInfo, VmdbPipe **pipe,
                            pid_t *pid, int *sock, Bool wantM,
                            char **errorText);
/* Sends fd with one data byte over sock: TRUE when sent. */
Bool VMClientSendFd(int sock, int fd);

/* ---- Service connections (vmclientService.cpp) ---- */

/* Connects to the service of a host (NULL host: the local daemon) for
 * cfgPath. 0 and *info; else -51 / -44 / -7 with *errorText a new text
 * (caller frees) or NULL. */
int VMClientConnectService(const char *host, int32 port, const char *user,
                           const char *password, const char *cfgPath,
                           const char *service, VMClientCnxInfo *info,
                           char **errorText);

/* The same, the daemon's text going into the client's last error. */
int VMClientConnectServiceFor(VMClient *client, const char *host, int32 port,
                              const char *user, const char *password,
                              const char *cfgPath, const char *service,
                              VMClientCnxInfo *info);
/* A new element of the mount requests of the connection at cnxPath, made
 * ctx's current path: 0 with its absolute path, or a code. */
int VMClientNewMountRequest(VMClient *client, VmdbCtx *ctx,
                            const char *cnxPath, std::string *request);

/* ---- Seams for tests ---- */

typedef int (*VMClientHSInitFn)(VmdbDb *db, VmdbPoll *poll,
                                VMHSLaunchFn launch, const char *user,
                                uint32 flags, VMHostServices **hs,
                                char **errorText);
/* Replaces VMHS_InitEx (NULL restores it). */
void VMClientSetHSInitForTest(VMClientHSInitFn fn);
/* Called inside the claim of "vmx/localMksOwner", between its read and
 * its commit (NULL: nothing). */
void VMClientSetClaimHookForTest(void (*fn)(VMClient *client,
                                            const char *vmPath));

#endif
