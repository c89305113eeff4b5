/* blockList.h --
 *    Block lists: where the bytes of a file or virtual disk lie on shared
 *    storage. A client connects to a mapper protocol, fetches the block
 *    list of one disk, opens its logical units (LUNs) through the
 *    caller's callbacks and maps disk offsets to a unit and an offset.
 *    Every result is a block-list code; the texts of the codes are here
 *    too.
 */
#ifndef BLOCK_LIST_H
#define BLOCK_LIST_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum BlockListCode {
   BLOCKLIST_SUCCESS = 0,
   BLOCKLIST_GENERIC = 1,
   BLOCKLIST_CONNECT = 2,
   BLOCKLIST_PROTOCOL = 3,
   BLOCKLIST_NOENT = 4,
   BLOCKLIST_LOCKED = 5,
   BLOCKLIST_TIMEOUT = 6,
   BLOCKLIST_BADHANDLE = 7,
   BLOCKLIST_BADREQUEST = 8,
   BLOCKLIST_EXPIRED = 9,
   BLOCKLIST_BADREPLY = 10,
   BLOCKLIST_INCOMPLETE = 11,
   BLOCKLIST_NOMEM = 12,
   BLOCKLIST_MAPTYPE = 13,
   BLOCKLIST_RPC = 14,
   BLOCKLIST_RENEW = 15,
   BLOCKLIST_NOTENDED = 16,
   BLOCKLIST_STARTED = 17,
   BLOCKLIST_LUNOPEN = 18,
   BLOCKLIST_LUNCLOSE = 19,
   BLOCKLIST_BEYONDEND = 20,
   BLOCKLIST_NOHANDLEID = 21,
   BLOCKLIST_COW = 22,
   BLOCKLIST_NOTINIT = 23,
   BLOCKLIST_BADARG = 24,
   BLOCKLIST_INITTWICE = 25,
   BLOCKLIST_SCSIID = 26,
} BlockListCode;

/* BlockList_EndIO in a status that does not allow it: no block-list code. */
#define BLOCKLIST_BADSTATUS 0xFFFFFFFFu

/* Protocol ids; 0 asks for the default. */
#define BLOCKLIST_PROTO_DEFAULT 0
#define BLOCKLIST_PROTO_FILE    1
#define BLOCKLIST_PROTO_ONC     2
#define BLOCKLIST_PROTO_QUILLET 3
#define BLOCKLIST_PROTO_SLAVE   4
#define BLOCKLIST_PROTO_ULVEST  5

/* Map types of BlockList_GetBlockList. */
#define BLOCKLIST_MAP_FILE      1
#define BLOCKLIST_MAP_VIRTDISK  2

/* I/O status of a block list. */
#define BLOCKLIST_STATUS_MAPPED  0
#define BLOCKLIST_STATUS_STARTED 1
#define BLOCKLIST_STATUS_ENDED   2
#define BLOCKLIST_STATUS_DONE    3

typedef struct BlockListClient BlockListClient;
typedef struct BlockList BlockList;
typedef struct BlockListMap BlockListMap;

/* Opens the unit called name ("%s/%d": LUN name, LUN number) of
 * protocol; 0 with *handle set (NULL allowed), else the caller's error. */
typedef int (*BlockListLunOpenFn)(BlockList *list, uint32 protocol,
                                  const char *name, void **handle);
/* Closes what the open callback gave; 0 or the caller's error. */
typedef int (*BlockListLunCloseFn)(BlockList *list, uint32 protocol,
                                   const char *name, void *handle);

/* A protocol's operations; the mapper protocol fills them for "file",
 * "slave" and "ulvest". */
typedef struct BlockListProtocolOps {
   uint32 (*open)(const char *backEnd, const char *server, const char *name,
                  const char *rest, void **handle);
   void (*close)(void *handle);
   void (*report)(void *handle);
   uint32 (*getMap)(void *handle, uint32 mapType, const char *fileName,
                    BlockListMap **map);
   uint32 (*release)(void *handle, BlockListMap *map);
   uint32 (*renew)(void *handle, BlockListMap *map);
} BlockListProtocolOps;

/* Connects through protocol (0: "quillet" when it has operations, else
 * "slave"); server names the mapper's source (a host for "slave", a map
 * file for "file"). */
uint32 BlockList_Connect(uint32 protocol, const char *server,
                         const char *name, const char *rest,
                         BlockListClient **client);
/* Fills the empty slot id with ops (kept, not copied). */
uint32 BlockList_RegisterProtocol(uint32 id, const BlockListProtocolOps *ops);
/* Ends a connection; NULL allowed. */
void BlockList_Disconnect(BlockListClient *client);

/* Fetches and checks the block list of fileName; nothing stays
 * allocated on failure. context is the caller's word. */
uint32 BlockList_GetBlockList(BlockListClient *client, const char *fileName,
                              uint32 mapType, void *context,
                              BlockListLunOpenFn lunOpen,
                              BlockListLunCloseFn lunClose, BlockList **list);
/* Opens every unit in table order; on a failure the opened ones are
 * closed again in reverse order. */
uint32 BlockList_StartIO(BlockList *list);
/* Closes every unit in table order. */
uint32 BlockList_EndIO(BlockList *list);
/* Renews the lease of the list. */
uint32 BlockList_Renew(BlockListClient *client, BlockList *list);
/* Releases the map and frees the list (not while started). */
uint32 BlockList_Done(BlockListClient *client, BlockList *list);

/* The unit handle, the offset on the unit and the bytes left in that
 * mapping for the disk byte offset; each out may be NULL. */
uint32 BlockList_Map(BlockList *list, uint64 offset, void **handle,
                     uint64 *physical, uint64 *bytesLeft);
uint64 BlockList_GetSize(const BlockList *list);
uint32 BlockList_GetBlockSize(const BlockList *list);
void *BlockList_GetContext(const BlockList *list);
/* A new copy of the property's value, or NULL. */
char *BlockList_GetProperty(const BlockList *list, const char *name);
/* A new NULL-terminated array of copies of the property names (free
 * each, then the array). */
char **BlockList_GetPropertyNames(const BlockList *list);

/* The helper program of the "slave" mapper: an absolute path (it is
 * never looked up through PATH). FALSE, keeping the old one, for any
 * other path. NULL goes back to the built-in path. */
Bool BlockList_SetHelperPath(const char *path);

/* Returns the constant English text of a block-list result code (0 to
 * 26), or "Invalid error code." for any other value. The text belongs to
 * a static table: do not free or change it. Safe from any thread. */
const char *BlockList_ResultText(uint32 code);

/* The text the disk library shows for a block-list code; "Unknown error
 * code" for code 0 and for codes above 26. Static. */
const char *BlockList_ErrorText(uint32 code);
/* Logs "<prefix>: <text>.\n" with the code's log text ("undefined error
 * code" for codes it does not know). */
void BlockList_LogError(uint32 code, const char *prefix);

#ifdef __cplusplus
}
#endif

#endif
