/* Teams with host services in the process: a new team file, opening a
 * team with its members and LAN segments, membership through working
 * copies and what reaches the members' files, the refusals, checking
 * and repairing the links, and deleting a team. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "anvaraTeam.h"
#include "anvaraTeamInt.h"
#include "anvaraTestUtil.h"
#include "anvaraVM.h"
#include "anvaraVMInt.h"

namespace {

const auto Read = AnvaraTestRead;
const auto Write = AnvaraTestWrite;
const auto Exists = AnvaraTestExists;

// Sixteen bytes of two lower-case hex digits, parted by spaces and by one hyphen in the middle: 32
// digits and 15 separators, 47 characters.
const char kUuid[] = "[0-9a-f]{2}( [0-9a-f]{2}){7}-[0-9a-f]{2}( [0-9a-f]{2}){7}";
const char kPvnA[] = "52 1a 3c 4d 5e 6f 70 81-92 a3 b4 c5 d6 e7 f8 09";
// Differs from kPvnA in its last byte and is written mostly in upper case, so a search that
// ignored case would be noticed.
const char kPvnB[] = "52 1A 3C 4D 5E 6F 70 81-92 A3 B4 C5 D6 E7 F8 0a";


// Changes to a team go through a fixed path here: Edit gives a working copy, the test changes it,
// and Commit writes and releases it. A test that does not commit has to cancel and release the
// copy itself. References passed through Keep are released at the end, newest first.
class TeamTest : public AnvaraHostedTest {
protected:
   void SetUp() override {
      AnvaraHostedTest::SetUp();
      ASSERT_EQ(0u, Init(true));
      dir_ = home_.path() + "/vms";
      ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
      // The team has a directory to itself, because deleting a team is expected to remove that
      // directory as well.
      ASSERT_EQ(0, mkdir((dir_ + "/team").c_str(), 0755));
      team_ = dir_ + "/team/t.hvtm";
   }
   void TearDown() override {
      for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
         AnvaraHandle_Release(*it);
      }
      AnvaraTestDrainLoop();
      AnvaraHostedTest::TearDown();
   }

   /* A VM configuration in a directory of its own; its path. */
   std::string MakeVm(const std::string &name, const std::string &extra = "",
                      int hw = 4) {
      std::string d = dir_ + "/" + name;
      mkdir(d.c_str(), 0755);
      std::string cfg = d + "/" + name + ".hvx";
      // The file is written afresh on each call, so a name can be used again after its VM was
      // deleted. The extra lines come last and have to bring their own line ends.
      Write(cfg, "config.version = \"8\"\nvirtualHW.version = \"" + std::to_string(hw) +
                    "\"\ndisplayName = \"" + name + "\"\nguestOS = \"winxphome\"\n"
                    "memsize = \"256\"\n" + extra);
      return cfg;
   }
   // Passes the handle through, so it can wrap a return value. A 0 from a failed open is not
   // recorded.
   AnvaraHandle Keep(AnvaraHandle h) {
      if (h != 0) {
         held_.push_back(h);
      }
      return h;
   }
   /* Waits for cb; its first result's error. */
   AnvaraError Await(AnvaraHandle cb, int32 *results = nullptr) {
      EXPECT_TRUE(AnvaraTestAwaitCallback(cb));
      // Starts at -1 so that a callback without a readable result is not taken for success, which
      // is 0.
      int32 err = -1;
      AnvaraCallback_SelectResult(cb, 0);
      AnvaraHandle_GetProperties(cb, ANVARA_PROP_RESULT_ERROR, &err, 0);
      // The count has to be read before cb is released.
      if (results != nullptr) {
         AnvaraCallback_GetNumResults(cb, results);
      }
      AnvaraHandle_Release(cb);
      return (AnvaraError)err;
   }
   AnvaraHandle NewCallback() {
      return AnvaraTestNewCallback();
   }
   AnvaraHandle OpenVm(const std::string &cfg) {
      AnvaraHandle cb = NewCallback();
      AnvaraVM_Open(host_, nullptr, cfg.c_str(), 0, nullptr, cb);
      EXPECT_TRUE(AnvaraTestAwaitCallback(cb));
      AnvaraHandle vm = 0;
      int32 err = -1;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(cb, ANVARA_PROP_RESULT_ERROR, &err,
                                               ANVARA_PROP_VM_HANDLE, &vm, 0));
      // Opening is checked twice: the callback has to be readable, and the error it carries has to
      // be 0.
      EXPECT_EQ(0, err) << cfg;
      AnvaraHandle_Release(cb);
      return Keep(vm);
   }
   // With an expected error the call is checked against it, and the 0 it then leaves in team
   // passes through Keep without being recorded.
   AnvaraHandle OpenTeam(const std::string &path, AnvaraError expect = 0) {
      AnvaraHandle team = 0;
      EXPECT_EQ(expect, AnvaraVMTeam_Open(host_, path.c_str(), 0, &team)) << path;
      return Keep(team);
   }
   // The copy is not put in held_. Whoever asks for it ends it through Commit, or with a cancel
   // and a release.
   AnvaraHandle Edit(AnvaraHandle h) {
      AnvaraHandle copy = 0;
      EXPECT_EQ(0u, AnvaraHandle_BeginEdit(h, 0, &copy));
      return copy;
   }
   AnvaraError Commit(AnvaraHandle copy) {
      AnvaraHandle cb = NewCallback();
      // The outcome comes through cb, so the copy can be released before the wait.
      AnvaraHandle_CommitEdit(copy, 0, cb);
      AnvaraHandle_Release(copy);
      return Await(cb);
   }
   /* A new team at team_ with members joined and committed. */
   AnvaraHandle TeamOf(const std::vector<AnvaraHandle> &vms) {
      AnvaraHandle team = 0;
      EXPECT_EQ(0u, AnvaraVMTeam_Create(host_, team_.c_str(), &team));
      Keep(team);
      AnvaraHandle copy = Edit(team);
      for (AnvaraHandle vm : vms) {
         // No start settings are given here, so the members get those of AnvaraVMTeam_AddVM:
         // groups 0, 1 and so on in the order of the list.
         EXPECT_EQ(0u, AnvaraVMTeam_AddVM(copy, vm));
      }
      EXPECT_EQ(0u, Commit(copy));
      return team;
   }
   std::string Str(AnvaraHandle h, int32 id) {
      return AnvaraTestStr(h, id);
   }
   // Cuts the four characters of ".hvx" and appends the other ending, so "a/a.hvx" gives
   // "a/a.hvxf". The path has to end in ".hvx".
   static std::string ObjectOf(const std::string &cfg) {
      return cfg.substr(0, cfg.size() - 4) + ".hvxf";
   }
   // Puts a state straight into the VM's record under its lock, so tests can have a running or
   // suspended VM without starting one. It fires no event; a test that needs one fires it itself.
   static void SetState(AnvaraHandle vm, uint32 state) {
      void *object = nullptr;
      AnvaraHandleRecord *rec = AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, &object);
      ASSERT_NE(nullptr, rec);
      AnvaraHandleLock(rec);
      static_cast<AnvaraVMRecord *>(object)->state = state;
      AnvaraHandleUnlock(rec);
   }
   /* A team file written by hand. */
   void WriteTeam(const std::string &path, const std::string &id,
                  const std::string &networks, const std::string &vms) {
      // The pieces are pasted in as they are, without escaping, so networks and vms have to be
      // finished XML. Metadata is left out, which lets the tests see how a sparse file is read.
      Write(path, "<Anvara version=\"1\">\n<VMTeam>\n<VMTeamId type=\"string\">" + id +
                     "</VMTeamId>\n<NetworkList>" + networks + "</NetworkList>\n<VMList>" +
                     vms + "</VMList></VMTeam></Anvara>");
   }
   // Carries no start settings. A member read from this gets the values for a file that lacks
   // them.
   static std::string Member(const std::string &url, const std::string &id) {
      return "<VM><VMId type=\"string\">" + id + "</VMId><URL type=\"string\">" + url +
             "</URL></VM>";
   }
   static std::string Network(const std::string &pvn) {
      return "<Network><PVN type=\"string\">" + pvn + "</PVN></Network>";
   }

   std::string dir_;
   std::string team_;
   std::vector<AnvaraHandle> held_;
};


TEST_F(TeamTest, ANewTeamFileHoldsItsIdMetadataAndEmptyLists)
{
   AnvaraHandle team = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_Create(host_, team_.c_str(), &team));
   Keep(team);
   std::string text = Read(team_);
   // The id is new on each run. It is taken from the file first and then put into the expected
   // text, so the rest can be compared to the letter.
   std::smatch id;
   ASSERT_TRUE(std::regex_search(
      text, id, std::regex(std::string("<VMTeamId type=\"string\">(") + kUuid + ")</VMTeamId>")))
      << text;
   EXPECT_EQ("<Anvara version=\"1\">\n<VMTeam>\n<VMTeamId type=\"string\">" + id[1].str() +
                "</VMTeamId>\n<ClientMetaData>\n<clientMetaDataAttributes/>\n"
                "<HistoryEventList/></ClientMetaData>\n<NetworkList/>\n<VMList/></VMTeam>"
                "</Anvara>",
             text);
   EXPECT_EQ(id[1].str(), Str(team, ANVARA_PROP_TEAM_ID));
   EXPECT_EQ(team_, Str(team, ANVARA_PROP_TEAM_URL));
   // Creating a team also makes the scripts directory beside its file.
   EXPECT_TRUE(Exists(dir_ + "/team/scripts"));
   AnvaraHandle md = 0;
   EXPECT_EQ(0u, AnvaraHandle_GetClientMetaData(team, &md));
   EXPECT_EQ(ANVARA_HANDLETYPE_CLIENT_METADATA, AnvaraHandle_GetType(md));
   AnvaraHandle_Release(md);

   /* Opened by path it is the same handle; a second create there is
    * refused and the first file stays. */
   EXPECT_EQ(team, OpenTeam(team_));
   // The count is taken before the refused create, to show that the refusal leaves no handle
   // behind.
   uint32 live = AnvaraHandleTable_LiveCount();
   AnvaraHandle other = 0;
   EXPECT_EQ((AnvaraError)ANVARA_FILE_ALREADY_EXISTS,
             AnvaraVMTeam_Create(host_, team_.c_str(), &other));
   EXPECT_EQ(0, other);
   EXPECT_EQ(live, AnvaraHandleTable_LiveCount());
   EXPECT_EQ(text, Read(team_));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVMTeam_Create(host_, nullptr, nullptr));
   // The first argument has to be a host; a team handle is refused even though it is a valid
   // handle.
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVMTeam_Create(team, nullptr, &other));
}


TEST_F(TeamTest, ATeamOpensWithItsMembersAndSegments)
{
   std::string a = MakeVm("a");
   // No such file is ever made, so the second member can be listed but not opened.
   std::string gone = dir_ + "/gone/gone.hvx";
   WriteTeam(team_, "52 00 00 00 00 00 00 00-00 00 00 00 00 00 00 01",
             Network(kPvnA) + Network(kPvnB),
             Member(a, "id-a") + Member(gone, "id-gone"));
   AnvaraHandle team = OpenTeam(team_);
   ASSERT_NE(0, team);

   int32 n = -1;
   ASSERT_EQ(0u, AnvaraVMTeam_GetNumVMs(team, &n));
   EXPECT_EQ(2, n);
   AnvaraHandle vm = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_GetVM(team, 0, &vm));
   EXPECT_EQ(ANVARA_HANDLETYPE_VM, AnvaraHandle_GetType(vm));
   AnvaraHandle_Release(vm);
   // A member that could not be opened keeps its place. The count includes it, and asking for it
   // succeeds with handle 0, while an index past the end is an error.
   ASSERT_EQ(0u, AnvaraVMTeam_GetVM(team, 1, &vm));
   EXPECT_EQ(0, vm);
   EXPECT_EQ((AnvaraError)ANVARA_NOT_FOUND, AnvaraVMTeam_GetVM(team, 2, &vm));
   char *path = nullptr;
   ASSERT_EQ(0u, AnvaraVMTeam_GetVMPath(team, 0, &path));
   EXPECT_STREQ(a.c_str(), path);
   free(path);
   // Three answers to keep apart: a path for an open member, ANVARA_VM_NOT_FOUND for one that is
   // listed but not open, and ANVARA_NOT_FOUND for an index out of range.
   EXPECT_EQ((AnvaraError)ANVARA_VM_NOT_FOUND, AnvaraVMTeam_GetVMPath(team, 1, &path));
   EXPECT_EQ((AnvaraError)ANVARA_NOT_FOUND, AnvaraVMTeam_GetVMPath(team, -1, &path));

   /* Start settings the file lacks. */
   AnvaraHandle first = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_GetVM(team, 0, &first));
   int32 group = -1, completion = -1, delay = -1;
   // Missing settings read as group 1, completion 1 and no delay. A member newly added through the
   // library starts with other values, among them a delay of 10.
   ASSERT_EQ(0u, AnvaraVMTeam_GetVMStartOptions(team, first, &group, &completion, &delay));
   EXPECT_EQ(1, group);
   EXPECT_EQ(1, completion);
   EXPECT_EQ(0, delay);
   EXPECT_EQ((AnvaraError)ANVARA_HANDLE_NOT_WORKING_COPY,
             AnvaraVMTeam_SetVMStartOptions(team, first, 0, 0, 0));

   /* By path: the same file through another spelling; too long finds
    * nothing. */
   AnvaraHandle found = 0;
   std::string spelled = dir_ + "//a/../a/a.hvx";
   ASSERT_EQ(0u, AnvaraVMTeam_FindVMByPath(team, spelled.c_str(), &found));
   EXPECT_EQ(first, found);
   AnvaraHandle_Release(found);
   // Three spellings of one file, 511, 512 and 600 characters long. Only the first is found, so
   // 511 is the longest path the search accepts.
   for (size_t len : {511u, 512u, 600u}) {
      std::string longPath = dir_ + "/a/";
      /* Whole "./" steps only, then slashes: a cut step would name
       * another file. */
      while (longPath.size() + 5 + 2 <= len) {
         longPath += "./";
      }
      // The loop stops with at most one character to fill, so one slash or none is added here.
      // With the five characters of "a.hvx" the path is then exactly len long.
      longPath.resize(len - 5, '/');
      longPath += "a.hvx";
      // Set to a value that is neither answer, so a 0 below must have been written by the call.
      found = -1;
      ASSERT_EQ(0u, AnvaraVMTeam_FindVMByPath(team, longPath.c_str(), &found)) << len;
      EXPECT_EQ(len < 512 ? first : 0, found) << len;
      AnvaraHandle_Release(found);
   }
   AnvaraHandle_Release(first);

   /* Segments in file order; ids read as written, case and all. */
   ASSERT_EQ(0u, AnvaraVMTeam_GetNumNetworks(team, &n));
   EXPECT_EQ(2, n);
   AnvaraHandle seg = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_GetNetwork(team, 1, &seg));
   EXPECT_EQ(ANVARA_HANDLETYPE_LAN_SEGMENT, AnvaraHandle_GetType(seg));
   EXPECT_EQ(kPvnB, Str(seg, ANVARA_PROP_LAN_ID));
   AnvaraHandle byId = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_FindNetworkByPvn(team, kPvnB, &byId));
   EXPECT_EQ(seg, byId);
   AnvaraHandle_Release(byId);
   AnvaraHandle_Release(seg);
   // The same id with its letters made small. It is not found, and that is a success with handle
   // 0, not an error.
   std::string lower = kPvnB;
   for (char &c : lower) {
      c = (char)tolower(c);
   }
   ASSERT_EQ(0u, AnvaraVMTeam_FindNetworkByPvn(team, lower.c_str(), &byId));
   EXPECT_EQ(0, byId);
   // For segments an index out of range is an invalid argument, unlike the answer for members.
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVMTeam_GetNetwork(team, 2, &seg));

   /* A commit writes the list whole again; the member that is not open
    * keeps the id its VM is known by. */
   AnvaraHandle copy = Edit(team);
   ASSERT_EQ(0u, Commit(copy));
   std::string text = Read(team_);
   EXPECT_NE(std::string::npos, text.find("<VMId type=\"string\">id-gone</VMId>")) << text;
   EXPECT_NE(std::string::npos, text.find(">" + gone + "<")) << text;
}


TEST_F(TeamTest, StartDelaysFromAFileStayInRange)
{
   std::vector<std::string> cfgs = {MakeVm("a"), MakeVm("b"), MakeVm("c")};
   std::string members;
   for (size_t i = 0; i < cfgs.size(); i++) {
      // One delay below the range, one above it and one inside: -5 is read as 0, 5000 as 2147, and
      // 7 stays.
      const char *delays[] = {"-5", "5000", "7"};
      members += "<VM><VMId type=\"string\">x</VMId><URL type=\"string\">" + cfgs[i] +
                 "</URL><StartDelay type=\"integer\">" + delays[i] + "</StartDelay></VM>";
   }
   WriteTeam(team_, "52 00 00 00 00 00 00 00-00 00 00 00 00 00 00 01", "", members);
   AnvaraHandle team = OpenTeam(team_);
   const int32 expect[] = {0, 2147, 7};
   for (int32 i = 0; i < 3; i++) {
      AnvaraHandle vm = 0;
      ASSERT_EQ(0u, AnvaraVMTeam_GetVM(team, i, &vm));
      int32 delay = -1;
      EXPECT_EQ(0u, AnvaraVMTeam_GetVMStartOptions(team, vm, nullptr, nullptr, &delay));
      EXPECT_EQ(expect[i], delay) << i;
      AnvaraHandle_Release(vm);
   }
   /* Set on a working copy, a negative delay is 0 as well (once the
    * members' opens have recorded their new object files). */
   ASSERT_TRUE(AnvaraTestLoopUntil([&] {
      // A member has settled once its record has no working copy left. The test goes on only when
      // that holds for all three.
      for (int32 i = 0; i < 3; i++) {
         AnvaraHandle vm = 0;
         AnvaraVMTeam_GetVM(team, i, &vm);
         AnvaraHandleRecord *rec = AnvaraHandleLookup(vm, ANVARA_HANDLETYPE_VM, nullptr);
         AnvaraHandle_Release(vm);
         if (rec == nullptr || rec->workingCopy != nullptr) {
            return false;
         }
      }
      return true;
   }));
   AnvaraHandle copy = Edit(team);
   AnvaraHandle vm = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_GetVM(copy, 2, &vm));
   // The same lower bound holds for this call: -3 is stored as 0, as the read from the copy shows.
   ASSERT_EQ(0u, AnvaraVMTeam_SetVMStartOptions(copy, vm, 0, 1, -3));
   int32 delay = -1;
   EXPECT_EQ(0u, AnvaraVMTeam_GetVMStartOptions(copy, vm, nullptr, nullptr, &delay));
   EXPECT_EQ(0, delay);
   AnvaraHandle_Release(vm);
   EXPECT_EQ(0u, AnvaraHandle_CancelEdit(copy));
   AnvaraHandle_Release(copy);
}


TEST_F(TeamTest, BadTeamFilesFailTheOpenAndLeaveNoHandle)
{
   std::string a = MakeVm("a");
   const std::string id = "52 00 00 00 00 00 00 00-00 00 00 00 00 00 00 01";
   // The two XML pieces go into an otherwise good team file, so each row fails only for what its
   // name says.
   struct Case {
      const char *name;
      std::string networks;
      std::string vms;
      AnvaraError expect;
   } cases[] = {
      { "VM without URL", "", "<VM><VMId type=\"string\">x</VMId></VM>", ANVARA_NOT_FOUND },
      { "VM without VMId", "", "<VM><URL type=\"string\">" + a + "</URL></VM>",
        ANVARA_NOT_FOUND },
      { "Network without PVN", "<Network><name type=\"string\">n</name></Network>", "",
        ANVARA_NOT_FOUND },
      { "byte above 255", Network("52 1a 3c 4d 5e 6f 70 81-92 a3 b4 c5 d6 e7 f8 100"), "",
        ANVARA_INVALID_PROPERTY_VALUE },
      { "no hyphen", Network("52 1a 3c 4d 5e 6f 70 81 92 a3 b4 c5 d6 e7 f8 09"), "",
        ANVARA_INVALID_PROPERTY_VALUE },
      { "a start group that is no number",
        "", "<VM><VMId type=\"string\">x</VMId><URL type=\"string\">u</URL>"
            "<StartGroup type=\"integer\">soon</StartGroup></VM>",
        ANVARA_INVALID_XML },
   };
   // Taken once before the loop: after each failed open the count has to be back at this value,
   // whatever the open had created before it met the bad part.
   uint32 live = AnvaraHandleTable_LiveCount();
   for (const Case &c : cases) {
      WriteTeam(team_, id, c.networks, c.vms);
      AnvaraHandle team = 0;
      EXPECT_EQ(c.expect, AnvaraVMTeam_Open(host_, team_.c_str(), 0, &team)) << c.name;
      EXPECT_EQ(0, team) << c.name;
      // Part of the cleaning up may still wait on the loop, so the handles are counted after it
      // has run.
      AnvaraTestDrainLoop();
      EXPECT_EQ(live, AnvaraHandleTable_LiveCount()) << c.name;
   }
   // Well-formed XML that holds no team is a wrong file type, which is kept apart from a team file
   // with a bad part.
   Write(team_, "<Anvara><VM/></Anvara>");
   AnvaraHandle team = 0;
   EXPECT_EQ((AnvaraError)ANVARA_ERROR_INCORRECT_FILE_TYPE,
             AnvaraVMTeam_Open(host_, team_.c_str(), 0, &team));
   EXPECT_EQ((AnvaraError)ANVARA_FILE_NOT_FOUND,
             AnvaraVMTeam_Open(host_, (dir_ + "/none.hvtm").c_str(), 0, &team));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVMTeam_Open(host_, nullptr, 0, &team));
}


TEST_F(TeamTest, MembershipReachesTheFilesAtTheCommit)
{
   std::string a = MakeVm("a");
   std::string b = MakeVm("b");
   AnvaraHandle vmA = OpenVm(a);
   AnvaraHandle vmB = OpenVm(b);
   AnvaraHandle team = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_Create(host_, team_.c_str(), &team));
   Keep(team);
   std::string teamId = Str(team, ANVARA_PROP_TEAM_ID);

   // Joining works on a working copy only; the team's own handle is refused.
   EXPECT_EQ((AnvaraError)ANVARA_HANDLE_NOT_WORKING_COPY, AnvaraVMTeam_AddVM(team, vmA));
   AnvaraHandle copy = Edit(team);
   ASSERT_EQ(0u, AnvaraVMTeam_AddVM(copy, vmA));
   ASSERT_EQ(0u, AnvaraVMTeam_AddVM(copy, vmB));
   // The copy already knows vmB as a member although nothing has been committed.
   EXPECT_EQ((AnvaraError)ANVARA_VM_IS_IN_VMTEAM, AnvaraVMTeam_AddVM(copy, vmB));
   /* New members come one start group after the last. */
   int32 group = -1, completion = -1, delay = -1;
   ASSERT_EQ(0u, AnvaraVMTeam_GetVMStartOptions(copy, vmA, &group, &completion, &delay));
   EXPECT_EQ(0, group);
   EXPECT_EQ(1, completion);
   EXPECT_EQ(10, delay);
   ASSERT_EQ(0u, AnvaraVMTeam_GetVMStartOptions(copy, vmB, &group, nullptr, nullptr));
   EXPECT_EQ(1, group);
   // 5000 is above the range and is stored as 2147, the same upper limit that applies when a team
   // file is read.
   ASSERT_EQ(0u, AnvaraVMTeam_SetVMStartOptions(copy, vmB, 3, 0, 5000));
   ASSERT_EQ(0u, AnvaraVMTeam_GetVMStartOptions(copy, vmB, &group, &completion, &delay));
   EXPECT_EQ(3, group);
   EXPECT_EQ(0, completion);
   EXPECT_EQ(2147, delay);
   /* Nothing reaches a file before the commit. */
   EXPECT_EQ(std::string::npos, Read(a).find("inVMTeam"));
   EXPECT_EQ(std::string::npos, Read(ObjectOf(a)).find("VMTeamId"));
   ASSERT_EQ(0u, Commit(copy));

   std::string vmIdA = Str(vmA, ANVARA_PROP_VM_ID);
   std::string vmIdB = Str(vmB, ANVARA_PROP_VM_ID);
   std::string text = Read(team_);
   // From the start of the member list to the end of the file, so the comparison also proves that
   // nothing follows it.
   std::string list = text.substr(text.find("<VMList>"));
   EXPECT_EQ("<VMList>\n<VM>\n<VMId type=\"string\">" + vmIdA + "</VMId>\n<URL type=\"string\">" +
                a + "</URL>\n<StartGroup type=\"integer\">0</StartGroup>\n"
                "<StartCompletion type=\"integer\">1</StartCompletion>\n"
                "<StartDelay type=\"integer\">10</StartDelay></VM>\n<VM>\n"
                "<VMId type=\"string\">" + vmIdB + "</VMId>\n<URL type=\"string\">" + b +
                "</URL>\n<StartGroup type=\"integer\">3</StartGroup>\n"
                "<StartCompletion type=\"integer\">0</StartCompletion>\n"
                "<StartDelay type=\"integer\">2147</StartDelay></VM></VMList></VMTeam>"
                "</Anvara>",
             list);
   // Joining leaves its mark in two files per VM: the team's id and path in the object file and a
   // flag in the configuration.
   for (const std::string &cfg : {a, b}) {
      std::string object = Read(ObjectOf(cfg));
      EXPECT_NE(std::string::npos,
                object.find("<VMTeamId type=\"string\">" + teamId + "</VMTeamId>"))
         << object;
      EXPECT_NE(std::string::npos,
                object.find("<ParentVMTeamPathName type=\"string\">" + team_ +
                            "</ParentVMTeamPathName>"))
         << object;
      EXPECT_NE(std::string::npos, Read(cfg).find("inVMTeam = \"TRUE\"")) << Read(cfg);
   }
   /* The source's members are the VMs' own handles. */
   int32 n = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_GetNumVMs(team, &n));
   EXPECT_EQ(2, n);
   AnvaraHandle member = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_GetVM(team, 1, &member));
   EXPECT_EQ(vmB, member);
   AnvaraHandle_Release(member);
   ASSERT_EQ(0u, AnvaraVMTeam_GetVMStartOptions(team, vmB, &group, &completion, &delay));
   EXPECT_EQ(2147, delay);
   AnvaraHandle parent = 0;
   ASSERT_EQ(0u, AnvaraVM_GetParentTeam(vmA, &parent));
   EXPECT_EQ(team, parent);
   AnvaraHandle_Release(parent);

   /* The team hears its members' state events; its power state is their
    * state bits together. */
   int events = 0;
   // A lambda without captures converts to the plain function pointer the call takes, so the
   // counter travels through the data pointer.
   AnvaraEventProc count = [](AnvaraHandle, int32, AnvaraHandle, void *data) {
      ++*static_cast<int *>(data);
   };
   ASSERT_EQ(0u, AnvaraHandle_AddEventHandler(team, ANVARA_EVENT_VM_STATE, count, &events));
   SetState(vmA, ANVARA_VMSTATE_ON | ANVARA_VMSTATE_TOOLS);
   // SetState is silent, so the event is fired by hand on the member. The team's handler has to
   // hear it.
   AnvaraHandleFireEvent(AnvaraHandleLookup(vmA, ANVARA_HANDLETYPE_VM, nullptr),
                         ANVARA_EVENT_VM_STATE, 0);
   // The event is delivered from the loop, so the counter is read only after the loop has run.
   AnvaraTestDrainLoop();
   EXPECT_EQ(1, events);
   int32 power = 0;
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(team, ANVARA_PROP_TEAM_POWER_STATE, &power, 0));
   // a gives ON and TOOLS and b gives OFF. All three are set, since the team combines the bits and
   // does not choose one member's state.
   EXPECT_EQ(ANVARA_VMSTATE_ON | ANVARA_VMSTATE_TOOLS | ANVARA_VMSTATE_OFF, power);
   SetState(vmA, ANVARA_VMSTATE_OFF);
   // Removal takes the same function and data pointer as adding did. The counter lives on this
   // test's stack, so the handler has to be gone before the test returns.
   ASSERT_EQ(0u, AnvaraHandle_RemoveEventHandler(team, ANVARA_EVENT_VM_STATE, count, &events));

   /* Leaving: "NONE", no parent path, inVMTeam false; the list is
    * written whole again, without b. */
   copy = Edit(team);
   // c is open but is no member, so there is nothing to remove, and the copy can still be used for
   // the removal of b.
   EXPECT_EQ((AnvaraError)ANVARA_NOT_FOUND, AnvaraVMTeam_RemoveVM(copy, OpenVm(MakeVm("c")), 0));
   ASSERT_EQ(0u, AnvaraVMTeam_RemoveVM(copy, vmB, 0));
   ASSERT_EQ(0u, Commit(copy));
   std::string object = Read(ObjectOf(b));
   EXPECT_NE(std::string::npos, object.find("<VMTeamId type=\"string\">NONE</VMTeamId>"))
      << object;
   EXPECT_EQ(std::string::npos, object.find("ParentVMTeamPathName")) << object;
   EXPECT_NE(std::string::npos, Read(b).find("inVMTeam = \"FALSE\"")) << Read(b);
   text = Read(team_);
   EXPECT_EQ(std::string::npos, text.find(b)) << text;
   EXPECT_NE(std::string::npos, text.find(a)) << text;
   ASSERT_EQ(0u, AnvaraVMTeam_GetNumVMs(team, &n));
   EXPECT_EQ(1, n);
   // A VM without a team is no error: the call succeeds and gives 0.
   ASSERT_EQ(0u, AnvaraVM_GetParentTeam(vmB, &parent));
   EXPECT_EQ(0, parent);

   /* Added and removed in one edit: nothing of it reaches a file. */
   std::string before = Read(ObjectOf(b));
   copy = Edit(team);
   ASSERT_EQ(0u, AnvaraVMTeam_AddVM(copy, vmB));
   ASSERT_EQ(0u, AnvaraVMTeam_RemoveVM(copy, vmB, 0));
   ASSERT_EQ(0u, Commit(copy));
   EXPECT_EQ(before, Read(ObjectOf(b)));
   EXPECT_EQ(std::string::npos, Read(team_).find(b));
}


TEST_F(TeamTest, VMsThatMayNotJoinOrLeave)
{
   // The flag in the configuration alone is enough for the refusal; no team file that lists this
   // VM exists.
   AnvaraHandle other = OpenVm(MakeVm("other", "inVMTeam = \"TRUE\"\n"));
   AnvaraHandle tmpl = OpenVm(MakeVm("tmpl", "templateVM = \"TRUE\"\n"));
   AnvaraHandle old = OpenVm(MakeVm("old", "", 3));
   AnvaraHandle on = OpenVm(MakeVm("on"));
   AnvaraHandle team = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_Create(host_, team_.c_str(), &team));
   Keep(team);
   AnvaraHandle copy = Edit(team);
   // The state is set after the opens and stays until the refusals are checked, so this VM is
   // refused for its power state only.
   SetState(on, ANVARA_VMSTATE_ON);
   struct Case {
      const char *name;
      AnvaraHandle vm;
      AnvaraError expect;
   } cases[] = {
      { "in another team", other, ANVARA_VM_IS_IN_VMTEAM },
      { "a template", tmpl, ANVARA_TEMPLATE_VM },
      { "hardware version 3", old, ANVARA_NOT_SUPPORTED_FOR_VM_VERSION },
      { "powered on", on, ANVARA_VM_IS_RUNNING },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(c.expect, AnvaraVMTeam_AddVM(copy, c.vm)) << c.name;
   }
   int32 n = -1;
   // None of the refused calls may leave a half-added member in the copy.
   ASSERT_EQ(0u, AnvaraVMTeam_GetNumVMs(copy, &n));
   EXPECT_EQ(0, n);
   EXPECT_EQ(0u, AnvaraHandle_CancelEdit(copy));
   AnvaraHandle_Release(copy);

   /* Files only is fine for a running VM; leaving is not. */
   EXPECT_EQ(0u, AnvaraVM_CheckTeamEligibility(on, ANVARA_TEAM_FILES));
   EXPECT_EQ((AnvaraError)ANVARA_VM_IS_RUNNING,
             AnvaraVM_CheckTeamEligibility(on, ANVARA_TEAM_LEAVE));
   // The VM is off but has a question waiting, and for joining a team that counts as running.
   SetState(on, ANVARA_VMSTATE_OFF | ANVARA_VMSTATE_QUESTION);
   EXPECT_EQ((AnvaraError)ANVARA_VM_IS_RUNNING,
             AnvaraVM_CheckTeamEligibility(on, ANVARA_TEAM_JOIN));
   SetState(on, ANVARA_VMSTATE_OFF);
   EXPECT_EQ(0u, AnvaraVM_CheckTeamEligibility(on, ANVARA_TEAM_JOIN));
   std::string object = ObjectOf(dir_ + "/on/on.hvx");
   chmod(object.c_str(), 0444);
   // A user with full rights can write the file in spite of its mode. The check is made only if
   // the mode really keeps this process out.
   if (access(object.c_str(), W_OK) != 0) {
      EXPECT_EQ((AnvaraError)ANVARA_FILE_ACCESS_ERROR,
                AnvaraVM_CheckTeamEligibility(on, ANVARA_TEAM_FILES));
   }
   chmod(object.c_str(), 0644);
   // A team handle is not a VM, so the call refuses it before any question of membership.
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraVM_CheckTeamEligibility(team, 1));
   EXPECT_EQ((AnvaraError)ANVARA_HANDLE_NOT_WORKING_COPY,
             AnvaraVM_SetTeamMembership(on, FALSE, nullptr, nullptr));
}


TEST_F(TeamTest, SegmentsOfAWorkingCopy)
{
   // The adapter names the segment kPvnA. This line is what makes that segment count as used by
   // the VM further down.
   std::string a = MakeVm("a", std::string("ethernet0.present = \"TRUE\"\n"
                                           "ethernet0.connectionType = \"pvn\"\n"
                                           "ethernet0.pvnID = \"") + kPvnA + "\"\n");
   AnvaraHandle vmA = OpenVm(a);
   AnvaraHandle team = TeamOf({vmA});
   AnvaraHandle seg = 0;
   EXPECT_EQ((AnvaraError)ANVARA_HANDLE_NOT_WORKING_COPY, AnvaraVMTeam_AddNetwork(team, &seg));

   /* New segments: the id's form, two of them differ. */
   AnvaraHandle copy = Edit(team);
   AnvaraHandle s1 = 0, s2 = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_AddNetwork(copy, &s1));
   ASSERT_EQ(0u, AnvaraVMTeam_AddNetwork(copy, &s2));
   std::string id1 = Str(s1, ANVARA_PROP_LAN_ID);
   EXPECT_TRUE(std::regex_match(id1, std::regex(kUuid))) << id1;
   // 32 digits, 14 spaces and one hyphen.
   EXPECT_EQ(47u, id1.size());
   EXPECT_NE(id1, Str(s2, ANVARA_PROP_LAN_ID));
   // Only the second segment gets a name, which is why the name is optional in the pattern below.
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(s2, ANVARA_PROP_LAN_NAME, "lab", 0));
   AnvaraHandle_Release(s1);
   AnvaraHandle_Release(s2);
   ASSERT_EQ(0u, Commit(copy));
   std::string text = Read(team_);
   // The cut ends before the closing tag. The pattern has to match all of it, so exactly two
   // segments may be there.
   std::string networks = text.substr(text.find("<NetworkList>"),
                                      text.find("</NetworkList>") - text.find("<NetworkList>"));
   EXPECT_TRUE(std::regex_match(
      networks,
      std::regex(std::string("<NetworkList>(\n<Network>\n<ClientMetaData>\n"
                             "<clientMetaDataAttributes/>\n<HistoryEventList/>"
                             "</ClientMetaData>\n<PVN type=\"string\">") + kUuid +
                 "</PVN>(\n<name type=\"string\">lab</name>)?</Network>){2}")))
      << networks;

   /* A segment a running member uses stays; once it is off it goes. */
   WriteTeam(team_, Str(team, ANVARA_PROP_TEAM_ID), Network(kPvnB) + Network(kPvnA),
             Member(a, Str(vmA, ANVARA_PROP_VM_ID)));
   // While the handle lives, opening the path again returns that same handle. The file written by
   // hand is read only after the last reference is gone and the loop has run.
   AnvaraHandle_Release(team);
   // Taken off the list because its reference was just released; TearDown would release it again.
   held_.erase(std::find(held_.begin(), held_.end(), team));
   AnvaraTestDrainLoop();
   team = OpenTeam(team_);
   copy = Edit(team);
   AnvaraHandle used = 0, unused = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_FindNetworkByPvn(copy, kPvnA, &used));
   // Index 0 is kPvnB, the first in the file. No adapter of the VM names it.
   ASSERT_EQ(0u, AnvaraVMTeam_GetNetwork(copy, 0, &unused));
   ASSERT_NE(0, used);
   // A suspended VM holds its segment just as a running one does.
   for (uint32 state : {ANVARA_VMSTATE_ON, ANVARA_VMSTATE_SUSPENDED}) {
      SetState(vmA, state);
      EXPECT_EQ((AnvaraError)ANVARA_REMOVE_NETWORK_IN_USE,
                AnvaraVMTeam_RemoveNetwork(copy, used))
         << state;
   }
   // The VM is still suspended at this point, so what counts is the use of this one segment and
   // not the state alone.
   EXPECT_EQ(0u, AnvaraVMTeam_RemoveNetwork(copy, unused));
   SetState(vmA, ANVARA_VMSTATE_OFF);
   EXPECT_EQ(0u, AnvaraVMTeam_RemoveNetwork(copy, used));
   // The references taken above are still held, so the handle can be asked after the removal and
   // is released below.
   EXPECT_TRUE(AnvaraHandle_IsDeleted(used));
   int32 n = -1;
   ASSERT_EQ(0u, AnvaraVMTeam_GetNumNetworks(copy, &n));
   EXPECT_EQ(0, n);
   AnvaraHandle_Release(used);
   AnvaraHandle_Release(unused);
   ASSERT_EQ(0u, Commit(copy));
   EXPECT_NE(std::string::npos, Read(team_).find("<NetworkList/>")) << Read(team_);
}


TEST_F(TeamTest, AVMsLinkToItsTeamIsCheckedAndRepaired)
{
   std::string a = MakeVm("a");
   AnvaraHandle vmA = OpenVm(a);
   AnvaraHandle team = TeamOf({vmA});
   std::string saved = Read(team_);
   char *path = nullptr;
   // Starts at 7 so that the -1 for a clean check is seen to be written.
   int32 index = 7;
   EXPECT_EQ(0, Anvara_CheckRepair(vmA, FALSE, 0, &path, &index));
   EXPECT_EQ(nullptr, path);
   EXPECT_EQ(-1, index);
   AnvaraHandle cb = NewCallback();
   EXPECT_EQ((AnvaraError)ANVARA_NOTHING_TO_REPAIR, Anvara_Repair(vmA, 2, 0, team_.c_str(), cb));
   // A refusal reaches the caller twice, as the return value and as the callback's result, so each
   // callback is waited for here as well.
   EXPECT_EQ((AnvaraError)ANVARA_NOTHING_TO_REPAIR, Await(cb));

   /* Checked clean, a check that keeps the previous one reads nothing. */
   ASSERT_EQ(0, unlink(team_.c_str()));
   // TRUE keeps the outcome of the check before. It still reports no problem, though the team file
   // was removed a line ago.
   EXPECT_EQ(0, Anvara_CheckRepair(vmA, TRUE, 0, &path, &index));
   EXPECT_EQ(nullptr, path);

   /* Afresh: the team file is gone. */
   EXPECT_EQ(ANVARA_PROBLEM_TEAM_LINK, Anvara_CheckRepair(vmA, FALSE, 0, &path, &index));
   ASSERT_NE(nullptr, path);
   EXPECT_EQ(team_, path);
   free(path);
   // Repairs that do not fit the problem found: a configuration that does not exist, the team path
   // that is still missing, and a kind that is not known. Each is refused and leaves the problem
   // open for the next try.
   struct Case {
      int32 kind;
      std::string path;
      AnvaraError expect;
   } refused[] = {
      { ANVARA_REPAIR_CONFIG_PATH, dir_ + "/a/missing.hvx", ANVARA_NEED_DIFFERENT_REPAIR },
      { ANVARA_REPAIR_TEAM_PATH, team_, ANVARA_NEED_DIFFERENT_REPAIR },
      { 9, team_, ANVARA_NEED_DIFFERENT_REPAIR },
   };
   for (const Case &c : refused) {
      cb = NewCallback();
      EXPECT_EQ(c.expect, Anvara_Repair(vmA, c.kind, 0, c.path.c_str(), cb)) << c.kind;
      EXPECT_EQ(c.expect, Await(cb)) << c.kind;
   }
   /* The team moved: kind 2 with its new place. */
   std::string moved = dir_ + "/team/moved.hvtm";
   // The same text as the lost file, so the id and the member list still match what the VM has
   // recorded.
   Write(moved, saved);
   cb = NewCallback();
   EXPECT_EQ(0u, Anvara_Repair(vmA, ANVARA_REPAIR_TEAM_PATH, 0, moved.c_str(), cb));
   EXPECT_EQ(0u, Await(cb));
   EXPECT_NE(std::string::npos, Read(ObjectOf(a)).find(">" + moved + "<"));
   EXPECT_EQ(0, Anvara_CheckRepair(vmA, FALSE, 0, &path, &index));

   /* A team that does not list the VM; then kind 3 to an existing
    * configuration is accepted. */
   std::string unlisted = saved;
   // The 9 is the length of the closing tag, so the whole list is replaced by an empty element and
   // everything around it stays.
   unlisted.replace(saved.find("<VMList>"),
                    saved.find("</VMList>") + 9 - saved.find("<VMList>"), "<VMList/>");
   Write(moved, unlisted);
   ASSERT_EQ(ANVARA_PROBLEM_NOT_LISTED, Anvara_CheckRepair(vmA, FALSE, 0, &path, &index));
   ASSERT_NE(nullptr, path);
   EXPECT_EQ(moved, path);
   free(path);
   cb = NewCallback();
   EXPECT_EQ(0u, Anvara_Repair(vmA, ANVARA_REPAIR_CONFIG_PATH, 0, a.c_str(), cb));
   EXPECT_EQ(0u, Await(cb));
   // The accepted repair settles the recorded problem, so the next one finds nothing to do. The
   // team file has not changed, however, and a fresh check finds the VM missing from the list
   // again.
   cb = NewCallback();
   EXPECT_EQ((AnvaraError)ANVARA_NOTHING_TO_REPAIR,
             Anvara_Repair(vmA, ANVARA_REPAIR_TEAM_PATH, 0, moved.c_str(), cb));
   Await(cb);

   /* Kind 5 takes it out of the team. */
   EXPECT_EQ(ANVARA_PROBLEM_NOT_LISTED, Anvara_CheckRepair(vmA, FALSE, 0, nullptr, nullptr));
   cb = NewCallback();
   EXPECT_EQ(0u, Anvara_Repair(vmA, ANVARA_REPAIR_LEAVE_TEAM, 0, nullptr, cb));
   EXPECT_EQ(0u, Await(cb));
   // This repair takes the element out altogether, whereas a removal through the team writes
   // "NONE" into it.
   EXPECT_EQ(std::string::npos, Read(ObjectOf(a)).find("VMTeamId"));
   EXPECT_NE(std::string::npos, Read(a).find("inVMTeam = \"FALSE\"")) << Read(a);
   EXPECT_EQ(0, Anvara_CheckRepair(vmA, FALSE, 0, nullptr, nullptr));

   cb = NewCallback();
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, Anvara_Repair(-1, 2, 0, nullptr, cb));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, Await(cb));
   // A handle that is not valid is an error for the repair, but the check simply reports no
   // problem.
   EXPECT_EQ(0, Anvara_CheckRepair(-1, FALSE, 0, nullptr, nullptr));
   (void)team;
}


TEST_F(TeamTest, ATeamsCheckFindsMissingAndStrayMembers)
{
   std::string a = MakeVm("a");
   std::string b = MakeVm("b");
   AnvaraHandle vmA = OpenVm(a);
   AnvaraHandle vmB = OpenVm(b);
   AnvaraHandle team = TeamOf({vmA, vmB});
   std::string teamId = Str(team, ANVARA_PROP_TEAM_ID);
   std::string idA = Str(vmA, ANVARA_PROP_VM_ID);
   std::string idB = Str(vmB, ANVARA_PROP_VM_ID);
   // All three references are dropped, so the directory can be moved and the team is later read
   // from its file and not found as an open handle.
   for (AnvaraHandle *h : {&team, &vmA, &vmB}) {
      held_.erase(std::find(held_.begin(), held_.end(), *h));
      AnvaraHandle_Release(*h);
   }
   AnvaraTestDrainLoop();

   /* a's directory moved away; c is a VM of no team listed as one. */
   std::string moved = dir_ + "/a2";
   ASSERT_EQ(0, rename((dir_ + "/a").c_str(), moved.c_str()));
   std::string c = MakeVm("c");
   OpenVm(c);
   // OpenVm keeps what it opens, so the last entry of the list is the VM c.
   std::string idC = Str(held_.back(), ANVARA_PROP_VM_ID);
   // The team keeps its old id, so the link recorded in b's files still fits. The list has a at 0,
   // b at 1 and c at 2.
   WriteTeam(team_, teamId, "", Member(a, idA) + Member(b, idB) + Member(c, idC));
   team = OpenTeam(team_);

   char *path = nullptr;
   int32 index = -1;
   EXPECT_EQ(ANVARA_PROBLEM_MEMBER_MISSING, Anvara_CheckRepair(team, FALSE, 0, &path, &index));
   EXPECT_EQ(0, index);
   EXPECT_EQ(a, path);
   free(path);
   AnvaraHandle cb = NewCallback();
   // c's configuration exists, but it is another VM than the missing one, so it is not accepted in
   // its place.
   EXPECT_EQ((AnvaraError)ANVARA_NEED_DIFFERENT_REPAIR,
             Anvara_Repair(team, ANVARA_REPAIR_FIND_MEMBER, 0, c.c_str(), cb));
   Await(cb);
   std::string newA = moved + "/a.hvx";
   cb = NewCallback();
   // The moved file carries the identity the team has listed for a, so it is taken and the new
   // path is written to the team file.
   EXPECT_EQ(0u, Anvara_Repair(team, ANVARA_REPAIR_FIND_MEMBER, 0, newA.c_str(), cb));
   EXPECT_EQ(0u, Await(cb));
   EXPECT_NE(std::string::npos, Read(team_).find(">" + newA + "<")) << Read(team_);

   /* Checking on from the repaired member: c does not belong. */
   EXPECT_EQ(ANVARA_PROBLEM_NOT_A_MEMBER, Anvara_CheckRepair(team, TRUE, 0, &path, &index));
   EXPECT_EQ(2, index);
   EXPECT_EQ(c, path);
   free(path);
   // Starts at -1 so that the 0 is seen to be written: the stray entry is still listed at its
   // place but has no VM behind it.
   AnvaraHandle member = -1;
   ASSERT_EQ(0u, AnvaraVMTeam_GetVM(team, 2, &member));
   EXPECT_EQ(0, member);
   cb = NewCallback();
   // No path is given. The repair acts on the member the last check found, the one at index 2.
   EXPECT_EQ(0u, Anvara_Repair(team, ANVARA_REPAIR_DROP_MEMBER, 0, nullptr, cb));
   EXPECT_EQ(0u, Await(cb));
   std::string text = Read(team_);
   EXPECT_EQ(std::string::npos, text.find(c)) << text;
   EXPECT_NE(std::string::npos, text.find(">" + idB + "<")) << text;
   EXPECT_EQ(0, Anvara_CheckRepair(team, FALSE, 0, &path, &index));
   int32 n = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_GetNumVMs(team, &n));
   EXPECT_EQ(2, n);
}


TEST_F(TeamTest, DeletingATeamLetsItsMembersGo)
{
   /* The deletion, and the close of every member that the user
    * interface's team deletion uses, which answers only through the
    * callback. */
   const struct {
      uint32 options;
      bool closeAll;
   } rows[] = {
      {0u, false},
      {ANVARA_TEAM_DELETE_VMS, false},
      {0u, true},
      {ANVARA_TEAM_DELETE_VMS | 2u, true},
   };
   // Starts either operation in one form. The close of all members gives nothing back, so the
   // lambda returns success for it, and what really happened is read from the callback. The
   // parameter is auto because the type of the rows has no name.
   auto start = [](const auto &row, AnvaraHandle team, AnvaraHandle cb) {
      if (row.closeAll) {
         AnvaraVMTeam_CloseAllVMs(team, (int)row.options, cb);
         return (AnvaraError)ANVARA_OK;
      }
      return AnvaraVMTeam_Delete(team, row.options, cb);
   };
   // Each round builds its VMs and team from nothing and has to leave the directory as SetUp made
   // it, since the names repeat.
   for (const auto &row : rows) {
      SCOPED_TRACE(std::string(row.closeAll ? "close all " : "delete ") +
                   std::to_string(row.options));
      const uint32 options = row.options;
      std::string a = MakeVm("a");
      std::string b = MakeVm("b");
      AnvaraHandle vmA = OpenVm(a);
      AnvaraHandle vmB = OpenVm(b);
      AnvaraHandle team = TeamOf({vmA, vmB});
      ASSERT_TRUE(Exists(dir_ + "/team/scripts"));

      AnvaraHandle copy = Edit(team);
      AnvaraHandle cb = NewCallback();
      AnvaraError refused = start(row, copy, cb);
      // Only the deletion also refuses through its return value; the callback check below holds
      // for both operations.
      if (!row.closeAll) {
         EXPECT_EQ((AnvaraError)ANVARA_HANDLE_IS_WORKING_COPY, refused);
      }
      EXPECT_EQ((AnvaraError)ANVARA_HANDLE_IS_WORKING_COPY, Await(cb));
      EXPECT_EQ(0u, AnvaraHandle_CancelEdit(copy));
      AnvaraHandle_Release(copy);
      if (row.closeAll) {
         cb = NewCallback();
         AnvaraVMTeam_CloseAllVMs(987654, 0, cb);
         EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, Await(cb));
      }

      cb = NewCallback();
      ASSERT_EQ(0u, start(row, team, cb));
      int32 results = 0;
      EXPECT_EQ(0u, Await(cb, &results)) << options;
      // One result for the whole operation, although two members are involved.
      EXPECT_EQ(1, results);
      EXPECT_FALSE(Exists(team_));
      EXPECT_FALSE(Exists(dir_ + "/team/scripts"));
      // The directory itself goes too, once the team file and the scripts are gone from it.
      EXPECT_FALSE(Exists(dir_ + "/team"));
      EXPECT_TRUE(AnvaraHandle_IsDeleted(team));
      for (const std::string &cfg : {a, b}) {
         // With options 0 the VMs are kept and only their link to the team is undone. In the other
         // rows the object files are gone, and the configurations go only when bit 1 is set as
         // well.
         if (options == 0) {
            std::string object = Read(ObjectOf(cfg));
            EXPECT_NE(std::string::npos,
                      object.find("<VMTeamId type=\"string\">NONE</VMTeamId>"))
               << object;
            EXPECT_NE(std::string::npos, Read(cfg).find("inVMTeam = \"FALSE\""));
         } else {
            EXPECT_FALSE(Exists(ObjectOf(cfg)));
            /* Bit 1 takes the member's files with it. */
            EXPECT_EQ((options & 2u) == 0, Exists(cfg));
         }
      }
      // The handles of this round are released now and the list is emptied, so TearDown does not
      // release them again and the next round opens new ones.
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      held_.clear();
      AnvaraTestDrainLoop();
      // Put back because the deletion removed it, and the next round creates its team file there.
      ASSERT_EQ(0, mkdir((dir_ + "/team").c_str(), 0755));
   }
}

TEST_F(TeamTest, LanSettingsAreOneRecordPerReadableSegment)
{
   const std::string id = "52 00 00 00 00 00 00 00-00 00 00 00 00 00 00 01";
   const std::string a = std::string("<Network><PVN type=\"string\">") + kPvnA +
                         "</PVN><Bandwidth type=\"integer\">1000</Bandwidth>"
                         "<PercentPacketLossSimulated type=\"integer\">5</PercentPacketLossSimulated>"
                         "</Network>";
   const std::string c = std::string("<Network><PVN type=\"string\">") + kPvnB +
                         "</PVN><Bandwidth type=\"integer\">-1</Bandwidth>"
                         "<PercentPacketLossSimulated type=\"integer\">0</PercentPacketLossSimulated>"
                         "</Network>";
   /* A bandwidth that is no number: its reads fail. */
   const std::string unread = std::string("<Network><PVN type=\"string\">") + kPvnB +
                              "</PVN><Bandwidth type=\"integer\">fast</Bandwidth></Network>";
   /* The id parses but does not fit the record's 64 bytes. */
   const std::string longId = std::string("<Network><PVN type=\"string\">") + kPvnA +
                              std::string(17, 'x') +
                              "</PVN><Bandwidth type=\"integer\">1</Bandwidth>"
                              "<PercentPacketLossSimulated type=\"integer\">1</PercentPacketLossSimulated>"
                              "</Network>";
   // The id has 47 characters, so 17 zero bytes, 34 digits, fill its field up to 64. 1000 is 0x3e8
   // and stands three times as e8030000, and the loss of 5 is 05000000.
   const std::string recA = "01000000" "75000000" "00" "ffffffff" + AnvaraTestHex(kPvnA) +
                            std::string(34, '0') + "e8030000e8030000e8030000" "01000000"
                            "05000000" "01000000" "01000000" + std::string(24, '0');
   const std::string recC = "01000000" "75000000" "00" "ffffffff" + AnvaraTestHex(kPvnB) +
                            std::string(34, '0') + "ffffffffffffffffffffffff" "01000000"
                            "00000000" "01000000" "01000000" + std::string(24, '0');
   // 117 bytes per record, which guards the expected text itself against a slip.
   ASSERT_EQ(234u, recA.size());
   struct Case {
      const char *name;
      std::string networks;
      // A body is expected even where the build fails. In these rows the return value follows the
      // last segment: a bad one in the middle is skipped and forgotten, while a bad one at the end
      // is reported, with the records before it kept.
      AnvaraError expect;
      // The id too long for a record has 47 + 17 = 64 characters, which leaves no room in the 64
      // bytes for a zero at the end.
      std::string body;
   } cases[] = {
      { "a failing middle segment is left out", a + unread + c, ANVARA_OK, recA + recC },
      { "a failing last segment fails the build", a + unread, ANVARA_INVALID_XML, recA },
      { "an id of 64 bytes is left out", a + longId, ANVARA_INVALID_PROPERTY_VALUE, recA },
      { "no segments", "", ANVARA_OK, "" },
   };
   for (const Case &k : cases) {
      WriteTeam(team_, id, k.networks, "");
      AnvaraHandle team = 0;
      ASSERT_EQ(0u, AnvaraVMTeam_Open(host_, team_.c_str(), 0, &team)) << k.name;
      AnvaraHandleRecord *rec = AnvaraHandleLookup(team, ANVARA_HANDLETYPE_VMTEAM, nullptr);
      // The old content must not survive: the row without segments expects an empty body, so the
      // build has to clear the string.
      std::string body = "stale";
      // The build is called with the team's record locked, and the lock is given back before the
      // comparison of the body.
      AnvaraHandleLock(rec);
      EXPECT_EQ(k.expect, AnvaraVMTeamBuildNetworkSettings(rec, &body)) << k.name;
      AnvaraHandleUnlock(rec);
      EXPECT_EQ(k.body, AnvaraTestHex(body)) << k.name;
      // The next row writes another file at the same path. Without this release and the run of the
      // loop the open could return the team already in memory.
      AnvaraHandle_Release(team);
      AnvaraTestDrainLoop();
   }
}

} // namespace
