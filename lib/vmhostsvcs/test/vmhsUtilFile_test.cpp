/* The file commands under util/file of the host path, run through the
 * database as a client would, in a temporary directory; and the
 * directory creation the other commands use. */
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "file.h"
#include "vmhsUtil.h"
#include "vmhsUtilTestUtil.h"

namespace {

// Fixture for the file commands. gtest builds a new object for each test, so dir_ and d_ belong to
// one test alone. The base SetUp must run first: it starts the host services and fills in the host
// path from which Run() makes the command element. A test then calls File() for the outcome text
// and, given elem, reads the outputs below that element with Out() or Items().
class VmhsUtilFileTest : public VmhsUtilTest {
protected:
   void SetUp() override {
      VmhsUtilTest::SetUp();
      d_ = dir_.path();
   }
   // The returned text is "done" or "error <code> <text>". elem, when given, is set whatever the
   // outcome, ends in "/", and has the outputs under "out/".
   std::string File(const std::string &op, const Values &in,
                    std::string *elem = NULL) {
      return Run("util/file/", op, in, elem);
   }
   /* The listing of an ls command: item name -> "<type> <path>". */
   std::map<std::string, std::string> Items(const std::string &elem) {
      std::map<std::string, std::string> out;
      for (const std::string &item : Elements(elem + "out/item/")) {
         // Drops the closing "/" first, since otherwise rfind would find that one and leave an
         // empty name: ".../item/#80000000/" becomes "#80000000".
         std::string name = item.substr(0, item.size() - 1);
         name = name.substr(name.rfind('/') + 1);
         out[name] = Peek(item + "type") + " " + Peek(item + "path");
      }
      return out;
   }
   /* The entry names of an ls of d_ with filter (files only). */
   std::vector<std::string> Listed(const std::string &filter) {
      std::string elem;
      EXPECT_EQ("done", File("ls", {{"dir", d_}, {"filter", filter},
                                    {"listDirs", "0"}}, &elem));
      std::vector<std::string> names;
      for (const auto &i : Items(elem)) {
         // "file " is five characters, so "file a.hvx" gives "a.hvx". This relies on listDirs
         // being "0": the prefix "dir " has only four, and a directory would lose its first
         // letter.
         names.push_back(i.second.substr(5));
      }
      // Item numbers follow the directory's own order, which is not fixed. Sorting lets callers
      // compare with a literal list, which must itself be in byte order.
      std::sort(names.begin(), names.end());
      return names;
   }
   static bool Exists(const std::string &path) {
      struct stat st;
      // lstat does not follow links, so a dangling symbolic link counts as existing. Any failure,
      // such as a parent that may not be searched, counts as absent.
      return lstat(path.c_str(), &st) == 0;
   }

   VmdbTempDir dir_;
   std::string d_;
};


TEST_F(VmhsUtilFileTest, WritablePathFindsTheExistingPart)
{
   ASSERT_EQ(0, mkdir((d_ + "/have").c_str(), 0755));
   WriteFile(d_ + "/plain", "x");
   // The path is cut after its longest existing part, and the rest comes back without a leading
   // slash: d_/new/sub gives d_ and "new/sub". When the whole path exists the rest is empty.
   const struct {
      std::string path, existing, remaining;
      const char *writable;
   } rows[] = {
      {d_ + "/new/sub", d_, "new/sub", "1"},
      {d_ + "/have", d_ + "/have", "", "1"},
      {d_ + "/plain/x", d_ + "/plain", "x", "0"},   /* a file is no dir */
      {"/nonexistent-tw/a", "/", "nonexistent-tw/a", "1"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.path);
      std::string elem;
      ASSERT_EQ("done", File("getWritablePath", {{"path", r.path}}, &elem));
      EXPECT_EQ(r.existing, Out(elem, "existingPath"));
      EXPECT_EQ(r.remaining, Out(elem, "remainingPath"));
      // The "1" expected for "/" holds for root only, so an ordinary user skips that one check.
      if (geteuid() == 0 || r.existing != "/") {
         EXPECT_EQ(r.writable, Out(elem, "writable"));
      }
   }
   EXPECT_EQ(Err(VMDB_E_INVALIDARG), File("getWritablePath", {}));

   /* Writable means writable by the effective user. */
   if (geteuid() == 0) {
      // Mode 0755 lets another user search d_ but not write to it, so the answer "0" comes from
      // the missing write permission and not from an unreachable path.
      ASSERT_EQ(0, chmod(d_.c_str(), 0755));
      std::string elem;
      ASSERT_EQ(0, seteuid(65534));
      std::string outcome =
         File("getWritablePath", {{"path", d_ + "/new"}}, &elem);
      // Only the effective id was changed, so root can be taken back. The outcome is checked after
      // this line because a failing ASSERT before it would leave the test as user 65534 for
      // everything that follows.
      ASSERT_EQ(0, seteuid(0));
      EXPECT_EQ("done", outcome);
      EXPECT_EQ("0", Out(elem, "writable"));
   }
}


// Directories are numbered from #00000000 and files from #80000000, so byte order of the item
// names puts every directory first. The "/" at the end of dir makes no difference to the entries.
TEST_F(VmhsUtilFileTest, ListingNumbersDirectoriesBeforeFiles)
{
   ASSERT_EQ(0, mkdir((d_ + "/sub").c_str(), 0755));
   WriteFile(d_ + "/a.hvx", "");
   WriteFile(d_ + "/b.txt", "");
   std::string elem;
   ASSERT_EQ("done", File("ls", {{"dir", d_ + "/"}}, &elem));
   const std::map<std::string, std::string> want = {
      {"#00000000", "dir ."}, {"#00000001", "dir .."},
      {"#00000002", "dir sub"}, {"#80000000", "file a.hvx"},
      {"#80000001", "file b.txt"},
   };
   /* The numbers follow the directory's own order; compare the sets. */
   std::map<std::string, std::string> got = Items(elem);
   std::multiset<std::string> wantDirs, gotDirs, wantFiles, gotFiles;
   // "#8" divides the two ranges in a plain string comparison: "#00000002" sorts before it, while
   // "#80000000" is longer with the same start and sorts after it.
   for (const auto &w : want) {
      (w.first < "#8" ? wantDirs : wantFiles).insert(w.second);
   }
   for (const auto &g : got) {
      (g.first < "#8" ? gotDirs : gotFiles).insert(g.second);
      // Checks the numbers apart from the names: which directory gets which number may vary, but
      // no number outside the expected ones may appear.
      EXPECT_TRUE(want.count(g.first)) << g.first;
   }
   EXPECT_EQ(wantDirs, gotDirs);
   EXPECT_EQ(wantFiles, gotFiles);
   // The amount depends on the machine, so it is only required to be present and not zero.
   EXPECT_NE("", Out(elem, "bytesFree"));
   EXPECT_NE("0", Out(elem, "bytesFree"));

   /* Only directories, then only files. */
   ASSERT_EQ("done", File("ls", {{"dir", d_}, {"filter", "s*"},
                                 {"listFiles", "0"}}, &elem));
   // The filter applies to directories too, so "." and ".." drop out. Numbering counts only what
   // is listed: sub is now #00000000, where the full listing had three directories to number.
   EXPECT_EQ((std::map<std::string, std::string>{{"#00000000", "dir sub"}}),
             Items(elem));
   ASSERT_EQ("done", File("ls", {{"dir", d_}, {"filter", "*.*"},
                                 {"listDirs", "0"}}, &elem));
   EXPECT_EQ(2u, Items(elem).size());
}


// Only "*" is special in a filter. Everything else stands for itself, and the match may begin and
// end anywhere in the name.
TEST_F(VmhsUtilFileTest, FilterIsANamePatternFoundAnywhereInTheName)
{
   // Each special character has a decoy that a wider reading would also list: "ahvx" if "."
   // matched any character, "abc" if "?" did, "a" and "b" for alternation, "x1" for a group, "z"
   // for a bracket class.
   for (const char *name : {"a.hvx", "a.hvx.bak", "ahvx", "a?c", "abc", "a|b",
                            "a", "b", "x(1)", "x1", "[z]", "z"}) {
      WriteFile(d_ + "/" + name, "");
   }
   const struct {
      const char *filter;
      std::vector<std::string> want;
   } rows[] = {
      {"*.hvx", {"a.hvx", "a.hvx.bak"}},   /* not anchored, "." itself */
      {"a?c", {"a?c"}},                    /* "?" is only a "?" */
      {"a|b", {"a|b"}},                    /* no alternation */
      {"x(1)", {"x(1)"}},
      {"[z]", {"[z]"}},
      {"hvx.b", {"a.hvx.bak"}},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.filter);
      EXPECT_EQ(r.want, Listed(r.filter));
   }
}


TEST_F(VmhsUtilFileTest, ListingWithoutKindsAndOfAMissingDirectory)
{
   WriteFile(d_ + "/a", "");
   std::string elem;
   // Switching off both kinds is no error: the list is empty and the free space is still reported.
   ASSERT_EQ("done", File("ls", {{"dir", d_}, {"listDirs", "0"},
                                 {"listFiles", "0"}}, &elem));
   EXPECT_TRUE(Items(elem).empty());
   EXPECT_NE("0", Out(elem, "bytesFree"));

   EXPECT_EQ("error -55 No such file or directory",
             File("ls", {{"dir", d_ + "/none"}}));
   // A path of more than 4090 bytes is refused as an argument, a different error from that of a
   // directory which is merely missing.
   EXPECT_EQ(Err(VMDB_E_INVALIDARG),
             File("ls", {{"dir", d_ + "/" + std::string(4090, 'x')}}));
}


TEST_F(VmhsUtilFileTest, MoveRenamesAndNeedsBothPaths)
{
   WriteFile(d_ + "/a", "text");
   EXPECT_EQ("done", File("mv", {{"src", d_ + "/a"}, {"dst", d_ + "/b"}}));
   EXPECT_FALSE(Exists(d_ + "/a"));
   EXPECT_EQ("text", ReadFile(d_ + "/b"));
   // The first move took d_/a away, so the same source is now a bad path.
   EXPECT_EQ(Err(VMDB_E_BADPATH),
             File("mv", {{"src", d_ + "/a"}, {"dst", d_ + "/c"}}));
   /* Without one of the paths nothing is done. */
   EXPECT_EQ("done", File("mv", {{"src", d_ + "/b"}}));
   EXPECT_EQ("done", File("mv", {{"dst", d_ + "/b"}}));
   // b has been named once as a lone source and once as a lone destination, and neither call may
   // remove it.
   EXPECT_TRUE(Exists(d_ + "/b"));
}


/* A file system of its own at dir, in a mount namespace of this test
 * process alone; unmounted when it goes. */
struct OtherFileSystem {
   explicit OtherFileSystem(const std::string &dir) : dir_(dir) {
      // The order matters, and the first failure ends the chain with mounted_ false. The directory
      // must exist to be mounted on, and the mounts must be made private before the tmpfs is
      // added, or it could spread to the namespace this one was copied from. The 1 MB limit is
      // what makes the large copy in the move test fail.
      mounted_ = mkdir(dir.c_str(), 0755) == 0 && unshare(CLONE_NEWNS) == 0 &&
                 mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) == 0 &&
                 mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") == 0;
   }
   ~OtherFileSystem() {
      if (mounted_) {
         // MNT_DETACH takes the mount out of the tree at once, even if something still has a file
         // open on it. As a local of the test body, the object goes before the fixture's TearDown.
         umount2(dir_.c_str(), MNT_DETACH);
      }
   }
   std::string dir_;
   bool mounted_;
};


TEST_F(VmhsUtilFileTest, MoveAcrossFileSystemsCopiesThenRemoves)
{
   OtherFileSystem other(d_ + "/other");
   if (!other.mounted_) {
      GTEST_SKIP() << "no mount namespace here";
   }
   const std::string to = d_ + "/other";
   // 70003 bytes are more than 64 KiB, so a copy through a buffer of that size needs several
   // rounds. The differing tail shows whether the last, short one arrived.
   WriteFile(d_ + "/a", std::string(70000, 'a') + "end");
   ASSERT_EQ(0, chmod((d_ + "/a").c_str(), 0640));
   EXPECT_EQ("done", File("mv", {{"src", d_ + "/a"}, {"dst", to + "/b"}}));
   EXPECT_FALSE(Exists(d_ + "/a"));
   EXPECT_EQ(std::string(70000, 'a') + "end", ReadFile(to + "/b"));
   struct stat st;
   ASSERT_EQ(0, stat((to + "/b").c_str(), &st));
   // A rename keeps the mode by itself, but a copy has to set it on the new file. The mask removes
   // the file type bits from st_mode.
   EXPECT_EQ(0640u, st.st_mode & 07777);
   std::string elem;
   ASSERT_EQ("done", File("ls", {{"dir", to}, {"listDirs", "0"}, {"listFiles", "1"}}, &elem));
   EXPECT_EQ(1u, Items(elem).size()) << "no temporary file is left: " << ::testing::PrintToString(Items(elem));

   /* A directory is not copied, and the refusal says why. */
   ASSERT_EQ(0, mkdir((d_ + "/dir").c_str(), 0755));
   const std::string refused =
      File("mv", {{"src", d_ + "/dir"}, {"dst", to + "/dir"}});
   // A find result of 0 means that the outcome starts with this text. The words after it are
   // checked separately, so the rest of the message may vary.
   EXPECT_EQ(0u, refused.find("error -1 Cannot move '" + d_ + "/dir'")) << refused;
   EXPECT_NE(std::string::npos, refused.find("different file systems")) << refused;
   EXPECT_TRUE(Exists(d_ + "/dir"));
   EXPECT_FALSE(Exists(to + "/dir"));

   /* A copy that does not fit leaves both sides as they were. */
   WriteFile(d_ + "/big", std::string(2 << 20, 'b'));
   // 2 << 20 is 2097152 bytes, twice what the tmpfs holds, so writing fails part way. The source
   // may only be removed once the copy is complete.
   const std::string full = File("mv", {{"src", d_ + "/big"}, {"dst", to + "/big"}});
   EXPECT_EQ(0u, full.find("error -1 Cannot move '" + d_ + "/big'")) << full;
   EXPECT_NE(std::string::npos, full.find("copying it to the other file system failed"))
      << full;
   EXPECT_EQ(std::string(2 << 20, 'b'), ReadFile(d_ + "/big"));
   EXPECT_FALSE(Exists(to + "/big"));
   ASSERT_EQ("done", File("ls", {{"dir", to}, {"listDirs", "0"}, {"listFiles", "1"}}, &elem));
   // The one file left is b from the first move.
   EXPECT_EQ(1u, Items(elem).size()) << "the partial copy is gone";
}


TEST_F(VmhsUtilFileTest, StatReportsSizeTimeAndKind)
{
   WriteFile(d_ + "/f", "12345");
   ASSERT_EQ(0, mkfifo((d_ + "/fifo").c_str(), 0600));
   struct stat st;
   // Taken before any command runs, as the reference for the times compared further down.
   ASSERT_EQ(0, stat((d_ + "/f").c_str(), &st));
   const struct {
      std::string path, size, isDir, isReg;
   } rows[] = {
      {d_ + "/f", "5", "0", "1"},
      {d_, "", "1", "0"},
      /* No writer: the size is read without waiting for one. */
      {d_ + "/fifo", "0", "0", "0"},
   };
   /* Should the FIFO's open wait after all, end the test, not hang. */
   alarm(120);
   for (const auto &r : rows) {
      SCOPED_TRACE(r.path);
      std::string elem;
      ASSERT_EQ("done", File("stat", {{"path", r.path}}, &elem));
      // An empty size in the table means "not checked", because a directory's size depends on the
      // file system.
      if (!r.size.empty()) {
         EXPECT_EQ(r.size, Out(elem, "size"));
      }
      EXPECT_EQ(r.isDir, Out(elem, "isDir"));
      EXPECT_EQ(r.isReg, Out(elem, "isReg"));
      // These flags stay "0" for the FIFO as well. It is told from a plain file only by isDir and
      // isReg both being "0".
      for (const char *never : {"isFifo", "isChr", "isBlk", "isLnk", "isSock"}) {
         EXPECT_EQ("0", Out(elem, never));
      }
   }
   // Cancels the pending alarm, whose signal would otherwise end the process during some later
   // test.
   alarm(0);
   std::string elem;
   ASSERT_EQ("done", File("stat", {{"path", d_ + "/f"}}, &elem));
   for (const char *t : {"atime", "mtime", "ctime"}) {
      // All three times are compared with mtime, which works because f is written once and then
      // only examined. Reading its contents or changing its mode before this point could move
      // atime or ctime.
      EXPECT_EQ(std::to_string(st.st_mtime), Out(elem, t)) << t;
   }
   EXPECT_EQ(Err(VMDB_E_BADPATH), File("stat", {{"path", d_ + "/none"}}));
   EXPECT_EQ(Err(VMDB_E_INVALIDARG), File("stat", {}));
}


TEST_F(VmhsUtilFileTest, MkdirMakesEveryMissingDirectory)
{
   EXPECT_EQ("done", File("mkdir", {{"dir", d_ + "/a/b/c"}}));
   EXPECT_TRUE(File_IsDirectory((d_ + "/a/b/c").c_str()));
   // A directory that already exists counts as success, and so does a request without dir, unlike
   // stat and parse, which refuse a missing argument.
   EXPECT_EQ("done", File("mkdir", {{"dir", d_ + "/a/b/c"}}));
   EXPECT_EQ("done", File("mkdir", {}));

   /* A file in the way: nothing is made below it. */
   WriteFile(d_ + "/a/f", "x");
   EXPECT_EQ(Err(VMDB_E_EXISTS), File("mkdir", {{"dir", d_ + "/a/f/x/y"}}));
   EXPECT_EQ("x", ReadFile(d_ + "/a/f"));
   // The same error comes when the file is the last part of the path, with or without a closing
   // slash.
   EXPECT_EQ(Err(VMDB_E_EXISTS), File("mkdir", {{"dir", d_ + "/a/f"}}));
   EXPECT_EQ(Err(VMDB_E_EXISTS), File("mkdir", {{"dir", d_ + "/a/f/"}}));
}


TEST_F(VmhsUtilFileTest, RefusedSystemCallsGiveNoPermission)
{
   std::string locked = d_ + "/locked";
   ASSERT_EQ(0, mkdir(locked.c_str(), 0755));
   WriteFile(locked + "/in", "x");
   // With 0555 the directory can be searched, but entries can be neither added nor removed. The
   // move fails for that reason although its destination d_ is another directory: taking "in" away
   // changes locked.
   ASSERT_EQ(0, chmod(locked.c_str(), 0555));
   const bool root = geteuid() == 0;
   if (root) {
      /* Root may write anywhere: refuse as an ordinary user. */
      ASSERT_EQ(0, chmod(d_.c_str(), 0755));
      ASSERT_EQ(0, seteuid(65534));
   }
   // Both outcomes are kept and compared only after root is restored.
   std::string mk = File("mkdir", {{"dir", locked + "/x"}});
   std::string mv = File("mv", {{"src", locked + "/in"}, {"dst", d_ + "/out"}});
   if (root) {
      ASSERT_EQ(0, seteuid(0));
   }
   EXPECT_EQ(Err(VMDB_E_ACCESS), mk);
   EXPECT_EQ(Err(VMDB_E_ACCESS), mv);
   EXPECT_FALSE(Exists(locked + "/x"));
   EXPECT_TRUE(Exists(locked + "/in"));
}


TEST_F(VmhsUtilFileTest, ParseSplitsDirectorySuffixAndBaseName)
{
   // The name is cut at the last slash, then what follows is cut at its last dot, which goes with
   // the suffix. "/a/b.c.d" gives "/a" and "b.c.d", then "b.c" and ".d". A leading dot counts too,
   // so ".rc" is all suffix. "/top.hvx" gives an empty dirname, the same as a name with no slash.
   const struct {
      const char *name, *dirname, *suffix, *basename;
   } rows[] = {
      {"/a/b.c.d", "/a", ".d", "b.c"},
      {"plain", "", "", "plain"},
      {"/x/.rc", "/x", ".rc", ""},
      {"a/b/", "a/b", "", ""},
      {"/top.hvx", "", ".hvx", "top"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      std::string elem;
      ASSERT_EQ("done", File("parse", {{"filename", r.name}}, &elem));
      EXPECT_EQ(r.dirname, Out(elem, "dirname"));
      EXPECT_EQ(r.suffix, Out(elem, "suffix"));
      EXPECT_EQ(r.basename, Out(elem, "basename"));
   }
   EXPECT_EQ(Err(VMDB_E_INVALIDARG), File("parse", {}));
}


TEST_F(VmhsUtilFileTest, MakeDirsAndMakeParentDir)
{
   // With nothing to create, the call succeeds. These functions return the bare code, not the
   // outcome text of a command.
   EXPECT_EQ(0, VMHSUtilFile_MakeDirs(NULL));
   EXPECT_EQ(0, VMHSUtilFile_MakeDirs(""));
   EXPECT_EQ(0, VMHSUtilFile_MakeDirs("/"));
   EXPECT_EQ(0, VMHSUtilFile_MakeDirs((d_ + "/p/q/").c_str()));
   EXPECT_TRUE(File_IsDirectory((d_ + "/p/q").c_str()));
   struct stat st;
   ASSERT_EQ(0, stat((d_ + "/p/q").c_str(), &st));
   // 0755 has neither of the write bits in 022, and a umask can only clear more bits, so this
   // holds under any umask.
   EXPECT_EQ(0u, st.st_mode & 022) << "made with 0755";
   EXPECT_EQ(VMDB_E_BADPATH,
             VMHSUtilFile_MakeDirs((d_ + "/" + std::string(4097, 'x')).c_str()));

   // Everything before the last slash is made as directories. The last part is taken as a file
   // name and not created.
   EXPECT_EQ(0, VMHSUtilFile_MakeParentDir((d_ + "/r/s/disk.hvdk").c_str()));
   EXPECT_TRUE(File_IsDirectory((d_ + "/r/s").c_str()));
   EXPECT_FALSE(Exists(d_ + "/r/s/disk.hvdk"));
   // Without a slash there is no parent to make, which is an error and not a silent success.
   EXPECT_EQ(VMDB_E_BADPATH, VMHSUtilFile_MakeParentDir("disk.hvdk"));
   /* A file right below the root has a directory: the root. */
   EXPECT_EQ(0, VMHSUtilFile_MakeParentDir("/disk.hvdk"));
}

} // namespace
