/* anvaraError.h --
 *    The management API's error codes, their messages, and the mappers
 *    from the results of the layers below.
 */
#ifndef ANVARA_ERROR_H
#define ANVARA_ERROR_H

#include <stdint.h>

#include "vm_basic_types.h"

typedef uint32 AnvaraError;

enum {
   ANVARA_OK = 0,
   ANVARA_FAIL = 1,
   ANVARA_OUT_OF_MEMORY = 2,
   ANVARA_INVALID_ARG = 3,
   ANVARA_VMDB_ERROR = 4,
   ANVARA_RPC_ERROR = 5,
   ANVARA_FILE_NOT_FOUND = 6,
   ANVARA_ERROR_OBJECT_IS_BUSY = 7,
   ANVARA_ERROR_NOT_SUPPORTED = 8,
   ANVARA_FILE_ERROR = 9,
   ANVARA_ERROR_DISK_FULL = 12,
   ANVARA_ERROR_INCORRECT_FILE_TYPE = 13,
   ANVARA_ERROR_CANCELLED = 14,
   ANVARA_FILE_READ_ONLY = 15,
   ANVARA_FILE_ALREADY_EXISTS = 16,
   ANVARA_FILE_ACCESS_ERROR = 17,
   ANVARA_FILE_ALREADY_LOCKED = 20,
   ANVARA_INVALID_HANDLE = 1000,
   ANVARA_NOT_SUPPORTED_ON_HANDLE_TYPE = 1001,
   ANVARA_TOO_MANY_HANDLES = 1002,
   ANVARA_NOT_FOUND = 2000,
   ANVARA_TYPE_MISMATCH = 2001,
   ANVARA_INVALID_XML = 2002,
   ANVARA_TIMEOUT_WAITING_FOR_TOOLS = 3000,
   ANVARA_UNRECOGNIZED_COMMAND = 3001,
   ANVARA_OP_NOT_SUPPORTED_ON_GUEST = 3003,
   ANVARA_PROGRAM_NOT_STARTED = 3004,
   ANVARA_CANNOT_START_READ_ONLY_VM = 3005,
   ANVARA_VM_NOT_RUNNING = 3006,
   ANVARA_VM_IS_RUNNING = 3007,
   ANVARA_ERROR_CANNOT_CONNECT_TO_VM = 3008,
   ANVARA_ERROR_POWEROP_SCRIPTS_NOT_AVAILABLE = 3009,
   ANVARA_ERROR_NO_GUEST_OS_INSTALLED = 3010,
   ANVARA_VM_INSUFFICIENT_HOST_MEMORY = 3011,
   ANVARA_VM_NOT_ENOUGH_CPUS = 3013,
   ANVARA_VM_NOT_FOUND = 4000,
   ANVARA_NOT_SUPPORTED_FOR_VM_VERSION = 4001,
   ANVARA_CANNOT_READ_VM_CONFIG = 4002,
   ANVARA_TEMPLATE_VM = 4003,
   ANVARA_VM_IS_IN_VMTEAM = 5000,
   ANVARA_VM_IS_NOT_IN_VMTEAM = 5001,
   ANVARA_VMTEAM_IS_RUNNING = 5002,
   ANVARA_DIFFERENT_VM = 5003,
   ANVARA_REMOVE_NETWORK_IN_USE = 5004,
   ANVARA_VMTEAM_IS_IN_POWER_OP = 5005,
   ANVARA_UNRECOGNIZED_PROPERTY = 6000,
   ANVARA_INVALID_PROPERTY_VALUE = 6001,
   ANVARA_READ_ONLY_PROPERTY_ERROR = 6002,
   ANVARA_MISSING_REQUIRED_PROPERTY = 6003,
   ANVARA_HANDLE_WORKING_COPY_EXISTS = 7003,
   ANVARA_HANDLE_NOT_WORKING_COPY = 7004,
   ANVARA_HANDLE_IS_WORKING_COPY = 7005,
   ANVARA_ERROR_BAD_VM_INDEX = 8000,
   ANVARA_UNSUPPORTED_FILE_SYSTEM = 9000,
   ANVARA_INVALID_MESSAGE_HEADER = 10000,
   ANVARA_INVALID_MESSAGE_BODY = 10001,
   ANVARA_NOTHING_TO_REPAIR = 11000,
   ANVARA_NEED_DIFFERENT_REPAIR = 11001,
   ANVARA_SNAPSHOT_INVAL = 13000,
   ANVARA_SNAPSHOT_DUMPER = 13001,
   ANVARA_SNAPSHOT_DISKLIB = 13002,
   ANVARA_SNAPSHOT_NOTFOUND = 13003,
   ANVARA_SNAPSHOT_EXISTS = 13004,
   ANVARA_SNAPSHOT_VERSION = 13005,
   ANVARA_SNAPSHOT_NOPERM = 13006,
   ANVARA_SNAPSHOT_CONFIG = 13007,
   ANVARA_SNAPSHOT_NOCHANGE = 13008,
   ANVARA_SNAPSHOT_CHECKPOINT = 13009,
   ANVARA_SNAPSHOT_LOCKED = 13010,
   ANVARA_SNAPSHOT_INCONSISTENT = 13011,
   ANVARA_SNAPSHOT_NAMETOOLONG = 13012,
   ANVARA_SNAPSHOT_ANVARAFILE = 13013,
   ANVARA_SNAPSHOT_DISKLOCKED = 13014,
   ANVARA_SNAPSHOT_DUPLICATEDDISK = 13015,
   ANVARA_SNAPSHOT_INDEPENDENTDISK = 13016,
   ANVARA_SNAPSHOT_NONUNIQUE_NAME = 13017,
   ANVARA_ERROR_CANNOT_CONNECT_TO_HOST = 18000,
   ANVARA_ERROR_NOT_FOR_REMOTE_HOST = 18001,
};

#ifdef __cplusplus
extern "C" {
#endif

/* The localized text of code's message (ANVARA_FAIL's for a code without
 * one of its own); a new string the caller frees. */
char *Anvara_GetErrorText(AnvaraError code);
/* The message (id and English text) of code; static. */
const char *AnvaraErrorMsgId(AnvaraError code);

AnvaraError AnvaraErrorFromVmdb(int vmdbResult);
/* A disk-library error word: kind in the low byte, the sub-library's code
 * above it. */
AnvaraError AnvaraErrorFromDiskLib(uint32 diskLibError);
/* The type of a snapshot-library result. */
AnvaraError AnvaraErrorFromSnapshot(int snapshotType);
/* TRUE, and *code, when message is one of the power-on failures known
 * here; *code is left alone otherwise. */
Bool AnvaraErrorFromVMMessage(const char *message, AnvaraError *code);

/* The sub-mappers of AnvaraErrorFromDiskLib, each over its library's
 * result value. */
AnvaraError AnvaraErrorFromAIOMgr(uint32 value);
AnvaraError AnvaraErrorFromFileIO(uint32 value);
AnvaraError AnvaraErrorFromCrypto(uint32 value);
AnvaraError AnvaraErrorFromKeySafe(uint32 value);
AnvaraError AnvaraErrorFromNbd(uint32 value);
AnvaraError AnvaraErrorFromBlockList(uint32 value);
AnvaraError AnvaraErrorFromDiskSub(uint32 value);

#ifdef __cplusplus
}
#endif

#endif
