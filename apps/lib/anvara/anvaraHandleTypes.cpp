/* anvaraHandleTypes.cpp --
 *    The 200 handle-type descriptors: names, flags, the tree of parent
 *    types, operation slots and property tables.
 */
#include "anvaraBatchInt.h"
#include "anvaraCallbackInt.h"
#include "anvaraClientMetaDataInt.h"
#include "anvaraDeviceInt.h"
#include "anvaraHandleInt.h"
#include "anvaraHostDiskInt.h"
#include "anvaraInitInt.h"
#include "anvaraScriptInt.h"
#include "anvaraSnapshotInt.h"
#include "anvaraTeamInt.h"
#include "anvaraVMInt.h"

namespace {

AnvaraTypeDesc types[ANVARA_HANDLETYPE_COUNT];

struct DefinedType {
   int id;
   const char *name;
   uint32 flags;
   int parent;
};

const DefinedType defined[] = {
   { 0, "Deleted", 3, 0 },
   { 1, "Deleted", 3, 0 },
   { 2, "Host", 3, 0 },
   { 3, "ClientMetadata", 3, 0 },
   { 4, "VM", 7, 0 },
   { 5, "VMTeam", 7, 0 },
   { 6, "LAN Segment", 3, 0 },
   { 7, "AnvaraScript", 7, 0 },
   { 8, "Callback", 3, 0 },
   { 9, "Batch", 7, 0 },
   { 10, "PropertyList", 3, 0 },
   { 11, "Snapshot", 3, 0 },
   { 12, "HostDisk", 3, 0 },
   { 30, "VDBacking", 13, 0 },
   { 32, "VDDeviceBacking", 15, 30 },
   { 33, "VDRemoteDeviceBacking", 15, 30 },
   { 34, "VDFileBacking", 15, 30 },
   { 35, "VDPipeBacking", 15, 30 },
   { 36, "VDSwitchBacking", 15, 30 },
   { 37, "VDLegacySwitchBacking", 15, 30 },
   { 70, "VMDevice", 13, 0 },
   { 80, "SCSI Controller", 15, 70 },
   { 82, "USB Controller", 15, 70 },
   { 100, "Disk", 15, 70 },
   { 101, "CD-ROM", 15, 70 },
   { 102, "Floppy", 15, 70 },
   { 103, "SCSI-Generic", 15, 70 },
   { 104, "NIC", 15, 70 },
   { 105, "SerialPort", 15, 70 },
   { 106, "ParallelPort", 15, 70 },
   { 107, "Sound", 13, 70 },
   { 108, "Sound Ensoniq 1371", 15, 107 },
   { 109, "Sound SB16", 15, 107 },
};

/* Types whose operations exist; the others get theirs with their code. */
const AnvaraTypeOps *
OpsOf(int type)
{
   switch (type) {
   case ANVARA_HANDLETYPE_HOST: return AnvaraHostTypeOps();
   case ANVARA_HANDLETYPE_CLIENT_METADATA: return &anvaraClientMetaDataOps;
   case ANVARA_HANDLETYPE_VM: return &anvaraVMOps;
   case ANVARA_HANDLETYPE_VMTEAM: return &anvaraTeamOps;
   case ANVARA_HANDLETYPE_LAN_SEGMENT: return &anvaraLanSegmentOps;
   case ANVARA_HANDLETYPE_SCRIPT: return &anvaraScriptOps;
   case ANVARA_HANDLETYPE_CALLBACK: return &anvaraCallbackOps;
   case ANVARA_HANDLETYPE_BATCH: return &anvaraBatchOps;
   case ANVARA_HANDLETYPE_PROPERTY_LIST: return &anvaraPropertyListOps;
   case ANVARA_HANDLETYPE_SNAPSHOT: return &anvaraSnapshotOps;
   case ANVARA_HANDLETYPE_HOST_DISK: return &anvaraHostDiskOps;
   default:
      if (type > ANVARA_HANDLETYPE_BACKING && type <= ANVARA_HANDLETYPE_LEGACY_SWITCH_BACKING) {
         return &anvaraBackingOps;
      }
      return type > ANVARA_HANDLETYPE_DEVICE ? &anvaraDeviceOps : nullptr;
   }
}

} // namespace


void
AnvaraHandleTypesBuild(void)
{
   for (int i = 0; i < ANVARA_HANDLETYPE_COUNT; i++) {
      types[i] = { "Unnamed", i, 0, 0, nullptr, nullptr };
   }
   for (const DefinedType &d : defined) {
      types[d.id] = { d.name, d.id, d.flags, d.parent, OpsOf(d.id),
                      AnvaraTypePropertyTable(d.id) };
   }
}


const AnvaraTypeDesc *
AnvaraType_GetDesc(int type)
{
   if (type < 0 || type >= ANVARA_HANDLETYPE_COUNT || AnvaraHandleTable_Init() != 0) {
      return nullptr;
   }
   return &types[type];
}


Bool
AnvaraType_IsA(int type, int base)
{
   /* Parents always have lower ids, so the walk ends. */
   while (type > 0 && type < ANVARA_HANDLETYPE_COUNT) {
      if (type == base) {
         return TRUE;
      }
      int parent = types[type].parent;
      if (parent >= type) {
         break;
      }
      type = parent;
   }
   return FALSE;
}


int
AnvaraType_GetRoot(int type)
{
   if (type <= 0 || type >= ANVARA_HANDLETYPE_COUNT) {
      return type;
   }
   while (types[type].parent != 0 && types[type].parent < type) {
      type = types[type].parent;
   }
   return type;
}
