/* anvaraPropertyTables.cpp --
 *    The property descriptor rows of every handle type, the device
 *    backing tables, and the search order of PropertyList handles.
 */
#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "anvaraHandleInt.h"

namespace {

constexpr int32 INT = ANVARA_PROPTYPE_INT;
constexpr int32 STR = ANVARA_PROPTYPE_STRING;
constexpr int32 BOOL = ANVARA_PROPTYPE_BOOL;
constexpr int32 HANDLE = ANVARA_PROPTYPE_HANDLE;
constexpr int32 INT64 = ANVARA_PROPTYPE_INT64;

// Builds a row stored under a file key. The default number comes straight after the key and flags
// come last, unlike in Db and Op: the 1 in File(60002, INT, "VMType", 1) is a default, not a flag.
constexpr AnvaraPropertyDesc
File(int32 id, int32 type, const char *key, int32 defaultInt = 0,
     const char *defaultText = nullptr, uint32 flags = 0)
{
   return { id, type, ANVARA_STORAGE_FILE, flags, key, nullptr, defaultText,
            defaultInt, 0, nullptr, nullptr, nullptr };
}

// Builds a row addressed by a database path, with an optional second path in the request field.
// Flags precede the defaults here, so the 4, 1 ending the 60001 row means flags 4 and default 1. A
// text default needs the number before it filled in, usually with 0.
constexpr AnvaraPropertyDesc
Db(int32 id, int32 type, const char *path, const char *request = nullptr,
   uint32 flags = 0, int32 defaultInt = 0, const char *defaultText = nullptr,
   const char *writeMap = nullptr, const char *readMap = nullptr)
{
   return { id, type, ANVARA_STORAGE_VMDB, flags, path, request, defaultText,
            defaultInt, 0, writeMap, readMap, nullptr };
}

// Builds a row with operation storage and no default. The key may be null, as for 60029, and the
// last argument is the flags.
constexpr AnvaraPropertyDesc
Op(int32 id, int32 type, const char *key = nullptr, uint32 flags = 0)
{
   return { id, type, ANVARA_STORAGE_OPERATION, flags, key, nullptr, nullptr,
            0, 0, nullptr, nullptr, nullptr };
}

// Builds a row that carries only an id and a type. That is enough for variable argument calls,
// which look up the type to know what to read.
constexpr AnvaraPropertyDesc
None(int32 id, int32 type)
{
   return { id, type, ANVARA_STORAGE_NONE, 0, nullptr, nullptr, nullptr,
            0, 0, nullptr, nullptr, nullptr };
}

// Ends every table. BuildFirstRows walks each table until it meets id 0, so no real row may use
// that id and no table may lack this row.
constexpr AnvaraPropertyDesc END = { 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                     0, 0, nullptr, nullptr, nullptr };

// The macros rely on adjacent string literals being joined: CFG "name" becomes
// "vmx/cfgState/val/name". They therefore work only in front of a literal.
#define CFG "vmx/cfgState/val/"
#define REQ "in/val/"

// Most settings give the same tail under both prefixes, CFG for the path and REQ for the request,
// and the two must be kept alike. Rows such as 60011 and 60043 have a path but no request.
const AnvaraPropertyDesc vmTable[] = {
   Op(60000, STR, "url", 1),
   Db(60001, INT, CFG "dev/#_vcpu/class/vcpu/num", REQ "dev/#_vcpu/class/vcpu/num", 4, 1),
   File(60002, INT, "VMType", 1),
   File(60003, STR, "vmxPathName"),
   File(60004, STR, "BaseVMXPathName"),
   File(60005, STR, "ParentVMTeamPathName"),
   Db(60006, INT, CFG "dev/#_memory/class/memory/sizeMb",
      REQ "dev/#_memory/class/memory/sizeMb", 4, 256),
   File(60007, BOOL, "ReadOnlyVM"),
   Db(60008, STR, CFG "name", REQ "name", 4),
   Db(60009, STR, CFG "guestOS", REQ "guestOS", 4),
   Db(60010, STR, CFG "annotation", REQ "annotation", 4),
   Db(60011, INT, "vmx/cfgVersion", nullptr, 0, 1),
   Db(60012, INT, "vmx/hwVersion", nullptr, 0, 1),
   Db(60013, STR, CFG "logFileName", REQ "logFileName", 4),
   Db(60014, STR, CFG "nvramFileName", nullptr, 1),
   Db(60015, STR, CFG "migrateHostlog", nullptr, 1),
   Db(60016, STR, CFG "uuid/location", REQ "uuid/location"),
   Db(60017, STR, CFG "uuid/bios", REQ "uuid/bios"),
   Db(60018, STR, CFG "opt/redoLogDir", REQ "opt/redoLogDir", 4),
   Db(60019, STR, CFG "opt/suspendDirectory", REQ "opt/suspendDirectory", 4),
   Db(60020, STR, CFG "opt/checkpointCptConfigName", REQ "opt/checkpointCptConfigName", 4),
   Db(60021, BOOL, CFG "useToe", REQ "useToe", 4),
   Db(60022, BOOL, CFG "opt/runWithDebugInfo", REQ "opt/runWithDebugInfo", 4),
   Db(60023, BOOL, CFG "opt/enableLogging", REQ "opt/enableLogging", 4),
   Db(60024, BOOL, CFG "opt/disableAcceleration", REQ "opt/disableAcceleration", 4),
   File(60025, STR, "VMId"),
   File(60026, STR, "VMTeamId"),
   Db(60027, STR, CFG "extendedConfigFile", REQ "extendedConfigFile", 4),
   Db(60028, BOOL, CFG "inVMTeam", REQ "inVMTeam", 4),
   Op(60029, INT, nullptr, 1),
   Op(60030, STR, "upgradeVmLastMessageId"),
   Op(60031, STR, "upgradeVmLastMessageText"),
   Db(60032, BOOL, CFG "toolScripts/afterPowerOn", REQ "toolScripts/afterPowerOn", 4),
   Db(60033, BOOL, CFG "toolScripts/afterResume", REQ "toolScripts/afterResume", 4),
   Db(60034, BOOL, CFG "toolScripts/beforeSuspend", REQ "toolScripts/beforeSuspend", 4),
   Db(60035, BOOL, CFG "toolScripts/beforePowerOff", REQ "toolScripts/beforePowerOff", 4),
   Db(60036, INT, CFG "sched/cpu/min", REQ "sched/cpu/min"),
   Db(60037, STR, CFG "sched/cpu/max", REQ "sched/cpu/max"),
   Db(60038, STR, CFG "sched/cpu/units", REQ "sched/cpu/units"),
   Db(60039, STR, CFG "sched/cpu/shares", REQ "sched/cpu/shares"),
   Db(60040, INT, CFG "sched/mem/min", REQ "sched/mem/min"),
   Db(60041, STR, CFG "sched/mem/shares", REQ "sched/mem/shares"),
   Db(60042, STR, CFG "sched/group", REQ "sched/group"),
   Db(60043, INT, "vmx/id", nullptr, 5),
   Db(60044, STR, CFG "powerType/powerOff", REQ "powerType/powerOff"),
   Db(60045, STR, CFG "powerType/suspend", REQ "powerType/suspend"),
   Db(60046, STR, CFG "powerType/reset", REQ "powerType/reset"),
   Db(60047, STR, CFG "opt/fileSearchPath", REQ "opt/fileSearchPath", 4),
   END,
};

#undef CFG
#undef REQ

const AnvaraPropertyDesc teamTable[] = {
   Op(61000, STR, "url"),
   File(61001, STR, "name"),
   File(61002, STR, "VMTeamId"),
   Op(61003, INT, nullptr, 1),
   END,
};

// Keys are not unique across tables: "name" is 61001 for a team and 62002 here. Only the id tells
// the properties apart.
const AnvaraPropertyDesc lanTable[] = {
   File(62000, INT, "Bandwidth"),
   File(62001, INT, "PercentPacketLossSimulated"),
   File(62002, STR, "name"),
   File(62003, STR, "PVN"),
   END,
};

const AnvaraPropertyDesc metadataTable[] = {
   File(40000, INT, "MaxEvents"),
   END,
};

const AnvaraPropertyDesc batchTable[] = {
   File(50000, BOOL, "RunWithoutUI"),
   File(50001, INT, "ActionSequence"),
   File(50002, INT, "ErrorResponse"),
   END,
};

// The key "ErrorResponse" is text here but a number in batchTable, under a different id, so the
// rows cannot be exchanged.
const AnvaraPropertyDesc scriptTable[] = {
   File(51000, STR, "Language"),
   File(51001, STR, "Interpreter"),
   File(51002, STR, "Code"),
   File(51003, STR, "ErrorResponse"),
   File(51004, STR, "Description"),
   END,
};

/* Results of operations; the last five rows are results that callers
 * read from a Callback too (a commit's handle, guest request texts and
 * numbers). */
const AnvaraPropertyDesc callbackTable[] = {
   Op(63000, INT), Op(63001, HANDLE), Op(63002, STR), Op(63003, INT),
   Op(63004, INT), Op(63005, STR), Op(63006, STR), Op(63007, STR),
   Op(63008, HANDLE), Op(63009, HANDLE), Op(63026, HANDLE), Op(63010, BOOL),
   Op(63011, STR), Op(63012, BOOL), Op(63013, BOOL),
   Op(63014, INT), Op(63015, INT), Op(63016, INT), Op(63017, INT),
   Op(63018, INT), Op(63019, INT), Op(63020, INT), Op(63021, INT),
   Op(63022, INT), Op(63023, INT),
   Op(63027, INT64), Op(63028, INT64), Op(63029, INT), Op(63030, STR),
   Op(63031, STR), Op(63032, STR), Op(63033, BOOL), Op(63034, STR),
   Op(63035, STR),
   Op(63025, HANDLE), Op(67000, STR), Op(67001, STR), Op(67002, INT),
   Op(67003, INT),
   END,
};

// Rows need not be in id order, as 66005 before 66003 shows; the search by id sorts pointers to
// them first.
const AnvaraPropertyDesc snapshotTable[] = {
   Op(66000, STR, "displayName", 1),
   Op(66001, STR, "description", 1),
   Op(66002, INT, "snapshotUid", 1),
   Op(66005, INT, nullptr, 1),
   Op(66003, INT, nullptr, 1),
   Op(66004, INT64, nullptr, 1),
   Op(66006, BOOL, nullptr, 1),
   END,
};

// Some ids here also occur in the backing tables. 18007 is INT64 in this table but INT in
// diskFileBacking, and this table stands earlier in tableList, so a PropertyList treats 18007 as
// INT64.
const AnvaraPropertyDesc hostDiskTable[] = {
   Op(15000, STR, "DiskPath", 1),
   Op(18009, STR, "DiskDevicePath", 1),
   Op(18005, INT, "DiskType", 1),
   Op(18006, INT, "DiskAdapterType", 1),
   Op(18008, INT, "DiskHWVersion", 1),
   Op(18007, INT64, "Capacity", 1),
   END,
};

// This table is last in tableList, so its rows for 60030 and 60031 give way to those of vmTable in
// a search by id. Both tables declare them as strings, which keeps the argument type the same.
const AnvaraPropertyDesc resultTable[] = {
   None(64006, BOOL), None(64000, STR), None(64007, STR), None(64001, STR),
   None(64002, STR), None(64009, STR), None(64008, STR), None(64003, INT),
   None(64004, INT), None(64005, INT), None(60030, STR), None(60031, STR),
   END,
};

/*
 * Devices: paths relative to the device's node. P2 climbs from a class
 * node to its entry, P4 from a subclass node.
 */
#define P2 "../../"
#define P4 "../../../../"

// The rows that open every device table. P must be a string literal, P2 or P4, because it is
// joined to the names. nameFlags affects row 502 alone, and media is the default text of row 5101,
// not part of a path. There is no trailing comma, so the use supplies it.
#define DEVICE_HEAD(P, nameFlags, media)                                  \
   Op(500, INT, "UniqueID", 1),                                           \
   Db(502, STR, P "name", nullptr, nameFlags),                            \
   Db(501, STR, P "key", nullptr, 1),                                     \
   Db(5101, STR, P "media", nullptr, 1, 0, media)

// Goes with the tables whose media default is "removable". P has to be the same climb as in
// DEVICE_HEAD, or these paths would start from a different node than the name and key.
#define REMOVABLE(P)                                                      \
   Db(550, BOOL, P "media/removable/startConnected"),                     \
   Db(551, BOOL, P "media/removable/allowGuestConnectionControl"),        \
   Op(552, BOOL, nullptr, 1)

// This table is the first in tableList with the common ids 500, 501, 502, 504 and 5101, so its
// rows are the ones a search by id returns. The device tables agree on the types of these ids,
// though not on paths or defaults.
const AnvaraPropertyDesc scsiControllerTable[] = {
   DEVICE_HEAD(P2, 0, "fixed"),
   Db(504, INT, "../../slotNum"),
   Db(1000, INT, "ix"),
   Db(1101, STR, "virtualDev"),
   Db(1100, STR, "sharedBus"),
   END,
};

// The head climbs four levels from the subclass node, while 504 and 505 climb only two and read
// from a node in between. Id 504 is "ix" here and "slotNum" for controllers and slot devices.
const AnvaraPropertyDesc diskTable[] = {
   DEVICE_HEAD(P4, 1, "fixed"),
   Db(504, INT, "../../ix"),
   Db(505, INT, "../../ctlrIx"),
   Op(506, INT, "AdapterType"),
   Db(1201, BOOL, "writethru"),
   END,
};

/* CD-ROM and SCSI-Generic. */
const AnvaraPropertyDesc cdromTable[] = {
   DEVICE_HEAD(P4, 1, "removable"),
   REMOVABLE(P4),
   Db(504, INT, "../../ix"),
   Db(505, INT, "../../ctlrIx"),
   Op(506, INT, "AdapterType"),
   END,
};

// Defines a complete array for devices that have just the common rows. Each use makes a separate
// array with equal contents; a device that needs further rows is written out by hand, as nicTable
// and serialTable are.
#define SLOT_DEVICE_TABLE(name)                                           \
   const AnvaraPropertyDesc name[] = {                                    \
      DEVICE_HEAD(P2, 1, "removable"),                                    \
      REMOVABLE(P2),                                                      \
      Db(504, INT, "../../slotNum"),                                      \
      END,                                                                \
   }

SLOT_DEVICE_TABLE(floppyTable);
SLOT_DEVICE_TABLE(parallelTable);
SLOT_DEVICE_TABLE(soundTable);
SLOT_DEVICE_TABLE(soundEs1371Table);
SLOT_DEVICE_TABLE(soundSb16Table);

// The "generated" default of row 2002 is the seventh argument, so the request, flags and number
// ahead of it must be given even though they are empty.
const AnvaraPropertyDesc nicTable[] = {
   DEVICE_HEAD(P2, 1, "removable"),
   REMOVABLE(P2),
   Db(504, INT, "../../slotNum"),
   Db(2000, STR, "emulation"),
   Db(2002, STR, "addressType", nullptr, 0, 0, "generated"),
   Db(2001, STR, "address"),
   END,
};

const AnvaraPropertyDesc serialTable[] = {
   DEVICE_HEAD(P2, 1, "removable"),
   REMOVABLE(P2),
   Db(504, INT, "../../slotNum"),
   Db(5100, BOOL, "yieldCpuOnPoll"),
   END,
};

// There is no row for 504 here, so code that handles devices in general cannot count on finding it
// in every device table.
const AnvaraPropertyDesc usbControllerTable[] = {
   DEVICE_HEAD(P2, 1, "fixed"),
   Db(1200, BOOL, "autoconnectDevices"),
   END,
};

#undef SLOT_DEVICE_TABLE
#undef REMOVABLE
#undef DEVICE_HEAD
#undef P2
#undef P4

/* Backings, relative to the backing's node; kinds with the same rows
 * share one table. */
const AnvaraPropertyDesc diskDeviceBacking[] = {
   Db(15000, STR, "file"), Db(1203, STR, "hostif/device/type"),
   Db(1202, STR, "mode"), Db(1201, BOOL, "writethru"), END,
};
// The 18007 row is INT here and INT64 in hostDiskTable. Code holding this table's row must use
// this type, not the one that AnvaraPropertyFindInTables returns for the same id.
const AnvaraPropertyDesc diskFileBacking[] = {
   Db(15000, STR, "file"), Db(1202, STR, "mode"), Db(1201, BOOL, "writethru"),
   Db(18007, INT, "hostif/file/size", nullptr, 1),
   Db(15004, BOOL, "hostif/file/mono"), Db(15005, BOOL, "hostif/file/flat"),
   END,
};
const AnvaraPropertyDesc cdromDeviceBacking[] = {
   Db(15001, STR, "hostif/device/hostdev"), Db(16000, BOOL, "hostif/device/raw"),
   Db(16001, BOOL, "hostif/device/exclusive"), END,
};
const AnvaraPropertyDesc hostDeviceBacking[] = {
   Db(15001, STR, "hostif/device/hostdev"), END,
};
const AnvaraPropertyDesc imageBacking[] = {
   Db(15000, STR, "hostif/image/filePath"), END,
};
const AnvaraPropertyDesc fileBacking[] = {
   Db(15000, STR, "hostif/file/filePath"), END,
};
// The path lacks the "hostif/device/" prefix of hostDeviceBacking, so the two tables cannot be
// merged although they have the same id and type.
const AnvaraPropertyDesc scsiGenericDeviceBacking[] = {
   Db(15001, STR, "hostdev"), END,
};
const AnvaraPropertyDesc nicSwitchBacking[] = {
   Db(18000, STR, "networkName"), Db(18001, INT, "portID", nullptr, 1), END,
};

// The two maps hold the same pairs with their sides exchanged, once in lower and once in upper
// case. A pair changed in one must be changed in the other, or a written value would not map back.
#define KETLAN_WRITE "[monitor_dev=ulvestnet][MONITOR_DEV=ulvestnet]"
#define KETLAN_READ "[ulvestnet=monitor_dev][ULVESTNET=monitor_dev]"
const AnvaraPropertyDesc nicLegacySwitchBacking[] = {
   Db(18002, STR, "hostif", nullptr, 0, 0, nullptr, KETLAN_WRITE, KETLAN_READ),
   Db(18003, STR, "hostif/custom/ketlan", nullptr, 0, 0, nullptr, KETLAN_WRITE,
      KETLAN_READ),
   END,
};
#undef KETLAN_WRITE
#undef KETLAN_READ

// Row 17000 pairs upper case names with lower case ones. Its default "server" is in the lower case
// form, the left side of the read map, so a new default should use that form too.
const AnvaraPropertyDesc serialPipeBacking[] = {
   Db(15002, STR, "hostif/pipe/filePath"),
   Db(17000, STR, "hostif/pipe/endPoint", nullptr, 0, 0, "server",
      "[SERVER=server][CLIENT=client]", "[server=SERVER][client=CLIENT]"),
   Db(17001, BOOL, "hostif/pipe/tryNoRxLoss"),
   END,
};
const AnvaraPropertyDesc es1371DeviceBacking[] = {
   Db(15001, STR, "emulation/es1371/hostdev"), END,
};
const AnvaraPropertyDesc sb16DeviceBacking[] = {
   Db(15001, STR, "emulation/sb16/hostdev"), END,
};

// The position in this list is the index taken by AnvaraBackingTable, starting at 1:
// diskDeviceBacking is 1, nicSwitchBacking 10 and sb16DeviceBacking 18. An entry inserted in the
// middle renumbers all that follow. Shared tables are repeated so that every kind keeps its own
// position.
#define BACKING_TABLES                                                    \
   diskDeviceBacking, diskFileBacking, cdromDeviceBacking,                \
   cdromDeviceBacking, imageBacking, scsiGenericDeviceBacking,            \
   hostDeviceBacking, hostDeviceBacking, imageBacking, nicSwitchBacking,  \
   nicLegacySwitchBacking, hostDeviceBacking, fileBacking,                \
   serialPipeBacking, hostDeviceBacking, fileBacking, es1371DeviceBacking, \
   sb16DeviceBacking

/* Disk device and file; CD-ROM device, remote device and file; SCSI-Generic
 * device; floppy device, remote device and file; NIC switch and legacy
 * switch; serial device, file and pipe; parallel device and file; the
 * two sound devices. */
const AnvaraPropertyDesc *const backingTables[] = { BACKING_TABLES };

// The order decides which row wins when an id occurs in several tables: the earliest does. Moving
// a table can thus change the type that PropertyList calls expect for an id. Repeated tables, such
// as cdromTable, add only duplicates that BuildFirstRows drops. The null at the end stops its
// loop.
const AnvaraPropertyDesc *const tableList[] = {
   teamTable, callbackTable, batchTable, scriptTable, vmTable, lanTable,
   metadataTable, scsiControllerTable, diskTable, cdromTable, floppyTable,
   nicTable, serialTable, parallelTable, soundTable, soundEs1371Table,
   soundSb16Table, usbControllerTable, cdromTable, hostDiskTable,
   snapshotTable, BACKING_TABLES, resultTable, nullptr,
};

#undef BACKING_TABLES

/* Every id's first row in list order, sorted by id, built once. */
std::vector<const AnvaraPropertyDesc *> *firstRows;
// Guards the single build of firstRows, so threads that make the first lookup together wait for
// one result. Nothing in this file changes or frees the vector afterwards, so lookups read it
// without a lock.
std::once_flag firstRowsOnce;

// Compares ids alone, so rows with equal ids count as equivalent. The sort and the binary search
// must both use this order.
bool
ById(const AnvaraPropertyDesc *a, const AnvaraPropertyDesc *b)
{
   return a->id < b->id;
}

// Gathers pointers to all rows in list order, sorts them by id and keeps the first of each id. For
// 18007 the row of hostDiskTable is pushed before that of diskFileBacking and so survives.
void
BuildFirstRows()
{
   auto *rows = new std::vector<const AnvaraPropertyDesc *>;
   for (const AnvaraPropertyDesc *const *t = tableList; *t != nullptr; t++) {
      for (const AnvaraPropertyDesc *row = *t; row->id != 0; row++) {
         rows->push_back(row);
      }
   }
   /* A stable sort keeps the first table's row at the front of its id. */
   std::stable_sort(rows->begin(), rows->end(), ById);
   // std::unique compares only neighbours, so it depends on the sort above to bring equal ids
   // together. It moves the kept pointers to the front, and erase cuts off the leftovers.
   rows->erase(std::unique(rows->begin(), rows->end(),
                           [](const AnvaraPropertyDesc *a, const AnvaraPropertyDesc *b) {
                              return a->id == b->id;
                           }),
               rows->end());
   firstRows = rows;
}

} // namespace


/* The property table of each type that has one. */
const AnvaraPropertyDesc *
AnvaraTypePropertyTable(int type)
{
   // SCSI-Generic shares the CD-ROM table. A type without fixed rows, such as the PropertyList
   // handle itself, gets null, so callers must test the result.
   switch (type) {
   case ANVARA_HANDLETYPE_CLIENT_METADATA: return metadataTable;
   case ANVARA_HANDLETYPE_VM: return vmTable;
   case ANVARA_HANDLETYPE_VMTEAM: return teamTable;
   case ANVARA_HANDLETYPE_LAN_SEGMENT: return lanTable;
   case ANVARA_HANDLETYPE_SCRIPT: return scriptTable;
   case ANVARA_HANDLETYPE_CALLBACK: return callbackTable;
   case ANVARA_HANDLETYPE_BATCH: return batchTable;
   case ANVARA_HANDLETYPE_SNAPSHOT: return snapshotTable;
   case ANVARA_HANDLETYPE_HOST_DISK: return hostDiskTable;
   case ANVARA_HANDLETYPE_SCSI_CONTROLLER: return scsiControllerTable;
   case ANVARA_HANDLETYPE_USB_CONTROLLER: return usbControllerTable;
   case ANVARA_HANDLETYPE_DISK: return diskTable;
   case ANVARA_HANDLETYPE_CDROM: return cdromTable;
   case ANVARA_HANDLETYPE_FLOPPY: return floppyTable;
   case ANVARA_HANDLETYPE_SCSI_GENERIC: return cdromTable;
   case ANVARA_HANDLETYPE_NIC: return nicTable;
   case ANVARA_HANDLETYPE_SERIAL_PORT: return serialTable;
   case ANVARA_HANDLETYPE_PARALLEL_PORT: return parallelTable;
   case ANVARA_HANDLETYPE_SOUND: return soundTable;
   case ANVARA_HANDLETYPE_SOUND_ES1371: return soundEs1371Table;
   case ANVARA_HANDLETYPE_SOUND_SB16: return soundSb16Table;
   default: return nullptr;
   }
}


// The returned list ends with a null pointer and each table in it with an id of 0. It may name the
// same table more than once, so a caller walking it can meet a row repeatedly.
const AnvaraPropertyDesc *const *
AnvaraPropertyTables(void)
{
   return tableList;
}


const AnvaraPropertyDesc *
AnvaraBackingTable(int index)
{
   // Indexes start at 1, so 0 and anything above 18 give null instead of reading outside the
   // array.
   if (index < 1 || index > (int)ARRAYSIZE(backingTables)) {
      return nullptr;
   }
   return backingTables[index - 1];
}


// Finds the row that speaks for an id when no handle type is known, which is how the PropertyList
// calls learn the type of each argument. Unknown ids give null. The first call builds the sorted
// vector, later ones only search it.
const AnvaraPropertyDesc *
AnvaraPropertyFindInTables(int32 id)
{
   std::call_once(firstRowsOnce, BuildFirstRows);
   // lower_bound compares pointers to rows, so the id is wrapped in a blank row; ById reads no
   // other field of it.
   AnvaraPropertyDesc key = END;
   key.id = id;
   auto it = std::lower_bound(firstRows->begin(), firstRows->end(), &key, ById);
   // lower_bound stops at the first id that is not smaller, which need not be equal: 60048 lands
   // on 61000 and must give null. The end test has to come first, because an id above all others
   // yields an iterator that cannot be read.
   return it != firstRows->end() && (*it)->id == id ? *it : nullptr;
}
