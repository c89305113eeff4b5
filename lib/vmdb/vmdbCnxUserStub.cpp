/* vmdbCnxUserStub.cpp --
 *    Stands in for the connection layer's VmdbCnxGetUser until that layer
 *    exists: nothing can enter the connection map before then, so this
 *    is never reached. Delete this file when vmdbCnx.cpp defines it.
 */
#include "vm_assert.h"
#include "vmdbInt.h"

const char *
VmdbCnxGetUser(VmdbDb *db, VmdbCnx *cnx)
{
   (void)db;
   (void)cnx;
   NOT_IMPLEMENTED();
}
