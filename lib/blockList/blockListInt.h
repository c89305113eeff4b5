/* blockListInt.h --
 *    What the units of the block-list library share: the map a protocol
 *    hands back, the mapper back-ends and the reader of the map text
 *    that both back-ends use.
 */
#ifndef BLOCK_LIST_INT_H
#define BLOCK_LIST_INT_H

#include <stdio.h>

#include "blockList.h"

#define BLOCKLIST_LUN_NAME_MAX  107     /* characters */
#define BLOCKLIST_PROP_MAX      2047    /* characters of a name or value */
#define BLOCKLIST_LINE_MAX      2048    /* bytes of a line, its end included */
/* A property line holds two fields of BLOCKLIST_PROP_MAX. */
#define BLOCKLIST_PROP_LINE_MAX (2 * BLOCKLIST_PROP_MAX + 64)
#define BLOCKLIST_BLOCK_SIZE    512

/* One mapping of a LUN: disk bytes [start, start + length) lie at
 * physical on the unit. */
typedef struct BlockListMapMapping {
   uint64 start;
   uint64 physical;
   uint64 length;
} BlockListMapMapping;

typedef struct BlockListMapLun {
   char *name;              /* "%s/%d" */
   uint32 protocol;
   uint32 numMappings;
   uint32 capMappings;
   BlockListMapMapping *mappings;
} BlockListMapLun;

struct BlockListMapperBackEnd;

struct BlockListMap {
   uint32 status;
   uint32 numProps;
   char **propNames;
   char **propValues;
   void *state;             /* the back-end's per-map state */
   const struct BlockListMapperBackEnd *backEnd;
   uint64 totalSize;        /* bytes */
   uint32 blockSize;
   uint32 numLuns;
   BlockListMapLun *luns;
};

/* A new empty map of totalSize bytes; NULL when out of memory. */
BlockListMap *BlockListMap_New(uint64 totalSize);
/* Adds a mapping to the LUN "%s/%d" (made with protocol 1 when new);
 * 0 or 12. */
uint32 BlockListMap_AddMapping(BlockListMap *map, const char *lunName,
                               int lunNumber, uint64 start, uint64 physical,
                               uint64 length);
/* Appends a property (copies); 0 or 12. */
uint32 BlockListMap_AddProperty(BlockListMap *map, const char *name,
                                const char *value);
/* Frees the map (not its back-end state); NULL allowed. */
void BlockListMap_Free(BlockListMap *map);


/* ---- The map text ---- */

/* One mapping line as read. */
typedef struct BlockListMapping {
   uint64 start;
   uint64 length;
   char lunName[BLOCKLIST_LUN_NAME_MAX + 1];
   int lunNumber;
   uint64 physical;
} BlockListMapping;

/* Properties read from a map text: two NULL-terminated arrays. */
typedef struct BlockListProps {
   uint32 count;
   char **names;
   char **values;
} BlockListProps;

void BlockListProps_Free(BlockListProps *props);

/* Reads a line of at most max bytes into buf (which holds max + 1): 1 a
 * line, 0 the end, -1 a longer line (the rest of it is consumed). */
int BlockListReadLine(FILE *f, char *buf, size_t max);

/* Skips lines up to the header of fileName and gives its size: 0, 4
 * when there is none. */
uint32 BlockListReader_FindHeader(FILE *f, const char *fileName,
                                  uint64 *size);
/* Reads the next mapping line, which must start at expected: 0, 1 for
 * another start, 14 for a line that does not read. */
uint32 BlockListReader_NextMapping(FILE *f, uint64 expected,
                                   BlockListMapping *m);
/* Reads "NUM_PROPERTIES" and the property lines: 0 or 14. */
uint32 BlockListReader_ReadProperties(FILE *f, BlockListProps *props);
/* The value of name in props, or NULL. */
const char *BlockListProps_Get(const BlockListProps *props, const char *name);

/* What both back-ends keep of a map text; each back-end's state begins
 * with it. */
typedef struct BlockListTextState {
   FILE *in;                /* NULL once closed */
   uint64 size;             /* bytes, from the header */
   BlockListProps props;
} BlockListTextState;

/* The back-end operations that only read the text. */
uint32 BlockListText_Size(void *state, uint64 *bytes);
uint32 BlockListText_NextMapping(void *state, uint64 expected,
                                 BlockListMapping *m);
uint32 BlockListText_ReadProperties(void *state, char ***names);
uint32 BlockListText_GetProperty(void *state, const char *name,
                                 const char **value);


/* ---- Mapper back-ends ---- */

typedef struct BlockListMapperBackEnd {
   const char *name;
   uint32 (*init)(const char *arg);
   uint32 (*openMap)(const char *fileName, Bool isVirtDisk, void *state);
   uint32 (*size)(void *state, uint64 *bytes);
   uint32 (*nextMapping)(void *state, uint64 expected, BlockListMapping *m);
   uint32 (*renew)(void *state);
   /* The names stay the state's. */
   uint32 (*readProperties)(void *state, char ***names);
   /* The value stays the state's. */
   uint32 (*getProperty)(void *state, const char *name, const char **value);
   uint32 (*release)(void *state);
   void (*exit)(void);
   size_t stateSize;
} BlockListMapperBackEnd;

extern const BlockListMapperBackEnd blockListFileMapper;
extern const BlockListMapperBackEnd blockListSlaveMapper;

/* The operations of the mapper protocol. */
extern const BlockListProtocolOps blockListMapperProtocol;

/* The helper program's path (a copy) for the "slave" back-end. */
char *BlockListHelperPath(void);

#endif
