/* The remote host proxy: the reader of the agent's 15-byte common
 * headers, the bytes of the open and power requests, and host handles and
 * VMs driven through the scripted message peer serving as an agent on
 * loopback TCP, a real process. */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "anvaraRemoteInt.h"
#include "anvaraTestPeer.h"
#include "anvaraTestUtil.h"
#include "anvaraVMPower.h"

namespace {

// Builds just the 15 common bytes: magic in 4, version in 2, the two lengths in 4 each, flags in
// 1. No field is checked against another, so a case can announce a header or body that does not
// follow.
std::vector<uint8>
Header(uint32 magic, uint16 version, uint32 headerLen, uint32 bodyLen, uint8 flags)
{
   std::vector<uint8> h(ANVARA_MSG_COMMON_LEN);
   AnvaraMsg_Put32(h.data(), ANVARA_MSG_OFF_MAGIC, magic);
   AnvaraMsg_Put16(h.data(), ANVARA_MSG_OFF_VERSION, version);
   AnvaraMsg_Put32(h.data(), ANVARA_MSG_OFF_HEADER_LEN, headerLen);
   AnvaraMsg_Put32(h.data(), ANVARA_MSG_OFF_BODY_LEN, bodyLen);
   h[ANVARA_MSG_OFF_FLAGS] = flags;
   return h;
}


// Makes a whole reply and copies it out, because AnvaraMsg_AllocReply hands over a block that has
// to be freed. The header takes 43 bytes, so Reply(4) is 47 bytes long and Reply(0) is 43.
std::vector<uint8>
Reply(uint32 bodyLen)
{
   uint32 total = 0;
   std::vector<uint8> body(bodyLen, 0x11);
   uint8 *r = AnvaraMsg_AllocReply(nullptr, 0, 0, 0, bodyLen, body.data(), &total);
   std::vector<uint8> out(r, r + total);
   free(r);
   return out;
}


/* Feeds bytes as a socket would hand them over: the messages' lengths,
 * and "drop" where the connection would be dropped. */
std::vector<std::string>
Feed(const std::vector<uint8> &bytes)
{
   AnvaraRemoteReader r;
   AnvaraRemoteReader_Init(&r);
   std::vector<std::string> seen;
   size_t pos = 0;
   // The reader decides how many bytes it wants next and where they go; this loop just fills that
   // buffer. For Reply(0) it asks for the 15 common bytes, then for the other 28, and reports one
   // message of 43. The loop ends at a drop or when the input holds less than the reader asks for.
   for (;;) {
      uint8 *buf = nullptr;
      uint32 len = 0;
      AnvaraRemoteReader_Next(&r, &buf, &len);
      // pos has advanced just by lengths that passed this test, so the subtraction cannot wrap.
      if (bytes.size() - pos < len) {
         break;
      }
      memcpy(buf, bytes.data() + pos, len);
      pos += len;
      const uint8 *msg = nullptr;
      uint32 n = 0;
      int got = AnvaraRemoteReader_Received(&r, &msg, &n);
      if (got == ANVARA_REMOTE_READ_DROP) {
         seen.push_back("drop");
         break;
      }
      if (got == ANVARA_REMOTE_READ_MESSAGE) {
         // The message includes its common header, so it must equal the last n bytes fed in.
         EXPECT_EQ(0, memcmp(msg, bytes.data() + pos - n, n));
         seen.push_back(std::to_string(n));
         AnvaraRemoteReader_Clear(&r);
      }
   }
   // Both ways out of the loop come here, also with a message half read.
   AnvaraRemoteReader_Clear(&r);
   return seen;
}


std::vector<uint8>
Cat(std::initializer_list<std::vector<uint8>> parts)
{
   std::vector<uint8> out;
   for (const std::vector<uint8> &p : parts) {
      out.insert(out.end(), p.begin(), p.end());
   }
   return out;
}


// A header with a foreign magic or version costs its own 15 bytes and no more: the 43 it announces
// are not skipped, so the reply right behind it is still read. Header lengths 15 and 43 pass; 14
// and 44 drop the connection, and so does a total above 1 MiB.
TEST(RemoteReader, HeadersAreSkippedOrBoundedAndMessagesKeepTheirFraming)
{
   const uint32 M = ANVARA_MSG_MAGIC;
   // The wrapping cases have sums that look small in 32 bits: 43 + 0xFFFFFFFF comes to 42, and
   // 0xFFFFFFF0 + 0x20 to 16. A limit on the total alone, tested after such an addition, would let
   // both through.
   struct Case {
      const char *name;
      std::vector<uint8> bytes;
      std::vector<std::string> seen;
   } cases[] = {
      {"reply with a body", Cat({Reply(4), Reply(0)}), {"47", "43"}},
      {"wrong magic skipped", Cat({Header(0xd00d0002u, 2, 43, 0, 0), Reply(0)}), {"43"}},
      {"wrong version skipped", Cat({Header(M, 3, 43, 0, 0), Reply(1)}), {"44"}},
      {"a common header alone", Header(M, 2, 15, 0, 1), {"15"}},
      {"header length 14", Header(M, 2, 14, 0, 0), {"drop"}},
      {"header length 44", Header(M, 2, 44, 0, 0), {"drop"}},
      {"total just past 1 MiB", Header(M, 2, 43, (1u << 20) - 42, 0), {"drop"}},
      {"body length that wraps", Header(M, 2, 43, 0xFFFFFFFFu, 0), {"drop"}},
      {"header length that wraps", Header(M, 2, 0xFFFFFFF0u, 0x20, 0), {"drop"}},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(c.seen, Feed(c.bytes)) << c.name;
   }

   /* Exactly 1 MiB is read. */
   AnvaraRemoteReader r;
   AnvaraRemoteReader_Init(&r);
   // 43 + (1 MiB - 43) is the largest total taken; the table's 1 MiB - 42 is one byte over.
   std::vector<uint8> h = Header(M, 2, 43, (1u << 20) - 43, 0);
   uint8 *buf = nullptr;
   uint32 len = 0;
   AnvaraRemoteReader_Next(&r, &buf, &len);
   // h holds 15 bytes, so this copy relies on the reader asking for the common header first.
   memcpy(buf, h.data(), len);
   const uint8 *msg = nullptr;
   uint32 n = 0;
   EXPECT_EQ(ANVARA_REMOTE_READ_MORE, AnvaraRemoteReader_Received(&r, &msg, &n));
   AnvaraRemoteReader_Next(&r, &buf, &len);
   // What is left of header and body is asked for in one piece: 1048576 - 15 = 1048561 bytes.
   EXPECT_EQ((1u << 20) - 15, len);
   AnvaraRemoteReader_Clear(&r);
}


// Two lower-case digits per byte in memory order, so a little-endian 46 reads 2e000000. b has room
// for the two digits and the terminator.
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


// The fixed part is 35 bytes (0x23): the 15 common ones and five words for opcode, request flags,
// 0xFFFFFFFF, serial and 0. An open then carries its options and both paths with their
// terminators. For /o and /c.hvx that is 4 + 3 + 7 = 14, the 0e000000 of the second case. A null
// path and an empty one are both sent as a single zero byte.
TEST(RemoteRequests, GoldenBytes)
{
   const std::string header46 = "01000dd0" "0200" "23000000";
   struct Case {
      const char *object, *config;
      uint32 options;
      std::string hex;
   } cases[] = {
      {nullptr, nullptr, 0x5,
       header46 + "06000000" "01" "2e000000" "00000000" "ffffffff" "04030201" "00000000"
                  "05000000" "00" "00"},
      {"/o", "/c.hvx", 0x80,
       header46 + "0e000000" "01" "2e000000" "00000000" "ffffffff" "04030201" "00000000"
                  "80000000" "2f6f00" "2f632e68767800"},
      {"", "/c", 0, header46 + "08000000" "01" "2e000000" "00000000" "ffffffff" "04030201"
                               "00000000" "00000000" "00" "2f6300"},
   };
   for (const Case &c : cases) {
      uint32 total = 0;
      uint8 *msg = AnvaraRemoteBuildOpen(0x01020304u, c.options, c.object, c.config, &total);
      EXPECT_EQ(c.hex, Hex(msg, total));
      free(msg);
   }
   // The serial 0x0a0b0c0d goes out low byte first. No length is returned for a power request; it
   // is the 35 fixed bytes and 4 of options, hence the 39 below.
   uint8 *power = AnvaraRemoteBuildPower(3, 0x0a0b0c0du, 0x21);
   EXPECT_EQ("01000dd0" "0200" "23000000" "04000000" "01" "03000000" "00000000" "ffffffff"
             "0d0c0b0a" "00000000" "21000000",
             Hex(power, 39));
   free(power);
}


// err starts at 0xFFFF so that a Result nobody filled in does not read as success.
struct Result {
   AnvaraError err = 0xFFFF;
   AnvaraHandle handle = 0;
   AnvaraHandle value = 0;    /* 63026 or 63009 */
};


// Runs the agent and collects in held_ the handles that Await reads from callbacks, so a test can
// stop at a failed ASSERT and TearDown still releases them.
class RemoteHostTest : public AnvaraHostedTest {
protected:
   void SetUp() override {
      AnvaraHostedTest::SetUp();
      // By default SIGPIPE would end the test process when a request is written to a connection
      // the agent has closed, as several cases make it do.
      signal(SIGPIPE, SIG_IGN);
      ASSERT_EQ(0u, Init(false));
   }
   // The handles go first and the loop is drained while the agent may still run; the base class
   // shuts down last.
   void TearDown() override {
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      AnvaraTestDrainLoop();
      StopAgent();
      AnvaraHostedTest::TearDown();
   }

   /* The agent on loopback; its port, or 0. */
   int StartAgent(const std::vector<std::string> &answers, uint32 state = 8) {
      // Each agent gets a log of its own (agent-1, agent-2 and so on), and log_ follows the
      // latest, so a loop that starts an agent per case counts that case's requests alone.
      log_ = tmp_.path() + "/agent-" + std::to_string(++agents_);
      std::vector<std::string> args = { ANVARA_MSG_PEER, "--tcp", "--log", log_, "--state",
                                        std::to_string(state) };
      // One --answer per entry, in order: the first is for the first request, the second for the
      // next.
      for (const std::string &a : answers) {
         args.push_back("--answer");
         args.push_back(a);
      }
      int out = -1;
      pid_ = AnvaraTestSpawn(args, &out);
      EXPECT_GT(pid_, 0);
      // The stream takes over the descriptor, so fclose closes both. fscanf waits until the agent
      // prints its port, so no test connects before the port is known; 0 comes back when that
      // fails.
      FILE *f = pid_ > 0 ? fdopen(out, "r") : nullptr;
      if (f == nullptr) {
         return 0;
      }
      int port = 0;
      EXPECT_EQ(1, fscanf(f, "port %d", &port));
      fclose(f);
      return port;
   }
   // TearDown calls this again after a test has stopped the agent itself, so a second call has to
   // be harmless.
   void StopAgent() { AnvaraTestStop(&pid_); }
   /* The requests the agent logged, in order ("c<n> <hex>"). */
   std::vector<std::string> Lines() {
      return AnvaraTestLines(log_, [](const std::string &line) {
         return line.find(" closed") == std::string::npos &&
                line.find(" bad header") == std::string::npos;
      });
   }

   AnvaraHandle NewCallback() {
      return AnvaraTestNewCallback();
   }
   // Waits for the callback, then reads its error, its handle and, unless valueId is 0, one more
   // handle property. The reads must come before the release, and a callback can be awaited once.
   // When both reads give the same handle, it is held and released twice, once for each.
   Result Await(AnvaraHandle cb, int32 valueId) {
      EXPECT_TRUE(AnvaraTestAwaitCallback(cb));
      Result r;
      r.err = AnvaraTestResult(cb, &r.handle);
      if (valueId != 0) {
         EXPECT_EQ(0u, AnvaraHandle_GetProperties(cb, valueId, &r.value, 0));
      }
      AnvaraHandle_Release(cb);
      for (AnvaraHandle h : { r.handle, r.value }) {
         if (h != 0) {
            held_.push_back(h);
         }
      }
      return r;
   }
   // The host handle arrives as a property of the callback, in value; the result's own handle
   // stays 0.
   Result Connect(const char *name, int32 port) {
      AnvaraHandle cb = NewCallback();
      AnvaraRemoteHost_Connect(name, port, 0, 0, 0, cb);
      return Await(cb, ANVARA_PROP_REMOTE_HOST);
   }
   Result Open(AnvaraHandle host, const char *object, const char *config, uint32 options) {
      AnvaraHandle cb = NewCallback();
      AnvaraVM_Open(host, object, config, options, nullptr, cb);
      return Await(cb, 0);
   }
   typedef AnvaraError (*PowerFn)(AnvaraHandle, uint32, AnvaraHandle);
   AnvaraError Power(PowerFn fn, AnvaraHandle vm, uint32 options) {
      AnvaraHandle cb = NewCallback();
      fn(vm, options, cb);
      return Await(cb, 0).err;
   }
   uint32 State(AnvaraHandle vm) {
      int32 state = -1;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(vm, ANVARA_PROP_VM_STATE, &state, 0));
      return (uint32)state;
   }
   /* The opcode of a logged request ("c<n> <hex>"). */
   static uint32 Opcode(const std::string &line) {
      // Two digits a byte, so offset 30 is byte 15, the first after the common header. That is the
      // low byte of the opcode, enough for opcodes below 256.
      std::string hex = line.substr(line.find(' ') + 1);
      return (uint32)strtoul(hex.substr(30, 2).c_str(), nullptr, 16);
   }

   VmdbTempDir tmp_;
   std::string log_;
   int agents_ = 0;
   pid_t pid_ = -1;
   std::vector<AnvaraHandle> held_;
};


TEST_F(RemoteHostTest, ConnectingGivesAHostHandleOrItsError)
{
   /* Refusals leave the caller's one reference on its callback alone. */
   struct Bad { const char *name; int32 port; } bad[] = {
      {nullptr, 902}, {"127.0.0.1", 0}, {"127.0.0.1", 65536}, {"127.0.0.1", -1},
   };
   for (const Bad &b : bad) {
      AnvaraHandle cb = NewCallback();
      AnvaraRemoteHost_Connect(b.name, b.port, 0, 0, 0, cb);
      AnvaraHandleRecord *rec = AnvaraHandleLookup(cb, ANVARA_HANDLETYPE_CALLBACK, nullptr);
      ASSERT_NE(nullptr, rec);
      // Read before Await, which releases the callback.
      EXPECT_EQ(1u, rec->refCount) << b.port;
      Result r = Await(cb, ANVARA_PROP_REMOTE_HOST);
      EXPECT_EQ(3u, r.err) << b.port;
      EXPECT_EQ(0, r.handle);
      EXPECT_EQ(0, r.value);
   }

   int port = StartAgent({});
   ASSERT_GT(port, 0);
   Result r = Connect("127.0.0.1", port);
   EXPECT_EQ(0u, r.err);
   EXPECT_EQ(0, r.handle);
   ASSERT_NE(0, r.value);
   EXPECT_NE(nullptr, AnvaraHandleLookup(r.value, ANVARA_HANDLETYPE_HOST, nullptr));

   /* Nothing listens once the agent is gone: the connection fails after
    * it was started, and the caller hears it. */
   StopAgent();
   Result refused = Connect("127.0.0.1", port);
   EXPECT_EQ((AnvaraError)ANVARA_ERROR_CANNOT_CONNECT_TO_HOST, refused.err);
   EXPECT_EQ(0, refused.value);
}


TEST_F(RemoteHostTest, AVMOpensAndPowersOverItsOwnConnection)
{
   int port = StartAgent({});
   AnvaraHandle host = Connect("127.0.0.1", port).value;
   ASSERT_NE(0, host);

   /* An open without either path is refused for remote hosts too. */
   EXPECT_EQ(3u, Open(host, nullptr, nullptr, 0).err);

   Result open = Open(host, "/o/box.hvxf", "/c/box.hvx", 0x5);
   ASSERT_EQ(0u, open.err);
   AnvaraHandle vm = open.handle;
   ASSERT_NE(0, vm);
   AnvaraHandle cb = NewCallback();
   AnvaraVM_Open(host, "/o/box2.hvxf", "/c/box2.hvx", 0, nullptr, cb);
   Result second = Await(cb, ANVARA_PROP_VM_HANDLE);
   EXPECT_EQ(0u, second.err);
   EXPECT_EQ(second.handle, second.value);
   EXPECT_EQ(8u, State(vm));

   EXPECT_EQ(0u, Power(AnvaraVM_PowerOff, vm, 0x2));
   EXPECT_EQ(0x2u, State(vm) & 0xF);
   AnvaraHandle on = NewCallback();
   AnvaraVM_PowerOn(vm, 0, 0, 0, nullptr, on);
   EXPECT_EQ(0u, Await(on, 0).err);
   // 0x2F covers more bits than the check after the power-off, so besides 0x8 being set, 0x20 has
   // to be clear.
   EXPECT_EQ(0x8u, State(vm) & 0x2F);
   EXPECT_EQ(0u, Power(AnvaraVM_Reset, vm, 0));
   /* Powered on again, so a power-off is sent again. */
   EXPECT_EQ(0u, Power(AnvaraVM_PowerOff, vm, 0x1));

   std::vector<std::string> lines = Lines();
   ASSERT_EQ(6u, lines.size());
   /* c0 is the host's own connection, which carries nothing. */
   std::string open1 = lines[0].substr(3);
   // 41 bytes are the 35 fixed ones, 4 of options and two terminators; the paths add 11 and 10
   // characters.
   ASSERT_EQ(2u * (41 + 11 + 10), open1.size());
   // The serial is chosen at run time, so it is masked: it starts at byte 27, after 15 common
   // bytes and three words, and takes 8 digits.
   open1.replace(27 * 2, 8, "XXXXXXXX");
   EXPECT_EQ("01000dd0" "0200" "23000000" "1b000000" "01" "2e000000" "00000000" "ffffffff"
             "XXXXXXXX" "00000000" "05000000" "2f6f2f626f782e6876786600" "2f632f626f782e68767800",
             open1);
   EXPECT_EQ("c1 ", lines[0].substr(0, 3));
   EXPECT_EQ("c2 ", lines[1].substr(0, 3));
   struct Sent { size_t line; uint32 opcode; uint32 options; } sent[] = {
      {2, 1, 0x2}, {3, 0, 0}, {4, 2, 0}, {5, 1, 0x1},
   };
   for (const Sent &s : sent) {
      EXPECT_EQ("c1 ", lines[s.line].substr(0, 3)) << s.opcode;
      EXPECT_EQ(s.opcode, Opcode(lines[s.line]));
      EXPECT_EQ(2u * 39, lines[s.line].size() - 3);
      // Digit 70 is byte 35, the low byte of the options, which follow the fixed part.
      EXPECT_EQ((uint32)strtoul(lines[s.line].substr(3 + 70, 2).c_str(), nullptr, 16),
                s.options);
   }
}


TEST_F(RemoteHostTest, AnOpenWithoutPathsIs41BytesAndTheStateWordIsTaken)
{
   int port = StartAgent({}, 2);
   AnvaraHandle host = Connect("127.0.0.1", port).value;
   AnvaraHandleRecord *hostRec = AnvaraHandleLookup(host, ANVARA_HANDLETYPE_HOST, nullptr);
   ASSERT_NE(nullptr, hostRec);
   AnvaraHandle cb = NewCallback();
   // The proxy is called directly because AnvaraVM_Open refuses an open with neither path.
   EXPECT_EQ(0u, AnvaraRemoteProxy_OpenVM(hostRec, nullptr, nullptr, 0, cb));
   Result r = Await(cb, ANVARA_PROP_VM_HANDLE);
   ASSERT_EQ(0u, r.err);
   EXPECT_EQ(2u, State(r.handle));
   std::vector<std::string> lines = Lines();
   ASSERT_EQ(1u, lines.size());
   EXPECT_EQ(3u + 2 * 41, lines[0].size());

   /* A host handle of this process opens nothing remotely. */
   AnvaraHandle cb2 = NewCallback();
   // host_ is the fixture's local host. The refusal is both returned and signalled.
   AnvaraHandleRecord *local = AnvaraHandleLookup(host_, ANVARA_HANDLETYPE_HOST, nullptr);
   EXPECT_EQ(3u, AnvaraRemoteProxy_OpenVM(local, "/o", "/c", 0, cb2));
   EXPECT_EQ(3u, Await(cb2, ANVARA_PROP_VM_HANDLE).err);
}


TEST_F(RemoteHostTest, AMisbehavingAgentCostsOnlyItsConnection)
{
   /* The open is answered plainly, the reset as the case says; a dropped
    * connection leaves the proxy without socket, so a power-off then
    * ends with 3008 and sends nothing. */
   struct Case { const char *answer; AnvaraError reset; bool dropped; } cases[] = {
      {"mode=garbage", 0, false},
      {"mode=request", 0, false},
      {"err=5", 5, false},
      {"body=0102,mode=bytewise", 0, false},
      {"id=77", 3008, true},          /* answers no running operation */
      {"mode=hdrlen", 3008, true},
      {"mode=hugelen", 3008, true},
      {"mode=short", 3008, true},
      {"mode=close", 3008, true},
   };
   for (const Case &c : cases) {
      // The empty answer serves the open, the case's own the reset that follows it.
      int port = StartAgent({ "", c.answer });
      AnvaraHandle host = Connect("127.0.0.1", port).value;
      Result open = Open(host, "/o/x.hvxf", "/c/x.hvx", 0);
      ASSERT_EQ(0u, open.err) << c.answer;
      AnvaraHandle vm = open.handle;
      if (std::string(c.answer) == "id=77") {
         /* A reply for no running operation is dropped; the reset then
          * waits until the agent goes. */
         AnvaraHandle cb = NewCallback();
         AnvaraVM_Reset(vm, 0, cb);
         // Two logged requests mean the reset has reached the agent. Stopping it earlier could
         // fail the reset for another reason than the one tested.
         AnvaraTestLoopUntil([&] { return Lines().size() >= 2; });
         StopAgent();
         EXPECT_EQ(c.reset, Await(cb, 0).err);
      } else {
         EXPECT_EQ(c.reset, Power(AnvaraVM_Reset, vm, 0)) << c.answer;
      }
      size_t before = Lines().size();
      EXPECT_EQ(c.dropped ? 3008u : 0u, Power(AnvaraVM_PowerOff, vm, 0x2)) << c.answer;
      AnvaraTestDrainLoop();
      // A live connection logs exactly one more request, the power-off; a dropped one logs none.
      EXPECT_EQ(before + (c.dropped ? 0 : 1), Lines().size()) << c.answer;
      StopAgent();
   }
}


TEST_F(RemoteHostTest, AVMConnectionThatCannotBeMadeEndsTheOpen)
{
   int port = StartAgent({});
   AnvaraHandle host = Connect("127.0.0.1", port).value;
   ASSERT_NE(0, host);
   StopAgent();
   Result r = Open(host, "/o/y.hvxf", "/c/y.hvx", 0);
   EXPECT_EQ((AnvaraError)ANVARA_ERROR_CANNOT_CONNECT_TO_VM, r.err);
   // The handle comes with the error, so the caller still has a VM to release and to ask for its
   // state.
   ASSERT_NE(0, r.handle);
   /* Nothing to power: the VM never came on, and a power-on has no
    * connection to go over. */
   AnvaraHandle on = NewCallback();
   AnvaraVM_PowerOn(r.handle, 0, 0, 0, nullptr, on);
   EXPECT_EQ((AnvaraError)ANVARA_ERROR_CANNOT_CONNECT_TO_VM, Await(on, 0).err);
   EXPECT_EQ(0u, State(r.handle) & ANVARA_VMSTATE_ON_PENDING);
}

} // namespace
