/* vmdbDump.h --
 *    Debugging aids of the VM database: statistics, tree and schema
 *    dumps, callback, subscription and tuple listings, and the printer of
 *    update lists. Values of nodes named "passwd" are never written out.
 */
#ifndef VMDB_DUMP_H
#define VMDB_DUMP_H

#include <stdio.h>

#include "vmdb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Logs (Warning) the sizes of the database's maps, then a line per
 * context with its pending operations and, when verbose or when it has
 * undelivered changes, a line per registration. */
void VmdbDb_LogStats(VmdbDb *db, Bool verbose);

/* Sets the context's current path to "/" and prints the subtree at path
 * to standard output: declared nodes with types and defaults (schema
 * TRUE, array patterns once), or values (each existing element, only
 * the active branch of a one-of node). */
void Vmdb_DumpTree(VmdbCtx *ctx, const char *path, Bool schema);

/* The number of callback registrations of all contexts. */
int VmdbDb_CountCallbacks(VmdbDb *db);

/* Logs (Warning) every context's registrations with path and mask. */
void VmdbDb_LogCallbacks(VmdbDb *db);

/* Prints a line per subscription-index entry: prefix, connection
 * record, connection path. */
void VmdbDb_PrintSubscriptions(FILE *stream, VmdbDb *db);

/* Prints a line per tuple of path's subtree: path, value, sequence
 * number, " not set" for a tombstone. */
void VmdbDb_PrintTuples(FILE *stream, const char *path, VmdbDb *db);

/* Logs (Warning) a SET or UNSET line per tuple of the subtree of path
 * (resolved through the context). 0 or -16. */
int Vmdb_LogTuples(VmdbCtx *ctx, const char *path);

/* Prints a line per record of list (db: whose heap the records' offsets
 * refer to; NULL when they carry pointers only). */
void VmdbPrintUpdates(FILE *stream, const VmdbUpdate *list, VmdbDb *db);

#ifdef __cplusplus
}
#endif

#endif
