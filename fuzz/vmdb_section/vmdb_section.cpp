/* vmdb_section.cpp --
 *    Connection sections from a peer, as publisher or as subscriber with
 *    /vm/#1/ mounted (the first byte chooses): any message is read or
 *    refused, and a refused first section stores nothing.
 */
#include <string.h>

#include <string>

#include "fuzzCheck.h"
#include "vmdbFakePipe.h"

namespace {

void
Declare(VmdbDb *db, const char *path, uint32 flags, uint32 type)
{
   VmdbSchemaInfo info = {};
   info.flags = flags;
   info.type = type;
   FUZZ_CHECK(VmdbDb_AddSchema(db, path, &info) >= 0);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzInput in = FuzzSplit(data, size);
   bool subscriber = (in.selector & 1) != 0;

   VmdbDb *db = NULL;
   FUZZ_CHECK(Vmdb_AllocDb(&db) == 0);
   Declare(db, "/vm/", 7, VMDB_TYPE_NONE);
   Declare(db, "/vm/#/", 7, VMDB_TYPE_NONE);
   Declare(db, "/vm/#/name/", 7, VMDB_TYPE_STR);
   Declare(db, "/vm/#/secret/", 0, VMDB_TYPE_STR);
   Declare(db, "/vm/#/ro/", 1, VMDB_TYPE_STR);
   Declare(db, "/vm/#/cmd/", 7, VMDB_TYPE_NONE);
   Declare(db, "/vm/#/cmd/##/", 7, VMDB_TYPE_NONE);
   Declare(db, "/vm/#/cmd/##/op/", 7, VMDB_TYPE_STR);

   vmdbtest::FakePipe fake;
   vmdbtest::FakePipe_Init(&fake);
   VmdbCnx *cnx = vmdbtest::FakeCnx_New(
      db, subscriber ? VMDB_CNX_SUBSCRIBER : VMDB_CNX_PUBLISHER, &fake);
   FUZZ_CHECK(cnx != NULL);
   uint32 mask = VMDB_MASK_PUBLISHER;
   if (subscriber) {
      FUZZ_CHECK(VmdbCnx_AddMounts(cnx, {"/vm/#1/"}, {"/vm/#1/"}));
      mask = VMDB_MASK_SUBSCRIBER | VMDB_SECT_VERSION;
   }

   /* The peer's bytes, with an end of message added so a section is
    * always whole. */
   std::string wire(in.text, in.size);
   wire.push_back('\0');
   if (VmdbPipeBuf_Receive(fake.in, wire.data(), wire.size()) == 0) {
      fake.readable = true;
      for (int i = 0; i < 64 && fake.readable; i++) {
         int r = VmdbCnxRecvSection(cnx, mask, NULL);
         if (r < 0) {
            if (i == 0) {
               FUZZ_CHECK(VmdbDb_CountEntries(db, "/vm/", FALSE) == 0);
            }
            break;
         }
      }
   }

   vmdbtest::FakeCnx_Free(db, cnx);
   vmdbtest::FakePipe_Destroy(&fake);
   Vmdb_ReleaseDb(db);
   return 0;
}
