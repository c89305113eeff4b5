/* vmdbSchemaImage.h --
 *    A declaration run made once and then copied: the schema nodes a run
 *    added to a database, kept for the life of the process, and put into
 *    the next database as they are instead of being declared again node
 *    by node.
 */
#ifndef VMDB_SCHEMAIMAGE_H
#define VMDB_SCHEMAIMAGE_H

#include <stdio.h>

#include "vmdb.h"
#include "vmdbDeclSchema.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VmdbSchemaImage VmdbSchemaImage;

/* A declaring routine: the steps of one run. */
typedef void (*VmdbSchemaImageFn)(VmdbDeclSchemaState *st, void *data);

/*
 * Declares into db what declare(st, data) declares in a run from root
 * (as VmdbDeclSchema_Begin) with flags, and returns what
 * VmdbDeclSchema_Finish(st, file, line) returns. When *image holds the record of a run
 * from the same root and flags into a database whose schema had exactly
 * the paths db's has now, the record is copied into db instead. The
 * first successful run notes its start in *image and the second such
 * run is recorded, so a process that declares once pays for no record.
 * declare must depend on nothing but its data, which must stay the same
 * for one image. Calls on several threads are safe.
 */
int VmdbSchemaImage_Declare(VmdbSchemaImage **image, VmdbDb *db,
                            const char *root, uint32 flags,
                            VmdbSchemaImageFn declare, void *data,
                            const char *file, int line);

/*
 * A record made when the program is built, compiled in as a table. The
 * strings are offsets into text (0 for an absent one), so the table
 * needs no relocation when the program loads.
 */
typedef struct VmdbSchemaImageNode {
   uint32 path;
   uint32 flags;
   uint32 type;
   uint32 defaultValue;
   uint32 target;
   uint32 link;
   uint32 linkBase;
   uint32 fixedTarget;     /* its value in the XREF index */
   uint32 enumValues;      /* first of enumCount in the table's enums */
   uint32 enumCount;
   uint8 oneOfAbove;
   uint8 xref;             /* in the XREF index */
} VmdbSchemaImageNode;

typedef struct VmdbSchemaImageTable {
   const char *text;
   uint32 root;            /* the run's start, as VmdbDeclSchema_Begin */
   uint32 flags;
   const uint32 *base;     /* the schema paths before the run, in map order */
   uint32 baseCount;
   const VmdbSchemaImageNode *nodes;   /* in map order */
   uint32 nodeCount;
   const uint32 *enums;
} VmdbSchemaImageTable;

/* An image that holds table's record from the start: its first use
 * into a database like the one the record was made in is a copy. The
 * table must outlive the image, which lives as long as the process. */
VmdbSchemaImage *VmdbSchemaImage_FromTable(const VmdbSchemaImageTable *table);

/* An image no run uses any more (NULL: nothing). */
void VmdbSchemaImage_Free(VmdbSchemaImage *image);

/* One run to record at build time. */
typedef struct VmdbSchemaImageRun {
   const char *name;       /* of the table's variable */
   const char *root;
   uint32 flags;
   VmdbSchemaImageFn declare;
   void *data;
} VmdbSchemaImageRun;

/*
 * Makes each run into a new database and writes C++ source that
 * defines "extern const VmdbSchemaImageTable <name>" for each, sharing
 * one text. Returns 0, or the first failing run's result or VMDB_E_FAIL
 * when out cannot be written.
 */
int VmdbSchemaImage_WriteTables(FILE *out, const VmdbSchemaImageRun *runs,
                                size_t count);

#ifdef __cplusplus
}
#endif

#endif
