/* descriptor.h --
 *    The descriptor of a link: its record, the text reader over two line
 *    sources, the normal and creation writers, putting the text into its
 *    file, and opening the extents it lists.
 */
#ifndef DESCRIPTOR_H
#define DESCRIPTOR_H

#include <stdio.h>

#include "byteBuf.h"
#include "cryptoKey.h"
#include "keySafe.h"
#include "ddb.h"
#include "diskLibInt.h"

/* Create types: rows of the create-type table (0 unused). */
typedef enum DiskCreateType {
   DISK_CREATE_NONE = 0,
   DISK_CREATE_CUSTOM = 1,
   DISK_CREATE_MONOLITHIC_SPARSE = 2,
   DISK_CREATE_MONOLITHIC_FLAT = 3,
   DISK_CREATE_LEGACY_SPARSE = 4,
   DISK_CREATE_LEGACY_PLAIN = 5,
   DISK_CREATE_LEGACY_SAFE_RAW = 6,
   DISK_CREATE_2GB_SPARSE = 7,
   DISK_CREATE_2GB_FLAT = 8,
   DISK_CREATE_FULL_DEVICE = 9,
   DISK_CREATE_PARTITIONED_DEVICE = 10,
   DISK_CREATE_DORREK = 11,
   DISK_CREATE_DORREK_SPARSE = 12,
   DISK_CREATE_DORREK_LEGACY = 13,
   DISK_CREATE_MAX = 14,
} DiskCreateType;

/* The name of a create type ("custom", ...), NULL outside 1..13. */
const char *Descriptor_CreateTypeName(uint32 type);
/* The row of a name (ignoring case), 0 when unknown. */
uint32 Descriptor_CreateTypeFromName(const char *name);

/* One extent line. */
typedef struct DescriptorExtent {
   uint32 kind;             /* a DiskExtentKind */
   uint32 access;           /* a DiskExtentAccess */
   uint64 size;             /* sectors */
   char *rest;              /* behind the kind keyword, or NULL */
} DescriptorExtent;

typedef struct DiskDescriptor {
   char *path;
   uint64 descOffset;       /* bytes; 0 for a file of its own */
   uint64 descSize;         /* bytes reserved for an embedded text */
   int kind;
   char *lockPath;          /* the file whose lock is held, or NULL */
   Bool lockShared;
   Bool rewriteNeeded;
   int32 version;
   uint32 cid;
   uint32 parentCid;
   uint32 keyId;
   KeySafe *keySafe;
   KeySafe *descriptorKeySafe;
   char *parentFileNameHint;
   uint32 createType;
   DDB *ddb;
   uint32 extentCount;
   DescriptorExtent *extents;
} DiskDescriptor;

/* A zeroed record for path (copied), with its database. */
DiskDescriptor *Descriptor_Alloc(const char *path, uint64 descOffset,
                                 uint64 descSize);
/* Frees the record and releases its lock. NULL allowed. */
void DescriptorFree(DiskDescriptor *desc);

/* Where the reader's lines come from. */
typedef struct DescriptorLineSource {
   FILE *stream;            /* file source, or NULL */
   uint64 limit;            /* file source: end of the embedded area, 0 none */
   const char *buf;         /* buffer source */
   size_t length;
   size_t pos;
   char *area;              /* area source: the area's bytes, owned */
   Bool goesOn;             /* area source: the file has bytes past it */
} DescriptorLineSource;

void DescriptorLineSource_InitFile(DescriptorLineSource *src, FILE *stream,
                                   uint64 limit);
void DescriptorLineSource_InitBuffer(DescriptorLineSource *src,
                                     const char *buf, size_t length);
/*
 * The lines of the size bytes at offset in path, as the file source with
 * its limit gives them, from one read of the area and the byte past it:
 * a last line without its end reaches past the area and is left out
 * unless the file ends there. FALSE with errno when path cannot be
 * opened; a source made is given back with _Destroy.
 */
Bool DescriptorLineSource_ReadArea(DescriptorLineSource *src, const char *path,
                                   uint64 offset, uint64 size);
void DescriptorLineSource_Destroy(DescriptorLineSource *src);
/* The next line as a new string (the caller frees it), NULL at the end. */
char *DescriptorLineSource_Next(DescriptorLineSource *src);

/*
 * Reads the lines into desc and applies the defaults (no keys, no
 * extents opened). *message (when given) receives the failure's text.
 */
DiskLibError DescriptorParseLines(DescriptorLineSource *src,
                                  DiskDescriptor *desc, const char **message);
/*
 * The whole read: the lines, the data keys (unlocked with ring into
 * keyRing) and the extents. *key holds the caller's data key on entry
 * and the link's (retained) on success; *first the first opened extent.
 */
DiskLibError DescriptorParse(DescriptorLineSource *src, DiskDescriptor *desc,
                             uint32 flags, const KeySafeUserRing *ring,
                             DiskDataKeyRing *keyRing, DiskDataKey **key,
                             DiskExtent **first);
/* DescriptorParse over desc's own file from descOffset. */
DiskLibError DescriptorOpenText(DiskDescriptor *desc, uint32 flags,
                                const KeySafeUserRing *ring,
                                DiskDataKeyRing *keyRing, DiskDataKey **key,
                                DiskExtent **first);
/* TRUE when the first meaningful line from offset is "version=N". */
Bool DescriptorIsText(FILE *stream, uint64 offset);

/* Appends the normal text of desc; INVAL for a value that would break a
 * line, KEYSAFE when the keys cannot be exported. */
DiskLibError DescriptorFormat(const DiskDescriptor *desc, ByteBuf *out);
/* Puts text into its file: a file of its own is replaced whole, an
 * embedded area rewritten in one write (INVALIDDISK when too long). */
DiskLibError DescriptorWriteText(const char *path, uint64 descOffset,
                                 uint64 descSize, const char *text,
                                 size_t length);
/* DescriptorFormat and DescriptorWriteText; clears rewriteNeeded. */
DiskLibError DescriptorWriteNormal(DiskDescriptor *desc);

/* Locks the descriptor file and opens every extent in order. */
DiskLibError DescriptorOpenExtents(DiskDescriptor *desc, uint32 flags,
                                   DiskDataKey *key, DiskExtent **first);
/* Appends a copy of ext (its rest is taken over). */
void Descriptor_AddExtent(DiskDescriptor *desc, const DescriptorExtent *ext);
/* Takes the descriptor's lock file when flags and the options ask for
 * it; FALSE when it is held elsewhere. */
Bool Descriptor_Lock(DiskDescriptor *desc, uint32 flags);
void Descriptor_Unlock(DiskDescriptor *desc);
/* Closes a chain of extents; returns the last failure. */
DiskLibError DescriptorCloseExtents(DiskExtent *first);

/*
 * Writes the creation text of a new link: into descriptorFile (created
 * exclusively) or, without one, the embedded area of the first sparse
 * extent. With a data key the key is sealed into the descriptor for
 * params' user ring. Returns an I/O manager result folded into IOMGR,
 * or KEYSAFE/NOKEY/INVAL.
 */
DiskLibError DescriptorCreateText(const char *descriptorFile,
                                  const DiskLibExtentCreateParam *extents,
                                  uint32 count, DiskDataKey *key,
                                  DiskLibEncryptionParams *params);

/* TRUE when value can stand inside quotes on a descriptor line: no CR
 * or LF, and none of the extra characters. */
Bool Descriptor_IsLineSafe(const char *value, const char *extra);

/* ---- Descriptor kinds ---- */

typedef enum DescriptorKind {
   DESC_KIND_TEXT = 0,
   DESC_KIND_LEGACY = 1,
   DESC_KIND_LEGACY_SPARSE = 2,
   DESC_KIND_LEGACY_DORREK = 3,
   DESC_KIND_INVALID = 4,
   DESC_KIND_ENCRYPTED = 5,
   DESC_KIND_FOREIGN_DYNAMIC = 6,
   DESC_KIND_FOREIGN_FIXED = 7,
   DESC_KIND_NBD = 8,
   DESC_KIND_BLKLST = 9,
} DescriptorKind;

/* Header values of a disk without a descriptor. */
struct LegacyDiskInfo {
   uint32 memberCount;
   uint32 memberIndex;
   uint64 totalCapacity;    /* sectors */
   uint64 memberCapacity;
   uint32 cid;
   uint32 toolsVersion;
   uint32 virtualHWVersion;
   uint32 adapterType;      /* a DiskAdapterType row */
   Bool hasParent;
   uint32 cylinders;        /* root: geometry; child: parentCid */
   uint32 parentCid;
   uint32 heads;
   char *parentFileName;    /* child only; owned */
   uint32 sectors;
};

/* The row of an "adapterType" name (1 ide ... 4 legacyUlvest), 0 unknown. */
uint32 Descriptor_AdapterRow(const char *name);
const char *Descriptor_AdapterName(uint32 row);

/* The format probes that belong to other extent kinds. sparse also
 * gives the descriptor area (bytes; offset 0 when there is none). */
typedef struct DescriptorProbes {
   Bool (*legacySparse)(AIOMgrHandle *h);
   Bool (*sparse)(AIOMgrHandle *h, uint64 *areaOffset, uint64 *areaSize);
   Bool (*foreignDynamic)(AIOMgrHandle *h);
   Bool (*foreignFixed)(AIOMgrHandle *h);
} DescriptorProbes;
/* Replaces the probes (NULL: the built-in ones). */
void DescriptorSetProbes(const DescriptorProbes *probes);

/* What a legacy raw descriptor needs to know of its device. */
typedef struct DescriptorDeviceFacts {
   uint64 capacity;         /* sectors */
   uint32 cylinders, heads, sectors;
   uint32 biosCylinders, biosHeads, biosSectors;
   Bool isIde;
} DescriptorDeviceFacts;
typedef DiskLibError (*DescriptorDeviceFactsFn)(const char *path,
                                               DescriptorDeviceFacts *facts);
/* Replaces the device query (NULL: the built-in block-device one). */
void DescriptorSetDeviceFacts(DescriptorDeviceFactsFn fn);

DiskLibError DescriptorDetermineType(const char *path, uint32 flags,
                                     int *kind, uint64 *offset,
                                     uint64 *size);
/* The record of any kind; on failure *out is NULL. */
DiskLibError DescriptorOpen(const char *path, DiskDescriptor **out,
                            uint32 flags, const KeySafeUserRing *ring,
                            DiskDataKeyRing *keyRing, DiskDataKey **key,
                            DiskExtent **first);
/* Writes desc back in the form of its kind when rewriteNeeded is set. */
DiskLibError DescriptorWrite(DiskDescriptor *desc, DiskExtent *first);

/* TRUE for a "#vm|" descriptor; *raw tells the raw-device form. */
Bool DescriptorIsLegacy(FILE *stream, Bool *raw);
DiskLibError DescriptorReadLegacy(DiskDescriptor *desc, uint32 flags,
                                  DiskExtent **first);
DiskLibError DescriptorWriteLegacy(DiskDescriptor *desc);
DiskLibError DescriptorSetLegacyInfo(DiskDescriptor *desc, DiskExtent *first);


/* ---- Encrypted descriptors ---- */

#define DESCRIPTOR_PACKAGE_MAX (16u * 1024 * 1024)

typedef struct DescriptorSummary {
   char adapterType[16];
   uint32 virtualHWVersion;
   uint32 cid;
} DescriptorSummary;

/* The 24 bytes of a summary, little-endian. */
void DescriptorSummary_Encode(const DescriptorSummary *s, uint8 out[24]);

void PackageBytes(ByteBuf *buf, const void *bytes, uint32 length);
Bool UnpackageBytes(const uint8 **cursor, size_t *remaining,
                    const uint8 **bytes, uint32 *length);
DiskLibError ReadEncryptedDescriptorFromAIO(AIOMgrHandle *h, uint64 offset,
                                            uint64 size,
                                            DescriptorSummary *summary,
                                            KeySafe **safe, uint8 **cipher,
                                            size_t *cipherLength);
DiskLibError ReadEncryptedDescriptorFromFile(const char *path, uint32 flags,
                                             uint64 offset, uint64 size,
                                             DescriptorSummary *summary,
                                             KeySafe **safe, uint8 **cipher,
                                             size_t *cipherLength);
Bool IsEncryptedDescriptor(AIOMgrHandle *h, uint64 offset, uint64 size);
DiskLibError GetKeyFromKeySafe(const KeySafe *safe, CryptoKey **key);
DiskLibError DescriptorOpenEncrypted(DiskDescriptor *desc, uint32 flags,
                                     const KeySafeUserRing *ring,
                                     DiskDataKeyRing *keyRing,
                                     DiskDataKey **key, DiskExtent **first);
void ComposeNoIOInfo(const DiskDescriptor *desc, DescriptorSummary *summary);
DiskLibError EncryptDescriptorFile(const char *text, size_t length,
                                   const DescriptorSummary *summary,
                                   const KeySafe *safe, uint8 **package,
                                   size_t *packageLength);
DiskLibError AssembleEncryptedDescriptor(const KeySafe *safe,
                                         const DescriptorSummary *summary,
                                         const uint8 *cipher, size_t length,
                                         uint8 **package,
                                         size_t *packageLength);
DiskLibError DescriptorWriteEncrypted(DiskDescriptor *desc);
/* Seals a new descriptor key for ring (kind 5) or drops it (kind 0,
 * ring NULL), then rewrites the descriptor. */
DiskLibError DescriptorReencrypt(DiskDescriptor *desc,
                                 const KeySafeUserRing *ring,
                                 DiskExtent *first);

#endif
