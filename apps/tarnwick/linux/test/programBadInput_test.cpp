/* programBadInput_test.cpp --
 *    Files a user may hand the built tarnwick that are no virtual machine
 *    it can open, each from the command line and from the file chooser:
 *    one error dialog naming the path and a reason the user can act on,
 *    no crash, no wait on the terminal, no sanitizer report, 0 once
 *    answered (the chooser stays for another pick), and afterwards the
 *    file and its folder as they were, no lock left behind. A VM that
 *    another running tarnwick holds stays its own.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

#include "dictionary.h"
#include "fileLock.h"
#include "keySafe.h"
#include "openFixture.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::FileState;
using tarnwick::PollFor;
using tarnwick::ProgramHarness;
using tarnwick::VmText;

const char kNoConfiguration[] = "The file is not a virtual machine configuration file";

/* Random bytes of a fixed seed. */
std::string
Noise(size_t n)
{
   std::string s;
   unsigned x = 152;
   for (size_t i = 0; i < n; i++) {
      x = x * 1103515245u + 12345u;
      s += static_cast<char>(x >> 16);
   }
   return s;
}

/* The machine's file encrypted with a passphrase the program is not
 * given. */
void
WriteEncrypted(const std::string &path)
{
   tarnwick::WriteFile(path, VmText());
   KeySafeUserRing *ring = NULL;
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(ring, "secret", NULL));
   Dictionary *dict = Dictionary_Create();
   ASSERT_TRUE(Dictionary_Load(dict, path.c_str(), DICT_LEVEL_TAG_DEFAULT));
   ASSERT_TRUE(Dictionary_Rekey(dict, ring));
   ASSERT_TRUE(Dictionary_Write(dict, path.c_str()));
   Dictionary_Free(dict);
   KeySafeUserRing_Destroy(ring);
}

enum Kind { PLAIN, UNREADABLE, FOLDER, HELD };

struct BadInput {
   const char *id;       /* the case's name in the test list */
   const char *name;
   Kind kind;
   std::string text;     /* the file's bytes (PLAIN, UNREADABLE) */
   std::string reason;   /* "" for HELD: the lock's own text */
};

std::vector<BadInput>
Cases()
{
   std::string good = VmText();
   return {
      {"Missing", "a path that does not exist", PLAIN, "", "The file does not exist"},
      {"Folder", "a folder", FOLDER, "",
       "The path is a folder, not a virtual machine configuration file"},
      {"Unreadable", "a file without read permission", UNREADABLE, good,
       "The file cannot be read: Permission denied"},
      {"RandomBytes", "random bytes", PLAIN, Noise(4096), kNoConfiguration},
      {"NulBytes", "NUL bytes", PLAIN, std::string(1024, '\0'), kNoConfiguration},
      {"MegabyteLine", "a line of a megabyte", PLAIN, good + std::string(1 << 20, 'a') + "\n",
       kNoConfiguration},
      {"CutInALine", "a file cut inside a line", PLAIN, good.substr(0, good.find("Demo") + 2),
       kNoConfiguration},
      {"Empty", "an empty file", PLAIN, "", kNoConfiguration},
      {"VersionNoNumber", "a version that is no number", PLAIN, VmText("eight"),
       kNoConfiguration},
      {"EncryptedWithoutKey", "an encrypted VM without its key", PLAIN, "",
       "This virtual machine is encrypted and is incompatible with this version of Halvex "
       "Pevrel."},
      {"HeldByAnother", "a VM another tarnwick holds", HELD, good, ""},
   };
}


/* One case on one road (true: the file chooser), a program start each. */
typedef std::tuple<size_t, bool> Road;

class BadInputTest : public ::testing::TestWithParam<Road> {
protected:
   void TearDown() override { owner_.Kill(); }

   /* The case's path in a folder of its own below the home; "" when it
    * cannot be made. */
   std::string Make(ProgramHarness &h, const BadInput &c) {
      std::string dir = h.Home() + "/vm";
      mkdir(dir.c_str(), 0700);
      std::string path = dir + "/demo.hvx";
      if (c.kind == FOLDER) {
         mkdir(path.c_str(), 0700);
      } else if (c.reason.find("encrypted") != std::string::npos) {
         WriteEncrypted(path);
      } else if (!c.text.empty() || c.reason == kNoConfiguration) {
         tarnwick::WriteFile(path, c.text);
      }
      if (c.kind == UNREADABLE) {
         chmod(path.c_str(), 0);
         h.WithoutFileAccessOverride();
      }
      if (c.kind == HELD) {
         /* Another tarnwick runs the VM and holds its lock. */
         EXPECT_TRUE(owner_.StartRunning(path, "Demo VM"));
         EXPECT_EQ(0, FileLock_Lock(path.c_str(), FALSE)) << "the owner holds no lock";
      }
      return path;
   }

   /* One case on one road: the dialog, its answer, and nothing changed. */
   void Run(const BadInput &c, bool chooser) {
      SCOPED_TRACE(std::string(c.name) + (chooser ? ", from the chooser" : ", from the command line"));
      ProgramHarness h;
      std::string path = Make(h, c);
      std::string dir = path.substr(0, path.rfind('/'));
      FileState file = FileState::Of(path);
      std::set<std::string> names = tarnwick::Listing(dir);
      std::string reason = c.reason;
      if (c.kind == HELD) {
         reason = "Failed to obtain a write lock on the virtual machine's configuration file:\n" +
                  path + "\n\nThis virtual machine may already be in use.";
      }

      if (chooser) {
         tarnwick::ShowChooserLocation(h);
         ASSERT_TRUE(h.Start());
         ASSERT_TRUE(h.WaitForWindow(tarnwick::kChooser));
         ASSERT_TRUE(TypeIntoChooser(h, "~/vm/demo.hvx"));
      } else {
         ASSERT_TRUE(h.Start({path}));
      }
      if (c.kind == FOLDER && chooser) {
         /* The chooser shows the folder: nothing reaches the program. */
         ASSERT_TRUE(PollFor([&] {
            std::string text;
            return tarnwick::ChooserEntry(h, &text) && text.empty();
         }));
         EXPECT_EQ(0u, tarnwick::CountShown(h, "Error"));
      } else {
         EXPECT_TRUE(AnswerError(h, tarnwick::OpenErrorText(path, reason))) << h.Log();
      }
      if (chooser) {
         /* Answered, the chooser is there for another pick; Cancel ends. */
         ASSERT_TRUE(PollFor([&] { return tarnwick::CountShown(h, "Error") == 0; }));
         guikit::ProbedWindow w;
         ASSERT_TRUE(h.WaitForWindow(tarnwick::kChooser, &w));
         const guikit::ProbedWidget *cancel = w.Find("GtkLabel", "Cancel");
         ASSERT_NE(nullptr, cancel) << tarnwick::Dump(w);
         guikit::Click(cancel->rect.CentreX(), cancel->rect.CentreY());
      }
      EXPECT_TRUE(h.EndsCleanly());
      EXPECT_EQ(std::string::npos, h.Log().find("VMHS: Exec()'ing")) << "no VM process";

      EXPECT_TRUE(file == FileState::Of(path)) << "the file changed";
      EXPECT_EQ(names, tarnwick::Listing(dir))
         << "before: " << tarnwick::Names(names) << "after: " << tarnwick::Names(tarnwick::Listing(dir));
      if (c.kind == HELD) {
         EXPECT_TRUE(owner_.Running());
         EXPECT_EQ(0, FileLock_Lock(path.c_str(), FALSE)) << "the owner lost its lock";
         EXPECT_EQ(std::string::npos,
                   ProgramHarness::StandinLog(path).find("for poweredOff"));
      } else if (file.exists && c.kind != FOLDER) {
         /* Free for anybody at once. */
         EXPECT_EQ(1, FileLock_Lock(path.c_str(), FALSE));
         FileLock_Unlock(path.c_str(), FALSE);
         EXPECT_EQ(names, tarnwick::Listing(dir));
      }
   }

   ProgramHarness owner_;
};


TEST_P(BadInputTest, ShowsOneErrorAndLeavesTheFileAsItWas)
{
   Run(Cases()[std::get<0>(GetParam())], std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
   EachFile, BadInputTest,
   ::testing::Combine(::testing::Range<size_t>(0, Cases().size()),
                      ::testing::Values(false, true)),
   [](const ::testing::TestParamInfo<Road> &info) {
      return std::string(Cases()[std::get<0>(info.param)].id) +
             (std::get<1>(info.param) ? "_FromTheChooser" : "_FromTheCommandLine");
   });

} // namespace
