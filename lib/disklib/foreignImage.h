/* foreignImage.h --
 *    Read-only extents over fixed and dynamic VHD images, their probes
 *    and the geometry such images are given.
 */
#ifndef DISKLIB_FOREIGN_IMAGE_H
#define DISKLIB_FOREIGN_IMAGE_H

#include "aioMgr.h"
#include "diskLibInt.h"

#define VHD_FOOTER_SIZE       512u
#define VHD_HEADER_OFFSET     512u
#define VHD_TABLE_OFFSET      1536u
#define VHD_BLOCK_SECTORS     4096u
#define VHD_UNALLOCATED       0xFFFFFFFFu
/* A table larger than this is refused whatever the file's size. */
#define VHD_MAX_TABLE_ENTRIES (1u << 24)

/* TRUE when the open file is a fixed (footer-only) image; the out words,
 * when given, are set to 1. */
Bool ForeignFixedProbe(AIOMgrHandle *h, uint32 *word1, uint32 *word2);
/* TRUE when the open file is a dynamic image. */
Bool ForeignDynamicProbe(AIOMgrHandle *h, uint32 *word1, uint32 *word2);

/* The geometry these images are given for a capacity in sectors. */
void ForeignImageGeometry(uint64 capacity, uint32 *cylinders, uint32 *heads,
                          uint32 *sectors);

/* Big-endian fields of the footer and header. */
uint32 Vhd_Get32(const uint8 *p);
uint64 Vhd_Get64(const uint8 *p);

extern const DiskExtentOps diskExtentVpcSparseOps;
extern const DiskExtentOps diskExtentVpcFlatOps;

#endif
