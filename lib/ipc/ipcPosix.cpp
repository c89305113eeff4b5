/* ipcPosix.cpp --
 *    Connections of the IPC transport over connected stream sockets, and
 *    the declaration of peers on a socket pair.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ipcInt.h"
#include "ipcMessages.h"
#include "pollGtk.h"
#include "vm_assert.h"

// Backs an IPC connection with a connected stream socket, and sets up this process's own thread
// plus one or two peers over such sockets. A connection pairs an operations table with a small
// record holding the descriptor and the owning thread; reading and writing go straight to the
// transport's shared routines. Close has to come before the data is freed, because freeing
// releases only the record and leaves the descriptor and poll watches alone.
static void
IPCPosixConnect(IPCConnection *)
{
   NOT_REACHED();
}

static void
IPCPosixUnused(IPCConnection *)
{
   NOT_IMPLEMENTED();
}

static int
IPCPosixGetFd(IPCConnection *c)
{
   return c->data->fd;
}

/*
 * IPCPosixClose --
 *    Removes the watches, closes the descriptor and forgets it.
 */
static void
IPCPosixClose(IPCConnection *c)
{
   IPCThread *owner = c->data->owner;

   if (owner != NULL) {
      if (owner->readWatchArmed) {
         Poll_RemoveCallback(POLL_CS_IPC, IPC_READ_FLAGS_SOCKET, IPCReadInput, owner);
         owner->readWatchArmed = FALSE;
      }
      if (owner->writeWatchArmed) {
         ASSERT_BUG(5697, Poll_RemoveCallback(POLL_CS_IPC, IPC_WRITE_FLAGS, IPCWriteReady,
                                              owner));
         owner->writeWatchArmed = FALSE;
      }
   }
   if (c->data->fd >= 0) {
      close(c->data->fd);
   }
   c->data->owner = NULL;
   c->data->fd = -1;
}

static void
IPCPosixFreeData(IPCConnection *c)
{
   free(c->data);
   c->data = NULL;
}

// Positional initializer: the entries must stay in the field order of IPCConnectionOps.
static const IPCConnectionOps ipcPosixSocketOps = {
   IPCPosixConnect,
   IPCPosixUnused,
   IPCPosixGetFd,
   IPCRead,
   IPCFlushWrites,
   IPCPosixClose,
   IPCPosixFreeData,
   IPC_CONNECTION_SOCKET,
};


IPCConnection *
IPCPosixCreateSocketConnection(int fd, Bool peerSpeaksCurrentVersion)
{
   IPCConnection *c = (IPCConnection *)calloc(1, sizeof *c);
   IPCFdData *data = (IPCFdData *)calloc(1, sizeof *data);

   if (c == NULL || data == NULL) {
      Panic("Unrecoverable memory allocation failure at %s:%d.  Bug number: %d\n",
            __FILE__, __LINE__, 17650);
   }
   data->owner = NULL;
   data->fd = fd;
   c->ops = &ipcPosixSocketOps;
   c->data = data;
   c->peerSpeaksCurrentVersion = peerSpeaksCurrentVersion;
   return c;
}


IPCConnection *
IPCPosixCreateLocalConnection(int, Bool)
{
   NOT_IMPLEMENTED();
}


/* Declares a peer on a socket descriptor and starts reading it. */
static IPCThread *
IPCPosixDeclarePeer(const IPCThreadParams *params, int fd)
{
   // TRUE marks the peer as speaking the current version, so it has a version without negotiation.
   IPCConnection *c = IPC_CreateConnection(IPC_CONNECTION_SOCKET, fd, TRUE);
   IPCThread *thread = IPC_DeclareThread(params, c);

   if (thread == NULL || IPC_StartReading(thread) != 0) {
      NOT_IMPLEMENTED();
   }
   return thread;
}


void
IPC_ConnectSocketPairPeers(const IPCThreadParams *ownParams,
                           const IPCThreadParams *secondParams, int vmxFd, int secondFd,
                           IPCThread **vmxThread, IPCThread **secondThread)
{
   IPCThreadParams vmxParams;
   IPCThread *vmx;
   IPCThread *second = NULL;

   IPC_DeclareOwnThread(ownParams);

   IPC_SetThreadParams(&vmxParams, "VMX", 1, 0x10000, TRUE);
   vmx = IPCPosixDeclarePeer(&vmxParams, vmxFd);
   if (vmxThread != NULL) {
      *vmxThread = vmx;
   }
   if (secondParams != NULL) {
      second = IPCPosixDeclarePeer(secondParams, secondFd);
      if (secondThread != NULL) {
         *secondThread = second;
      }
   }

   IPC_LearnIDs(vmx);

   if (second != NULL) {
      int32 id = 0;
      int32 number = strcmp(second->name, "UI") == 0 ? IPCMSG_Main_UIThreadID
                                                     : IPCMSG_Main_MKSThreadID;

      // The send can wait and dispatch other work, during which the peer may vanish; the watch
      // then clears second, hence the test after the send. With a peer named "UI" and an answer of
      // 77, both of its ids become 77; a failed send leaves them unchanged.
      IPC_PushWatch(&second);
      if (VMXfer_Send(number, NULL, &id) && second != NULL) {
         second->id = id;
         second->logicalId = id;
      }
      IPC_PopWatch();
   }
}
