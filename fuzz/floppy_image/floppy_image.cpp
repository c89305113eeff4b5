/* floppy_image.cpp --
 *    Writes the input as a floppy image, connects it (geometry from its
 *    boot sector or size) and runs the image commands on it: status,
 *    READ ID, a read of the first and last sector of the geometry found,
 *    and the disconnect.
 */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "floppylib.h"
#include "fuzzCheck.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool init;
   static std::string path;
   static const FloppyCmdDesc readData = { 0x46, 9, 7, 0 };

   if (!init) {
      char dir[] = "/tmp/floppy_imageXXXXXX";
      AIOMgr_Init();
      FloppyLib_Init(TRUE);
      path = std::string(mkdtemp(dir)) + "/fuzz.img";
      FuzzRemoveAtExit(dir);
      init = true;
   }
   FILE *f = fopen(path.c_str(), "wb");
   if (f == NULL) {
      return 0;
   }
   if (size > 0) {
      fwrite(data, 1, size, f);
   }
   fclose(f);

   FloppyLibState *state = FloppyLib_NewState();
   FloppyDrive *drive = &state->drives[0];
   drive->state = state;
   state->current = drive;
   snprintf(drive->path, sizeof drive->path, "%s", path.c_str());
   strcpy(drive->fileType, "file");
   FloppyImage_Connect(state);
   if (state->words[FLOPPY_WORD_STATUS] == 0) {
      uint8 cmd[9] = { 0x46, 0, 0, 0, 1, 2, 18, 0x1B, 0xFF };

      FloppyLib_Status(state);
      state->command[0] = 0x4A;
      FloppyLib_PassThrough(state, NULL, NULL);
      memcpy(state->command, cmd, sizeof cmd);
      state->cmd = &readData;
      state->words[FLOPPY_WORD_MODE] = FLOPPY_MODE_BUFFER;
      state->words[FLOPPY_WORD_LENGTH] = 512;
      drive->sector = 1;
      FloppyLib_Read(state, NULL, NULL);
      drive->cylinder = drive->cylinders - 1;
      drive->head = drive->heads - 1;
      drive->sector = drive->sectorsPerTrack;
      FloppyLib_Read(state, NULL, NULL);
      FloppyLib_Disconnect(state);
   }
   FloppyLib_FreeState(state);
   return 0;
}
