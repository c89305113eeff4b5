/* anvaraTeamLanSettings.cpp --
 *    The LAN settings of a team as the VM process reads them: one
 *    117-byte little-endian record per LAN segment, in segment order,
 *    with no header or count.
 */
#include <stdlib.h>
#include <string.h>

#include "anvaraTeamInt.h"

namespace {

const uint32 RECORD_KIND = 1;
const size_t ID_FIELD = 64;

void
Put32(uint8 *at, uint32 value)
{
   for (int i = 0; i < 4; i++) {
      at[i] = (uint8)(value >> (8 * i));
   }
}


/* The three values of a segment; 6001 for an id that does not fit the
 * record's field. */
AnvaraError
ReadSegment(AnvaraHandle segment, char **id, int32 *bandwidth, int32 *loss)
{
   AnvaraError err = AnvaraHandle_GetProperties(segment, ANVARA_PROP_LAN_ID, id,
                                                ANVARA_PROP_LAN_BANDWIDTH, bandwidth,
                                                ANVARA_PROP_LAN_PACKET_LOSS, loss, 0);
   if (err == ANVARA_OK && (*id == nullptr || strlen(*id) >= ID_FIELD)) {
      err = ANVARA_INVALID_PROPERTY_VALUE;
   }
   return err;
}

} // namespace


void
AnvaraLanSegmentSettings_Write(const char *id, int32 bandwidth, int32 loss,
                               uint8 record[ANVARA_LAN_SETTINGS_SIZE])
{
   memset(record, 0, ANVARA_LAN_SETTINGS_SIZE);
   Put32(record + 0, RECORD_KIND);
   Put32(record + 4, ANVARA_LAN_SETTINGS_SIZE);
   record[8] = 0;
   Put32(record + 9, 0xFFFFFFFFu);
   strncpy(reinterpret_cast<char *>(record + 13), id, ID_FIELD - 1);
   Put32(record + 77, (uint32)bandwidth);
   Put32(record + 81, (uint32)bandwidth);
   Put32(record + 85, (uint32)bandwidth);
   Put32(record + 89, 1);
   Put32(record + 93, (uint32)loss);
   Put32(record + 97, 1);
   Put32(record + 101, 1);
}


AnvaraError
AnvaraVMTeamBuildNetworkSettings(AnvaraHandleRecord *rec, std::string *body)
{
   body->clear();
   AnvaraTeamRecord *team = AnvaraTeamOf(rec);
   if (team == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraError err = ANVARA_OK;
   for (int32 i = 0; i < team->networkCount; i++) {
      char *id = nullptr;
      int32 bandwidth = 0;
      int32 loss = 0;
      /* A segment that cannot be read is left out; the last one's reads
       * are the build's result. */
      err = ReadSegment(team->networks[i], &id, &bandwidth, &loss);
      if (err == ANVARA_OK) {
         uint8 record[ANVARA_LAN_SETTINGS_SIZE];
         AnvaraLanSegmentSettings_Write(id, bandwidth, loss, record);
         body->append(reinterpret_cast<const char *>(record), sizeof record);
      }
      free(id);
   }
   return err;
}
