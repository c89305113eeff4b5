/* remdev_types.cpp --
 *    Feeds a byte stream, as a peer would send it, to the CD-ROM image
 *    type or the floppy image type of the remote-device protocol (the
 *    first byte chooses), and runs the poll loop until the connection has
 *    ended. The images are small files made once.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "aioMgr.h"
#include "commonState.h"
#include "fuzzCheck.h"
#include "pollGtk.h"
#include "remoteDevice.h"

static Bool ended;

static void
End(void *clientData, uint32 event, uint32 value)
{
   (void)clientData;
   (void)event;
   (void)value;
   ended = TRUE;
}

static std::string
MakeImage(const char *name, size_t size)
{
   char dir[] = "/tmp/remdev_typesXXXXXX";
   static std::string base;
   if (base.empty()) {
      base = mkdtemp(dir);
      FuzzRemoveAtExit(base);
   }
   std::string path = base + "/" + name;
   FILE *f = fopen(path.c_str(), "wb");
   for (size_t i = 0; i < size; i++) {
      fputc((int)(i & 0xFF), f);
   }
   fclose(f);
   return path;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool init;
   static std::string iso, flp;
   int sv[2];

   if (!init) {
      signal(SIGPIPE, SIG_IGN);
      CommonState_Create();
      Poll_InitDefault();
      AIOMgr_Init();
      iso = MakeImage("disc.iso", 16 * 2048);
      flp = MakeImage("floppy.img", 720 * 512);
      init = true;
   }
   if (size < 1) {
      return 0;
   }
   bool floppy = data[0] & 1;
   data++;
   size--;
   /* A floppy write may change the image: start each run from the same
    * bytes. */
   if (floppy) {
      flp = MakeImage("floppy.img", 720 * 512);
   }
   if (size > 64 * 1024) {
      size = 64 * 1024;
   }
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      return 0;
   }
   int big = 256 * 1024;
   setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
   if (size > 0 && write(sv[1], data, size) < 0) {
      close(sv[0]);
      close(sv[1]);
      return 0;
   }
   shutdown(sv[1], SHUT_WR);

   RemoteDeviceDesc desc = { floppy ? 4u : 1u, floppy ? flp.c_str() : iso.c_str(),
                             "file", 0 };
   RemoteDeviceHandle *h = RemoteDevice_Open(&desc);
   if (h == NULL) {
      close(sv[0]);
      close(sv[1]);
      return 0;
   }
   RemoteDeviceCnxDesc d = {};
   d.kind = REMDEV_CNX_FD;
   d.deviceName = "fuzz";
   d.fd = sv[0];
   ended = FALSE;
   RemoteDevice_Connect(&d, h, End, NULL);
   while (!ended) {
      char sink[4096];

      Poll_LoopTimeout(FALSE, NULL, POLL_CS_MAIN, 10000);
      while (recv(sv[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
   }
   close(sv[1]);
   return 0;
}
