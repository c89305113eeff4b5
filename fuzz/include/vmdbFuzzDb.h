/* vmdbFuzzDb.h --
 *    A database with a schema declared by a routine of the schema module,
 *    and a context on it, for the fuzz targets that read files into
 *    records. It lives for the whole run.
 */
#ifndef VMDB_FUZZ_DB_H
#define VMDB_FUZZ_DB_H

#include <stdlib.h>

#include "vmdb.h"
#include "vmdbDeclSchema.h"

struct VmdbFuzzDb {
   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;

   /* declare runs at "/" with flags; a failed run stops the target. */
   VmdbFuzzDb(void (*declare)(VmdbDeclSchemaState *), uint32 flags) {
      Vmdb_AllocDb(&db);
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db, "/", flags);
      declare(&st);
      if (VmdbDeclSchema_Finish(&st, __FILE__, __LINE__) != 0) {
         abort();
      }
      Vmdb_AllocCtx(db, &ctx);
   }
   /* The heap's strings are held by offsets the leak checker cannot
    * see: free the database before it looks. */
   ~VmdbFuzzDb() {
      Vmdb_FreeCtx(ctx);
      Vmdb_ReleaseDb(db);
   }
};

#endif
