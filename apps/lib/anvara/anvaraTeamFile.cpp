/* anvaraTeamFile.cpp --
 *    Reading a team file's tree ("VMTeam" with its "NetworkList" and
 *    "VMList") into plain member entries, before anything is opened.
 *    Team files come from anywhere: every value is checked here.
 */
#include <stdlib.h>
#include <string.h>

#include "anvaraTeamInt.h"
#include "vm_assert.h"

namespace {

/* An integer of the member, or def when the file lacks it. */
AnvaraError
ReadInt(AnvaraObjectFile *file, AnvaraFileNode *group, const char *name, int32 def,
        int32 *out)
{
   int value = 0;
   AnvaraError err = AnvaraFile_GetInteger(file, group, name, nullptr, 0, &value);
   // Only a missing entry gets the default. Any other error goes back to the caller, and that ends
   // the read of the whole team.
   if (err == ANVARA_NOT_FOUND) {
      *out = def;
      return ANVARA_OK;
   }
   *out = value;
   return err;
}

} // namespace


// The result is built in the local c and copied to *out only on success. From then on the caller
// owns the member array and its strings and releases them with AnvaraTeamFile_Free.
AnvaraError
AnvaraTeamFile_Read(AnvaraObjectFile *file, AnvaraTeamFileContents *out)
{
   memset(out, 0, sizeof *out);
   AnvaraTeamFileContents c = {};
   AnvaraError err = AnvaraFile_GetGroup(file, nullptr, "VMTeam", 0, &c.team);
   if (err == ANVARA_OK) {
      err = AnvaraFile_GetGroup(file, c.team, "NetworkList", 0, &c.networkList);
   }
   if (err == ANVARA_OK) {
      err = AnvaraFile_GetGroup(file, c.team, "VMList", 0, &c.vmList);
   }
   if (err != ANVARA_OK) {
      return err;
   }
   c.networkCount = AnvaraFile_CountElements(file, c.networkList, "Network");
   int32 count = AnvaraFile_CountElements(file, c.vmList, "VM");
   // An empty "VMList" is valid: members stays null, memberCount stays 0 and the read succeeds.
   if (count > 0) {
      c.members = static_cast<AnvaraTeamFileMember *>(calloc((size_t)count, sizeof *c.members));
      if (c.members == nullptr) {
         PANIC_MEM_FAILURE();
      }
   }
   for (int32 i = 0; i < count && err == ANVARA_OK; i++) {
      AnvaraFileNode *group = nullptr;
      AnvaraTeamFileMember *m = &c.members[i];
      // Counted before its strings are read, so a failure midway still frees this entry. If the
      // third VM (i = 2) has "URL" but no "VMId", memberCount is 3 and the path is freed; the null
      // vmId left by calloc is harmless to free.
      c.memberCount = i + 1;
      err = AnvaraFile_GetGroup(file, c.vmList, "VM", i, &group);
      if (err == ANVARA_OK) {
         err = AnvaraFile_GetString(file, group, "URL", 0, &m->path);
      }
      if (err == ANVARA_OK) {
         err = AnvaraFile_GetString(file, group, "VMId", 0, &m->vmId);
      }
      if (err == ANVARA_OK) {
         err = ReadInt(file, group, "StartGroup", ANVARA_TEAM_FILE_START_GROUP,
                       &m->startGroup);
      }
      if (err == ANVARA_OK) {
         err = ReadInt(file, group, "StartCompletion", ANVARA_TEAM_FILE_START_COMPLETION,
                       &m->startCompletion);
      }
      if (err == ANVARA_OK) {
         err = ReadInt(file, group, "StartDelay", ANVARA_TEAM_FILE_START_DELAY,
                       &m->startDelay);
      }
      /* The delay becomes microseconds of a timer: keep it in range. */
      if (m->startDelay > ANVARA_TEAM_MAX_START_DELAY) {
         // 2147 seconds is 2,147,000,000 microseconds, just under the signed 32-bit limit of
         // 2,147,483,647; 2148 would pass it.
         m->startDelay = ANVARA_TEAM_MAX_START_DELAY;
      } else if (m->startDelay < 0) {
         m->startDelay = 0;
      }
   }
   if (err != ANVARA_OK) {
      AnvaraTeamFile_Free(&c);
      return err;
   }
   *out = c;
   return ANVARA_OK;
}


void
AnvaraTeamFile_Free(AnvaraTeamFileContents *c)
{
   // Only the strings and the array are released here; the group nodes are merely forgotten.
   for (int32 i = 0; i < c->memberCount; i++) {
      free(c->members[i].path);
      free(c->members[i].vmId);
   }
   free(c->members);
   // Zeroing the count and pointers makes a second call do nothing.
   memset(c, 0, sizeof *c);
}
