/* vmdbSchemaImage.h --
 *    A declaration run made once and then copied: the schema nodes a run
 *    added to a database, kept for the life of the process, and put into
 *    the next database as they are instead of being declared again node
 *    by node.
 */
#ifndef VMDB_SCHEMAIMAGE_H
#define VMDB_SCHEMAIMAGE_H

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

#ifdef __cplusplus
}
#endif

#endif
