/* Handle properties: object-file rows with their defaults, database rows
 * through read and request paths, maps and class writes, value
 * conversions, the argument-list calls, and whole-table reads and copies. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "anvaraHandleInt.h"
#include "anvaraPropertyList.h"
#include "vmdb.h"
#include "test/twTempDir.h"

namespace {

/* The parts of a VM's tree the rows below reach, declared once under
 * the configuration and once under the command input. */
const char *const deviceTree[] = {
   "dev/", "dev/#/", "dev/#/class/", "dev/#/class/vcpu/", "dev/#/class/memory/",
   "dev/#/class/nic/", "dev/#/class/nic/hostif/", "dev/#/class/nic/hostif/custom/",
   "dev/#/class/nic/hostif/custom/ketlan/", "dev/#/class/vcpu/num/",
   "dev/#/class/memory/sizeMb/", "name/", "annotation/", "id/",
};

// Maps a node of deviceTree, written relative to its base and with the closing slash, to its
// schema type. Nodes not named here are plain containers.
uint32
TypeOf(const std::string &node)
{
   // The value of a one-of node selects which child may hold data. With class set to "memory",
   // memory/sizeMb can be written; before that the write is refused with -19.
   if (node == "dev/#/class/") {
      return VMDB_TYPE_ONEOF;
   }
   if (node == "dev/#/class/vcpu/num/" || node == "dev/#/class/memory/sizeMb/" ||
       node == "id/") {
      return VMDB_TYPE_INT;
   }
   if (node == "dev/#/class/nic/hostif/" || node == "name/" || node == "annotation/" ||
       node == "dev/#/class/nic/hostif/custom/ketlan/") {
      return VMDB_TYPE_STR;
   }
   return VMDB_TYPE_NONE;
}


/* Test rows for the conversions: ids of no real table. */
const AnvaraPropertyDesc convRows[] = {
   { 9001, ANVARA_PROPTYPE_INT64, ANVARA_STORAGE_FILE, 0, "Size", nullptr, nullptr, 0, 0,
     nullptr, nullptr, nullptr },
   { 9002, ANVARA_PROPTYPE_INT64, ANVARA_STORAGE_VMDB, 0, "vmx/cfgState/val/id",
     "in/val/id", nullptr, 0, 0, nullptr, nullptr, nullptr },
   { 9003, ANVARA_PROPTYPE_BLOB, ANVARA_STORAGE_FILE, 0, "Data", nullptr, nullptr, 0, 0,
     nullptr, nullptr, nullptr },
   { 9004, ANVARA_PROPTYPE_BLOB, ANVARA_STORAGE_VMDB, 0, "vmx/cfgState/val/annotation",
     "in/val/annotation", nullptr, 0, 0, nullptr, nullptr, nullptr },
   { 9005, ANVARA_PROPTYPE_HANDLE, ANVARA_STORAGE_FILE, 0, "H", nullptr, nullptr, 0, 0,
     nullptr, nullptr, nullptr },
   { 9006, ANVARA_PROPTYPE_HANDLE, ANVARA_STORAGE_VMDB, 0, "vmx/cfgState/val/name",
     "in/val/name", nullptr, 0, 0, nullptr, nullptr, nullptr },
   { 9007, ANVARA_PROPTYPE_HANDLE, ANVARA_STORAGE_OPERATION, 0, nullptr, nullptr, nullptr,
     0, 0, nullptr, nullptr, nullptr },
   { 9008, ANVARA_PROPTYPE_STRING, ANVARA_STORAGE_NONE, 0, nullptr, nullptr, nullptr, 0, 0,
     nullptr, nullptr, nullptr },
   { 9009, ANVARA_PROPTYPE_INT, ANVARA_STORAGE_FILE, 0, "Count", nullptr, nullptr, 0, 0,
     nullptr, nullptr, nullptr },
   { 9010, ANVARA_PROPTYPE_STRING, ANVARA_STORAGE_FILE, 0, "Text", nullptr, nullptr, 0, 0,
     nullptr, nullptr, nullptr },
   { 9011, ANVARA_PROPTYPE_BOOL, ANVARA_STORAGE_FILE, 0, "Flag", nullptr, nullptr, 0, 1,
     nullptr, nullptr, nullptr },
   { 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr },
};

/* A handle value kept by the type's code, as a Callback keeps its result. */
AnvaraHandle kept;

// Hands out a reference of its own, as a handle read through the property calls is released by the
// caller.
AnvaraError
ReadKept(AnvaraHandleRecord *, int32, AnvaraHandle *out)
{
   AnvaraHandle_AddRef(kept);
   *out = kept;
   return ANVARA_OK;
}

AnvaraError
WriteKept(AnvaraHandleRecord *, int32, AnvaraHandle value)
{
   // The new value gains its reference before the old one is dropped. If both are the same handle,
   // releasing first could destroy it.
   AnvaraHandle_AddRef(value);
   AnvaraHandle_Release(kept);
   kept = value;
   return ANVARA_OK;
}

// Members not set here are null, as the structure starts zeroed. The lambda runs once, so the
// table can be const with two members filled in.
const AnvaraTypeOps keptOps = [] {
   AnvaraTypeOps ops = {};
   ops.readHandle = ReadKept;
   ops.writeHandle = WriteKept;
   return ops;
}();


// Shared by the tests of this file, so a test sets it to 0 before it counts.
int changes;

void
CountChange(AnvaraHandle, int32, AnvaraHandle, void *)
{
   changes++;
}


class PropertyTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      std::string patternText = twtest::TempRoot() + "/anvaraPropertyTest-XXXXXX";
      // mkdtemp replaces the X characters in place, so it needs a writable string and not a
      // literal.
      char *pattern = &patternText[0];
      ASSERT_NE(nullptr, mkdtemp(pattern));
      dir = pattern;

      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      // Parents come before their children, here and in deviceTree.
      for (const char *p : { "/vm/", "/vm/#/", "/vm/#/vmx/", "/vm/#/vmx/cfgState/",
                             "/vm/#/vmx/cfgState/val/", "/vm/#/req/", "/vm/#/req/in/",
                             "/vm/#/req/in/val/" }) {
         Declare(p, VMDB_TYPE_NONE);
      }
      Declare("/vm/#/vmx/cfgVersion/", VMDB_TYPE_INT);
      // The same nodes exist twice: reads of database rows go to cfgState/val and writes go to
      // req/in/val. A write therefore does not show in a later read unless a test sets the
      // configuration too.
      for (const char *base : { "/vm/#/vmx/cfgState/val/", "/vm/#/req/in/val/" }) {
         for (const char *node : deviceTree) {
            Declare((std::string(base) + node).c_str(), TypeOf(node));
         }
      }
      // A second context on the database. Tests set and check values through it without going
      // through the handle under test.
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &probe));

      vm = NewRecord(ANVARA_HANDLETYPE_VM, ANVARA_FILE_TYPE_VM, "VM", "vm.hvx");
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &vm->ctx));
      // The rows' keys are appended to these paths, hence the closing slashes. They are heap
      // strings because tests free and replace them.
      vm->dbPath = strdup("/vm/#1/");
      vm->requestPath = strdup("/vm/#1/req/");
   }

   void TearDown() override
   {
      for (AnvaraHandleRecord *rec : records) {
         AnvaraHandle_Release(rec->handle);
      }
      // kept outlives a single test, so its reference is dropped here and the variable reset;
      // otherwise the next test would release it again.
      AnvaraHandle_Release(kept);
      kept = 0;
      Vmdb_FreeCtx(probe);
      // Comes after the handles and probe are gone, as both use contexts on this database; the
      // expected 0 would fail if something still held it.
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
      std::string command = "rm -rf '" + dir + "'";
      EXPECT_EQ(0, system(command.c_str()));
   }

   void Declare(const char *path, uint32 type)
   {
      VmdbSchemaInfo info;
      memset(&info, 0, sizeof info);
      info.flags = VMDB_PROT_READ;
      info.type = type;
      // Int nodes get "0" from the schema. That is why 60011 reads as 0 in the defaults test, and
      // not as an error, when no one has set it.
      info.defaultValue = type == VMDB_TYPE_INT ? "0" : nullptr;
      ASSERT_EQ(0, VmdbDb_AddSchema(db, path, &info)) << path;
   }

   /* A record of type on a new object file in dir (null name: no path)
    * whose keys live under its kind group. */
   AnvaraHandleRecord *NewRecord(int type, int fileType, const char *kind,
                                 const char *name, AnvaraHandleRecord *owner = nullptr)
   {
      std::string path = name != nullptr ? dir + "/" + name : "";
      AnvaraObjectFile *file = nullptr;
      EXPECT_EQ(0u, AnvaraFile_Create(nullptr, name != nullptr ? path.c_str() : nullptr,
                                      fileType, &file));
      AnvaraHandleRecord *rec = AnvaraHandle_Create(type, file, owner, nullptr);
      AnvaraFileNode *group = nullptr;
      // Position -1 appends, so a second group of the same kind lands after the first.
      EXPECT_EQ(0u, AnvaraFile_AddGroup(file, nullptr, kind, -1, &group));
      rec->element = group;
      // Drops the reference from AnvaraFile_Create. The file stays usable as rec->file because the
      // record holds its own.
      AnvaraFile_Release(file);
      // TearDown releases what is listed here. A test that releases such a handle itself must take
      // it off the list first, or it would be released twice.
      records.push_back(rec);
      return rec;
   }

   AnvaraHandleRecord *NewConversionRecord()
   {
      // No dbPath is set on this record. Its database rows still read below /vm/#1/, the path of
      // the owner given here.
      AnvaraHandleRecord *rec = NewRecord(ANVARA_HANDLETYPE_VM, ANVARA_FILE_TYPE_VM, "VM",
                                          nullptr, vm);
      rec->properties = convRows;
      rec->ops = &keptOps;
      rec->ctx = vm->ctx;
      rec->requestPath = strdup("/vm/#1/req/");
      return rec;
   }

   std::string Db(const char *path)
   {
      char buffer[256];
      EXPECT_LE(0, Vmdb_Get(probe, path, buffer, sizeof buffer)) << path;
      return buffer;
   }

   // Gives a key's value as text whatever its stored type, or the error code in angle brackets:
   // "<2000>" stands for a missing key. A key stored as an integer fails the string read with a
   // type mismatch and is then read again as a number.
   std::string FileText(AnvaraHandleRecord *rec, const char *key)
   {
      char *text = nullptr;
      AnvaraError err = AnvaraFile_GetString(rec->file, rec->element, key, 0, &text);
      std::string s = err == 0 ? text : "<" + std::to_string(err) + ">";
      free(text);
      int value;
      if (err == ANVARA_TYPE_MISMATCH &&
          AnvaraFile_GetInteger(rec->file, rec->element, key, nullptr, 0, &value) == 0) {
         s = std::to_string(value);
      }
      return s;
   }

   std::string dir;
   VmdbDb *db = nullptr;
   VmdbCtx *probe = nullptr;
   AnvaraHandleRecord *vm = nullptr;
   std::vector<AnvaraHandleRecord *> records;
};


TEST_F(PropertyTest, FileRowsTakeDefaultsDatabaseRowsDoNot)
{
   AnvaraHandle h = vm->handle;
   // 77 and the pointer value 1 are markers: a failed read must leave them as they are.
   int32 type = 77, memory = 77;
   char *id = reinterpret_cast<char *>(1);
   Bool readOnly = TRUE;
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(h, 60002, &type, 60007, &readOnly, 0));
   EXPECT_EQ(1, type);
   EXPECT_FALSE(readOnly);
   /* A string without a default is not found. */
   EXPECT_EQ(2000u, AnvaraHandle_GetProperties(h, 60025, &id, 0));
   EXPECT_EQ(reinterpret_cast<char *>(1), id);
   // Code 4 and not 2000: the memory device has no instance in the database yet, so there is no
   // path to read from.
   EXPECT_EQ(4u, AnvaraHandle_GetProperties(h, 60006, &memory, 0));
   EXPECT_EQ(77, memory);

   // Items are pairs of id and value, and id 0 ends the list.
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(h, 60002, 3, 60025, "52 ab", 60007, TRUE, 0));
   EXPECT_EQ("3", FileText(vm, "VMType"));
   EXPECT_EQ("52 ab", FileText(vm, "VMId"));
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(h, 60002, &type, 60025, &id, 60007, &readOnly,
                                            0));
   EXPECT_EQ(3, type);
   EXPECT_STREQ("52 ab", id);
   EXPECT_TRUE(readOnly);
   free(id);

   /* Database rows read below the handle's path. */
   ASSERT_EQ(0, Vmdb_Set(probe, "/vm/#1/vmx/cfgState/val/dev/#_memory/class/", "memory"));
   // This has to follow the class write above, because the one-of refuses sizeMb until it is set
   // to "memory".
   ASSERT_EQ(0, Vmdb_Set(probe, "/vm/#1/vmx/cfgState/val/dev/#_memory/class/memory/sizeMb/",
                         "512"));
   ASSERT_EQ(0, Vmdb_Set(probe, "/vm/#1/vmx/cfgState/val/name/", "Guest A"));
   char *name = nullptr;
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(h, 60006, &memory, 60008, &name, 0));
   EXPECT_EQ(512, memory);
   EXPECT_STREQ("Guest A", name);
   free(name);
   /* A database row's own default is never applied: the schema's is. */
   int32 version = 5;
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(h, 60011, &version, 0));
   EXPECT_EQ(0, version);
}


TEST_F(PropertyTest, DatabaseWritesGoToTheRequestPathClassFirst)
{
   AnvaraHandle h = vm->handle;
   changes = 0;
   ASSERT_EQ(0u, AnvaraHandle_AddEventHandler(h, 1, CountChange, nullptr));
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(h, 60001, 2, 60008, "Renamed", 0));
   // One event for each of the two properties, not one for the call.
   EXPECT_EQ(2, changes);
   // Setting 60001 wrote two nodes: the class that opens the branch, then the number below it.
   EXPECT_EQ("vcpu", Db("/vm/#1/req/in/val/dev/#_vcpu/class/"));
   EXPECT_EQ("2", Db("/vm/#1/req/in/val/dev/#_vcpu/class/vcpu/num/"));
   EXPECT_EQ("Renamed", Db("/vm/#1/req/in/val/name/"));
   /* The configuration itself is the service's to change. */
   EXPECT_EQ(1, Vmdb_IsUnset(probe, "/vm/#1/vmx/cfgState/val/name/"));

   /* Without the class written first the one-of refuses the value. */
   EXPECT_EQ(-19, Vmdb_Set(probe, "/vm/#1/req/in/val/dev/#_memory/class/memory/sizeMb/",
                           "64"));
   // The value refused above is accepted here because the property write sets class to "memory" by
   // itself first.
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(h, 60006, 64, 0));
   EXPECT_EQ("64", Db("/vm/#1/req/in/val/dev/#_memory/class/memory/sizeMb/"));

   /* Rows without a request path, and handles without a context. */
   int32 version = 0;
   EXPECT_EQ(2000u, AnvaraHandle_SetProperties(h, 60011, 8, 0));
   // This record has no owner, context or paths, so a database row is reported as not found in
   // both directions.
   AnvaraHandleRecord *bare = NewRecord(ANVARA_HANDLETYPE_VM, ANVARA_FILE_TYPE_VM, "VM",
                                        nullptr);
   EXPECT_EQ(2000u, AnvaraHandle_SetProperties(bare->handle, 60008, "x", 0));
   EXPECT_EQ(2000u, AnvaraHandle_GetProperties(bare->handle, 60011, &version, 0));
   free(vm->dbPath);
   vm->dbPath = strdup("/nowhere/");
   // The context is there but the path does not exist, which gives 4; a missing context gave 2000.
   EXPECT_EQ(4u, AnvaraHandle_GetProperties(h, 60011, &version, 0));
   free(vm->requestPath);
   vm->requestPath = strdup("/nowhere/");
   changes = 0;
   EXPECT_EQ(4u, AnvaraHandle_SetProperties(h, 60008, "x", 0));
   // A write that failed must not raise the change event.
   EXPECT_EQ(0, changes);
}


TEST_F(PropertyTest, BackingMapsBothWays)
{
   AnvaraHandle slot = 0;
   AnvaraHandleRecord *backing =
      AnvaraHandle_Create(ANVARA_HANDLETYPE_LEGACY_SWITCH_BACKING, nullptr, vm, &slot);
   records.push_back(backing);
   backing->properties = AnvaraBackingTable(11);
   backing->ctx = vm->ctx;
   // A relative path, joined to the owner's: reads go to
   // /vm/#1/vmx/cfgState/val/dev/#_nic0/class/nic/ plus the key. The request path is given in
   // full.
   backing->dbPath = strdup("vmx/cfgState/val/dev/#_nic0/class/nic/");
   backing->requestPath = strdup("/vm/#1/req/");

   ASSERT_EQ(0, Vmdb_Set(probe, "/vm/#1/vmx/cfgState/val/dev/#_nic0/class/", "nic"));
   // The whole stored text must match, in either case. "ulvestne" is one letter short and comes
   // back unchanged, as do the empty text and unknown names.
   const struct {
      const char *stored;
      const char *read;
   } reads[] = {
      { "ulvestnet", "monitor_dev" }, { "ULVESTNET", "monitor_dev" },
      { "ulvestne", "ulvestne" }, { "", "" }, { "other", "other" },
   };
   for (const auto &r : reads) {
      ASSERT_EQ(0, Vmdb_Set(probe,
                            "/vm/#1/vmx/cfgState/val/dev/#_nic0/class/nic/hostif/custom/ketlan/",
                            r.stored));
      char *value = nullptr;
      ASSERT_EQ(0u, AnvaraHandle_GetProperties(slot, 18003, &value, 0)) << r.stored;
      EXPECT_STREQ(r.read, value);
      free(value);
   }

   // The reverse direction also ignores case, and it stores the map's own spelling: "MONITOR_DEV"
   // and "Monitor_Dev" both become "ulvestnet".
   const struct {
      const char *written;
      const char *stored;
   } writes[] = {
      { "MONITOR_DEV", "ulvestnet" }, { "Monitor_Dev", "ulvestnet" }, { "ketlan2", "ketlan2" },
   };
   for (const auto &w : writes) {
      ASSERT_EQ(0u, AnvaraHandle_SetProperties(slot, 18003, w.written, 0)) << w.written;
      // The path of a backing ends in its class, so a write has to set that class in the request
      // tree too.
      EXPECT_EQ("nic", Db("/vm/#1/req/in/val/dev/#_nic0/class/"));
      EXPECT_EQ(w.stored, Db("/vm/#1/req/in/val/dev/#_nic0/class/nic/hostif/custom/ketlan/"));
   }
}


TEST_F(PropertyTest, MapEntries)
{
   // An entry is [from=to]. The left side is matched without regard to case, the right side is
   // returned as spelled, and the first match wins: "A" in [a=1][A=2] gives "1". Without a match,
   // with an empty or null map, or with an entry lacking its equals sign or closing bracket, the
   // value itself comes back.
   const struct {
      const char *map;
      const char *value;
      const char *result;
   } cases[] = {
      { "[SERVER=server][CLIENT=client]", "client", "client" },
      { "[SERVER=server][CLIENT=client]", "Server", "server" },
      { "[server=SERVER][client=CLIENT]", "client", "CLIENT" },
      { "[a=1][A=2]", "A", "1" },
      { "[ab=x]", "a", "a" },
      { "[a][a=2]", "a", "a" },
      { "[a=]", "A", "" },
      { "", "v", "v" },
      { nullptr, "v", "v" },
      { "[a=1", "a", "a" },
   };
   for (const auto &c : cases) {
      // The result is a heap string also when nothing was mapped, so it is freed in each case.
      char *mapped = AnvaraMapValue(c.map, c.value);
      EXPECT_STREQ(c.result, mapped) << (c.map ? c.map : "(null)") << " " << c.value;
      free(mapped);
   }
   EXPECT_EQ(nullptr, AnvaraMapValue("[a=b]", nullptr));
}


TEST_F(PropertyTest, ConversionsOfInt64BlobAndHandles)
{
   AnvaraHandleRecord *rec = NewConversionRecord();
   AnvaraHandle h = rec->handle;
   // 4294967301, one past what 32 bits hold by design of the case: both stores keep the low 32
   // bits, which are 5.
   const int64 big = (int64(1) << 32) + 5;
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(h, 9001, big, 9002, big, 0));
   EXPECT_EQ("5", FileText(rec, "Size"));
   EXPECT_EQ("5", Db("/vm/#1/req/in/val/id/"));

   // The way back extends the sign, so a stored -1 reads as -1 and not as 4294967295.
   ASSERT_EQ(0, Vmdb_Set(probe, "/vm/#1/vmx/cfgState/val/id/", "-1"));
   ASSERT_EQ(0u, AnvaraFile_SetInteger(rec->file, rec->element, "Size", nullptr, 0, -1));
   int64 fromFile = 0, fromDb = 0;
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(h, 9001, &fromFile, 9002, &fromDb, 0));
   EXPECT_EQ(-1, fromFile);
   EXPECT_EQ(-1, fromDb);

   /* Blobs are Base64 text where they are kept. */
   const uint8 bytes[] = { 0x00, 0xff, 0x10, 'A' };
   // A blob takes two arguments, its address and an int32 size; the casts give the sizes that
   // exact type. Four bytes encode to 8 characters with padding, three bytes to 4 without.
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(h, 9003, bytes, (int32)sizeof bytes, 9004,
                                            bytes, (int32)3, 0));
   EXPECT_EQ("AP8QQQ==", FileText(rec, "Data"));
   EXPECT_EQ("AP8Q", Db("/vm/#1/req/in/val/annotation/"));
   int32 size = 0;
   void *data = nullptr;
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(h, 9003, &size, &data, 0));
   ASSERT_EQ(4, size);
   EXPECT_EQ(0, memcmp(bytes, data, 4));
   free(data);

   // An invalid character gives code 1. Empty text is a valid blob of size 0, and text without its
   // padding is accepted: "QQ" is 2 * 3 / 4 = 1 byte.
   const struct {
      const char *text;
      AnvaraError err;
   } texts[] = { { "AP8Q!", 1 }, { "", 0 }, { "QQ", 0 } };
   for (const auto &t : texts) {
      ASSERT_EQ(0u, AnvaraFile_SetString(rec->file, rec->element, "Data", 0, t.text));
      size = -1;
      data = reinterpret_cast<void *>(1);
      EXPECT_EQ(t.err, AnvaraHandle_GetProperties(h, 9003, &size, &data, 0)) << t.text;
      if (t.err != 0) {
         // On failure the caller's pointer is left alone, so there is nothing to free.
         EXPECT_EQ(reinterpret_cast<void *>(1), data);
      } else {
         EXPECT_EQ((int32)strlen(t.text) * 3 / 4, size);
         free(data);
      }
   }
   /* An absent node or key is not found. */
   data = reinterpret_cast<void *>(1);
   // The earlier write of 9004 went to the request path, so the configuration node it reads from
   // is still unset.
   EXPECT_EQ(2000u, AnvaraHandle_GetProperties(h, 9004, &size, &data, 0));
   ASSERT_EQ(0u, AnvaraFile_RemoveAllElements(rec->file, rec->element, "Data"));
   EXPECT_EQ(2000u, AnvaraHandle_GetProperties(h, 9003, &size, &data, 0));
   EXPECT_EQ(reinterpret_cast<void *>(1), data);

   /* Handle values only through the type's code. */
   AnvaraHandle value = 0;
   EXPECT_EQ(1u, AnvaraHandle_SetProperties(h, 9005, vm->handle, 0));
   EXPECT_EQ(1u, AnvaraHandle_SetProperties(h, 9006, vm->handle, 0));
   EXPECT_EQ(1u, AnvaraHandle_GetProperties(h, 9005, &value, 0));
   EXPECT_EQ(1u, AnvaraHandle_GetProperties(h, 9006, &value, 0));
   // The refused write must not have left a key in the file.
   EXPECT_EQ("<2000>", FileText(rec, "H"));
   uint32 refs = AnvaraHandle_GetRefCount(vm->handle);
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(h, 9007, vm->handle, 0));
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(h, 9007, &value, 0));
   EXPECT_EQ(vm->handle, value);
   // One reference is held by kept and one by value. The first stays until TearDown and the second
   // is released here.
   EXPECT_EQ(refs + 2, AnvaraHandle_GetRefCount(vm->handle));
   AnvaraHandle_Release(value);

   /* Storage none keeps nothing and reads nothing. */
   char *none = reinterpret_cast<char *>(1);
   EXPECT_EQ(0u, AnvaraHandle_SetProperties(h, 9008, "kept nowhere", 0));
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(h, 9008, &none, 0));
   EXPECT_EQ(reinterpret_cast<char *>(1), none);
}


TEST_F(PropertyTest, EveryValueTypeThroughTheArgumentLists)
{
   AnvaraHandleRecord *rec = NewConversionRecord();
   AnvaraHandle h = rec->handle;
   const uint8 bytes[] = { 1, 2, 3, 4, 5 };
   // The casts matter in an argument list: an int64 row takes 64 bits, a blob row takes an address
   // and then an int32 size.
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(h, 9009, -7, 9010, "text", 9011, FALSE,
                                            9007, vm->handle, 9001, (int64)-9,
                                            9003, bytes, (int32)sizeof bytes, 0));
   int32 i = 0, size = 0;
   char *s = nullptr;
   Bool b = TRUE;
   AnvaraHandle handle = 0;
   int64 i64 = 0;
   void *blob = nullptr;
   // The blob at the end takes two output pointers, the size before the data.
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(h, 9009, &i, 9010, &s, 9011, &b, 9007, &handle,
                                            9001, &i64, 9003, &size, &blob, 0));
   EXPECT_EQ(-7, i);
   EXPECT_STREQ("text", s);
   EXPECT_FALSE(b);
   EXPECT_EQ(vm->handle, handle);
   EXPECT_EQ(-9, i64);
   ASSERT_EQ(5, size);
   EXPECT_EQ(0, memcmp(bytes, blob, 5));
   free(s);
   free(blob);
   AnvaraHandle_Release(handle);
}


TEST_F(PropertyTest, BadInputGetsItsCodeAndChangesNothing)
{
   AnvaraHandleRecord *rec = NewConversionRecord();
   AnvaraHandle h = rec->handle;
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(h, 9009, 1, 9010, "one", 0));

   /* A failing item stops the list; the items before it stay written. */
   changes = 0;
   ASSERT_EQ(0u, AnvaraHandle_AddEventHandler(h, 1, CountChange, nullptr));
   // 60002 is not in this record's table, so the call stops there. 9009 is already written and
   // reported, and "two" is not reached.
   EXPECT_EQ(6000u, AnvaraHandle_SetProperties(h, 9009, 2, 60002, 5, 9010, "two", 0));
   EXPECT_EQ("2", FileText(rec, "Count"));
   EXPECT_EQ("one", FileText(rec, "Text"));
   EXPECT_EQ(1, changes);
   // Same rule for a null string: 9009 becomes 3, while the text keeps its value and Flag is not
   // created.
   EXPECT_EQ(3u, AnvaraHandle_SetProperties(h, 9009, 3, 9010, (const char *)nullptr,
                                            9011, TRUE, 0));
   EXPECT_EQ("3", FileText(rec, "Count"));
   EXPECT_EQ("one", FileText(rec, "Text"));
   EXPECT_EQ("<2000>", FileText(rec, "Flag"));

   int32 count = 0;
   char *text = reinterpret_cast<char *>(1);
   EXPECT_EQ(3u, AnvaraHandle_GetProperties(h, 9009, &count, 9010, (char **)nullptr, 0));
   // Values read before the failing item are delivered.
   EXPECT_EQ(3, count);
   EXPECT_EQ(6000u, AnvaraHandle_GetProperties(h, 9010, &text, 1, &count, 0));
   EXPECT_STREQ("one", text);
   // The call failed, but the string had already been handed over, so it must be freed here.
   free(text);
   EXPECT_EQ(6000u, AnvaraHandle_GetProperties(h, 60000, &text, 0));

   /* Record-level calls check the value type. */
   EXPECT_EQ(2001u, AnvaraHandleGetInt(rec, 9010, &count));
   EXPECT_EQ(2001u, AnvaraHandleSetString(rec, nullptr, 9009, "x"));
   EXPECT_EQ(6000u, AnvaraHandleSetInt(rec, nullptr, 1, 1));
   EXPECT_EQ("3", FileText(rec, "Count"));

   /* Invalid and deleted handles. */
   AnvaraHandleRecord *gone = NewRecord(ANVARA_HANDLETYPE_LAN_SEGMENT,
                                        ANVARA_FILE_TYPE_TEAM, "Network", nullptr);
   // After the delete the number is refused although the record's reference is still listed and is
   // released in TearDown.
   ASSERT_EQ(0u, AnvaraHandle_Delete(gone->handle));
   for (AnvaraHandle bad : { 0, -1, 1 << 30, gone->handle }) {
      EXPECT_EQ(1000u, AnvaraHandle_GetProperties(bad, 9009, &count, 0));
      EXPECT_EQ(1000u, AnvaraHandle_SetProperties(bad, 9009, 1, 0));
      // The file path call reports a bad handle as 3, where the general reads and writes report
      // 1000.
      EXPECT_EQ(3u, AnvaraHandle_GetFilePathProperty(bad, 60003, &text));
   }
   EXPECT_EQ(3u, AnvaraHandle_GetFilePathProperty(h, 60003, nullptr));
}


TEST_F(PropertyTest, FilePathProperty)
{
   AnvaraHandle h = vm->handle;
   // A bare name is placed in the directory of the handle's file. A name that contains a slash is
   // returned as stored, even when it is relative.
   const struct {
      const char *value;
      std::string path;
   } cases[] = {
      { "guest.hvx", dir + "/guest.hvx" },
      { "/elsewhere/guest.hvx", "/elsewhere/guest.hvx" },
      { "sub/guest.hvx", "sub/guest.hvx" },
   };
   for (const auto &c : cases) {
      ASSERT_EQ(0u, AnvaraHandle_SetProperties(h, 60003, c.value, 0));
      char *path = nullptr;
      ASSERT_EQ(0u, AnvaraHandle_GetFilePathProperty(h, 60003, &path));
      EXPECT_EQ(c.path, path);
      free(path);
   }

   /* A working copy names paths in its source's directory. */
   AnvaraHandleRecord *copy = NewRecord(ANVARA_HANDLETYPE_VM, ANVARA_FILE_TYPE_VM, "VM",
                                        nullptr);
   // The copy's own file was made without a path, so a directory in the result can come just from
   // the source.
   copy->isWorkingCopy = 1;
   copy->source = vm;
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(copy->handle, 60003, "copy.hvx", 0));
   char *path = nullptr;
   ASSERT_EQ(0u, AnvaraHandle_GetFilePathProperty(copy->handle, 60003, &path));
   EXPECT_EQ(dir + "/copy.hvx", path);
   free(path);
   // The link was set by hand without taking a reference, so it is undone before the records are
   // released.
   copy->source = nullptr;
   copy->isWorkingCopy = 0;

   /* Finding a VM by its configuration path reads the same property. */
   AnvaraHandle found = 0;
   std::string cfg = dir + "/sub/guest.hvx";
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(h, 60003, "sub/guest.hvx", 0));
   // "sub/guest.hvx" is not resolved against the directory, so the full path does not match and
   // the stored text does. For the bare name below it is the other way round.
   EXPECT_FALSE(AnvaraHandle_FindByPath(cfg.c_str(), 2, ANVARA_HANDLETYPE_VM, &found));
   EXPECT_TRUE(AnvaraHandle_FindByPath("sub/guest.hvx", 2, ANVARA_HANDLETYPE_VM, &found));
   EXPECT_EQ(h, found);
   // A successful search hands back a reference, which the caller releases.
   AnvaraHandle_Release(found);
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(h, 60003, "guest.hvx", 0));
   cfg = dir + "/guest.hvx";
   EXPECT_TRUE(AnvaraHandle_FindByPath(cfg.c_str(), 2, ANVARA_HANDLETYPE_VM, &found));
   AnvaraHandle_Release(found);
}


TEST_F(PropertyTest, AllPropertiesAndCopies)
{
   /* A LAN segment keeps every property in its file. */
   AnvaraHandleRecord *lan = NewRecord(ANVARA_HANDLETYPE_LAN_SEGMENT, ANVARA_FILE_TYPE_TEAM,
                                       "Network", nullptr);
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(lan->handle, 62000, 100, 62002, "segment", 0));
   AnvaraHandle list = -1;
   ASSERT_EQ(0u, AnvaraHandle_GetAllProperties(lan, &list));
   int32 bandwidth = 0, loss = -1;
   char *name = nullptr, *pvn = reinterpret_cast<char *>(1);
   // A string the segment does not have is left out of the list. Read through
   // AnvaraHandle_GetProperties, an id missing from the list is an error and not a silent skip.
   EXPECT_EQ(6000u, AnvaraHandle_GetProperties(list, 62003, &pvn, 0));
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(list, 62000, &bandwidth, 62001, &loss,
                                            62002, &name, 0));
   EXPECT_EQ(100, bandwidth);
   // 62001 was not set, so the list holds its default.
   EXPECT_EQ(0, loss);
   EXPECT_STREQ("segment", name);
   free(name);

   /* The copy takes what the source has and skips the rest. */
   AnvaraHandleRecord *other = NewRecord(ANVARA_HANDLETYPE_LAN_SEGMENT,
                                         ANVARA_FILE_TYPE_TEAM, "Network", nullptr);
   // The source has no value for 62003. The copy must leave the target's own value in place and
   // not clear it.
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(other->handle, 62003, "keep", 0));
   ASSERT_EQ(0u, AnvaraHandleCopyProperties(other, lan));
   EXPECT_EQ("100", FileText(other, "Bandwidth"));
   // The default is copied as a real value, so the key now exists in the target's file.
   EXPECT_EQ("0", FileText(other, "PercentPacketLossSimulated"));
   EXPECT_EQ("segment", FileText(other, "name"));
   EXPECT_EQ("keep", FileText(other, "PVN"));
   AnvaraHandle_Release(list);

   /* Handle values are left out, missing strings too; other failures
    * leave no list. */
   AnvaraHandleRecord *rec = NewConversionRecord();
   AnvaraHandle h = rec->handle;
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(h, 9007, vm->handle, 0));
   /* The blob rows are not found. */
   ASSERT_EQ(2000u, AnvaraHandle_GetAllProperties(rec, &list));
   // The number from the earlier, released list is replaced by 0, so the caller cannot use it by
   // mistake.
   EXPECT_EQ(0, list);
   // Static because the record points to this table until TearDown, after the test body has
   // returned. The row with id 0 ends it.
   static const AnvaraPropertyDesc rows[] = {
      { 63001, ANVARA_PROPTYPE_HANDLE, ANVARA_STORAGE_OPERATION, 0, nullptr, nullptr,
        nullptr, 0, 0, nullptr, nullptr, nullptr },
      { 63002, ANVARA_PROPTYPE_STRING, ANVARA_STORAGE_FILE, 0, "Missing", nullptr, nullptr,
        0, 0, nullptr, nullptr, nullptr },
      { 63000, ANVARA_PROPTYPE_INT, ANVARA_STORAGE_FILE, 0, "Count", nullptr, nullptr, 0, 0,
        nullptr, nullptr, nullptr },
      { 63027, ANVARA_PROPTYPE_INT64, ANVARA_STORAGE_FILE, 0, "Size", nullptr, nullptr, 0, 0,
        nullptr, nullptr, nullptr },
      { 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr },
   };
   rec->properties = rows;
   ASSERT_EQ(0u, AnvaraFile_SetInteger(rec->file, rec->element, "Count", nullptr, 0, 12));
   ASSERT_EQ(0u, AnvaraHandle_GetAllProperties(rec, &list));
   void *object = nullptr;
   AnvaraHandleRecord *listRec = AnvaraHandleLookup(list, ANVARA_HANDLETYPE_PROPERTY_LIST,
                                                    &object);
   ASSERT_NE(nullptr, listRec);
   AnvaraPropertyList *entries = static_cast<AnvaraPropertyList *>(object);
   std::vector<int32> ids;
   for (AnvaraPropertyEntry *e = entries->head; e != nullptr; e = e->next) {
      ids.push_back(e->id);
   }
   // The handle row and the missing string are gone; the others keep the table's order.
   EXPECT_EQ((std::vector<int32>{ 63000, 63027 }), ids);
   int32 count = 0;
   int64 size = -1;
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(list, 63000, &count, 63027, &size, 0));
   EXPECT_EQ(12, count);
   // "Size" was not written, and unlike a missing string an integer row falls back to its default,
   // 0.
   EXPECT_EQ(0, size);
   AnvaraHandle_Release(list);

   /* The copy leaves handle rows alone and passes other failures on. */
   AnvaraHandleRecord *dst = NewConversionRecord();
   dst->properties = rows;
   AnvaraHandle before = kept;
   ASSERT_EQ(0u, AnvaraHandleCopyProperties(dst, rec));
   // Copying the handle row would have gone through WriteKept and replaced kept.
   EXPECT_EQ(before, kept);
   EXPECT_EQ("12", FileText(dst, "Count"));
   EXPECT_EQ("<2000>", FileText(dst, "Missing"));
   // "Count" turns from a number into text, so reading the int row gives 2001, and the copy
   // returns that code and does not skip the row.
   ASSERT_EQ(0u, AnvaraFile_RemoveAllElements(rec->file, rec->element, "Count"));
   ASSERT_EQ(0u, AnvaraFile_SetString(rec->file, rec->element, "Count", 0, "x"));
   EXPECT_EQ(2001u, AnvaraHandleCopyProperties(dst, rec));
}


/* Integers read from the file are kept between reads: whatever changes
 * the file or the group under the handle must show in the next read. */
TEST_F(PropertyTest, ReadIntegersFollowChangesMadeUnderTheHandle)
{
   AnvaraHandle h = vm->handle;
   AnvaraHandleRecord *other = AnvaraHandle_Create(ANVARA_HANDLETYPE_VM, vm->file,
                                                   nullptr, nullptr);
   // Two handles now share one file and one group, so a write through one must show in a read
   // through the other.
   other->element = vm->element;
   records.push_back(other);
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(h, 60002, 4, 0));

   // The cases run in order on the same handle, each starting from what the last one left: 60002
   // goes 4, 9, 1, 6, 5, 8.
   const struct {
      const char *what;
      int32 id;
      std::function<void()> change;
      int32 expected;
   } cases[] = {
      { "key set in the file", 60002,
        [&] { AnvaraFile_SetInteger(vm->file, vm->element, "VMType", nullptr, 0, 9); }, 9 },
      { "key removed: the default", 60002,
        [&] { AnvaraFile_RemoveAllElements(vm->file, vm->element, "VMType"); }, 1 },
      { "written through another handle", 60002,
        [&] { AnvaraHandle_SetProperties(other->handle, 60002, 6, 0); }, 6 },
      { "a bool row set in the file", 60007,
        [&] { AnvaraFile_SetInteger(vm->file, vm->element, "ReadOnlyVM", nullptr, 0, 1); },
        1 },
      { "the contents replaced", 60002,
        [&] {
           AnvaraObjectFile *copy = nullptr;
           AnvaraFileNode *group = nullptr;
           AnvaraFile_Create(nullptr, nullptr, ANVARA_FILE_TYPE_VM, &copy);
           AnvaraFile_AddGroup(copy, nullptr, "VM", -1, &group);
           AnvaraFile_SetInteger(copy, group, "VMType", nullptr, 0, 5);
           AnvaraFile_CopyContents(vm->file, copy);
           AnvaraFile_Release(copy);
           // The replaced file has new nodes, so the group is looked up again and both handles are
           // pointed at it.
           AnvaraFile_GetGroup(vm->file, nullptr, "VM", 0, &group);
           vm->element = group;
           other->element = vm->element;
        },
        5 },
      { "the handle moved to another group", 60002,
        [&] {
           AnvaraFileNode *group = nullptr;
           AnvaraFile_AddGroup(vm->file, nullptr, "Moved", -1, &group);
           AnvaraFile_SetInteger(vm->file, group, "VMType", nullptr, 0, 8);
           vm->element = group;
        },
        8 },
      { "the database value changed", 60006,
        [&] {
           Vmdb_Set(probe, "/vm/#1/vmx/cfgState/val/dev/#_memory/class/memory/sizeMb/",
                    "1024");
        },
        1024 },
   };
   ASSERT_EQ(0, Vmdb_Set(probe, "/vm/#1/vmx/cfgState/val/dev/#_memory/class/", "memory"));
   ASSERT_EQ(0, Vmdb_Set(probe, "/vm/#1/vmx/cfgState/val/dev/#_memory/class/memory/sizeMb/",
                         "512"));
   // A bool row needs a Bool to read into, so it is read separately and widened to int32.
   auto read = [&](int32 id, int32 *value) {
      if (id == 60007) {
         Bool b = FALSE;
         AnvaraError err = AnvaraHandle_GetProperties(h, id, &b, 0);
         *value = b;
         return err;
      }
      return AnvaraHandle_GetProperties(h, id, value, 0);
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      int32 value = -1;
      ASSERT_EQ(0u, read(c.id, &value));
      // The first read is what gets the old value kept. It must differ from the expected one, or
      // the case would pass without noticing the change.
      ASSERT_NE(c.expected, value);
      c.change();
      ASSERT_EQ(0u, read(c.id, &value));
      EXPECT_EQ(c.expected, value);
   }
}


/* A number that is closed reads nothing; given to a new handle, it reads
 * the new handle's file, not what the old one had. */
TEST_F(PropertyTest, ClosedHandlesAreRefusedAndTheirNumberStartsAfresh)
{
   AnvaraHandleRecord *first = NewRecord(ANVARA_HANDLETYPE_LAN_SEGMENT,
                                         ANVARA_FILE_TYPE_TEAM, "Network", nullptr);
   AnvaraHandle h = first->handle;
   int32 bandwidth = -1;
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(h, 62000, 100, 0));
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(h, 62000, &bandwidth, 0));
   ASSERT_EQ(100, bandwidth);
   AnvaraHandle_Release(h);
   // Released by the test itself, so TearDown must not do it again.
   records.pop_back();
   bandwidth = -1;
   EXPECT_EQ(1000u, AnvaraHandle_GetProperties(h, 62000, &bandwidth, 0));
   EXPECT_EQ(-1, bandwidth);

   AnvaraHandleRecord *second = NewRecord(ANVARA_HANDLETYPE_LAN_SEGMENT,
                                          ANVARA_FILE_TYPE_TEAM, "Network", nullptr);
   // The rest of the test means something just when the number is given out again, so that is
   // asserted.
   ASSERT_EQ(h, second->handle);
   // Written straight to the file and not through the handle, so a value remembered for the old
   // handle would show up as 100.
   ASSERT_EQ(0u, AnvaraFile_SetInteger(second->file, second->element, "Bandwidth", nullptr,
                                       0, 7));
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(h, 62000, &bandwidth, 0));
   EXPECT_EQ(7, bandwidth);

   /* Deleted while someone still holds it: refused as well. */
   AnvaraHandle_AddRef(h);
   ASSERT_EQ(0u, AnvaraHandle_Delete(h));
   bandwidth = -1;
   EXPECT_EQ(1000u, AnvaraHandle_GetProperties(h, 62000, &bandwidth, 0));
   EXPECT_EQ(-1, bandwidth);
   // Drops the extra reference; the one from NewRecord is left to TearDown.
   AnvaraHandle_Release(h);
}


/* Reads on several threads while another writes: each reader sees the
 * written values in order and ends at the last one. */
TEST_F(PropertyTest, ReadersOnOtherThreadsSeeEveryWriteInOrder)
{
   AnvaraHandleRecord *lan = NewRecord(ANVARA_HANDLETYPE_LAN_SEGMENT, ANVARA_FILE_TYPE_TEAM,
                                       "Network", nullptr);
   AnvaraHandle h = lan->handle;
   const int32 last = 2000;
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
   std::atomic<bool> writeFailed(false);
   std::vector<std::thread> readers;
   // Sized before the threads start and not resized after. Each reader writes its own element, and
   // the main thread looks at them after the joins, so no lock is needed.
   std::vector<std::string> failures(3);
   for (std::string &failure : failures) {
      readers.emplace_back([&, h] {
         int32 seen = 0;
         // A reader ends when it has seen the last value, has failed, or the writer has failed. It
         // need not see each value, just none that goes backwards.
         while (seen != last && failure.empty() && !writeFailed) {
            int32 value = -1;
            if (AnvaraHandle_GetProperties(h, 62000, &value, 0) != 0 || value < seen) {
               failure = "read " + std::to_string(value) + " after " + std::to_string(seen);
            } else if (std::chrono::steady_clock::now() > deadline) {
               failure = "stuck at " + std::to_string(value);
            }
            seen = value;
         }
      });
   }
   AnvaraError written = ANVARA_OK;
   // Stops at the first failed write.
   for (int32 i = 1; i <= last && written == ANVARA_OK; i++) {
      written = AnvaraHandle_SetProperties(h, 62000, i, 0);
   }
   /* Otherwise the readers would wait for a value that does not come. */
   writeFailed = written != ANVARA_OK;
   for (std::thread &t : readers) {
      t.join();
   }
   EXPECT_EQ(0u, written);
   for (const std::string &failure : failures) {
      EXPECT_EQ("", failure);
   }
}


/* A handle bound to a group of a file whose contents are replaced reads
 * from the same place in the new contents, with nothing reset by hand. */
TEST_F(PropertyTest, ReplacedContentsKeepTheHandleOnItsGroup)
{
   const struct {
      const char *what;
      // With two groups the handle sits on the second, so it must follow its position among groups
      // of the same name and not merely the name.
      int groupsBefore;    /* "Network" groups; the handle takes the last */
      int groupsAfter;
      int32 expected;      /* -1: the handle is left without a group */
   } cases[] = {
      { "the group is there again", 1, 1, 71 },
      { "the second of two groups of the name", 2, 2, 72 },
      { "the group is gone", 2, 1, -1 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      AnvaraHandleRecord *lan = NewRecord(ANVARA_HANDLETYPE_LAN_SEGMENT,
                                          ANVARA_FILE_TYPE_TEAM, "Network", nullptr);
      // Starts at 1 because NewRecord has already made the first group.
      for (int g = 1; g < c.groupsBefore; g++) {
         AnvaraFileNode *group = nullptr;
         ASSERT_EQ(0u, AnvaraFile_AddGroup(lan->file, nullptr, "Network", -1, &group));
         lan->element = group;
      }
      ASSERT_EQ(0u, AnvaraHandle_SetProperties(lan->handle, 62000, 5, 0));
      int32 value = 0;
      // Reading once makes the handle keep the value 5, which must not survive the replacement.
      ASSERT_EQ(0u, AnvaraHandle_GetProperties(lan->handle, 62000, &value, 0));

      AnvaraObjectFile *contents = nullptr;
      ASSERT_EQ(0u, AnvaraFile_Create(nullptr, nullptr, ANVARA_FILE_TYPE_TEAM, &contents));
      for (int g = 0; g < c.groupsAfter; g++) {
         AnvaraFileNode *group = nullptr;
         ASSERT_EQ(0u, AnvaraFile_AddGroup(contents, nullptr, "Network", -1, &group));
         // The groups hold 71 and 72 in order, so the value read tells which one the handle ended
         // on.
         ASSERT_EQ(0u, AnvaraFile_SetInteger(contents, group, "Bandwidth", nullptr, 0,
                                             71 + g));
      }
      ASSERT_EQ(0u, AnvaraFile_CopyContents(lan->file, contents));
      AnvaraFile_Release(contents);

      if (c.expected < 0) {
         // With one group left there is no second place to go back to; the handle gets no group,
         // not the nearest one.
         EXPECT_EQ(nullptr, lan->element);
         continue;
      }
      ASSERT_NE(nullptr, lan->element);
      ASSERT_EQ(0u, AnvaraHandle_GetProperties(lan->handle, 62000, &value, 0));
      EXPECT_EQ(c.expected, value);
   }
}


/* Readers and a writer on other threads while the handle is closed under
 * them: every call either works on the live record, reading values in
 * order, or finds the handle closed; none touches a record that is gone. */
TEST_F(PropertyTest, ReadersAndAWriterRacingACloseSeeTheRecordOrNothing)
{
   // One limit for all 40 rounds together, so a hang ends the test and does not add up over the
   // rounds.
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
   for (int round = 0; round < 40; round++) {
      SCOPED_TRACE("round " + std::to_string(round));
      AnvaraHandleRecord *lan = NewRecord(ANVARA_HANDLETYPE_LAN_SEGMENT,
                                          ANVARA_FILE_TYPE_TEAM, "Network", nullptr);
      // Taken off the list because each round closes this handle itself.
      records.pop_back();
      AnvaraHandle h = lan->handle;
      ASSERT_EQ(0u, AnvaraHandle_SetProperties(h, 62000, 1, 0));

      // Counts threads that have completed a call on the live record, or have ended.
      std::atomic<int> started(0);
      std::vector<std::string> failures(4);
      std::vector<std::thread> threads;
      for (size_t t = 0; t < failures.size(); t++) {
         // Thread 0 writes and the other three read.
         bool writer = t == 0;
         std::string &failure = failures[t];
         threads.emplace_back([&, h, writer] {
            int32 seen = 0;
            bool counted = false;
            // The record starts at 1, so the writer goes on from 2 and the values keep rising.
            for (int32 i = 2;; i++) {
               int32 value = -1;
               AnvaraError err = writer ? AnvaraHandle_SetProperties(h, 62000, i, 0)
                                        : AnvaraHandle_GetProperties(h, 62000, &value, 0);
               // The normal way out, for the writer and the readers alike: the handle has been
               // closed.
               if (err == ANVARA_INVALID_HANDLE) {
                  break;
               }
               if (err != ANVARA_OK || (!writer && value < seen)) {
                  failure = "error " + std::to_string(err) + ", read " +
                            std::to_string(value) + " after " + std::to_string(seen);
                  break;
               }
               if (std::chrono::steady_clock::now() > deadline) {
                  failure = "never closed";
                  break;
               }
               seen = value;
               if (!counted) {
                  counted = true;
                  started++;
               }
            }
            // A thread that ends before its first success must still be counted, or the main
            // thread would wait for it until the deadline.
            if (!counted) {
               started++;
            }
         });
      }
      /* Closed once every thread is at work on the record. */
      while (started < (int)threads.size() && std::chrono::steady_clock::now() < deadline) {
         std::this_thread::yield();
      }
      // Drops the reference from NewRecord while the threads are still calling.
      AnvaraHandle_Release(h);
      for (std::thread &t : threads) {
         t.join();
      }
      for (const std::string &failure : failures) {
         EXPECT_EQ("", failure);
      }
      int32 after = 0;
      // No new record has been made since the close, so the number must still be refused.
      EXPECT_EQ(ANVARA_INVALID_HANDLE, AnvaraHandle_GetProperties(h, 62000, &after, 0));
   }
}


/* Readers on other threads while the handle is bound, step by step, to
 * another place that holds the step's number: once a step is done no
 * read gives what an earlier place held, and every reader ends at the
 * last step. */
TEST_F(PropertyTest, ReadersRacingANewBindingNeverSeeTheOldPlace)
{
   const int32 steps = 300;
   // Files the handle was bound to before. They are kept to the end of the test, so a read from an
   // old binding finds an old number there and is caught by its value.
   std::vector<AnvaraObjectFile *> retired;
   const struct {
      const char *what;
      /* Makes place i (1 to steps) with Bandwidth i; returns a step that
       * binds lan to it under its lock. */
      std::function<std::function<void()>(AnvaraHandleRecord *lan, int32 i)> place;
   } cases[] = {
      { "another group of its file",
        [](AnvaraHandleRecord *lan, int32 i) -> std::function<void()> {
           // The number is stored before the group is bound, so a reader that gets here finds i at
           // once.
           AnvaraFileNode *group = nullptr;
           AnvaraFile_AddGroup(lan->file, nullptr, "Network", -1, &group);
           AnvaraFile_SetInteger(lan->file, group, "Bandwidth", nullptr, 0, i);
           return [lan, group] { lan->element = group; };
        } },
      { "another file",
        [&retired](AnvaraHandleRecord *lan, int32 i) -> std::function<void()> {
           AnvaraObjectFile *file = nullptr;
           AnvaraFileNode *group = nullptr;
           AnvaraFile_Create(nullptr, nullptr, ANVARA_FILE_TYPE_TEAM, &file);
           AnvaraFile_AddGroup(file, nullptr, "Network", -1, &group);
           AnvaraFile_SetInteger(file, group, "Bandwidth", nullptr, 0, i);
           /* The step hands the file's reference to the handle; the
            * old file stays as it was, so only the binding tells. */
           return [&retired, lan, file, group] {
              // The record's reference to its old file moves to retired, and the new file's
              // creation reference moves to the record. The counts stay right without a release
              // here.
              retired.push_back(lan->file);
              lan->file = file;
              lan->element = group;
           };
        } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      AnvaraHandleRecord *lan = NewRecord(ANVARA_HANDLETYPE_LAN_SEGMENT,
                                          ANVARA_FILE_TYPE_TEAM, "Network", nullptr);
      AnvaraHandle h = lan->handle;
      ASSERT_EQ(0u, AnvaraHandle_SetProperties(h, 62000, 0, 0));
      std::vector<std::function<void()>> bind;
      for (int32 i = 1; i <= steps; i++) {
         // The places are made before a reader starts, so what races with the reads is the binding
         // alone. bind[i] leads to place i + 1, as places count from 1.
         bind.push_back(c.place(lan, i));
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      std::atomic<int32> done(0);
      std::atomic<bool> failed(false);
      std::vector<std::string> failures(3);
      /* The step each reader last began a read after; the next step
       * waits for every reader, so reads and steps interleave. */
      std::vector<std::atomic<int32>> progress(failures.size());
      std::vector<std::thread> readers;
      for (size_t r = 0; r < failures.size(); r++) {
         // Below 0, so the first wait does not pass before this reader has done a read.
         progress[r] = -1;
         readers.emplace_back([&, h, r] {
            int32 seen = 0;
            while (seen != steps && !failed) {
               // Taken before the read. Any result below this step comes from an earlier place;
               // taken afterwards, the step could have moved on and a correct read would look old.
               int32 before = done.load();
               int32 value = -1;
               if (AnvaraHandle_GetProperties(h, 62000, &value, 0) != 0 || value < before ||
                   value < seen) {
                  failures[r] = "read " + std::to_string(value) + " after step " +
                                std::to_string(before) + ", having read " +
                                std::to_string(seen);
                  failed = true;
               } else if (std::chrono::steady_clock::now() > deadline) {
                  failures[r] = "stuck at " + std::to_string(value);
                  failed = true;
               }
               seen = value;
               // Published after the read, so the main thread knows a read begun after step
               // "before" has finished.
               progress[r] = before;
            }
            // A reader that has ended counts as having passed each step, so the main thread does
            // not wait for it.
            progress[r] = steps;
         });
      }
      for (int32 i = 0;; i++) {
         // At i = 0 this waits until each reader has read place 0, so an old value is there to be
         // kept when the first step runs.
         for (size_t r = 0; r < progress.size(); r++) {
            while (progress[r] < i && !failed && std::chrono::steady_clock::now() < deadline) {
               std::this_thread::yield();
            }
         }
         // The last round just waits for the readers; there are as many steps as entries in bind.
         if (i == steps) {
            break;
         }
         // File and group change together under the lock; a reader must not meet the new file with
         // the old group.
         AnvaraHandleLock(lan);
         bind[i]();
         AnvaraHandleUnlock(lan);
         // Announced after the unlock. From here on a read may no longer give an earlier number.
         done = i + 1;
      }
      for (std::thread &t : readers) {
         t.join();
      }
      for (const std::string &failure : failures) {
         EXPECT_EQ("", failure);
      }
   }
   // Released after the readers of both cases are joined.
   for (AnvaraObjectFile *file : retired) {
      AnvaraFile_Release(file);
   }
}


TEST(PropertyTables, SearchOrderAndRows)
{
   // What the search must return for ids of different tables, with a null key for rows that have
   // none; EXPECT_STREQ treats two null pointers as equal.
   const struct {
      int32 id;
      int32 type;
      int32 storage;
      const char *key;
   } first[] = {
      { 18007, ANVARA_PROPTYPE_INT64, ANVARA_STORAGE_OPERATION, "Capacity" },
      { 60030, ANVARA_PROPTYPE_STRING, ANVARA_STORAGE_OPERATION, "upgradeVmLastMessageId" },
      { 63025, ANVARA_PROPTYPE_HANDLE, ANVARA_STORAGE_OPERATION, nullptr },
      { 67001, ANVARA_PROPTYPE_STRING, ANVARA_STORAGE_OPERATION, nullptr },
      { 67003, ANVARA_PROPTYPE_INT, ANVARA_STORAGE_OPERATION, nullptr },
      { 64006, ANVARA_PROPTYPE_BOOL, ANVARA_STORAGE_NONE, nullptr },
      { 15000, ANVARA_PROPTYPE_STRING, ANVARA_STORAGE_OPERATION, "DiskPath" },
      { 502, ANVARA_PROPTYPE_STRING, ANVARA_STORAGE_VMDB, "../../name" },
      { 1201, ANVARA_PROPTYPE_BOOL, ANVARA_STORAGE_VMDB, "writethru" },
   };
   for (const auto &f : first) {
      const AnvaraPropertyDesc *row = AnvaraPropertyFindInTables(f.id);
      ASSERT_NE(nullptr, row) << f.id;
      EXPECT_EQ(f.type, row->valueType) << f.id;
      EXPECT_EQ(f.storage, row->storage) << f.id;
      EXPECT_STREQ(f.key, row->key) << f.id;
   }
   // 0 marks the end of a table and must not be found as a row. 60048 is one past the last VM id.
   for (int32 id : { 0, 1, 60048, 63024, 65000 }) {
      EXPECT_EQ(nullptr, AnvaraPropertyFindInTables(id)) << id;
   }

   /* Every VM id in order; devices climb by their depth. */
   const AnvaraPropertyDesc *vmRows = AnvaraTypePropertyTable(ANVARA_HANDLETYPE_VM);
   for (int32 i = 0; i <= 47; i++) {
      EXPECT_EQ(60000 + i, vmRows[i].id);
   }
   // 48 rows, 60000 to 60047, then the end row. A row added or moved shifts this index.
   EXPECT_EQ(0, vmRows[48].id);
   // The key climbs out of the device's own path, two levels for some types and four for 100, 101
   // and 103.
   const struct {
      int type;
      const char *media;
      const char *mediaDefault;
      bool removable;
   } devices[] = {
      { 80, "../../media", "fixed", false }, { 82, "../../media", "fixed", false },
      { 100, "../../../../media", "fixed", false },
      { 101, "../../../../media", "removable", true },
      { 103, "../../../../media", "removable", true },
      { 102, "../../media", "removable", true }, { 104, "../../media", "removable", true },
      { 105, "../../media", "removable", true }, { 106, "../../media", "removable", true },
      { 107, "../../media", "removable", true }, { 108, "../../media", "removable", true },
      { 109, "../../media", "removable", true },
   };
   for (const auto &d : devices) {
      SCOPED_TRACE(d.type);
      const AnvaraPropertyDesc *rows = AnvaraTypePropertyTable(d.type);
      ASSERT_NE(nullptr, rows);
      EXPECT_EQ(500, rows[0].id);
      EXPECT_EQ(5101, rows[3].id);
      EXPECT_STREQ(d.media, rows[3].key);
      EXPECT_STREQ(d.mediaDefault, rows[3].defaultText);
      // The fifth row is 550 for removable devices and something else for fixed ones.
      EXPECT_EQ(d.removable, rows[4].id == 550);
      // Type 80 differs from the rest in the flags of its second row.
      EXPECT_EQ(d.type == 80 ? 0u : 1u, rows[1].flags);
   }
   // The general device type has no table of its own, and neither have backing numbers 0 and 19.
   EXPECT_EQ(nullptr, AnvaraTypePropertyTable(ANVARA_HANDLETYPE_DEVICE));
   EXPECT_EQ(nullptr, AnvaraBackingTable(0));
   EXPECT_EQ(nullptr, AnvaraBackingTable(19));
   EXPECT_EQ(17000, AnvaraBackingTable(14)[1].id);
   EXPECT_STREQ("server", AnvaraBackingTable(14)[1].defaultText);
}

} // namespace
