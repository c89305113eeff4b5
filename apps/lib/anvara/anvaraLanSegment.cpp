/* anvaraLanSegment.cpp --
 *    LAN-segment handles (type 6): one per "Network" group of a team's
 *    file, with its client metadata and its segment id ("PVN"); its
 *    other values are file properties of the group.
 */
#include <stdlib.h>

#include "anvaraCallback.h"
#include "anvaraClientMetaDataInt.h"
#include "anvaraTeamInt.h"
#include "vm_assert.h"

namespace {

const char PVN_KEY[] = "PVN";


AnvaraLanSegmentRecord *
SegmentOf(AnvaraHandleRecord *rec)
{
   return static_cast<AnvaraLanSegmentRecord *>(rec->object);
}


void
DestroySegment(void *object)
{
   AnvaraLanSegmentRecord *segment = static_cast<AnvaraLanSegmentRecord *>(object);
   if (segment->metadata != 0) {
      AnvaraHandle_Delete(segment->metadata);
      AnvaraHandle_Release(segment->metadata);
   }
   free(segment);
}


/* Slot 18: the team's running members hear the new settings. */
AnvaraError
CommitSegment(AnvaraHandleRecord *copy)
{
   AnvaraLanSegmentRecord *segment = SegmentOf(copy);
   if (segment == nullptr || segment->team == nullptr) {
      return ANVARA_FAIL;
   }
   AnvaraHandle callback = AnvaraHandleWatchCommit(copy);
   return AnvaraVMTeamSendNetworkToRunning(segment->team, callback);
}


AnvaraError
GetClientMetadata(AnvaraHandleRecord *rec, AnvaraHandle *out)
{
   AnvaraLanSegmentRecord *segment = SegmentOf(rec);
   if (segment == nullptr || out == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *out = segment->metadata;
   AnvaraHandle_AddRef(*out);
   return ANVARA_OK;
}


/*
 * MakeSegment --
 *    A handle on group of the team's file: a new one writes its client
 *    metadata and a random id first; an existing one must carry a valid
 *    id. The handle is released on failure.
 */
AnvaraError
MakeSegment(AnvaraHandleRecord *team, AnvaraFileNode *group, bool create,
            AnvaraHandle *out)
{
   *out = 0;
   AnvaraHandleRecord *rec =
      AnvaraHandle_Create(ANVARA_HANDLETYPE_LAN_SEGMENT, team->file, nullptr, nullptr);
   if (rec == nullptr) {
      return ANVARA_TOO_MANY_HANDLES;
   }
   AnvaraLanSegmentRecord *segment =
      static_cast<AnvaraLanSegmentRecord *>(calloc(1, sizeof *segment));
   if (segment == nullptr) {
      PANIC_MEM_FAILURE();
   }
   segment->team = team;
   AnvaraHandleLock(rec);
   rec->object = segment;
   rec->element = group;
   AnvaraError err;
   char *id = nullptr;
   if (create) {
      err = AnvaraClientMetaData_Create(rec->file, group, rec, &segment->metadata);
      if (err == ANVARA_OK) {
         id = UUID_CreateRandom();
         if (id == nullptr) {
            PANIC_MEM_FAILURE();
         }
         err = AnvaraFile_SetString(rec->file, group, PVN_KEY, -1, id);
      }
   } else {
      err = AnvaraClientMetaData_Open(rec->file, group, rec, &segment->metadata);
      if (err == ANVARA_OK) {
         err = AnvaraFile_GetString(rec->file, group, PVN_KEY, 0, &id);
      }
   }
   if (err == ANVARA_OK && !AnvaraLanSegment_ParseId(id, segment->id)) {
      err = ANVARA_INVALID_PROPERTY_VALUE;
   }
   free(id);
   AnvaraHandleUnlock(rec);
   if (err != ANVARA_OK) {
      AnvaraHandle_Release(rec->handle);
      return err;
   }
   *out = rec->handle;
   return ANVARA_OK;
}

} // namespace


const AnvaraTypeOps anvaraLanSegmentOps = [] {
   AnvaraTypeOps ops = {};
   ops.destroyObject = DestroySegment;
   ops.commit = CommitSegment;
   ops.getClientMetadata = GetClientMetadata;
   return ops;
}();


Bool
AnvaraLanSegment_ParseId(const char *text, uint8 id[UUID_SIZE])
{
   return UUID_FromText(id, text);
}


AnvaraError
AnvaraLanSegment_Create(AnvaraHandleRecord *team, AnvaraFileNode *group,
                        AnvaraHandle *segment)
{
   return MakeSegment(team, group, true, segment);
}


AnvaraError
AnvaraLanSegment_Open(AnvaraHandleRecord *team, AnvaraFileNode *group,
                      AnvaraHandle *segment)
{
   return MakeSegment(team, group, false, segment);
}
