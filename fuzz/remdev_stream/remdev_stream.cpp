/* remdev_stream.cpp --
 *    Feeds a byte stream, as a peer would send it, into a remote-device
 *    connection over a socket pair, and runs the poll loop until the
 *    connection has ended. The device type echoes every request.
 */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "commonState.h"
#include "pollGtk.h"
#include "remoteDevice.h"

static Bool ended;
static int device;

static void *
FuzzOpen(const void *desc)
{
   (void)desc;
   return &device;
}

static void
FuzzRequest(RemoteDeviceConn *conn, RemoteDeviceHandle *handle, uint32 status,
            const uint8 *payload, uint32 length)
{
   (void)handle;
   if (length > 0) {
      void *copy = malloc(length);
      memcpy(copy, payload, length);
      RemoteDeviceSendData(conn, status, copy, length);
   } else if (status == 1) {
      RemoteDeviceSendGoodbye(conn);
   }
}

static void
FuzzStatus(RemoteDeviceHandle *handle, uint32 event, uint32 value)
{
   (void)event;
   (void)value;
   ended = TRUE;
   RemoteDevice_FreeHandle(handle);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool init;
   int sv[2];
   uint32 desc[2] = { 3, 0 };

   if (!init) {
      signal(SIGPIPE, SIG_IGN);
      CommonState_Create();
      Poll_InitDefault();
      remoteDeviceTypes[3] = { FuzzOpen, FuzzRequest, FuzzStatus };
      init = true;
   }
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      return 0;
   }
   /* The whole input fits the socket buffer at once for sane sizes. */
   if (size > 64 * 1024) {
      size = 64 * 1024;
   }
   int one = 256 * 1024;
   setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &one, sizeof one);
   if (size > 0 && write(sv[1], data, size) < 0) {
      close(sv[0]);
      close(sv[1]);
      return 0;
   }
   shutdown(sv[1], SHUT_WR);

   RemoteDeviceHandle *h = RemoteDevice_Open(desc);
   RemoteDeviceCnxDesc d = {};
   d.kind = REMDEV_CNX_FD;
   d.deviceName = "fuzz";
   d.fd = sv[0];
   ended = FALSE;
   RemoteDevice_Connect(&d, h, NULL, NULL);
   while (!ended) {
      char sink[4096];

      Poll_LoopTimeout(FALSE, NULL, POLL_CS_MAIN, 10000);
      /* Keep the replies from filling the pair. */
      while (recv(sv[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
   }
   close(sv[1]);
   return 0;
}
