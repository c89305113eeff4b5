/* VM handles with host services in the process: opening by configuration
 * or object-file path, the object file made and recorded in the
 * configuration, state bits, the same handle twice, refusals, a file
 * locked by another process, edits through setCfgState commands,
 * releasing and deleting a VM. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "anvaraInitInt.h"
#include "anvaraTestUtil.h"
#include "anvaraVM.h"
#include "anvaraVMInt.h"
#include "cfgLockHolder.h"
#include "fileLock.h"

namespace {

const char kVm[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Box\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"a.hvdk\"\n";


const auto Read = AnvaraTestRead;
const auto Write = AnvaraTestWrite;
const auto Exists = AnvaraTestExists;


/* Whether another process can take the file's write lock. */
bool
LockableElsewhere(const std::string &file)
{
   pid_t pid = fork();
   if (pid == 0) {
      int r = FileLock_Lock(file.c_str(), FALSE);
      if (r > 0) {
         FileLock_Unlock(file.c_str(), FALSE);
      }
      _exit(r > 0 ? 0 : 1);
   }
   int status = 0;
   waitpid(pid, &status, 0);
   return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}


struct Outcome {
   AnvaraError err = 0xFFFF;
   AnvaraHandle vm = 0;      /* 63001, a reference held */
   AnvaraHandle vmProp = 0;  /* 63009 */
};


class VMTest : public AnvaraHostedTest {
protected:
   void SetUp() override {
      AnvaraHostedTest::SetUp();
      ASSERT_EQ(0u, Init(true));
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &ctx_));
      dir_ = home_.path() + "/vms";
      ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
      cfg_ = dir_ + "/box.hvx";
      Write(cfg_, kVm);
   }
   void TearDown() override {
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      AnvaraTestDrainLoop();
      Vmdb_FreeCtx(ctx_);
      AnvaraHostedTest::TearDown();
   }

   /* Waits for the callback and reads its first result set. */
   Outcome Await(AnvaraHandle cb) {
      EXPECT_TRUE(AnvaraTestAwaitCallback(cb));
      Outcome o;
      o.err = AnvaraTestResult(cb, &o.vm);
      AnvaraHandle prop = 0;
      if (AnvaraHandle_GetProperties(cb, ANVARA_PROP_VM_HANDLE, &prop, 0) == 0) {
         o.vmProp = prop;
         AnvaraHandle_Release(prop);
      }
      AnvaraHandle_Release(cb);
      if (o.vm != 0) {
         held_.push_back(o.vm);
      }
      return o;
   }
   Outcome Open(const char *cfg, uint32 options = 0, const char *db = nullptr,
                const char *obj = nullptr) {
      AnvaraHandle cb = 0;
      EXPECT_EQ(0u, AnvaraCallback_Create(&cb));
      AnvaraVM_Open(host_, obj, cfg, options, db, cb);
      return Await(cb);
   }
   Outcome Delete(AnvaraHandle vm, uint32 options) {
      AnvaraHandle cb = 0;
      EXPECT_EQ(0u, AnvaraCallback_Create(&cb));
      AnvaraVM_Delete(vm, options, cb);
      return Await(cb);
   }
   /* Drops every reference the test holds on vm. */
   void Forget(AnvaraHandle vm) {
      for (auto it = held_.begin(); it != held_.end();) {
         if (*it == vm) {
            AnvaraHandle_Release(vm);
            it = held_.erase(it);
         } else {
            ++it;
         }
      }
   }
   std::string DbPath(AnvaraHandle vm) {
      char *path = nullptr;
      EXPECT_EQ(0u, AnvaraHandle_GetVmdbInfo(vm, nullptr, &path, nullptr));
      std::string p = path != nullptr ? path : "";
      free(path);
      return p;
   }
   std::string Peek(const std::string &path) {
      char buf[4096];
      return Vmdb_Get(ctx_, path.c_str(), buf, sizeof buf) >= 0 ? buf : "";
   }
   int32 Int(AnvaraHandle h, int32 id) {
      return AnvaraTestInt(h, id);
   }
   std::string Str(AnvaraHandle h, int32 id) {
      return AnvaraTestStr(h, id);
   }
   /* The elements of the VM's command array that hold values (a name
    * once handed out stays listed). */
   int32 CmdCount(const std::string &vmPath) {
      int32 n = 0;
      char e[VMDB_PATH_BUF_SIZE];
      std::string cur = vmPath + "cmd/##";
      snprintf(e, sizeof e, "%s", cur.c_str());
      while (Vmdb_GetNextSibling(ctx_, e, e) == 0) {
         n += Vmdb_IsUnset(ctx_, (vmPath + "cmd/" + LastOf(e)).c_str()) == 0;
         std::string next = vmPath + "cmd/" + LastOf(e);
         snprintf(e, sizeof e, "%s", next.c_str());
      }
      return n;
   }
   static std::string LastOf(const std::string &path) {
      std::string p = path;
      if (!p.empty() && p.back() == '/') {
         p.pop_back();
      }
      size_t slash = p.rfind('/');
      return (slash == std::string::npos ? p : p.substr(slash + 1)) + "/";
   }
   /* Sets the state bits of a VM as its power operations would. */
   static void SetState(AnvaraHandle vm, uint32 state) {
      void *object = nullptr;
      AnvaraHandleRecord *rec = AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, &object);
      ASSERT_NE(nullptr, rec);
      AnvaraHandleLock(rec);
      static_cast<AnvaraVMRecord *>(object)->state = state;
      AnvaraHandleUnlock(rec);
   }
   /* A VM-like tree under "/t/" without host services' schema (and
    * without a command array). */
   void DeclareTestTree() {
      for (const char *p : {"/t/", "/t/#/", "/t/#/vmx/", "/t/#/vmx/execState/",
                            "/t/#/vmx/guestTools/", "/t/#/msg/", "/t/#/msg/event/",
                            "/t/#/msg/event/#/", "/t/#/mks/", "/t/#/mks/msg/",
                            "/t/#/mks/msg/event/", "/t/#/mks/msg/event/#/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(db_, p, VMDB_TYPE_NONE, NULL, 7)) << p;
      }
      for (const char *p : {"/t/#/vmx/execState/val/", "/t/#/msg/event/#/type/",
                            "/t/#/mks/msg/event/#/type/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(db_, p, VMDB_TYPE_STR, NULL, 7)) << p;
      }
      ASSERT_EQ(0, VmdbTestDeclare(db_, "/t/#/vmx/cfgVersion/", VMDB_TYPE_INT, "1", 7));
   }
   /* The same configuration at path with config.version. */
   static void WriteVm(const std::string &path, int version) {
      std::string text = kVm;
      text.replace(text.find("\"8\""), 3, "\"" + std::to_string(version) + "\"");
      Write(path, text);
   }
   /* Issues a setCfgState of the VM's current generation from the test's
    * own context (another client's edit); waits for it. */
   void EditElsewhere(const std::string &vmPath) {
      char rel[VMDB_PATH_BUF_SIZE], elem[VMDB_PATH_BUF_SIZE];
      ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, (vmPath + "cmd/").c_str()));
      ASSERT_EQ(1, Vmdb_NewArrayIndex(ctx_, "##", rel));
      ASSERT_EQ(0, Vmdb_GetAbsPath(ctx_, rel, elem));
      ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx_, "/"));
      int32 generation = 0;
      ASSERT_EQ(0, Vmdb_GetInt(ctx_, (vmPath + "vmx/cfgState/val/generationNo").c_str(),
                               &generation));
      std::string e = elem;
      ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
      ASSERT_EQ(0, Vmdb_Set(ctx_, (e + "op").c_str(), "setCfgState"));
      ASSERT_EQ(0, Vmdb_SetInt(ctx_, (e + "op/setCfgState/in/val/generationNo").c_str(),
                               generation));
      ASSERT_EQ(0, Vmdb_Set(ctx_, (e + "op/setCfgState/in/val/annotation").c_str(),
                            "elsewhere"));
      ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      ASSERT_TRUE(AnvaraTestLoopUntil([&] { return Peek(e + "status") == "done"; }));
      ASSERT_EQ(0, Vmdb_LocalArrayUnset(ctx_, elem, TRUE));
   }

   VmdbCtx *ctx_ = nullptr;
   std::string dir_;
   std::string cfg_;
   std::vector<AnvaraHandle> held_;
};



TEST_F(VMTest, OpeningMakesTheObjectFileAndHostServicesRecordItsName)
{
   Outcome o = Open(cfg_.c_str());
   ASSERT_EQ(0u, o.err);
   ASSERT_NE(0, o.vm);
   EXPECT_EQ(o.vm, o.vmProp);
   EXPECT_EQ(ANVARA_HANDLETYPE_VM, AnvaraHandle_GetType(o.vm));

   /* A new VMId each time; the rest is fixed. */
   std::string object = dir_ + "/box.hvxf";
   std::string text = Read(object);
   std::smatch id;
   ASSERT_TRUE(std::regex_search(text, id, std::regex(
      "<VMId type=\"string\">([0-9a-f]{2}( [0-9a-f]{2}){7}-[0-9a-f]{2}( [0-9a-f]{2}){7})</VMId>")))
      << text;
   EXPECT_EQ(std::string("<Anvara version=\"1\">\n<VM>\n<VMId type=\"string\">") + id[1].str() +
                "</VMId>\n<ClientMetaData>\n<clientMetaDataAttributes/>\n<HistoryEventList/>"
                "</ClientMetaData>\n<vmxPathName type=\"string\">box.hvx</vmxPathName></VM>"
                "</Anvara>",
             text);
   EXPECT_EQ(id[1].str(), Str(o.vm, ANVARA_PROP_VM_ID));
   EXPECT_TRUE(Exists(dir_ + "/scripts"));

   /* Written by host services through the command, which is gone. */
   EXPECT_NE(std::string::npos, Read(cfg_).find("extendedConfigFile = \"box.hvxf\"\n"))
      << Read(cfg_);
   std::string vmPath = DbPath(o.vm);
   ASSERT_EQ(0u, vmPath.find("/vm/#"));
   EXPECT_EQ("box.hvxf", Peek(vmPath + "vmx/cfgState/val/extendedConfigFile"));
   EXPECT_EQ(0, CmdCount(vmPath));

   EXPECT_EQ(ANVARA_VMSTATE_OFF, Int(o.vm, ANVARA_PROP_VM_STATE));
   EXPECT_EQ("box.hvx", Str(o.vm, ANVARA_PROP_VM_CONFIG_PATH));
   EXPECT_EQ(object, Str(o.vm, ANVARA_PROP_VM_URL));
   char *full = nullptr;
   ASSERT_EQ(0u, AnvaraHandle_GetFilePathProperty(o.vm, ANVARA_PROP_VM_CONFIG_PATH, &full));
   EXPECT_STREQ(cfg_.c_str(), full);
   free(full);
   AnvaraHandle md = 0;
   EXPECT_EQ(0u, AnvaraHandle_GetClientMetaData(o.vm, &md));
   EXPECT_EQ(ANVARA_HANDLETYPE_CLIENT_METADATA, AnvaraHandle_GetType(md));
   AnvaraHandle_Release(md);
   AnvaraHandleRecord *rec = AnvaraHandleLookup(o.vm, ANVARA_HANDLETYPE_VM, nullptr);
   EXPECT_EQ(&AnvaraVMOf(rec)->scripts, AnvaraVM_GetScriptList(rec));
   EXPECT_EQ(0u, AnvaraVM_SetUpgradeMessage(rec, "msg.upgrade", "Upgrade it?"));
   EXPECT_EQ("msg.upgrade", Str(o.vm, ANVARA_PROP_VM_UPGRADE_MSG_ID));
   EXPECT_EQ("Upgrade it?", Str(o.vm, ANVARA_PROP_VM_UPGRADE_MSG_TEXT));
   EXPECT_EQ(0u, AnvaraVM_SetUpgradeMessage(rec, nullptr, nullptr));
   EXPECT_EQ("", Str(o.vm, ANVARA_PROP_VM_UPGRADE_MSG_ID));

   /* Opened again, by either path, it is the same handle. */
   Outcome again = Open(cfg_.c_str());
   EXPECT_EQ(0u, again.err);
   EXPECT_EQ(o.vm, again.vm);
   EXPECT_EQ(o.vm, again.vmProp);
   Outcome byObject = Open(nullptr, 0, nullptr, object.c_str());
   EXPECT_EQ(0u, byObject.err);
   EXPECT_EQ(o.vm, byObject.vm);
   Outcome exclusive = Open(cfg_.c_str(), ANVARA_VMOPEN_EXCLUSIVE);
   EXPECT_EQ((AnvaraError)ANVARA_VM_ALREADY_OPEN, exclusive.err);
   EXPECT_EQ(0, exclusive.vm);
   EXPECT_EQ(0, exclusive.vmProp);
}


TEST_F(VMTest, AnOpenUnderWayKeepsItsCallbackWhenOpenedAgain)
{
   /* The first open waits for host services to record the object file. */
   AnvaraHandle first = 0, second = 0;
   ASSERT_EQ(0u, AnvaraCallback_Create(&first));
   ASSERT_EQ(0u, AnvaraVM_Open(host_, nullptr, cfg_.c_str(), 0, nullptr, first));
   Bool complete = TRUE;
   ASSERT_EQ(0u, AnvaraCallback_IsComplete(first, &complete));
   ASSERT_FALSE(complete);
   ASSERT_EQ(0u, AnvaraCallback_Create(&second));
   ASSERT_EQ(0u, AnvaraVM_Open(host_, nullptr, cfg_.c_str(), 0, nullptr, second));
   ASSERT_EQ(0u, AnvaraCallback_IsComplete(second, &complete));
   EXPECT_TRUE(complete);
   Outcome b = Await(second);
   Outcome a = Await(first);
   EXPECT_EQ(0u, a.err);
   EXPECT_EQ(0u, b.err);
   EXPECT_NE(0, a.vm);
   EXPECT_EQ(a.vm, b.vm);
}


TEST_F(VMTest, ObjectFilePaths)
{
   struct Case {
      const char *config;        /* in dir_ */
      const char *extendedKey;   /* null: none */
      const char *expected;      /* in dir_ */
   } cases[] = {
      { "box.hvx", nullptr, "box.hvxf" },
      { "plain", nullptr, "plain.hvxf" },
      { "a.b.hvx", nullptr, "a.b.hvxf" },
      { "d.x/box", nullptr, "d.x/box.hvxf" },
      { "keyed.hvx", "/elsewhere/sub/named.hvxf", "named.hvxf" },
      { "bare.hvx", "bare-name.hvxf", "bare-name.hvxf" },
   };
   ASSERT_EQ(0, mkdir((dir_ + "/d.x").c_str(), 0755));
   for (const Case &c : cases) {
      SCOPED_TRACE(c.config);
      std::string cfg = dir_ + "/" + c.config;
      std::string text = kVm;
      if (c.extendedKey != nullptr) {
         text += std::string("extendedConfigFile = \"") + c.extendedKey + "\"\n";
      }
      Write(cfg, text);
      Outcome o = Open(cfg.c_str(), ANVARA_VMOPEN_FILE_ONLY);
      ASSERT_EQ(0u, o.err);
      std::string object = dir_ + "/" + c.expected;
      EXPECT_TRUE(Exists(object));
      EXPECT_EQ(object, Str(o.vm, ANVARA_PROP_VM_URL));
      /* A file-only VM gets the key written straight into its file. */
      std::string name = object.substr(object.rfind('/') + 1);
      EXPECT_NE(std::string::npos, Read(cfg).find("extendedConfigFile = \"" + name + "\"\n"))
         << Read(cfg);
      Forget(o.vm);
   }
}


TEST_F(VMTest, RefusedOpens)
{
   std::string longPath = (dir_ + "/" + std::string(600, 'x')).substr(0, 508) + ".hvx";
   std::string longest = longPath.substr(0, 507) + ".hvx";
   std::string orphan = dir_ + "/orphan.hvxf";
   std::string missing = dir_ + "/missing.hvx";
   std::string notVm = dir_ + "/script.hvx";
   Write(notVm, kVm);
   Write(dir_ + "/script.hvxf", "<Anvara><VMScript/></Anvara>");
   struct Case {
      AnvaraHandle host;
      const char *config;
      const char *object;
      AnvaraError expected;
   } cases[] = {
      { host_, nullptr, nullptr, ANVARA_INVALID_ARG },
      { 1000, cfg_.c_str(), nullptr, ANVARA_INVALID_ARG },
      { host_, longPath.c_str(), nullptr, ANVARA_INVALID_ARG },
      { host_, longest.c_str(), nullptr, ANVARA_VM_NOT_FOUND },
      { host_, missing.c_str(), nullptr, ANVARA_VM_NOT_FOUND },
      { host_, nullptr, orphan.c_str(), ANVARA_VM_NOT_FOUND },
      { host_, notVm.c_str(), nullptr, ANVARA_ERROR_INCORRECT_FILE_TYPE },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.expected);
      AnvaraHandle cb = 0;
      ASSERT_EQ(0u, AnvaraCallback_Create(&cb));
      EXPECT_EQ(c.expected, AnvaraVM_Open(c.host, c.object, c.config, 0, nullptr, cb));
      Outcome o = Await(cb);
      EXPECT_EQ(c.expected, o.err);
      /* Once a handle was made the callback names it. */
      EXPECT_EQ(o.vm, o.vmProp);
   }
   /* Nothing of a refused open stays on disk. */
   EXPECT_FALSE(Exists(dir_ + "/orphan.hvxf"));
   EXPECT_FALSE(Exists(dir_ + "/missing.hvxf"));
}


TEST_F(VMTest, OldConfigurationVersionsAreRefusedUnlessAsked)
{
   WriteVm(cfg_, 7);
   Outcome refused = Open(cfg_.c_str());
   EXPECT_EQ((AnvaraError)ANVARA_NOT_SUPPORTED_FOR_VM_VERSION, refused.err);
   EXPECT_EQ(refused.vm, refused.vmProp);
   EXPECT_FALSE(Exists(dir_ + "/box.hvxf"));
   Forget(refused.vm);

   Outcome o = Open(cfg_.c_str(), ANVARA_VMOPEN_ANY_VERSION);
   EXPECT_EQ(0u, o.err);
   EXPECT_TRUE(Exists(dir_ + "/box.hvxf"));
   EXPECT_EQ(7, Int(o.vm, 60011));
}


TEST_F(VMTest, AConfigurationLockedByAnotherProcessGives20)
{
   {
      CfgLockHolder holder(cfg_);
      Outcome o = Open(cfg_.c_str());
      EXPECT_EQ((AnvaraError)ANVARA_FILE_ALREADY_LOCKED, o.err);
      EXPECT_FALSE(Exists(dir_ + "/box.hvxf"));
      Forget(o.vm);
   }
   Outcome o = Open(cfg_.c_str());
   EXPECT_EQ(0u, o.err);
}


TEST_F(VMTest, AttachedToAGivenPathTheStateFollowsTheExecutionState)
{
   DeclareTestTree();
   /* The object file exists, so nothing is recorded through a command. */
   Forget(Open(cfg_.c_str(), ANVARA_VMOPEN_FILE_ONLY).vm);
   struct Case {
      const char *exec;
      uint32 state;
   } cases[] = {
      { "POWEREDON", ANVARA_VMSTATE_ON },
      { "poweredOn", ANVARA_VMSTATE_ON },
      { "poweredOff", ANVARA_VMSTATE_OFF },
      { "Suspended", ANVARA_VMSTATE_SUSPENDED },
      { "starting", ANVARA_VMSTATE_OFF },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.exec);
      ASSERT_EQ(0, Vmdb_SetInt(ctx_, "/t/#1/vmx/cfgVersion", 8));
      ASSERT_EQ(0, Vmdb_Set(ctx_, "/t/#1/vmx/execState/val", c.exec));
      Outcome o = Open(cfg_.c_str(), ANVARA_VMOPEN_FILE_ONLY, "/t/#1/");
      ASSERT_EQ(0u, o.err);
      EXPECT_EQ(c.state, (uint32)Int(o.vm, ANVARA_PROP_VM_STATE));
      EXPECT_EQ("/t/#1/", DbPath(o.vm));
      /* Host services were not asked to take it. */
      EXPECT_TRUE(LockableElsewhere(cfg_));
      Forget(o.vm);
   }

   /* Attached later to the same tree. */
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/t/#1/vmx/execState/val", "suspended"));
   Outcome loose = Open(cfg_.c_str(), ANVARA_VMOPEN_FILE_ONLY);
   ASSERT_EQ(0u, loose.err);
   EXPECT_EQ("", DbPath(loose.vm));
   EXPECT_EQ(0u, AnvaraVM_AttachToVmdb(loose.vm, "/t/#1/"));
   EXPECT_EQ("/t/#1/", DbPath(loose.vm));
   EXPECT_EQ((uint32)ANVARA_VMSTATE_SUSPENDED, (uint32)Int(loose.vm, ANVARA_PROP_VM_STATE));
   EXPECT_EQ((AnvaraError)ANVARA_VMDB_ERROR, AnvaraVM_AttachToVmdb(loose.vm, "/nowhere/#1/"));
   EXPECT_EQ("/t/#1/", DbPath(loose.vm));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVM_AttachToVmdb(-1, "/t/#1/"));
   Forget(loose.vm);

   /* No command array: the edit cannot begin, and leaves nothing open. */
   Outcome o = Open(cfg_.c_str(), ANVARA_VMOPEN_FILE_ONLY, "/t/#1/");
   ASSERT_EQ(0u, o.err);
   for (int i = 0; i < 2; i++) {
      AnvaraHandle copy = 0;
      EXPECT_EQ((AnvaraError)ANVARA_VMDB_ERROR, AnvaraHandle_BeginEdit(o.vm, 0, &copy));
      EXPECT_EQ(0, copy);
   }
   VmdbCtx *vmCtx = nullptr;
   ASSERT_EQ(0u, AnvaraHandle_GetVmdbInfo(o.vm, &vmCtx, nullptr, nullptr));
   EXPECT_TRUE(Vmdb_NotInTransaction(vmCtx));
   EXPECT_TRUE(Vmdb_NotInTransaction(AnvaraLibrary_GetState()->ctx));
}


TEST_F(VMTest, EditsGoThroughASetCfgStateCommand)
{
   Outcome o = Open(cfg_.c_str());
   ASSERT_EQ(0u, o.err);
   std::string vmPath = DbPath(o.vm);
   std::string object = dir_ + "/box.hvxf";
   int32 generation = 0;
   ASSERT_EQ(0, Vmdb_GetInt(ctx_, (vmPath + "vmx/cfgState/val/generationNo").c_str(),
                            &generation));

   /* Begun and cancelled: the command never reaches the database. */
   AnvaraHandle copy = 0;
   ASSERT_EQ(0u, AnvaraHandle_BeginEdit(o.vm, 0, &copy));
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(copy, 60010, "cancelled", 0));
   EXPECT_EQ(0, CmdCount(vmPath));
   EXPECT_EQ(0u, AnvaraHandle_CancelEdit(copy));
   AnvaraHandle_Release(copy);
   AnvaraTestDrainLoop();
   EXPECT_EQ(0, CmdCount(vmPath));
   EXPECT_EQ(std::string::npos, Read(cfg_).find("cancelled"));

   /* Committed: the inputs are the generation and the changed values. */
   ASSERT_EQ(0u, AnvaraHandle_BeginEdit(o.vm, 0, &copy));
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(copy, 60010, "A note", 60008, "Renamed", 0));
   VmdbCtx *copyCtx = nullptr;
   char *request = nullptr;
   ASSERT_EQ(0u, AnvaraHandle_GetVmdbInfo(copy, &copyCtx, nullptr, &request));
   ASSERT_NE(nullptr, request);
   std::string req = request;
   free(request);
   EXPECT_EQ(0u, req.find(vmPath + "cmd/##"));
   EXPECT_EQ("/op/setCfgState/", req.substr(req.size() - 16));
   char buf[256];
   ASSERT_EQ(0, Vmdb_Get(copyCtx, (req + "in/val/generationNo").c_str(), buf, sizeof buf));
   EXPECT_EQ(std::to_string(generation), buf);
   ASSERT_EQ(0, Vmdb_Get(copyCtx, (req + "in/val/annotation").c_str(), buf, sizeof buf));
   EXPECT_STREQ("A note", buf);
   ASSERT_EQ(0, Vmdb_Get(copyCtx, req.substr(0, req.size() - 12).c_str(), buf,
                         sizeof buf));
   EXPECT_STREQ("setCfgState", buf);
   AnvaraHandle cb = 0;
   ASSERT_EQ(0u, AnvaraCallback_Create(&cb));
   ASSERT_EQ(0u, AnvaraHandle_CommitEdit(copy, 0, cb));
   AnvaraHandle_Release(copy);
   Outcome committed = Await(cb);
   EXPECT_EQ(0u, committed.err);
   EXPECT_EQ(o.vm, committed.vm);

   /* Host services wrote the file and raised the generation; the source
    * reads the new values. */
   std::string text = Read(cfg_);
   EXPECT_NE(std::string::npos, text.find("annotation = \"A note\"")) << text;
   EXPECT_NE(std::string::npos, text.find("displayName = \"Renamed\"")) << text;
   EXPECT_EQ("A note", Str(o.vm, 60010));
   EXPECT_EQ("Renamed", Str(o.vm, 60008));
   EXPECT_EQ(std::to_string(generation + 1), Peek(vmPath + "vmx/cfgState/val/generationNo"));
   EXPECT_EQ(0, CmdCount(vmPath));
   EXPECT_EQ("box.hvx", Str(o.vm, ANVARA_PROP_VM_CONFIG_PATH));
}


TEST_F(VMTest, ACommandThatFailsEndsTheCommitWith4)
{
   Outcome o = Open(cfg_.c_str());
   ASSERT_EQ(0u, o.err);
   std::string vmPath = DbPath(o.vm);
   std::string object = dir_ + "/box.hvxf";

   AnvaraHandle copy = 0;
   ASSERT_EQ(0u, AnvaraHandle_BeginEdit(o.vm, 0, &copy));
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(copy, 60010, "stale edit", 0));
   AnvaraHandle md = 0;
   ASSERT_EQ(0u, AnvaraHandle_GetClientMetaData(copy, &md));
   AnvaraHandle_Release(md);
   /* Another client changes the VM meanwhile: this edit's generation is
    * stale and host services refuse it. */
   EditElsewhere(vmPath);
   std::string objectBefore = Read(object);
   AnvaraHandle cb = 0;
   ASSERT_EQ(0u, AnvaraCallback_Create(&cb));
   ASSERT_EQ(0u, AnvaraHandle_CommitEdit(copy, 0, cb));
   AnvaraHandle_Release(copy);
   Outcome failed = Await(cb);
   EXPECT_EQ((AnvaraError)ANVARA_VMDB_ERROR, failed.err);
   EXPECT_EQ(objectBefore, Read(object));
   EXPECT_EQ(std::string::npos, Read(cfg_).find("stale edit"));
   EXPECT_EQ("elsewhere", Str(o.vm, 60010));
   EXPECT_EQ(0, CmdCount(vmPath));

   /* The next edit starts from the current generation and goes through. */
   ASSERT_EQ(0u, AnvaraHandle_BeginEdit(o.vm, 0, &copy));
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(copy, 60010, "fresh edit", 0));
   ASSERT_EQ(0u, AnvaraCallback_Create(&cb));
   ASSERT_EQ(0u, AnvaraHandle_CommitEdit(copy, 0, cb));
   AnvaraHandle_Release(copy);
   EXPECT_EQ(0u, Await(cb).err);
   EXPECT_EQ("fresh edit", Str(o.vm, 60010));
}


TEST_F(VMTest, AFileOnlyVMCommitsAtOnce)
{
   Outcome o = Open(cfg_.c_str(), ANVARA_VMOPEN_FILE_ONLY);
   ASSERT_EQ(0u, o.err);
   AnvaraHandle copy = 0;
   ASSERT_EQ(0u, AnvaraHandle_BeginEdit(o.vm, 0, &copy));
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(copy, 60007, TRUE, 0));
   AnvaraHandle cb = 0;
   ASSERT_EQ(0u, AnvaraCallback_Create(&cb));
   ASSERT_EQ(0u, AnvaraHandle_CommitEdit(copy, 0, cb));
   AnvaraHandle_Release(copy);
   /* Complete before the loop turns. */
   Bool complete = FALSE;
   ASSERT_EQ(0u, AnvaraCallback_IsComplete(cb, &complete));
   EXPECT_TRUE(complete);
   EXPECT_EQ(0u, Await(cb).err);
   EXPECT_NE(std::string::npos,
             Read(dir_ + "/box.hvxf").find("<ReadOnlyVM type=\"integer\">1</ReadOnlyVM>"))
      << Read(dir_ + "/box.hvxf");
}


TEST_F(VMTest, ReleasingTheLastReferenceUnmanagesTheVM)
{
   Outcome o = Open(cfg_.c_str());
   ASSERT_EQ(0u, o.err);
   std::string vmPath = DbPath(o.vm);
   EXPECT_EQ(cfg_, Peek(vmPath + "cfgPath"));
   EXPECT_FALSE(LockableElsewhere(cfg_));
   Forget(o.vm);
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, vmPath.c_str()));
   EXPECT_TRUE(LockableElsewhere(cfg_));
   /* And it opens again. */
   Outcome again = Open(cfg_.c_str());
   EXPECT_EQ(0u, again.err);
   EXPECT_FALSE(LockableElsewhere(cfg_));
}


TEST_F(VMTest, DeletingKeepsTheVMsOwnFilesUnlessAsked)
{
   Write(dir_ + "/a.hvdk", "disk");
   ASSERT_EQ(0, mkdir((dir_ + "/scripts").c_str(), 0755));
   Write(dir_ + "/scripts/start.hvac", "echo hi\n");
   Outcome o = Open(cfg_.c_str());
   ASSERT_EQ(0u, o.err);
   std::string vmPath = DbPath(o.vm);

   Outcome d = Delete(o.vm, 0);
   EXPECT_EQ(0u, d.err);
   EXPECT_EQ(o.vm, d.vm);
   EXPECT_TRUE(AnvaraHandle_IsDeleted(o.vm));
   EXPECT_FALSE(Exists(dir_ + "/box.hvxf"));
   EXPECT_FALSE(Exists(dir_ + "/scripts"));
   EXPECT_TRUE(Exists(cfg_));
   EXPECT_EQ("disk", Read(dir_ + "/a.hvdk"));
   /* Host services dropped it. */
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, vmPath.c_str()));
   EXPECT_TRUE(LockableElsewhere(cfg_));
}


TEST_F(VMTest, DeletingAVMsFilesTakesTheRoadOfItsVersion)
{
   /* The snapshot library's road deletes the configuration and keeps a
    * file that is no disk. */
   struct Case {
      int version;
      AnvaraError expected;
      bool cfgKept;
   } cases[] = {
      { 8, ANVARA_OK, false },  /* the snapshot library */
   };
   Write(dir_ + "/a.hvdk", "disk");
   for (const Case &c : cases) {
      SCOPED_TRACE(c.version);
      WriteVm(cfg_, c.version);
      Outcome o = Open(cfg_.c_str(), ANVARA_VMOPEN_ANY_VERSION);
      ASSERT_EQ(0u, o.err);
      Outcome d = Delete(o.vm, ANVARA_VMDELETE_FILES);
      EXPECT_EQ(c.expected, d.err);
      EXPECT_EQ(o.vm, d.vm);
      EXPECT_EQ(c.cfgKept, Exists(cfg_));
      EXPECT_EQ("disk", Read(dir_ + "/a.hvdk"));
      Forget(o.vm);
      AnvaraTestDrainLoop();
   }
}


/* A version 7 VM's files go through the legacy deletion: its disk with
 * its extent, and the configuration; a file it does not name stays. */
TEST_F(VMTest, DeletingALegacyVMsFilesRemovesItsDiskAndConfiguration)
{
   Write(dir_ + "/a.hvdk",
         "# Disk DescriptorFile\nversion=1\nCID=00000001\n"
         "parentCID=ffffffff\ncreateType=\"monolithicFlat\"\n"
         "RW 8 FLAT \"a-flat.hvdk\" 0\n");
   Write(dir_ + "/a-flat.hvdk", std::string(8 * 512, '\0'));
   Write(dir_ + "/keep.txt", "mine");
   WriteVm(cfg_, 7);
   Outcome o = Open(cfg_.c_str(), ANVARA_VMOPEN_ANY_VERSION);
   ASSERT_EQ(0u, o.err);
   Outcome d = Delete(o.vm, ANVARA_VMDELETE_FILES);
   EXPECT_EQ((AnvaraError)ANVARA_OK, d.err);
   EXPECT_FALSE(Exists(cfg_));
   EXPECT_FALSE(Exists(dir_ + "/a.hvdk"));
   EXPECT_FALSE(Exists(dir_ + "/a-flat.hvdk"));
   EXPECT_EQ("mine", Read(dir_ + "/keep.txt"));
   AnvaraTestDrainLoop();
}


TEST_F(VMTest, ARunningVMOrAPendingPowerOperationIsNotDeleted)
{
   DeclareTestTree();
   ASSERT_EQ(0, Vmdb_SetInt(ctx_, "/t/#1/vmx/cfgVersion", 8));
   Forget(Open(cfg_.c_str(), ANVARA_VMOPEN_FILE_ONLY).vm);
   struct Case {
      uint32 state;
      AnvaraError expected;
   } cases[] = {
      { ANVARA_VMSTATE_ON, ANVARA_VM_IS_RUNNING },
      { ANVARA_VMSTATE_ON | ANVARA_VMSTATE_TOOLS, ANVARA_VM_IS_RUNNING },
      { ANVARA_VMSTATE_ON_PENDING | ANVARA_VMSTATE_OFF, ANVARA_VM_IS_RUNNING },
      { ANVARA_VMSTATE_OFF_PENDING, ANVARA_VM_IS_RUNNING },
      { ANVARA_VMSTATE_SUSPEND_PENDING, ANVARA_VM_IS_RUNNING },
      { ANVARA_VMSTATE_RESET_PENDING, ANVARA_VM_IS_RUNNING },
      { ANVARA_VMSTATE_SUSPENDED | ANVARA_VMSTATE_QUESTION, ANVARA_OK },
      { ANVARA_VMSTATE_OFF, ANVARA_OK },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.state);
      Outcome o = Open(cfg_.c_str(), ANVARA_VMOPEN_FILE_ONLY, "/t/#1/");
      ASSERT_EQ(0u, o.err);
      SetState(o.vm, c.state);
      Outcome d = Delete(o.vm, 0);
      EXPECT_EQ(c.expected, d.err);
      EXPECT_EQ(o.vm, d.vm);
      EXPECT_EQ(c.expected == ANVARA_OK, !Exists(dir_ + "/box.hvxf"));
      Forget(o.vm);
      if (!Exists(dir_ + "/box.hvxf")) {
         Forget(Open(cfg_.c_str(), ANVARA_VMOPEN_FILE_ONLY).vm);
      }
   }
   Outcome invalid = Delete(-5, 0);
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, invalid.err);
}

} // namespace
