/* anvaraVMInt.h --
 *    Inside the API: the object of a VM handle, its type operations, and
 *    the calls the edit, deletion and later VM code share.
 */
#ifndef ANVARA_VM_INT_H
#define ANVARA_VM_INT_H

#include <stdlib.h>
#include <string.h>

#include "anvaraAsyncOp.h"
#include "anvaraDevice.h"
#include "anvaraHandleInt.h"
#include "anvaraScriptInt.h"
#include "anvaraVM.h"
#include "anvaraVMPower.h"
#include "vm_assert.h"

struct AsyncSocket;

/* Database links of a VM record. */
enum {
   ANVARA_VMLINK_CONNECTED = 0x2,
   ANVARA_VMLINK_MOUNTED = 0x4,
};

struct AnvaraVMRecord {
   char *configPath;           /* canonical, owned */
   AnvaraHandle metadata;      /* a reference held */
   AnvaraScriptList scripts;
   uint32 state;
   Bool unwatched;
   AnvaraHandle openCallback;  /* a reference held while an open runs */
   uint32 openOptions;
   uint32 powerOptions;
   char *attachPath;           /* owned; consumed when the open finishes */
   void *remoteProxy;
   void *remoteOps;
   AsyncSocket *channel;
   uint32 launchType;
   uint32 links;
   Bool allowHeadless;
   uint32 platformClient;
   AnvaraHandleRecord *record; /* the handle record this object belongs to */
   int32 deviceCount;
   AnvaraHandle *devices;      /* one reference each */
   void *connectRequest;
   int32 generation;
   uint8 replyHeader[43];
   Bool expectingHeader;
   void *replyBuffer;
   uint32 replyLength;
   void *replyBody;
   uint32 bodyLength;
   char *upgradeMessageId;     /* owned */
   char *upgradeMessageText;   /* owned */
   uint32 messageCounter;
   void *pendingMessages;
   Bool removed;
   AnvaraAsyncOp *deleteOp;    /* the running deletion, or null */
   Bool openPending;           /* the open has not completed yet */
};

extern const AnvaraTypeOps anvaraVMOps;

static inline AnvaraVMRecord *
AnvaraVMOf(AnvaraHandleRecord *rec)
{
   return static_cast<AnvaraVMRecord *>(rec->object);
}

/* The record of a VM handle with a reference taken, locked, and its
 * object in *vm; null for an invalid handle or one without object. The
 * unlock drops the reference again. */
AnvaraHandleRecord *AnvaraVMLockHandle(AnvaraHandle handle, AnvaraVMRecord **vm);
void AnvaraVMUnlockHandle(AnvaraHandleRecord *rec);

/* A copy of s (null stays null); running out of memory is fatal. */
char *AnvaraVMStrdup(const char *s);

/* A new handle of type 4 on file with a zeroed record pointing back at
 * it (also through *vm); null when no handle can be made. */
AnvaraHandleRecord *AnvaraVM_CreateHandle(AnvaraObjectFile *file,
                                          AnvaraHandleRecord *owner,
                                          AnvaraHandle *slot, AnvaraVMRecord **vm);
/* The script list of a record; null for a record without object. */
AnvaraScriptList *AnvaraVM_GetScriptList(AnvaraHandleRecord *rec);
/* Replaces the upgrade message id and text by copies (null clears); 3
 * for a record without object. */
AnvaraError AnvaraVM_SetUpgradeMessage(AnvaraHandleRecord *rec, const char *id,
                                       const char *text);

/* Finds the "VM" group, opens or rebinds the client metadata, lists the
 * scripts and takes the config path from property 60003. The caller
 * holds the lock. */
AnvaraError AnvaraVMLoadObjectFile(AnvaraHandleRecord *rec, AnvaraVMRecord *vm);

/* Callbacks of a VM handle's context: (record, changes), under the
 * handle's lock. */
typedef void (*AnvaraVMWatchFn)(AnvaraVMRecord *vm, VmdbUpdate *changes);

/* Slot 12, also used by the team code: reloads the object file and the
 * devices. */
AnvaraError AnvaraVM_Reload(AnvaraHandleRecord *rec, AnvaraHandle *out);
/* Unregisters the command watch of a working copy, removes its command
 * element in this database and forgets the request path. */
void AnvaraVMDropCfgCommand(AnvaraHandleRecord *rec);
/* Finishes a running deletion (operation 31). */
void AnvaraVMFinishDelete(AnvaraAsyncOp *op);

/* The edit slots. */
AnvaraError AnvaraVMBeginEdit(AnvaraHandleRecord *source, AnvaraHandleRecord *copy);
void AnvaraVMEndEdit(AnvaraHandleRecord *copy);
AnvaraError AnvaraVMPreCommit(AnvaraHandleRecord *copy, int32 commit, Bool *async);

/* Start step of every message request: sends the operation's pending
 * message (a request made by AnvaraMsg_AllocRequest) on the VM's channel;
 * the reply reader finishes the operation. No channel, or a refused
 * send: the operation ends with 3008. */
void AnvaraVMSendRequest(AnvaraAsyncOp *op);
/* The size of a request from its header (0 for null). */
uint32 AnvaraVMRequestLength(const void *msg);

/*
 * What later VM code provides; until then each gives the fallback its
 * caller expects.
 */

/* Starts the background connection to a running VM process; 0 when
 * started (it then finishes the open), else it cannot start. */
AnvaraError AnvaraVMStartConnect(AnvaraVMRecord *vm, Bool finishOpen);
/* The execution-state and message watches. */
void AnvaraVMOnExecState(AnvaraVMRecord *vm, VmdbUpdate *changes);
void AnvaraVMOnMessagePosted(AnvaraVMRecord *vm, VmdbUpdate *changes);
void AnvaraVMOnMessagesChanged(AnvaraVMRecord *vm, VmdbUpdate *changes);
/* Deletes the files of a VM: a legacy one (configuration version below
 * 8) through its database subtree, else through the snapshot library.
 * 0, or the deletion's failure. */
/* The legacy deletion of a VM's own files, from its database subtree at
 * vmPath while that is there, else from its configuration file loaded
 * into a database of its own. */
int AnvaraVMDeleteLegacyFiles(VmdbCtx *ctx, const char *vmPath,
                              const char *configPath);
int AnvaraVMDeleteSnapshotFiles(const char *configPath);

#endif
