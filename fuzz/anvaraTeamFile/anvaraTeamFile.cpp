/* A team file of any bytes: its tree either reads into member entries
 * whose values are in range, or fails with nothing to free; every
 * "Network" group's id either parses or is refused. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "anvaraFile.h"
#include "anvaraFuzzFile.h"
#include "anvaraTeamInt.h"


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static AnvaraFuzzFile fixture("t.hvtm");
   if (!fixture.Write(data, size)) {
      return 0;
   }

   AnvaraObjectFile *file = nullptr;
   if (AnvaraFile_Open(nullptr, fixture.path.c_str(), &file, nullptr) != 0) {
      return 0;
   }
   AnvaraTeamFileContents c;
   if (AnvaraTeamFile_Read(file, &c) != 0) {
      if (c.members != nullptr || c.memberCount != 0) {
         abort();
      }
   } else {
      for (int32 i = 0; i < c.memberCount; i++) {
         const AnvaraTeamFileMember &m = c.members[i];
         if (m.path == nullptr || m.vmId == nullptr || m.startDelay < 0 ||
             m.startDelay > ANVARA_TEAM_MAX_START_DELAY) {
            abort();
         }
      }
      for (int32 i = 0; i < c.networkCount; i++) {
         AnvaraFileNode *group = nullptr;
         char *id = nullptr;
         uint8 bytes[UUID_SIZE];
         if (AnvaraFile_GetGroup(file, c.networkList, "Network", i, &group) == 0 &&
             AnvaraFile_GetString(file, group, "PVN", 0, &id) == 0 &&
             AnvaraLanSegment_ParseId(id, bytes)) {
            /* A parsed id prints back in the form the API writes. */
            char *text = UUID_ToText(bytes);
            uint8 again[UUID_SIZE];
            if (strlen(text) != 47 || !AnvaraLanSegment_ParseId(text, again) ||
                memcmp(bytes, again, UUID_SIZE) != 0) {
               abort();
            }
            free(text);
         }
         free(id);
      }
      AnvaraTeamFile_Free(&c);
   }
   AnvaraFile_Release(file);
   return 0;
}
