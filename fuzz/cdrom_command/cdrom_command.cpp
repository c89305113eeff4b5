/* cdrom_command.cpp --
 *    Runs the guest's packet commands, as a remote virtual machine sends
 *    them, against an emulated drive over a small image: each 20-byte
 *    piece of the input is a packet, a length word and the held sense.
 *    The data buffer is exactly the length word long, so any write past
 *    it is caught.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "aioMgr.h"
#include "cdromlib.h"
#include "fuzzCheck.h"

static void
Done(uint32 code, void *cd)
{
   (void)code;
   (*(int *)cd)++;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static char path[] = "/tmp/cdrom-fuzz-XXXXXX";
   static bool init;
   CDROMDevice *dev = NULL;

   if (!init) {
      int fd = mkstemp(path);
      static uint8 image[40 * CDROM_SECTOR_SIZE + 100];

      for (size_t i = 0; i < sizeof image; i++) {
         image[i] = (uint8)i;
      }
      if (fd < 0 || write(fd, image, sizeof image) != (ssize_t)sizeof image) {
         abort();
      }
      close(fd);
      FuzzRemoveAtExit(path);
      AIOMgr_Init();
      CDROMLibParams p = {};
      p.imageAioMgr = "Simple";
      p.deviceAioMgr = "Simple";
      p.statusTtl = 8;
      CDROMLib_Init(&p);
      init = true;
   }
   /* The first byte chooses between a drive and none. */
   if (size > 0 && (data[0] & 1) != 0) {
      CDROM_Connect(path, TRUE, FALSE, FALSE, FALSE, &dev);
   }
   for (size_t off = 1; off + 20 <= size; off += 20) {
      const uint8 *d = data + off;
      CDROMSense sense = { d[16], d[17], d[18], 0, 0 };
      uint32 length = ((uint32)d[12] | (uint32)d[13] << 8) % (34 * 1024);
      uint8 *buffer = (uint8 *)malloc(length > 0 ? length : 1);
      int calls = 0;

      CDROM_Command(dev, d, &sense, buffer, &length, 1, NULL, Done, &calls);
      if (calls != 1) {
         abort();   /* the completion runs exactly once */
      }
      free(buffer);
   }
   CDROM_Disconnect(&dev, 3);
   return 0;
}
