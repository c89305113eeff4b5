/* Requests to a running VM: the bytes of every request, and the requests
 * and their replies through the scripted message peer serving the VM's
 * test-automation channel in a temporary rendezvous root, a real
 * process; keystrokes through a keyboard map under a temporary library
 * directory; disk information asked or read from the disk file; the
 * virtual-hardware upgrade job on a tree the test declares. */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "anvaraDevice.h"
#include "anvaraHostDisk.h"
#include "anvaraMsg.h"
#include "anvaraPropertyList.h"
#include "anvaraTestPeer.h"
#include "anvaraTestUtil.h"
#include "anvaraVMInt.h"
#include "anvaraVMRequestInt.h"
#include "connectUnix.h"
#include "diskLib.h"
#include "diskLibCreate.h"
#include "log.h"
#include "preference.h"

namespace {

std::string
Hex(const uint8 *p, uint32 n)
{
   std::string s;
   char b[3];
   for (uint32 i = 0; i < n; i++) {
      snprintf(b, sizeof b, "%02x", p[i]);
      s += b;
   }
   return s;
}


std::string
Le32(uint32 v)
{
   uint8 b[4];
   AnvaraMsg_Put32(b, 0, v);
   return Hex(b, 4);
}


/* A request header of the API (identity 0x01020304) followed by body,
 * both as hex. */
std::string
Request(uint32 opcode, const std::string &body, uint32 flags = 0)
{
   return "01000dd0" "0200" "23000000" + Le32((uint32)body.size() / 2) + "01" + Le32(opcode) +
          Le32(flags) + "ffffffff" "04030201" "00000000" + body;
}


AnvaraGuestArgs
Args(const char *a, const char *b, int32 v0 = 0, int32 v1 = 0, int32 v2 = 0, int8 flag = 0,
     uint32 headerFlags = 0)
{
   AnvaraGuestArgs g = {};
   g.a = a;
   g.b = b;
   g.v[0] = v0;
   g.v[1] = v1;
   g.v[2] = v2;
   g.flag = flag;
   g.headerFlags = headerFlags;
   return g;
}


TEST(GuestRequestBytes, EachOpcodeLaysOutItsBody)
{
   struct Case {
      int32 opcode;
      AnvaraGuestArgs args;
      uint32 total;
      std::string hex;
   } cases[] = {
      /* A two-letter text and no B: 51 bytes, ending in one more zero. */
      {4, Args("ab", nullptr), 51, Request(4, "00000000" "02000000" "00000000" "616200" "00")},
      {4, Args("ab", "xyz", 7), 54,
       Request(4, "07000000" "02000000" "03000000" "616200" "78797a00")},
      {8, Args("abc", nullptr), 51, Request(8, "03000000" "00000000" "00000000" "61626300")},
      {9, Args("", nullptr), 48, Request(9, "00000000" "00000000" "00000000" "00")},
      {10, Args("a", nullptr, 0x11223344), 53,
       Request(10, "01000000" "00000000" "04000000" "6100" "44332211")},
      /* Texts of 3 and 2: 54 bytes. */
      {11, Args("abc", "de"), 54,
       Request(11, "03000000" "00000000" "02000000" "61626300" "646500")},
      {11, Args("abc", nullptr), 51, Request(11, "03000000" "00000000" "00000000" "61626300")},
      /* B goes first. */
      {12, Args("a", "bc"), 52, Request(12, "00000000" "02000000" "01000000" "626300" "6100")},
      {13, Args("a", "bc"), 52, Request(13, "00000000" "01000000" "02000000" "6100" "626300")},
      {18, Args("xy", nullptr), 46, Request(18, "00000000" "02000000" "787900")},
      {19, Args("x", nullptr), 45, Request(19, "00000000" "01000000" "7800")},
      {22, Args("x", nullptr), 45, Request(22, "00000000" "01000000" "7800")},
      /* Flags in the header. */
      {25, Args(nullptr, nullptr, 0, 0, 0, 0, 0x41), 35, Request(25, "", 0x41)},
      {26, Args(nullptr, nullptr, 0, 0, 0, 0, 0x80000000u), 35, Request(26, "", 0x80000000u)},
      /* The flag widened with its sign. */
      {32, Args("t", nullptr, 0, 0, 0, -2), 45, Request(32, "feffffff" "01000000" "7400")},
      {33, Args(nullptr, nullptr, 0, 0, 0, -1), 43, Request(33, "ffffffff" "00000000")},
      {33, Args(nullptr, nullptr, 0, 0, 0, 0x7f), 43, Request(33, "7f000000" "00000000")},
      {34, Args("a", "bc", 1, 2, 3), 60,
       Request(34, "01000000" "01000000" "02000000" "02000000" "03000000" "6100" "626300")},
      {35, Args("ab", nullptr, 1, 2, 3), 59,
       Request(35, "01000000" "02000000" "00000000" "02000000" "03000000" "616200" "00")},
      {37, Args(nullptr, nullptr, 9), 43, Request(37, "09000000" "ffffffff")},
      {40, Args(nullptr, nullptr), 35, Request(40, "")},
      {41, Args(nullptr, nullptr, 7), 51,
       Request(41, "00000000" "07000000" "00000000" "00000000")},
      {42, Args("u", "pw"), 52, Request(42, "04000000" "01000000" "02000000" "7500" "707700")},
      {43, Args("t", nullptr, 5), 53,
       Request(43, "05000000" "00000000" "01000000" "00000000" "7400")},
      {44, Args("u", "p"), 51, Request(44, "04000000" "01000000" "01000000" "7500" "7000")},
      {45, Args("u", "p"), 51, Request(45, "00000000" "01000000" "01000000" "7500" "7000")},
   };
   for (const Case &c : cases) {
      uint32 total = 0;
      Bool bad = TRUE;
      uint8 *msg = AnvaraVMBuildGuestRequest(c.opcode, &c.args, 0x01020304u, &total, &bad);
      ASSERT_NE(nullptr, msg) << c.opcode;
      EXPECT_FALSE(bad);
      EXPECT_EQ(c.total, total) << c.opcode;
      EXPECT_EQ(c.hex, Hex(msg, total)) << c.opcode;
      free(msg);
   }

   /* Only B of 4 and 11 may be missing; 5 is no request of the family. */
   struct Bad { int32 opcode; AnvaraGuestArgs args; } bad[] = {
      {8, Args(nullptr, nullptr)}, {12, Args("a", nullptr)}, {13, Args(nullptr, "b")},
      {42, Args("u", nullptr)}, {35, Args(nullptr, nullptr)}, {5, Args("a", "b")},
   };
   for (const Bad &b : bad) {
      uint32 total = 0;
      Bool refused = FALSE;
      EXPECT_EQ(nullptr, AnvaraVMBuildGuestRequest(b.opcode, &b.args, 1, &total, &refused));
      EXPECT_TRUE(refused) << b.opcode;
   }

   const int32 v[6] = { 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f };
   uint8 *r28 = AnvaraVMBuildRequest28(0x01020304u, v);
   EXPECT_EQ(Request(28, "01" "0a000000" + std::string(128, '0') + "0b000000" "0c000000"
                         "0d000000" "01000000" "0e000000" "01000000" "01000000" "00000000"
                         "00000000" "0f000000"),
             Hex(r28, 144));
   free(r28);

   const int32 codes[2] = { 30, 0 };
   uint32 total = 0;
   uint8 *keys = AnvaraVMBuildKeystrokes(0x01020304u, codes, 2, &total);
   EXPECT_EQ(47u, total);
   EXPECT_EQ(Request(7, "02000000" "1e000000" "00000000"), Hex(keys, total));
   free(keys);

   uint8 *disk = AnvaraVMBuildDiskInfo(0x01020304u, "scsi1:3", &total);
   EXPECT_EQ(Request(47, "00000000" "07000000" "73637369313a3300"), Hex(disk, total));
   free(disk);
}


struct Result {
   AnvaraError err = 0xFFFF;
   AnvaraHandle handle = 0;
   AnvaraHandle cb = 0;      /* kept for reading further properties */
};


class VMRequestTest : public AnvaraHostedTest {
protected:
   void SetUp() override {
      AnvaraHostedTest::SetUp();
      signal(SIGPIPE, SIG_IGN);
      ASSERT_EQ(0u, Init(false));
      CnxUnix_SetRendezvousDir(run_.path().c_str());
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &ctx_));
      cfg_ = home_.path() + "/box.hvx";
      AnvaraTestWrite(cfg_, "config.version = \"8\"\nvirtualHW.version = \"4\"\n");
   }
   void TearDown() override {
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      AnvaraTestDrainLoop();
      StopPeer();
      Vmdb_FreeCtx(ctx_);
      AnvaraHostedTest::TearDown();
      CnxUnix_SetRendezvousDir(nullptr);
   }

   /* The peer serving the channel of cfg_, answering in order. */
   void StartPeer(const std::vector<std::string> &answers) {
      log_ = tmp_.path() + "/requests-" + std::to_string(++peers_);
      std::vector<std::string> args = { ANVARA_MSG_PEER, "--rendezvous", run_.path(),
                                        "--config", cfg_, "--log", log_ };
      for (const std::string &a : answers) {
         args.push_back("--answer");
         args.push_back(a);
      }
      pid_ = AnvaraTestSpawn(args, nullptr);
      ASSERT_GT(pid_, 0);
      char *link = CnxUnixHashCfg(cfg_.c_str());
      std::string l = link;
      free(link);
      ASSERT_TRUE(AnvaraTestLoopUntil([&] { return AnvaraTestExists(l); }));
   }
   void StopPeer() { AnvaraTestStop(&pid_); }
   /* The requests the peer logged, as hex. */
   std::vector<std::string> Lines() {
      return AnvaraTestLines(log_, [](const std::string &line) {
         return line.compare(0, 6, "passed") != 0;
      });
   }

   AnvaraHandle NewCallback() {
      AnvaraHandle cb = 0;
      EXPECT_EQ(0u, AnvaraCallback_Create(&cb));
      held_.push_back(cb);
      return cb;
   }
   Result Await(AnvaraHandle cb) {
      EXPECT_TRUE(AnvaraTestAwaitCallback(cb));
      Result r;
      r.cb = cb;
      r.err = AnvaraTestResult(cb, &r.handle);
      if (r.handle != 0) {
         held_.push_back(r.handle);
      }
      return r;
   }
   bool Complete(AnvaraHandle cb) {
      Bool complete = FALSE;
      AnvaraCallback_IsComplete(cb, &complete);
      return complete != FALSE;
   }
   int32 Int(AnvaraHandle h, int32 id) {
      return AnvaraTestInt(h, id);
   }
   std::string Str(AnvaraHandle h, int32 id) {
      char *s = nullptr;
      AnvaraError err = AnvaraHandle_GetProperties(h, id, &s, 0);
      std::string v = err == 0 && s != nullptr ? s : "<none>";
      free(s);
      return v;
   }
   /* Opens cfg_ file only (attached to db when given); a channel comes
    * when a peer serves it. */
   AnvaraHandle Open(uint32 options = 0, const char *db = nullptr, const char *cfg = nullptr) {
      AnvaraHandle cb = NewCallback();
      AnvaraVM_Open(host_, nullptr, cfg != nullptr ? cfg : cfg_.c_str(),
                    ANVARA_VMOPEN_FILE_ONLY | options, db, cb);
      Result r = Await(cb);
      EXPECT_EQ(0u, r.err);
      return r.handle;
   }
   /* The object file of cfg, made by an open of its own that goes again,
    * so that attaching later records nothing in the configuration. */
   void MakeObjectFile(const std::string &cfg) {
      AnvaraHandle cb = 0;
      ASSERT_EQ(0u, AnvaraCallback_Create(&cb));
      AnvaraVM_Open(host_, nullptr, cfg.c_str(),
                    ANVARA_VMOPEN_FILE_ONLY | ANVARA_VMOPEN_NO_PROBE, nullptr, cb);
      ASSERT_TRUE(AnvaraTestLoopUntil([&] { return Complete(cb); }));
      AnvaraHandle_Release(cb);
      AnvaraTestDrainLoop();
   }
   AnvaraVMRecord *Record(AnvaraHandle vm) {
      AnvaraHandleRecord *rec = AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, nullptr);
      return rec != nullptr ? AnvaraVMOf(rec) : nullptr;
   }

   VmdbTempDir run_;
   VmdbTempDir tmp_;
   VmdbCtx *ctx_ = nullptr;
   std::string cfg_;
   std::string log_;
   int peers_ = 0;
   pid_t pid_ = -1;
   std::vector<AnvaraHandle> held_;
};


TEST_F(VMRequestTest, RepliesGiveTheirResultsAndShortBodiesGive10001)
{
   const std::string body41 = Le32(3) + Le32(0) + Le32(42) + "61626300" "646500";
   StartPeer({ "body=" + Le32(7) + Le32(9), "err=5,body=0100000002000000", "body=" + Le32(42),
               "body=2a00", "body=68656c6c6f", "body=01", "", "body=" + Le32(3),
               "body=" + body41, "body=" + Le32(100) + Le32(0) + Le32(1) + "6162", "",
               "err=7" });
   AnvaraHandle vm = Open();
   ASSERT_NE(0, vm);
   ASSERT_NE(nullptr, Record(vm)->channel);

   AnvaraHandle cb = NewCallback();
   AnvaraVM_GuestRequest4(vm, "ab", nullptr, 0, cb);
   Result r = Await(cb);
   EXPECT_EQ(0u, r.err);
   EXPECT_EQ(vm, r.handle);
   EXPECT_EQ(7, Int(cb, ANVARA_PROP_GUEST_WORD0));
   EXPECT_EQ(9, Int(cb, ANVARA_PROP_GUEST_WORD4));

   cb = NewCallback();
   AnvaraVM_GuestRequest4(vm, "ab", "cd", 1, cb);
   EXPECT_EQ(5u, Await(cb).err);
   EXPECT_EQ(0, Int(cb, ANVARA_PROP_GUEST_WORD0));

   struct One { int32 opcode; AnvaraError err; int32 prop; std::string value; } ones[] = {
      {8, 0, ANVARA_PROP_GUEST_VALUE, "42"},
      {8, ANVARA_INVALID_MESSAGE_BODY, ANVARA_PROP_GUEST_VALUE, "0"},
      {9, 0, ANVARA_PROP_GUEST_TEXT, "hello"},
      {19, 0, ANVARA_PROP_GUEST_FLAG, "1"},
      {22, ANVARA_INVALID_MESSAGE_BODY, ANVARA_PROP_GUEST_FLAG, "0"},
      {40, 0, ANVARA_PROP_GUEST_COUNT, "3"},
   };
   for (const One &o : ones) {
      cb = NewCallback();
      switch (o.opcode) {
      case 8: AnvaraVM_GuestRequest8(vm, "x", cb); break;
      case 9: AnvaraVM_GuestRequest9(vm, "x", cb); break;
      case 19: AnvaraVM_GuestRequest19(vm, "x", cb); break;
      case 22: AnvaraVM_GuestRequest22(vm, "x", cb); break;
      default: AnvaraVM_GuestRequest40(vm, cb); break;
      }
      EXPECT_EQ(o.err, Await(cb).err) << o.opcode;
      if (o.prop == ANVARA_PROP_GUEST_TEXT) {
         EXPECT_EQ(o.value, Str(cb, o.prop));
      } else if (o.prop == ANVARA_PROP_GUEST_FLAG) {
         Bool flag = 2;
         EXPECT_EQ(0u, AnvaraHandle_GetProperties(cb, o.prop, &flag, 0));
         EXPECT_EQ(o.value == "1", flag != FALSE) << o.opcode;
      } else {
         EXPECT_EQ(o.value, std::to_string(Int(cb, o.prop))) << o.opcode;
      }
   }

   /* 41: the texts from offset 12, the second after the first's NUL,
    * each bounded by the body. */
   struct Texts { int32 number; const char *first, *second; } texts[] = {
      {42, "abc", "de"}, {1, "ab", ""},
   };
   for (const Texts &t : texts) {
      cb = NewCallback();
      AnvaraVM_GuestRequest41(vm, 7, cb);
      EXPECT_EQ(0u, Await(cb).err);
      EXPECT_EQ(t.number, Int(cb, ANVARA_PROP_GUEST_NUMBER));
      EXPECT_EQ(t.first, Str(cb, ANVARA_PROP_GUEST_TEXT1));
      EXPECT_EQ(t.second, Str(cb, ANVARA_PROP_GUEST_TEXT2));
   }

   /* No result of its own; 34 brings the devices in line first. */
   cb = NewCallback();
   AnvaraVM_GuestRequest34(vm, 1, "a", "bc", 2, 3, cb);
   EXPECT_EQ(0u, Await(cb).err);
   cb = NewCallback();
   AnvaraVM_GuestRequest25(vm, 0x40, cb);
   EXPECT_EQ(7u, Await(cb).err);

   /* What the peer received is what the builder makes. */
   std::vector<std::string> lines = Lines();
   ASSERT_EQ(12u, lines.size());
   std::string first = lines[0];
   first.replace(27 * 2, 8, "04030201");
   EXPECT_EQ(Request(4, "00000000" "02000000" "00000000" "616200" "00"), first);
   EXPECT_EQ(Request(25, "", 0x40).substr(30, 16), lines[11].substr(30, 16));
}


TEST_F(VMRequestTest, WithoutAChannelNothingIsQueued)
{
   AnvaraHandle vm = Open(ANVARA_VMOPEN_NO_PROBE);
   ASSERT_NE(0, vm);
   ASSERT_EQ(nullptr, Record(vm)->channel);

   AnvaraHandle cb = NewCallback();
   AnvaraVM_GuestRequest8(vm, "x", cb);
   Result r = Await(cb);
   EXPECT_EQ((AnvaraError)ANVARA_VM_NOT_RUNNING, r.err);
   EXPECT_EQ(vm, r.handle);
   cb = NewCallback();
   AnvaraVM_SendKeystrokes(vm, "ab", cb);
   EXPECT_EQ((AnvaraError)ANVARA_VM_NOT_RUNNING, Await(cb).err);

   /* A missing text or VM is 3; request 28 returns its refusals. */
   cb = NewCallback();
   AnvaraVM_GuestRequest12(vm, "a", nullptr, cb);
   EXPECT_EQ(3u, Await(cb).err);
   cb = NewCallback();
   AnvaraVM_GuestRequest40(123456, cb);
   EXPECT_EQ(3u, Await(cb).err);
   cb = NewCallback();
   EXPECT_EQ((AnvaraError)ANVARA_VM_NOT_RUNNING, AnvaraVM_GuestRequest28(vm, 1, 2, 3, 4, 5, 6, cb));
   EXPECT_EQ(3u, AnvaraVM_GuestRequest28(123456, 1, 2, 3, 4, 5, 6, cb));
   EXPECT_FALSE(Complete(cb));

   /* A message to a VM that does not run is done at once. */
   cb = NewCallback();
   EXPECT_EQ(0u, AnvaraVM_SendMessage(vm, "abc", 3, 0, cb));
   EXPECT_EQ(0u, Await(cb).err);
   EXPECT_EQ(3u, AnvaraVM_SendMessage(123456, "abc", 3, 0, cb));
   AnvaraAsyncOps_WaitIdle();
}


TEST_F(VMRequestTest, AMessageWaitsForNoPendingPowerOperation)
{
   StartPeer({ "", "" });
   AnvaraHandle vm = Open();
   AnvaraVMRecord *rec = Record(vm);
   ASSERT_NE(nullptr, rec->channel);
   for (uint32 bit : { ANVARA_VMSTATE_OFF_PENDING, ANVARA_VMSTATE_SUSPEND_PENDING,
                       ANVARA_VMSTATE_RESET_PENDING }) {
      rec->state |= bit;
      AnvaraHandle cb = NewCallback();
      EXPECT_EQ(0u, AnvaraVM_SendMessage(vm, "abc", 3, 0x10, cb));
      EXPECT_TRUE(Complete(cb)) << bit;
      EXPECT_EQ(0u, Await(cb).err);
      rec->state &= ~bit;
   }
   AnvaraHandle cb = NewCallback();
   EXPECT_EQ(0u, AnvaraVM_SendMessage(vm, "abc", 3, 0x10, cb));
   EXPECT_EQ(0u, Await(cb).err);
   std::vector<std::string> lines = Lines();
   ASSERT_EQ(1u, lines.size());
   std::string sent = lines[0];
   sent.replace(27 * 2, 8, "04030201");
   EXPECT_EQ(Request(30, "616263", 0x10), sent);
}


TEST_F(VMRequestTest, KeystrokesGoThroughTheMapAndAMapThatFailsIsForgotten)
{
   VmdbTempDir lib;
   ASSERT_EQ(0, mkdir((lib.path() + "/xkeymap").c_str(), 0755));
   AnvaraTestWrite(lib.path() + "/xkeymap/us101", "a = \"30\"\nb = \"48\"\n");
   Preference_Init();
   Preference_SetString((lib.path() + "//").c_str(), "libdir");

   EXPECT_EQ(0u, AnvaraKeymap_Load("us101"));
   Dictionary *loaded = AnvaraKeymapForTest();
   EXPECT_NE(nullptr, loaded);
   /* The same map under another spelling stays. */
   EXPECT_EQ(0u, AnvaraKeymap_Load("US101"));
   EXPECT_EQ(loaded, AnvaraKeymapForTest());
   /* Gone, and not kept under its name: each try fails again. */
   for (int i = 0; i < 2; i++) {
      EXPECT_EQ(1u, AnvaraKeymap_Load("us999"));
      EXPECT_EQ(nullptr, AnvaraKeymapForTest());
   }

   StartPeer({ "", "" });
   AnvaraHandle vm = Open();
   ASSERT_NE(nullptr, Record(vm)->channel);
   for (const char *text : { "ab", "a?" }) {
      AnvaraHandle cb = NewCallback();
      AnvaraVM_SendKeystrokes(vm, text, cb);
      EXPECT_EQ(0u, Await(cb).err) << text;
   }
   std::vector<std::string> lines = Lines();
   ASSERT_EQ(2u, lines.size());
   EXPECT_EQ(2u * 47, lines[0].size());
   EXPECT_EQ("02000000" "1e000000" "30000000", lines[0].substr(70));
   EXPECT_EQ("02000000" "1e000000" "00000000", lines[1].substr(70));

   /* Without the map file keystrokes fail, every time. */
   Preference_SetString(home_.path().c_str(), "libdir");
   EXPECT_EQ(1u, AnvaraKeymap_Load("other"));
   for (int i = 0; i < 2; i++) {
      AnvaraHandle cb = NewCallback();
      AnvaraVM_SendKeystrokes(vm, "ab", cb);
      EXPECT_EQ(1u, Await(cb).err);
   }
   EXPECT_EQ(2u, Lines().size());
   Preference_Exit();
}


TEST_F(VMRequestTest, ALostConnectionEndsTheRequestsWaitingOnIt)
{
   StartPeer({ "mode=silent", "mode=silent" });
   AnvaraHandle vm = Open();
   AsyncSocket *channel = Record(vm)->channel;
   ASSERT_NE(nullptr, channel);
   AnvaraHandle waiting = NewCallback();
   AnvaraVM_GuestRequest18(vm, "x", waiting);
   ASSERT_TRUE(AnvaraTestLoopUntil([&] { return Lines().size() == 1; }));
   EXPECT_FALSE(Complete(waiting));
   /* Another socket is no concern of it. */
   AnvaraAsyncOps_AbortForConnection(reinterpret_cast<AsyncSocket *>(&waiting));
   EXPECT_FALSE(Complete(waiting));
   AnvaraAsyncOps_AbortForConnection(channel);
   EXPECT_EQ((AnvaraError)ANVARA_VM_NOT_RUNNING, Await(waiting).err);
}


TEST_F(VMRequestTest, RequestBodiesStayOutOfTheLog)
{
   std::string file = tmp_.path() + "/api.log";
   ASSERT_TRUE(Log_InitEx(file.c_str(), NULL, "anvara", "test", "1", TRUE, TRUE, 0,
                          0xFFFFFFFFu, 0xFFFFFFFFu, FALSE, 0));
   Log_SetQuiet(TRUE);
   StartPeer({ "err=3" });
   AnvaraHandle vm = Open();
   AnvaraHandle cb = NewCallback();
   AnvaraVM_GuestRequest42(vm, "guest", "s3cretPw", 0, cb);
   EXPECT_EQ(3u, Await(cb).err);
   ASSERT_EQ(1u, Lines().size());
   std::string log = AnvaraTestRead(file);
   EXPECT_EQ(std::string::npos, log.find("s3cretPw"));
   EXPECT_EQ(std::string::npos, log.find(Hex((const uint8 *)"s3cretPw", 8)));
   Log_Exit();
}


/* Devices and jobs on a VM-like tree under "/t/" the test declares. */
class VMRequestTreeTest : public VMRequestTest {
protected:
   void SetUp() override {
      VMRequestTest::SetUp();
      for (const char *p : {"/t/", "/t/#/", "/t/#/vmx/", "/t/#/vmx/execState/",
                            "/t/#/vmx/guestTools/", "/t/#/vmx/cfgState/",
                            "/t/#/vmx/cfgState/val/", "/t/#/vmx/cfgState/val/dev/",
                            "/t/#/vmx/cfgState/val/dev/#/", "/t/#/vmx/upgradeJob/",
                            "/t/#/vmx/upgradeJob/#/", "/t/#/msg/", "/t/#/msg/event/",
                            "/t/#/msg/event/#/", "/t/#/mks/", "/t/#/mks/msg/",
                            "/t/#/mks/msg/event/", "/t/#/mks/msg/event/#/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(db_, p, VMDB_TYPE_NONE, NULL, 7)) << p;
      }
      for (const char *p : {"/t/#/vmx/execState/val/", "/t/#/vmx/upgradeJob/#/status/",
                            "/t/#/msg/event/#/type/", "/t/#/mks/msg/event/#/type/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(db_, p, VMDB_TYPE_STR, NULL, 7)) << p;
      }
      ASSERT_EQ(0, VmdbTestDeclare(db_, "/t/#/vmx/upgradeJob/#/run/", VMDB_TYPE_INT, "0", 7));
      ASSERT_EQ(0, VmdbTestDeclare(db_, "/t/#/vmx/cfgVersion/", VMDB_TYPE_INT, "8", 7));
      ASSERT_EQ(0, Vmdb_Set(ctx_, "/t/#1/vmx/execState/val", "poweredOn"));
   }
   void Put(const std::string &entry, const std::string &rel, const std::string &value) {
      std::string schema = "/t/#/vmx/cfgState/val/dev/#/";
      size_t from = 0;
      while (from < rel.size()) {
         size_t slash = rel.find('/', from);
         if (slash == std::string::npos) {
            slash = rel.size();
         }
         schema += rel.substr(from, slash - from) + "/";
         if (declared_.insert(schema).second) {
            ASSERT_EQ(0, VmdbTestDeclare(db_, schema.c_str(), VMDB_TYPE_STR, NULL, 7));
         }
         from = slash + 1;
      }
      ASSERT_EQ(0, Vmdb_Set(ctx_, ("/t/#1/vmx/cfgState/val/dev/#_" + entry + "/" + rel).c_str(),
                            value.c_str()));
   }
   /* A disk entry on dev (scsiDev or ideDev) controller:unit. */
   void PutDisk(const std::string &dev, int ctlr, int unit, const std::string &hostif,
                const std::string &file) {
      std::string entry = dev + std::to_string(ctlr) + ":" + std::to_string(unit);
      std::string c = "class/" + dev;
      Put(entry, "present", "1");
      Put(entry, "class", dev);
      Put(entry, c + "/ctlrIx", std::to_string(ctlr));
      Put(entry, c + "/ix", std::to_string(unit));
      Put(entry, c + "/subclass", "disk");
      Put(entry, c + "/subclass/disk/hostif", hostif);
      if (!file.empty()) {
         Put(entry, c + "/subclass/disk/file", file);
      }
   }
   /* The upgrade job's element ("" when there is none). */
   std::string Job() {
      char element[VMDB_PATH_BUF_SIZE];
      if (Vmdb_SetCurrentPath(ctx_, "/t/#1/vmx/upgradeJob/") < 0 ||
          Vmdb_GetNextSibling(ctx_, "#", element) != 0) {
         return "";
      }
      char abs[VMDB_PATH_BUF_SIZE];
      EXPECT_EQ(0, Vmdb_GetAbsPath(ctx_, element, abs));
      std::string job = abs;
      if (job.back() != '/') {
         job += "/";
      }
      return job;
   }
   AnvaraHandle Disk(AnvaraHandle vm, int32 adapter, int32 controller) {
      AnvaraHandle disk = 0;
      EXPECT_EQ(0u, AnvaraVM_GetDevice(vm, adapter, controller, ANVARA_HANDLETYPE_DISK, 0,
                                       &disk));
      if (disk != 0) {
         held_.push_back(disk);
      }
      return disk;
   }

   std::set<std::string> declared_;
};


TEST_F(VMRequestTreeTest, DiskInformationIsAskedOrReadFromTheFile)
{
   std::string file = home_.path() + "/s.hvdk";
   DiskLibCreateParam p;
   memset(&p, 0, sizeof p);
   p.fileName = (char *)file.c_str();
   p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
   p.adapterType = 1;
   p.capacity = 2048;
   p.grainSize = 128;
   ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, DiskLib_Create(&p, NULL, NULL));
   PutDisk("scsiDev", 1, 3, "file", file);
   PutDisk("ideDev", 0, 1, "device", "");
   const std::string ide = "class/ideDev/subclass/disk/";
   Put("ideDev0:1", ide + "mode", "persistent");
   Put("ideDev0:1", ide + "hostif/device/type", "ata");
   Put("ideDev0:1", ide + "writethru", "1");

   /* Not running: the file tells, and a device-backed disk has none. */
   std::string idle = home_.path() + "/idle.hvx";
   AnvaraTestWrite(idle, AnvaraTestRead(cfg_));
   MakeObjectFile(idle);
   MakeObjectFile(cfg_);
   AnvaraHandle vm = Open(ANVARA_VMOPEN_NO_PROBE, "/t/#1/", idle.c_str());
   ASSERT_EQ(nullptr, Record(vm)->channel);
   AnvaraHandle cb = NewCallback();
   AnvaraVM_GetDiskInfo(vm, Disk(vm, ANVARA_ADAPTER_SCSI, 1), cb);
   Result r = Await(cb);
   ASSERT_EQ(0u, r.err);
   int64 capacity = 0;
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(cb, ANVARA_PROP_DISKINFO_CAPACITY, &capacity, 0));
   EXPECT_EQ(2048 * 512, capacity);
   int32 fileType = Int(cb, ANVARA_PROP_DISKINFO_TYPE);
   EXPECT_EQ(ANVARA_DISK_MONOLITHIC_SPARSE, fileType);
   EXPECT_EQ("", Str(cb, ANVARA_PROP_DISKINFO_DEVICE_PATH));
   /* A file backing has no device type, so none of the three is set. */
   EXPECT_EQ("<none>", Str(cb, ANVARA_PROP_DISKINFO_MODE));
   cb = NewCallback();
   AnvaraVM_GetDiskInfo(vm, Disk(vm, ANVARA_ADAPTER_IDE, 0), cb);
   EXPECT_EQ(3u, Await(cb).err);

   /* Running: asked by its name, the reply's fields taken. */
   std::string reply = Le32(0x100000) + Le32(1) + Le32(4096) + Le32(0) +
                       Le32(DISKLIB_CREATE_MONOLITHIC_SPARSE) + Le32(0) + "2f6465762f736461" "00";
   StartPeer({ "body=" + reply, "body=" + reply, "body=" + reply.substr(0, 32) });
   vm = Open(0, "/t/#1/");
   ASSERT_NE(nullptr, Record(vm)->channel);
   cb = NewCallback();
   AnvaraVM_GetDiskInfo(vm, Disk(vm, ANVARA_ADAPTER_SCSI, 1), cb);
   ASSERT_EQ(0u, Await(cb).err);
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(cb, ANVARA_PROP_DISKINFO_CAPACITY, &capacity, 0));
   EXPECT_EQ(0x100100000ll, capacity);
   EXPECT_EQ("/dev/sda", Str(cb, ANVARA_PROP_DISKINFO_DEVICE_PATH));
   EXPECT_EQ(fileType, Int(cb, ANVARA_PROP_DISKINFO_TYPE));
   /* A device backing gives its three values. */
   cb = NewCallback();
   AnvaraVM_GetDiskInfo(vm, Disk(vm, ANVARA_ADAPTER_IDE, 0), cb);
   ASSERT_EQ(0u, Await(cb).err);
   EXPECT_EQ("persistent", Str(cb, ANVARA_PROP_DISKINFO_MODE));
   EXPECT_EQ("ata", Str(cb, ANVARA_PROP_DISKINFO_DEVICE_TYPE));
   Bool writeThru = FALSE;
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(cb, ANVARA_PROP_DISKINFO_WRITETHRU, &writeThru, 0));
   EXPECT_TRUE(writeThru);
   cb = NewCallback();
   AnvaraVM_GetDiskInfo(vm, Disk(vm, ANVARA_ADAPTER_SCSI, 1), cb);
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_MESSAGE_BODY, Await(cb).err);
   std::vector<std::string> lines = Lines();
   ASSERT_EQ(3u, lines.size());
   EXPECT_EQ("00000000" "07000000" "73637369313a3300", lines[0].substr(70));
   EXPECT_EQ("00000000" "06000000" "696465303a3100", lines[1].substr(70));
}


TEST_F(VMRequestTreeTest, TheUpgradeJobRunsUntilItsStatusAndAnswersTheUpgradeQuestion)
{
   MakeObjectFile(cfg_);
   AnvaraHandle vm = Open(ANVARA_VMOPEN_NO_PROBE | ANVARA_VMOPEN_AUTO_UPGRADE, "/t/#1/");
   ASSERT_NE(0, vm);
   struct Case { const char *status; AnvaraError err; } cases[] = { {"done", 0}, {"error", 1} };
   for (const Case &c : cases) {
      AnvaraHandle cb = NewCallback();
      AnvaraVM_UpgradeVirtualHardware(vm, 0, cb);
      std::string job = Job();
      ASSERT_NE("", job);
      int32 run = 0;
      EXPECT_EQ(0, Vmdb_GetInt(ctx_, (job + "run").c_str(), &run));
      EXPECT_EQ(1, run);

      /* A question while it runs. */
      AnvaraHandle list = 0;
      ASSERT_EQ(0u, AnvaraPropertyList_Create(&list));
      ASSERT_EQ(0u, AnvaraHandle_SetProperties(list, 64007, "msg.upgrade.okToUpgrade", 64000,
                                               "Upgrade now?", 64005, 1, 64006, FALSE, 0));
      AnvaraHandleFireEvent(AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, nullptr), 3, list);
      EXPECT_EQ(0, Int(list, 64005));
      Bool answered = FALSE;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(list, 64006, &answered, 0));
      EXPECT_TRUE(answered);
      AnvaraHandle_Release(list);
      EXPECT_EQ("msg.upgrade.okToUpgrade", Str(vm, ANVARA_PROP_VM_UPGRADE_MSG_ID));
      EXPECT_EQ("Upgrade now?", Str(vm, ANVARA_PROP_VM_UPGRADE_MSG_TEXT));

      EXPECT_FALSE(Complete(cb));
      ASSERT_EQ(0, Vmdb_Set(ctx_, (job + "status").c_str(), c.status));
      Result r = Await(cb);
      EXPECT_EQ(c.err, r.err) << c.status;
      /* The job and the handler went with the operation. */
      EXPECT_EQ("", Job());
      EXPECT_EQ(0, AnvaraHandleCountEventHandlers(
                      AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, nullptr), 3));
   }

   /* Another question is kept, not answered 0. */
   AnvaraHandle cb = NewCallback();
   AnvaraVM_UpgradeVirtualHardware(vm, 0, cb);
   AnvaraHandle list = 0;
   ASSERT_EQ(0u, AnvaraPropertyList_Create(&list));
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(list, 64007, "msg.other", 64000, "Other", 64005, 2,
                                            0));
   AnvaraHandleFireEvent(AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, nullptr), 3, list);
   EXPECT_EQ(2, Int(list, 64005));
   AnvaraHandle_Release(list);
   EXPECT_EQ("msg.other", Str(vm, ANVARA_PROP_VM_UPGRADE_MSG_ID));
   ASSERT_NE("", Job());
   ASSERT_EQ(0, Vmdb_Set(ctx_, (Job() + "status").c_str(), "done"));
   EXPECT_EQ(0u, Await(cb).err);
}

} // namespace
