/* nbd.h --
 *    Network block device paths and the client's result codes with their
 *    catalogue messages.
 */
#ifndef NBD_H
#define NBD_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum NbdErr {
   NBD_ERR_SUCCESS = 0,
   NBD_ERR_GENERIC = 1,
   NBD_ERR_INVALID_INPUT = 2,
   NBD_ERR_INSUFFICIENT_RESOURCES = 3,
   NBD_ERR_SYSTEM_CALL = 4,
   NBD_ERR_MALFORMED_NAME = 5,
   NBD_ERR_HANDSHAKE = 6,
   NBD_ERR_SOCKET_CREATION = 7,
   NBD_ERR_HOSTNAME_LOOKUP = 8,
   NBD_ERR_NETWORK_CONNECT = 9,
   NBD_ERR_SOCKET_IO = 10,
   NBD_ERR_DEVICE_SERVER = 11,
   NBD_ERR_LOST_CONNECTION = 12,
   NBD_ERR_HASHFILE_VOLUME = 13,
   NBD_ERR_HASHFILE_CREATION = 14,
   NBD_ERR_HASHFILE_INIT = 15,
   NBD_ERR_HASHFILE_IO = 16,
   NBD_ERR_WRITE_FAILED = 17,
   NBD_ERR_NOT_IMPLEMENTED = 18,
   NBD_ERR_DISKLIB = 19,
} NbdErr;

/* TRUE when path holds an "@" and, somewhere after the first one, a
 * ":" (name@host:port). */
Bool NbdPathIs(const char *path);

/* The served disk as the client describes it at connect. The two sector
 * counts are 32-bit words read sign-extended. */
typedef struct NbdDescription {
   uint64 byteSize;
   int32 capacity;          /* the extent's sectors */
   int32 diskCapacity;      /* the disk's sectors */
   uint32 cylinders;
   uint32 heads;
   uint32 sectors;
} NbdDescription;

typedef struct NbdConnection NbdConnection;
struct iovec;

/* The client. This host has none: every call answers
 * NBD_ERR_NOT_IMPLEMENTED and changes nothing. With NBD_ERR_DISKLIB the
 * disk-library error is in *diskErr. */
uint32 NbdClient_Connect(const char *path, uint32 reserved, uint32 flags,
                         NbdConnection **connection, NbdDescription *desc,
                         uint32 *diskErr);
uint32 NbdClient_Disconnect(NbdConnection *connection, uint32 *diskErr);
uint32 NbdClient_Read(NbdConnection *connection, uint64 firstSector,
                      struct iovec *entries, uint32 count, void *completion,
                      uint32 *diskErr);
uint32 NbdClient_Write(NbdConnection *connection, uint64 firstSector,
                       struct iovec *entries, uint32 count, void *completion,
                       uint32 *diskErr);

/* The code's message with its id ("@&!*@*@(msg.nbd.NAME)NAME"), or the
 * invalid-code message above 19. Static. */
const char *NbdError_Message(uint32 code);
/* The same without the id. Static. */
const char *NbdError_Text(uint32 code);

#ifdef __cplusplus
}
#endif

#endif
