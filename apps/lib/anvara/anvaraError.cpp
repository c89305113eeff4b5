/* anvaraError.cpp --
 *    The API's error table and the mappers from lower-layer results.
 */
#include "anvaraError.h"

#include <string.h>

#include "msg.h"

namespace {

struct ErrorRow {
   int32 code;
   const char *message;
};

/* Ends with ANVARA_FAIL: a lookup that reaches it stops there. */
const ErrorRow errorTable[] = {
   { 0, MSGID(msg.anvaraErrMsgId.ANVARA_OK) "The operation was successful" },
   { 2, MSGID(msg.anvaraErrMsgId.ANVARA_OUT_OF_MEMORY) "Memory allocation failed: out of memory" },
   { 3, MSGID(msg.anvaraErrMsgId.ANVARA_INVALID_ARG) "One of the parameters was invalid" },
   { 4, MSGID(msg.anvaraErrMsgId.ANVARA_VMDB_ERROR) "The system returned an error. Communication with the virtual machine may have been interrupted" },
   { 5, MSGID(msg.anvaraErrMsgId.ANVARA_RPC_ERROR) "The procedure returned an error. A guest may have unexpectedly stopped" },
   { 6, MSGID(msg.anvaraErrMsgId.ANVARA_FILE_NOT_FOUND) "A file was not found" },
   { 7, MSGID(msg.anvaraErrMsgId.ANVARA_ERROR_OBJECT_IS_BUSY) "This function cannot be performed because the handle is executing another function" },
   { 8, MSGID(msg.anvaraErrMsgId.ANVARA_ERROR_NOT_SUPPORTED) "The operation is not supported for the specified parameters" },
   { 9, MSGID(msg.anvaraErrMsgId.ANVARA_FILE_ERROR) "A file access error occurred on the host or guest operating system" },
   { 12, MSGID(msg.anvaraErrMsgId.ANVARA_ERROR_DISK_FULL) "An error occurred while writing a file; the disk is full. Data has not been saved. Free some space and try again" },
   { 13, MSGID(msg.anvaraErrMsgId.ANVARA_ERROR_INCORRECT_FILE_TYPE) "An error occurred while accessing a file: wrong file type" },
   { 14, MSGID(msg.anvaraErrMsgId.ANVARA_ERROR_CANCELLED) "The operation was cancelled" },
   { 15, MSGID(msg.anvaraErrMsgId.ANVARA_FILE_READ_ONLY) "The file is write-protected" },
   { 16, MSGID(msg.anvaraErrMsgId.ANVARA_FILE_ALREADY_EXISTS) "The file already exists" },
   { 17, MSGID(msg.anvaraErrMsgId.ANVARA_FILE_ACCESS_ERROR) "You do not have access rights to this file" },
   { 20, MSGID(msg.anvaraErrMsgId.ANVARA_FILE_ALREADY_LOCKED) "The file is already in use" },
   { 1000, MSGID(msg.anvaraErrMsgId.ANVARA_INVALID_HANDLE) "The handle is not a valid Anvara object" },
   { 1001, MSGID(msg.anvaraErrMsgId.ANVARA_NOT_SUPPORTED_ON_HANDLE_TYPE) "The operation is not supported on this type of handle" },
   { 1002, MSGID(msg.anvaraErrMsgId.ANVARA_TOO_MANY_HANDLES) "Too many handles are open" },
   { 2000, MSGID(msg.anvaraErrMsgId.ANVARA_NOT_FOUND) "Invalid file - a required section of the file is missing" },
   { 2001, MSGID(msg.anvaraErrMsgId.ANVARA_TYPE_MISMATCH) "Invalid file - an object has the wrong type" },
   { 2002, MSGID(msg.anvaraErrMsgId.ANVARA_INVALID_XML) "Invalid file - contents may be corrupt" },
   { 3000, MSGID(msg.anvaraErrMsgId.ANVARA_TIMEOUT_WAITING_FOR_TOOLS) "Timeout error while waiting for the guest tools to start" },
   { 3001, MSGID(msg.anvaraErrMsgId.ANVARA_UNRECOGNIZED_COMMAND) "An action contains an unrecognized command" },
   { 3003, MSGID(msg.anvaraErrMsgId.ANVARA_OP_NOT_SUPPORTED_ON_GUEST) "The requested operation is not supported on this guest operating system" },
   { 3004, MSGID(msg.anvaraErrMsgId.ANVARA_PROGRAM_NOT_STARTED) "A program could not run on the guest operating system" },
   { 3005, MSGID(msg.anvaraErrMsgId.ANVARA_CANNOT_START_READ_ONLY_VM) "Cannot power on a read-only virtual machine" },
   { 3006, MSGID(msg.anvaraErrMsgId.ANVARA_VM_NOT_RUNNING) "The virtual machine needs to be powered on" },
   { 3007, MSGID(msg.anvaraErrMsgId.ANVARA_VM_IS_RUNNING) "The virtual machine should not be powered on. It appears to be running already" },
   { 3008, MSGID(msg.anvaraErrMsgId.ANVARA_ERROR_CANNOT_CONNECT_TO_VM) "Cannot connect to the virtual machine" },
   { 3009, MSGID(msg.anvaraErrMsgId.ANVARA_ERROR_POWEROP_SCRIPTS_NOT_AVAILABLE) "Cannot execute scripts" },
   { 3010, MSGID(msg.anvaraErrMsgId.ANVARA_ERROR_NO_GUEST_OS_INSTALLED) "No operating system installed in the VM" },
   { 3011, MSGID(msg.anvaraErrMsgId.ANVARA_VM_INSUFFICIENT_HOST_MEMORY) "Not enough physical memory is available to power on this virtual machine" },
   { 3013, MSGID(msg.anvaraErrMsgId.ANVARA_VM_NOT_ENOUGH_CPUS) "This virtual machine is configured to run with 2 CPUs, but the host only has 1 CPU.                                                     The virtual machine cannot be powered on." },
   { 4000, MSGID(msg.anvaraErrMsgId.ANVARA_VM_NOT_FOUND) "The virtual machine cannot be found" },
   { 4001, MSGID(msg.anvaraErrMsgId.ANVARA_NOT_SUPPORTED_FOR_VM_VERSION) "The operation is not supported for this virtual machine version" },
   { 4002, MSGID(msg.anvaraErrMsgId.ANVARA_CANNOT_READ_VM_CONFIG) "Cannot read the virtual machine configuration file" },
   { 4003, MSGID(msg.anvaraErrMsgId.ANVARA_TEMPLATE_VM) "Cannot perform this operation on a template virtual machine" },
   { 5000, MSGID(msg.anvaraErrMsgId.ANVARA_VM_IS_IN_VMTEAM) "The virtual machine belongs to a Team" },
   { 5001, MSGID(msg.anvaraErrMsgId.ANVARA_VM_IS_NOT_IN_VMTEAM) "The virtual machine does not belong to a Team" },
   { 5002, MSGID(msg.anvaraErrMsgId.ANVARA_VMTEAM_IS_RUNNING) "The team is powered on" },
   { 5003, MSGID(msg.anvaraErrMsgId.ANVARA_DIFFERENT_VM) "The virtual machine does not match the missing virtual machine" },
   { 5004, MSGID(msg.anvaraErrMsgId.ANVARA_REMOVE_NETWORK_IN_USE) "The LAN Segment cannot be removed until all virtual machines connected to it have been powered off" },
   { 5005, MSGID(msg.anvaraErrMsgId.ANVARA_VMTEAM_IS_IN_POWER_OP) "The team is in the middle of a power operation" },
   { 6000, MSGID(msg.anvaraErrMsgId.ANVARA_UNRECOGNIZED_PROPERTY) "Unrecognized handle property identifier" },
   { 6001, MSGID(msg.anvaraErrMsgId.ANVARA_INVALID_PROPERTY_VALUE) "Invalid property value" },
   { 6002, MSGID(msg.anvaraErrMsgId.ANVARA_READ_ONLY_PROPERTY_ERROR) "Cannot change a read-only property" },
   { 6003, MSGID(msg.anvaraErrMsgId.ANVARA_MISSING_REQUIRED_PROPERTY) "This handle is missing a required property" },
   { 7003, MSGID(msg.anvaraErrMsgId.ANVARA_HANDLE_WORKING_COPY_EXISTS) "Another client is already editing this handle" },
   { 8000, MSGID(msg.anvaraErrMsgId.ANVARA_ERROR_BAD_VM_INDEX) "The index parameter does not correspond to a result set" },
   { 9000, MSGID(msg.anvaraErrMsgId.ANVARA_UNSUPPORTED_FILE_SYSTEM) "This file system type is not supported" },
   { 10000, MSGID(msg.anvaraErrMsgId.ANVARA_INVALID_MESSAGE_HEADER) "A message header was corrupted or has the incorrect version" },
   { 10001, MSGID(msg.anvaraErrMsgId.ANVARA_INVALID_MESSAGE_BODY) "A message body was corrupted or is missing" },
   { 11000, MSGID(msg.anvaraErrMsgId.ANVARA_NOTHING_TO_REPAIR) "There is nothing to repair on this handle" },
   { 11001, MSGID(msg.anvaraErrMsgId.ANVARA_NEED_DIFFERENT_REPAIR) "This handle requires a different repair" },
   { 13000, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_INVAL) "Invalid snapshot operation or parameters." },
   { 13001, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_DUMPER) "Unable to open snapshot file." },
   { 13002, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_DISKLIB) "Disk problem." },
   { 13003, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_NOTFOUND) "A file by that name does not exist." },
   { 13004, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_EXISTS) "A file by that name already exists." },
   { 13005, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_VERSION) "Snapshots are not allowed on this virtual machine." },
   { 13006, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_NOPERM) "Insufficient permissions." },
   { 13007, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_CONFIG) "Something is wrong with the configuration file." },
   { 13008, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_NOCHANGE) "The state of the virtual machine has not changed since the last snapshot operation." },
   { 13009, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_CHECKPOINT) "Unable to save snapshot file." },
   { 13010, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_LOCKED) "A snapshot operation is already in progress." },
   { 13011, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_INCONSISTENT) "The snapshot files are in an inconsistent state." },
   { 13012, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_NAMETOOLONG) "The filename is too long." },
   { 13013, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_ANVARAFILE) "Cannot snapshot all metadata files." },
   { 13014, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_DISKLOCKED) "One or more of the disks are busy." },
   { 13015, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_DUPLICATEDDISK) "The virtual disk is used multiple times." },
   { 13016, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_INDEPENDENTDISK) "Powered on snapshot are not allowed on virtual machines with indpendent disks." },
   { 13017, MSGID(msg.anvaraErrMsgId.ANVARA_SNAPSHOT_NONUNIQUE_NAME) "The name does not uniquely identify one snapshot." },
   { 18000, MSGID(msg.anvaraErrMsgId.ANVARA_ERROR_CANNOT_CONNECT_TO_HOST) "Cannot connect to host." },
   { 18001, MSGID(msg.anvaraErrMsgId.ANVARA_ERROR_NOT_FOR_REMOTE_HOST) "This feature can only be supported on local host." },
   { 1, MSGID(msg.anvaraErrMsgId.ANVARA_FAIL) "Internal error" },
};

const size_t errorRows = sizeof errorTable / sizeof errorTable[0];


/* Looks value up in a table of codes indexed by value; 1 past its end. */
template <size_t N>
AnvaraError
ByIndex(const AnvaraError (&table)[N], uint32 value)
{
   return value < N ? table[value] : (AnvaraError)ANVARA_FAIL;
}

} // namespace


extern "C" {

const char *
AnvaraErrorMsgId(AnvaraError code)
{
   size_t i = 0;
   while (errorTable[i].code != ANVARA_FAIL && (AnvaraError)errorTable[i].code != code) {
      i++;
   }
   return errorTable[i < errorRows ? i : errorRows - 1].message;
}


char *
Anvara_GetErrorText(AnvaraError code)
{
   return Msg_GetStringSafe(AnvaraErrorMsgId(code));
}


AnvaraError
AnvaraErrorFromVmdb(int result)
{
   switch (result) {
   case -58:
      return ANVARA_CANNOT_READ_VM_CONFIG;
   case -57:
   case -44:
   case -1:
      return ANVARA_FAIL;
   case -55:
      return ANVARA_FILE_NOT_FOUND;
   case -51:
   case -45:
   case -41:
   case -33:
   case -32:
   case -31:
   case -14:
      return ANVARA_VM_NOT_RUNNING;
   case -48:
      return ANVARA_ERROR_CANCELLED;
   case -39:
   case -38:
   case -37:
      return ANVARA_FILE_ACCESS_ERROR;
   case -7:
      return ANVARA_OUT_OF_MEMORY;
   default:
      return result >= 0 && result <= 3 ? ANVARA_OK : ANVARA_VMDB_ERROR;
   }
}


AnvaraError
AnvaraErrorFromAIOMgr(uint32 value)
{
   static const AnvaraError table[] = { 0, 0, 1, 1, 1, 14004, 1, 14005, 1 };
   return ByIndex(table, value);
}


AnvaraError
AnvaraErrorFromFileIO(uint32 value)
{
   static const AnvaraError table[] = { 0, 14, 1, 16, 20, 14005, 6, 16025, 12, 12, 12, 1 };
   return ByIndex(table, value);
}


AnvaraError
AnvaraErrorFromCrypto(uint32 value)
{
   static const AnvaraError table[] = {
      0, 1, 17000, 17001, 17002, 17003, 2, 17004, 17005, 9, 1, 17006, 17007,
   };
   return ByIndex(table, value);
}


AnvaraError
AnvaraErrorFromKeySafe(uint32 value)
{
   static const AnvaraError table[] = {
      0, 2, 17008, 17004, 17009, 17008, 17010, 17011, 9, 17012, 3,
   };
   return ByIndex(table, value);
}


AnvaraError
AnvaraErrorFromNbd(uint32 value)
{
   static const AnvaraError table[] = {
      0, 1, 3, 2, 1, 3, 14006, 14007, 14008, 14009, 14010,
      14010, 14011, 14012, 9, 14013, 9, 9, 1, 1, 1,
   };
   return ByIndex(table, value);
}


AnvaraError
AnvaraErrorFromBlockList(uint32 value)
{
   static const AnvaraError table[] = {
      0, 1, 14009, 5, 6, 20, 16032, 1000, 3, 16033, 5, 16034, 2, 16034,
      5, 16035, 16036, 16037, 16038, 16039, 14005, 13, 16041, 16041, 3,
      16042, 16043, 1,
   };
   return ByIndex(table, value);
}


AnvaraError
AnvaraErrorFromDiskSub(uint32 value)
{
   static const AnvaraError table[] = {
      0, 16044, 16046, 16045, 2, 16048, 3, 16049, 16050, 16051, 17, 1, 1, 1,
   };
   return ByIndex(table, value);
}


AnvaraError
AnvaraErrorFromDiskLib(uint32 error)
{
   /* The kinds that decide alone; 0 marks a kind that does not. */
   static const AnvaraError byKind[44] = {
      0,     16000, 16001, 0,     16002, 16003, 15,    0,     0,     0,
      0,     0,     12,    12,    16006, 14003, 17,    16007, 16008, 16009,
      14003, 16010, 16011, 16012, 16013, 6,     16014, 16015, 16016, 16017,
      16018, 16019, 16020, 14,    0,     0,     0,     16024, 17,    16,
      16027, 16028, 16029, 16030,
   };
   uint32 kind = error & 0xff;
   uint32 upper = error >> 8;
   AnvaraError code;

   if (upper == 0 && (kind == 0 || kind == 3)) {
      return ANVARA_OK;
   }
   if (upper == 0 && kind < 44 && byKind[kind] != 0) {
      return byKind[kind];
   }
   switch (kind) {
   case 7:
      code = AnvaraErrorFromAIOMgr(upper);
      break;
   case 8:
      code = AnvaraErrorFromFileIO((error >> 12) & 0xf);
      break;
   case 10:
      code = AnvaraErrorFromCrypto(upper);
      break;
   case 11:
      code = AnvaraErrorFromKeySafe(upper);
      break;
   case 34:
      code = AnvaraErrorFromNbd(upper);
      break;
   case 36:
      code = AnvaraErrorFromBlockList(upper);
      break;
   default:
      /* 9 SYSTEM, the kinds without a code of their own, and kinds that
       * carry upper bits they should not. */
      code = ANVARA_FAIL;
      break;
   }
   /* A failed disk operation is never reported as success. */
   return code == ANVARA_OK ? (AnvaraError)ANVARA_FAIL : code;
}


AnvaraError
AnvaraErrorFromSnapshot(int type)
{
   static const AnvaraError table[] = {
      0,     13000, 2,     9,     13001, 13002, 4002,  13003,
      13004, 13005, 13006, 13007, 13008, 13009, 13010, 13011,
      13012, 6,     13013, 4003,  13014, 13015,
   };
   return type < 0 ? (AnvaraError)ANVARA_FAIL : ByIndex(table, (uint32)type);
}


Bool
AnvaraErrorFromVMMessage(const char *message, AnvaraError *code)
{
   static const struct {
      const char *sentence;
      AnvaraError code;
   } known[] = {
      { "The configuration file does not specify a guest operating system.",
        ANVARA_ERROR_NO_GUEST_OS_INSTALLED },
      { "Not enough physical memory is available to power on this virtual machine.",
        ANVARA_VM_INSUFFICIENT_HOST_MEMORY },
      { "This virtual machine is configured to run with 2 CPUs, but the host only has 1 CPU",
        ANVARA_VM_NOT_ENOUGH_CPUS },
   };

   if (message == NULL || code == NULL) {
      return FALSE;
   }
   for (const auto &k : known) {
      if (strstr(message, k.sentence) != NULL) {
         *code = k.code;
         return TRUE;
      }
   }
   return FALSE;
}

} // extern "C"
