/* file_test.cpp --
 *    File utilities: path names, full paths, the search path, unlinking
 *    and tree deletion, temporary names and directories, copying with the
 *    create prompt, and the file-system queries.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../user/test/childProcess.h"

#include "file.h"
#include "fileInt.h"
#include "msg.h"

namespace {

// Stands for some other user: the tests hand files to this id with chown and take it on as
// effective user in child processes. Both steps need privilege, and one test gives a file back to
// id 0, so the suite expects to run as root.
const uid_t kNobody = 65534;

// Takes ownership of a malloc'ed result: the text is copied before the free, so callers must not
// use or free s afterwards. A NULL becomes "<NULL>", so a failed call shows up as a readable
// mismatch instead of a crash; free(NULL) does nothing.
std::string
Take(char *s)
{
   std::string out = s != NULL ? s : "<NULL>";
   free(s);
   return out;
}

// Text that repeats every 26 bytes. Since 4096 % 26 is 14, a copy that repeats or shifts a
// 4096-byte block does not match the source. Pattern(5000) ends in 'h', because 4999 % 26 is 7.
std::string
Pattern(size_t n)
{
   std::string s(n, '\0');
   for (size_t i = 0; i < n; i++) {
      s[i] = (char)('a' + i % 26);
   }
   return s;
}

// lstat looks at the link itself, so a dangling link counts as existing. The unlink tests depend
// on this to tell a link that is still there from one whose target is gone.
bool
Exists(const std::string &path)
{
   struct stat st;
   return lstat(path.c_str(), &st) == 0;
}

/* The current directory for one scope. */
class InDir {
public:
   explicit InDir(const std::string &dir) {
      char buf[4096];
      // The old directory has to be read before the chdir, or there would be nothing to return to.
      // EXPECT is used because gtest's ASSERT macros return from the function and do not work in a
      // constructor.
      old_ = getcwd(buf, sizeof buf);
      EXPECT_EQ(chdir(dir.c_str()), 0);
   }
   // The current directory belongs to the whole process, so leaving it changed would alter how
   // later tests resolve relative paths.
   ~InDir() { EXPECT_EQ(chdir(old_.c_str()), 0); }
private:
   std::string old_;
};

TEST(File, PathNames)
{
   // dir and base come from File_GetPathName, splitDir from File_SplitName. They differ in the
   // trailing slash: "/a" gives an empty dir but "/" as splitDir. A path ending in a slash, such
   // as "a/b/", has an empty base.
   struct {
      const char *path, *dir, *base, *splitDir;
   } cases[] = {
      { "/a/b/c", "/a/b", "c", "/a/b/" },
      { "c", "", "c", "" },
      { "/a", "", "a", "/" },
      { "a/b/", "a/b", "", "a/b/" },
      { "", "", "", "" },
   };
   for (const auto &c : cases) {
      char *dir, *base, *vol, *sdir;
      File_GetPathName(c.path, &dir, &base);
      EXPECT_EQ(Take(dir), c.dir) << c.path;
      EXPECT_EQ(Take(base), c.base) << c.path;
      // NULL for the last result means the caller does not want the base name, so nothing has to
      // be freed for it.
      File_SplitName(c.path, &vol, &sdir, NULL);
      EXPECT_EQ(Take(vol), "") << c.path;
      EXPECT_EQ(Take(sdir), c.splitDir) << c.path;
   }

   // The number tells how many old extensions follow and must match the arguments. If one of them
   // equals the present extension, it is replaced; otherwise the new one is appended, so with
   // ".cfg" the result is "disk.hvdk.dsk".
   EXPECT_EQ(Take(File_ReplaceExtension("disk.hvdk", ".dsk", 1, ".hvdk")),
             "disk.dsk");
   EXPECT_EQ(Take(File_ReplaceExtension("disk.hvdk", ".dsk", 1, ".cfg")),
             "disk.hvdk.dsk");
   // The match is in second place, so the whole list has to be searched, not just its first entry.
   EXPECT_EQ(Take(File_ReplaceExtension("disk.hvdk", ".dsk", 2, ".cfg", ".hvdk")),
             "disk.dsk");
   EXPECT_EQ(Take(File_ReplaceExtension("disk", ".dsk", 1, ".hvdk")),
             "disk.dsk");

   // What counts is a leading slash; one elsewhere, as in "x/", does not make a path full.
   EXPECT_TRUE(File_IsFullPath("/x"));
   EXPECT_FALSE(File_IsFullPath("x/"));
}

TEST(File, FullPathAndCwd)
{
   TempDir tmp;
   char real[4096];
   // The expected names are built on the resolved directory, because the current directory is
   // reported without symbolic links while tmp.path() may contain some.
   ASSERT_NE(realpath(tmp.path().c_str(), real), nullptr);
   WriteFile(tmp / "y", "");
   mkdir((tmp / "sub").c_str(), 0700);

   // A path that is already full comes back unchanged, with its ".." left in. The relative
   // "./sub/../y" below is resolved instead, which needs sub to exist.
   EXPECT_EQ(Take(File_FullPath("/x/../y")), "/x/../y");
   {
      InDir in(tmp.path());
      EXPECT_EQ(Take(File_FullPath("y")), std::string(real) + "/y");
      EXPECT_EQ(Take(File_FullPath("./sub/../y")), std::string(real) + "/y");
      // A missing file still gets a full name, so the function can be used for files yet to be
      // created.
      EXPECT_EQ(Take(File_FullPath("nothere")), std::string(real) + "/nothere");
      EXPECT_EQ(Take(File_FullPath(NULL)), real);
      EXPECT_EQ(Take(File_Cwd(NULL)), real);
   }

   /* A current directory that was removed cannot be named. */
   std::string gone = tmp / "gone";
   // Done in a child, as the removed directory would otherwise stay the current one of the test
   // process. The message has to be checked there too, since it is recorded in the child's memory.
   ChildResult r = RunInChild([&] {
      CHILD_CHECK(mkdir(gone.c_str(), 0700) == 0);
      CHILD_CHECK(chdir(gone.c_str()) == 0);
      CHILD_CHECK(rmdir(gone.c_str()) == 0);
      CHILD_CHECK(File_Cwd(NULL) == NULL);
      CHILD_CHECK(File_FullPath("rel") == NULL);
      CHILD_CHECK(strstr(Msg_GetMessages(),
                         "Unable to retrieve the current working directory") !=
                  NULL);
   }, tmp.path());
   EXPECT_EQ(r.status, 0) << r.err;
}

TEST(File, SearchPathOrder)
{
   TempDir tmp;
   std::string abs = tmp / "abs";
   std::string cwd = tmp / "cwd";
   mkdir(abs.c_str(), 0700);
   mkdir(cwd.c_str(), 0700);
   mkdir((cwd + "/sub").c_str(), 0700);
   // One entry of each kind: an absolute directory, "." for cwd, and a relative name counted from
   // cwd. places lists the matching files in the same order; under each entry the base name "f" is
   // looked up, not "x/f".
   std::string search = abs + ";.;sub";
   std::vector<std::string> places = { abs + "/f", cwd + "/f", cwd + "/sub/f" };
   for (const auto &p : places) {
      WriteFile(p, "");
   }

   /* "x/f" is not below cwd itself, so the search path decides. */
   for (const auto &expected : places) {
      char *found = NULL;
      EXPECT_TRUE(File_FindFileInSearchPath("x/f", search.c_str(), cwd.c_str(),
                                            &found));
      EXPECT_EQ(Take(found), expected);
      // Removing the hit lets the next round fall through to the next entry: first abs/f, then
      // cwd/f, then cwd/sub/f. After the loop no candidate is left, which the FALSE case below
      // needs.
      unlink(expected.c_str());
   }
   EXPECT_FALSE(File_FindFileInSearchPath("x/f", search.c_str(), cwd.c_str(),
                                          NULL));

   /* The file itself comes before the search path. */
   WriteFile(cwd + "/f", "");
   WriteFile(abs + "/f", "");
   char *found = NULL;
   EXPECT_TRUE(File_FindFileInSearchPath("f", search.c_str(), cwd.c_str(),
                                         &found));
   EXPECT_EQ(Take(found), cwd + "/f");
}

TEST(File, UnlinkFollowsOnlyOwnLinks)
{
   TempDir tmp;
   std::string target = tmp / "target";
   std::string link = tmp / "link";

   /* Own link to an own file: both go. A relative target counts from
    * the link's directory. */
   WriteFile(target, "x");
   ASSERT_EQ(symlink("target", link.c_str()), 0);
   EXPECT_EQ(File_Unlink(link.c_str()), 0);
   EXPECT_FALSE(Exists(link));
   EXPECT_FALSE(Exists(target));

   /* A dangling link: the link goes, no error. */
   ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
   // The step before removed target, so this link points at nothing.
   EXPECT_EQ(File_Unlink(link.c_str()), 0);
   EXPECT_FALSE(Exists(link));

   /* Someone else's file behind the link stays. */
   WriteFile(target, "x");
   // The link stays with the test's user and its target changes hands, so the target's owner alone
   // decides this case.
   ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
   ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
   EXPECT_EQ(File_Unlink(link.c_str()), 0);
   EXPECT_FALSE(Exists(link));
   EXPECT_TRUE(Exists(target));

   /* A link planted by someone else does not reach the own file. */
   ASSERT_EQ(chown(target.c_str(), 0, 0), 0);
   ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
   // lchown changes the link itself; chown would follow it and give away target. With target back
   // at id 0, the link's owner is now the one thing that differs from the first case.
   ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
   EXPECT_EQ(File_Unlink(link.c_str()), 0);
   EXPECT_FALSE(Exists(link));
   EXPECT_TRUE(Exists(target));

   // A missing file is an error for File_Unlink but success for File_UnlinkIfExists.
   EXPECT_EQ(File_Unlink((tmp / "missing").c_str()), -1);
   EXPECT_EQ(File_UnlinkIfExists((tmp / "missing").c_str()), 0);
   EXPECT_EQ(File_UnlinkIfExists(target.c_str()), 0);
   EXPECT_FALSE(Exists(target));
}

TEST(File, DeleteDirectoryTree)
{
   TempDir tmp;
   chmod(tmp.path().c_str(), 0755);   // reachable by the unprivileged child
   std::string outside = tmp / "outside";
   std::string tree = tmp / "tree";
   mkdir(outside.c_str(), 0700);
   WriteFile(outside + "/precious", "keep");
   mkdir(tree.c_str(), 0700);
   mkdir((tree + "/a").c_str(), 0700);
   mkdir((tree + "/a/b").c_str(), 0700);
   WriteFile(tree + "/a/b/file", "");
   WriteFile(tree + "/top", "");
   ASSERT_EQ(symlink(outside.c_str(), (tree + "/dirlink").c_str()), 0);
   ASSERT_EQ(symlink((outside + "/precious").c_str(),
                     (tree + "/a/filelink").c_str()), 0);

   // A tree that does not exist counts as deleted.
   EXPECT_TRUE(File_DeleteDirectoryTree((tmp / "missing").c_str()));
   EXPECT_TRUE(File_DeleteDirectoryTree(tree.c_str()));
   EXPECT_FALSE(Exists(tree));
   // The tree held a link to this directory and one to this file. Intact contents show that both
   // were removed as links and not followed.
   EXPECT_EQ(ReadFile(outside + "/precious"), "keep");

   /* One undeletable file: everything else still goes, the result is
    * FALSE. */
   mkdir(tree.c_str(), 0700);
   mkdir((tree + "/locked").c_str(), 0755);
   WriteFile(tree + "/locked/stays", "");
   mkdir((tree + "/free").c_str(), 0700);
   WriteFile(tree + "/free/goes", "");
   WriteFile(tree + "/goes", "");
   // "" stands for the tree itself. locked and its file are left out: removing an entry takes
   // write permission on its directory, and locked stays root's with mode 0755. So stays cannot be
   // deleted, and locked and tree remain because they are not empty.
   for (const char *p : { "", "/free", "/free/goes", "/goes" }) {
      ASSERT_EQ(chown((tree + p).c_str(), kNobody, kNobody), 0);
   }
   ChildResult r = RunInChild([&] {
      // The real id is kept, the effective id becomes kNobody and the saved id 0. File permissions
      // are judged by the effective id, so root's rights no longer apply. The child confines the
      // change, and the parent can still look into the tree and clean up.
      CHILD_CHECK(setresuid((uid_t)-1, kNobody, 0) == 0);
      CHILD_CHECK(!File_DeleteDirectoryTree(tree.c_str()));
   }, tmp.path());
   EXPECT_EQ(r.status, 0) << r.err;
   EXPECT_TRUE(Exists(tree + "/locked/stays"));
   EXPECT_FALSE(Exists(tree + "/free"));
   EXPECT_FALSE(Exists(tree + "/goes"));

   /* A link given as the tree is removed as a link. */
   std::string top = tmp / "toplink";
   ASSERT_EQ(symlink(outside.c_str(), top.c_str()), 0);
   EXPECT_TRUE(File_DeleteDirectoryTree(top.c_str()));
   EXPECT_FALSE(Exists(top));
   EXPECT_TRUE(Exists(outside + "/precious"));
}

TEST(File, ListDirectory)
{
   TempDir tmp;
   WriteFile(tmp / "one", "");
   WriteFile(tmp / "two", "");
   mkdir((tmp / "dir").c_str(), 0700);

   char **names = NULL;
   // The count excludes "." and "..". The caller owns each name as well as the array, hence the
   // two levels of free.
   int n = File_ListDirectory(tmp.path().c_str(), &names);
   ASSERT_EQ(n, 3);
   std::vector<std::string> got;
   for (int i = 0; i < n; i++) {
      got.push_back(names[i]);
      free(names[i]);
   }
   free(names);
   // Directory order is not fixed, so the names are sorted before comparing.
   std::sort(got.begin(), got.end());
   EXPECT_EQ(got, (std::vector<std::string>{ "dir", "one", "two" }));
   EXPECT_EQ(File_ListDirectory((tmp / "none").c_str(), &names), -1);
}

TEST(File, TemporaryNames)
{
   TempDir tmp;
   WriteFile(tmp / "x0", "");
   WriteFile(tmp / "x1", "");
   char *name = NULL;

   // With no umask, the mode 0600 checked below must come from the creating call itself; a strict
   // umask could hide a wider mode. The old mask is restored before any ASSERT can leave the test.
   mode_t old = umask(0);
   int fd = File_MakeTempInDir(tmp.path().c_str(), "x", &name);
   umask(old);
   ASSERT_GE(fd, 0);
   close(fd);
   // x0 and x1 are taken, so the first free number is 2.
   EXPECT_EQ(Take(name), tmp / "x2");
   struct stat st;
   ASSERT_EQ(stat((tmp / "x2").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0600u);

   /* A full-path tag names directory and base. */
   fd = File_MakeTemp((tmp / "tag").c_str(), &name);
   ASSERT_GE(fd, 0);
   close(fd);
   EXPECT_EQ(Take(name), tmp / "tag0");

   /* A relative tag goes to the temporary directory ($TMPDIR here). */
   ChildResult r = RunInChild([&] {
      char *n = NULL;
      // Without a tag a default base name is used, and numbering starts at 0 as for any other tag.
      int f = File_MakeTemp(NULL, &n);
      CHILD_CHECK(f >= 0);
      CHILD_CHECK(std::string(n) == tmp / "halvex0");
      free(n);
   }, tmp.path());
   EXPECT_EQ(r.status, 0) << r.err;

   EXPECT_EQ(File_MakeTempInDir((tmp / "none").c_str(), "x", &name), -1);
   EXPECT_NE(std::string(Msg_GetMessages()).find("Failed to create temporary file"),
             std::string::npos);
   Msg_Reset(FALSE);
}

TEST(File, TmpDirSkipsUnwritableCandidates)
{
   TempDir tmp;
   chmod(tmp.path().c_str(), 0755);   // reachable by the unprivileged child
   std::string closed = tmp / "closed";
   std::string open = tmp / "open";
   mkdir(closed.c_str(), 0755);
   mkdir(open.c_str(), 0777);
   // mkdir's mode is reduced by the umask, so chmod is needed to let the other user write here.
   chmod(open.c_str(), 0777);

   // closed has mode 0755 and belongs to root, so kNobody cannot write to it. Like a missing
   // $TMPDIR, it is passed over in favour of "/tmp".
   struct {
      std::string tmpdir, expected;
   } cases[] = {
      { open, open },
      { closed, "/tmp" },
      { tmp / "missing", "/tmp" },
   };
   for (const auto &c : cases) {
      ChildResult r = RunInChild([&] {
         CHILD_CHECK(setresuid((uid_t)-1, kNobody, 0) == 0);
         setenv("TMPDIR", c.tmpdir.c_str(), 1);
         char *dir = File_GetTmpDir(FALSE);
         CHILD_CHECK(dir != NULL);
         // Checked by hand so that the directory found appears in the child's error output. _exit
         // leaves without running the exit handlers and stdio flushes inherited from the parent.
         if (c.expected != dir) {
            fprintf(stderr, "got %s\n", dir);
            _exit(3);
         }
         free(dir);
      }, tmp.path());
      EXPECT_EQ(r.status, 0) << c.tmpdir << ": " << r.err;
   }

   /* Group and other bits judged as the user they apply to. */
   ChildResult r = RunInChild([&] {
      // The real id is still 0 here. A test by real id, as access() makes, would call closed
      // writable; the effective id has to decide.
      CHILD_CHECK(setresuid((uid_t)-1, kNobody, 0) == 0);
      CHILD_CHECK(FileIsWritableDir(open.c_str()));
      CHILD_CHECK(!FileIsWritableDir(closed.c_str()));
      CHILD_CHECK(!FileIsWritableDir((open + "/none").c_str()));
   }, tmp.path());
   EXPECT_EQ(r.status, 0) << r.err;
}

TEST(File, CopyRenameAndReplace)
{
   TempDir tmp;
   std::string src = tmp / "src";
   std::string dst = tmp / "dst";
   std::string big = Pattern(5000);
   WriteFile(src, big);

   // The target does not exist yet, so FILE_CREATE_ASK has nothing to ask.
   EXPECT_TRUE(File_CopyFromNameToName(src.c_str(), dst.c_str(),
                                       FILE_CREATE_ASK));
   EXPECT_EQ(ReadFile(dst), big);

   /* The target exists: cancel keeps it and says nothing; a fixed retry
    * gives up with the "exists" text; overwrite replaces it. */
   WriteFile(dst, "old");
   EXPECT_FALSE(File_CopyFromNameToName(src.c_str(), dst.c_str(),
                                        FILE_CREATE_CANCEL));
   EXPECT_FALSE(Msg_HasPending());
   EXPECT_EQ(ReadFile(dst), "old");
   EXPECT_FALSE(File_CopyFromNameToName(src.c_str(), dst.c_str(),
                                        FILE_CREATE_RETRY));
   EXPECT_NE(std::string(Msg_GetMessages()).find("The file already exists"),
             std::string::npos);
   // Clearing the text keeps later checks from matching an older message.
   Msg_Reset(FALSE);
   EXPECT_TRUE(File_CopyFromNameToName(src.c_str(), dst.c_str(),
                                       FILE_CREATE_OVERWRITE));
   EXPECT_EQ(ReadFile(dst), big);

   EXPECT_FALSE(File_CopyFromNameToName((tmp / "none").c_str(), dst.c_str(),
                                        FILE_CREATE_OVERWRITE));
   EXPECT_NE(std::string(Msg_GetMessages()).find(
                "Unable to open the '" + tmp / "none" + "' file for read access: "
                "Could not find the file.\n\n"),
             std::string::npos) << Msg_GetMessages();
   Msg_Reset(FALSE);

   /* Rename, and replace with the old file's permission bits. */
   std::string moved = tmp / "moved";
   EXPECT_TRUE(File_Rename(dst.c_str(), moved.c_str()));
   EXPECT_FALSE(Exists(dst));
   chmod(src.c_str(), 0640);
   chmod(moved.c_str(), 0600);
   WriteFile(moved, "new");
   // The second file takes the place of the first but gets its mode: src ends up with "new" from
   // moved and keeps 0640 instead of moved's 0600.
   EXPECT_TRUE(File_Replace(src.c_str(), moved.c_str()));
   EXPECT_EQ(ReadFile(src), "new");
   struct stat st;
   ASSERT_EQ(stat(src.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0640u);
   // moved was renamed away by the call above. The permissions are copied before the rename, so a
   // missing new file is reported as a permission failure.
   EXPECT_FALSE(File_Replace(src.c_str(), moved.c_str()));
   EXPECT_NE(std::string(Msg_GetMessages()).find(
                "Failed to duplicate file permissions from \"" + src + "\""),
             std::string::npos);
   Msg_Reset(FALSE);
   // A directory under the new name passes the permission step, but it cannot be renamed onto a
   // regular file. This reaches the second error message.
   ASSERT_EQ(mkdir(moved.c_str(), 0700), 0);
   WriteFile(moved + "/inside", "");
   EXPECT_FALSE(File_Replace(src.c_str(), moved.c_str()));
   EXPECT_NE(std::string(Msg_GetMessages()).find(
                "Failed to rename \"" + moved + "\" to \"" + src + "\""),
             std::string::npos);
   Msg_Reset(FALSE);

   /* Owner and mode of one file onto another. */
   WriteFile(dst, "");
   ASSERT_EQ(chown(src.c_str(), kNobody, kNobody), 0);
   chmod(src.c_str(), 0604);
   EXPECT_TRUE(File_CopyOwnerAndMode(src.c_str(), dst.c_str()));
   ASSERT_EQ(stat(dst.c_str(), &st), 0);
   EXPECT_EQ(st.st_uid, kNobody);
   EXPECT_EQ(st.st_mode & 0777, 0604u);
}

TEST(File, FileSystemQueries)
{
   TempDir tmp;
   std::string a = tmp / "a";
   std::string b = tmp / "b";
   WriteFile(a, "12345");
   WriteFile(b, "12345");
   // A hard link is a second name for the same file, while b is a different file with equal
   // contents. The File_IsSameFile checks below thus tell identity from equality.
   ASSERT_EQ(link(a.c_str(), (tmp / "hard").c_str()), 0);

   EXPECT_TRUE(File_Exists(a.c_str()));
   EXPECT_FALSE(File_Exists((tmp / "none").c_str()));
   EXPECT_TRUE(File_IsFile(a.c_str()));
   EXPECT_FALSE(File_IsDirectory(a.c_str()));
   EXPECT_TRUE(File_IsDirectory(tmp.path().c_str()));
   EXPECT_EQ(File_GetSize(a.c_str()), 5);
   EXPECT_EQ(File_GetSize((tmp / "none").c_str()), -1);
   EXPECT_EQ(File_GetSize(NULL), -1);
   struct stat st;
   ASSERT_EQ(stat(a.c_str(), &st), 0);
   EXPECT_EQ(File_GetModTime(a.c_str()), (int64)st.st_mtime);
   EXPECT_EQ(File_GetModTime((tmp / "none").c_str()), -1);
   // The second entry is the modification time. 1700000000 is Tue Nov 14 22:13:20 2023 in UTC, and
   // the expected text lacks the newline that ctime would add.
   struct timespec times[2] = { { 1700000000, 0 }, { 1700000000, 0 } };
   ASSERT_EQ(utimensat(AT_FDCWD, b.c_str(), times, 0), 0);
   ChildResult tr = RunInChild([&] {
      char *text = File_GetModTimeString(b.c_str());
      CHILD_CHECK(text != NULL && strcmp(text, "Tue Nov 14 22:13:20 2023") == 0);
      free(text);
      CHILD_CHECK(File_GetModTimeString("/no/such/file") == NULL);
   }, tmp.path());
   EXPECT_EQ(tr.status, 0) << tr.err;

   EXPECT_TRUE(File_IsSameFile(a.c_str(), (tmp / "hard").c_str()));
   EXPECT_TRUE(File_IsSameFile(a.c_str(), (tmp.path() + "/./a").c_str()));
   EXPECT_FALSE(File_IsSameFile(a.c_str(), b.c_str()));
   char *device = File_GetMountDevice(a.c_str());
   EXPECT_NE(device, nullptr);
   free(device);
   EXPECT_EQ(File_GetMountDevice((tmp / "none").c_str()), nullptr);

   EXPECT_FALSE(File_IsRemote(tmp.path().c_str()));
   // A path that cannot be examined is reported as remote.
   EXPECT_TRUE(File_IsRemote((tmp / "none").c_str()));

   /* A missing path is measured at its nearest existing ancestor. */
   int64 cap = File_GetCapacity(tmp.path().c_str());
   EXPECT_GT(cap, 0);
   // Neither none nor deeper exists, so the search climbs two levels to tmp and finds the same
   // file system.
   EXPECT_EQ(File_GetCapacity((tmp / "none/deeper").c_str()), cap);
   int64 freeSpace = File_GetFreeSpace((tmp / "none/deeper").c_str());
   // Free space can change between calls and may be 0 on a full disk, so it is checked against
   // bounds rather than an exact value.
   EXPECT_GE(freeSpace, 0);
   EXPECT_LE(freeSpace, cap);
}

TEST(File, LargeFileProbe)
{
   TempDir tmp;
   std::string probe = tmp / "file";

   EXPECT_TRUE(File_SupportsLargeFiles(probe.c_str()));

   /* Below a file size limit the probe byte cannot be written. */
   ChildResult r = RunInChild([&] {
      // Soft and hard limit are both 1 << 20, or 1048576 bytes. The limit holds for the whole
      // process, so it is set in a child. Writing past it raises SIGXFSZ, which kills a process by
      // default; status 0 therefore also shows that the child survived the probe.
      struct rlimit lim = { 1 << 20, 1 << 20 };
      CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &lim) == 0);
      CHILD_CHECK(!File_SupportsLargeFiles(probe.c_str()));
   }, tmp.path());
   EXPECT_EQ(r.status, 0) << r.err;

   /* The probe files are gone either way. */
   char **names = NULL;
   // An empty directory gives 0, not the -1 of a failed listing, so this also proves that the
   // directory could be read.
   EXPECT_EQ(File_ListDirectory(tmp.path().c_str(), &names), 0);
   free(names);
}

}  // namespace
