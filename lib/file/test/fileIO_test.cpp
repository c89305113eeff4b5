/* fileIO_test.cpp --
 *    FileIO result codes, opens, reads and writes to their limits, and the
 *    vectored transfers with and without coalescing.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "../../user/test/childProcess.h"

#include "fileIO.h"
#include "fileIOInt.h"

namespace {

// The permission test relies on this uid owning none of the files the test makes, so a mode of
// 0600 shuts it out.
const uid_t kNobody = 65534;

/* The effective user becomes nobody; the saved root stays so that
 * privileged steps can raise it again. */
void
DropEffectiveUid()
{
   // The -1 leaves the real uid alone, and the saved uid of 0 is what a later seteuid(0) depends
   // on. Without root rights the call fails, and the child ends with 4 rather than running its
   // checks under the wrong user.
   if (setresuid((uid_t)-1, kNobody, 0) != 0) {
      _exit(4);
   }
}

TEST(FileIO, ResultTexts)
{
   // Each text starts with a message id in front of the English words. The last row uses a number
   // that has no text of its own and so gets the fallback.
   struct {
      FileIOResult code;
      const char *msg;
   } cases[] = {
      { FILEIO_SUCCESS, "@&!*@*@(msg.fileio.success)Success" },
      { FILEIO_CANCELLED,
        "@&!*@*@(msg.fileio.cancel)The operation was cancelled by the user" },
      { FILEIO_ERROR, "@&!*@*@(msg.fileio.generic)Generic error" },
      { FILEIO_OPEN_ERROR_EXIST, "@&!*@*@(msg.fileio.exists)The file already exists" },
      { FILEIO_LOCK_FAILED, "@&!*@*@(msg.fileio.lock)Failed to lock the file" },
      { FILEIO_READ_ERROR_EOF,
        "@&!*@*@(msg.fileio.eof)Tried to read beyond the end of the file" },
      { FILEIO_FILE_NOT_FOUND, "@&!*@*@(msg.fileio.notfound)Could not find the file" },
      { FILEIO_NO_PERMISSION,
        "@&!*@*@(msg.fileio.noPerm)Insufficient permissions to access the file" },
      { FILEIO_WRITE_ERROR_FBIG, "@&!*@*@(msg.fileio.fBig)The file is too large" },
      { FILEIO_WRITE_ERROR_NOSPC,
        "@&!*@*@(msg.fileio.noSpc)There is no space left on the device" },
      { FILEIO_WRITE_ERROR_DQUOT,
        "@&!*@*@(msg.fileio.dQuot)There is no space left on the device" },
      { (FileIOResult)12,
        "@&!*@*@(msg.fileio.unknown)XXX Error message not implemented" },
   };
   for (const auto &c : cases) {
      // Streaming the code into the failure message tells which row was wrong.
      EXPECT_STREQ(FileIO_MsgError(c.code), c.msg) << c.code;
   }
   EXPECT_STREQ(FileIO_ErrorText(FILEIO_SUCCESS), "Success");
   // The two codes have different message ids in the table but the same words, so this equality
   // holds only because FileIO_ErrorText leaves the id out.
   EXPECT_STREQ(FileIO_ErrorText(FILEIO_WRITE_ERROR_DQUOT),
                FileIO_ErrorText(FILEIO_WRITE_ERROR_NOSPC));
   // EXPECT_DEATH runs the call in a child process and matches what it prints to stderr. The
   // source line is matched as digits, so edits to fileIO.cpp do not break the test.
   EXPECT_DEATH(FileIO_MsgError(FILEIO_ERROR_LAST),
                "NOT_IMPLEMENTED lib/file/fileIO.cpp:[0-9]+");
}

// One handle serves every open here, and the existing file must keep its four bytes until the last
// step, which empties it. Steps that expect success close the handle before the next open.
TEST(FileIO, OpenResults)
{
   TempDir tmp;
   std::string existing = tmp / "existing";
   WriteFile(existing, "data");
   FileIOHandle fd;

   // Puts the handle into the state that FileIO_IsValid reports as not open, so the failed opens
   // below can be checked for leaving it that way.
   FileIO_Invalidate(&fd);
   EXPECT_FALSE(FileIO_IsValid(&fd));
   EXPECT_EQ(FileIO_Open(&fd, existing.c_str(), FILEIO_OPEN_ACCESS_WRITE,
                         FILEIO_OPEN_CREATE_SAFE), FILEIO_OPEN_ERROR_EXIST);
   EXPECT_FALSE(FileIO_IsValid(&fd));
   EXPECT_EQ(FileIO_Open(&fd, (tmp / "missing").c_str(),
                         FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN),
             FILEIO_FILE_NOT_FOUND);
   EXPECT_FALSE(FileIO_IsValid(&fd));

   /* Both exclusive bits give O_EXCL; one alone changes nothing. */
   EXPECT_EQ(FileIO_Open(&fd, existing.c_str(),
                         FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_EXCLUSIVE_READ,
                         FILEIO_OPEN_CREATE), FILEIO_SUCCESS);
   FileIO_Close(&fd);
   EXPECT_EQ(FileIO_Open(&fd, existing.c_str(),
                         FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_EXCLUSIVE_READ |
                         FILEIO_OPEN_EXCLUSIVE_WRITE, FILEIO_OPEN_CREATE),
             FILEIO_OPEN_ERROR_EXIST);

   /* New files get 0600 (the umask only takes away). */
   std::string created = tmp / "created";
   // With the mask at 0 the mode read back is the mode that was asked for. Under a mask of 077
   // even a request for 0666 would show as 0600 and hide a mistake. The mask belongs to the whole
   // process, so it is put back after the open.
   mode_t old = umask(0);
   ASSERT_EQ(FileIO_Open(&fd, created.c_str(), FILEIO_OPEN_ACCESS_WRITE,
                         FILEIO_OPEN_CREATE_EMPTY), FILEIO_SUCCESS);
   umask(old);
   EXPECT_EQ(FileIO_GetFlags(&fd), (uint32)FILEIO_OPEN_ACCESS_WRITE);
   EXPECT_EQ(FileIO_Close(&fd), 0);
   EXPECT_FALSE(FileIO_IsValid(&fd));
   struct stat st;
   ASSERT_EQ(stat(created.c_str(), &st), 0);
   // The mask 0777 drops the file type bits that st_mode also holds.
   EXPECT_EQ(st.st_mode & 0777, 0600u);

   /* Action 1 empties an existing file. */
   ASSERT_EQ(FileIO_Open(&fd, existing.c_str(), FILEIO_OPEN_ACCESS_WRITE,
                         FILEIO_OPEN_EMPTY), FILEIO_SUCCESS);
   EXPECT_EQ(FileIO_GetSize(&fd), 0);
   FileIO_Close(&fd);
}

// The uid change affects a whole process, so the checks run in a child and reach the parent
// through r.status and r.err. The test must start as root.
TEST(FileIO, PermissionAndPrivilegedOpen)
{
   TempDir tmp;
   std::string secret = tmp / "secret";
   WriteFile(secret, "root only");
   chmod(secret.c_str(), 0600);

   ChildResult r = RunInChild([&] {
      FileIOHandle fd;
      DropEffectiveUid();
      FileIO_Invalidate(&fd);
      CHILD_CHECK(FileIO_Open(&fd, secret.c_str(), FILEIO_OPEN_ACCESS_READ,
                              FILEIO_OPEN) == FILEIO_NO_PERMISSION);
      CHILD_CHECK(!FileIO_IsValid(&fd));
      // Asking whether a file exists takes search permission on its directories but no right on
      // the file, so the user refused above still gets success here.
      CHILD_CHECK(FileIO_Access(secret.c_str(), FILEIO_ACCESS_EXISTS) ==
                  FILEIO_SUCCESS);

      /* Raised to root for the open alone, then back to nobody. */
      CHILD_CHECK(FileIO_Open(&fd, secret.c_str(),
                              FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_PRIVILEGED,
                              FILEIO_OPEN) == FILEIO_SUCCESS);
      CHILD_CHECK(geteuid() == kNobody);
      char buf[9];
      // Permissions are checked when a file is opened, not at each read, so the descriptor still
      // works after the return to nobody. The buffer holds exactly the nine bytes without a
      // terminator, hence memcmp.
      CHILD_CHECK(FileIO_Read(&fd, buf, sizeof buf, NULL) == FILEIO_SUCCESS);
      CHILD_CHECK(memcmp(buf, "root only", 9) == 0);
      FileIO_Close(&fd);
   }, tmp.path());
   EXPECT_EQ(r.status, 0) << r.err;
}

TEST(FileIO, DeleteAfterOpenKeepsTheDescriptor)
{
   TempDir tmp;
   std::string path = tmp / "scratch";
   FileIOHandle fd;

   FileIO_Invalidate(&fd);
   ASSERT_EQ(FileIO_Open(&fd, path.c_str(),
                         FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE |
                         FILEIO_OPEN_DELETE_ASAP, FILEIO_OPEN_CREATE),
             FILEIO_SUCCESS);
   // The name must already be gone while the handle is open. The data lives on until the last
   // descriptor closes, which the write and read below depend on.
   EXPECT_NE(access(path.c_str(), F_OK), 0);
   EXPECT_EQ(FileIO_Write(&fd, "hello", 5, NULL), FILEIO_SUCCESS);
   // The write left the position at 5, the end of the file, so a read without this seek would find
   // nothing.
   EXPECT_EQ(FileIO_Seek(&fd, 0, FILEIO_SEEK_BEGIN), 0);
   char buf[5];
   EXPECT_EQ(FileIO_Read(&fd, buf, 5, NULL), FILEIO_SUCCESS);
   EXPECT_EQ(std::string(buf, 5), "hello");
   FileIO_Close(&fd);
}

TEST(FileIO, ReadPastTheEnd)
{
   TempDir tmp;
   std::string path = tmp / "sixty";
   WriteFile(path, std::string(60, 'x'));
   FileIOHandle fd;
   char buf[100];
   // No call below can give 999, so a count that was never stored shows up.
   size_t actual = 999;

   FileIO_Invalidate(&fd);
   ASSERT_EQ(FileIO_Open(&fd, path.c_str(), FILEIO_OPEN_ACCESS_READ,
                         FILEIO_OPEN), FILEIO_SUCCESS);
   // The file has 60 bytes and 100 are asked for: the result is eof, but the bytes that arrived
   // are still counted.
   EXPECT_EQ(FileIO_Read(&fd, buf, sizeof buf, &actual), FILEIO_READ_ERROR_EOF);
   EXPECT_EQ(actual, 60u);
   // The position is at the end of the file now, yet a request for nothing is success with a count
   // of 0, not eof.
   EXPECT_EQ(FileIO_Read(&fd, buf, 0, &actual), FILEIO_SUCCESS);
   EXPECT_EQ(actual, 0u);
   // Seeks return the new absolute position: 60 - 10 = 50, and from there 50 + 5 = 55.
   EXPECT_EQ(FileIO_Seek(&fd, -10, FILEIO_SEEK_END), 50);
   EXPECT_EQ(FileIO_Seek(&fd, 5, FILEIO_SEEK_CURRENT), 55);
   FileIO_Close(&fd);
}

TEST(FileIO, WriteFailuresHaveTheirOwnCodes)
{
   TempDir tmp;

   /* A full device. */
   FileIOHandle fd;
   size_t actual = 999;
   FileIO_Invalidate(&fd);
   // On Linux this device accepts an open for writing and fails writes with ENOSPC, so no real
   // disk has to be filled.
   ASSERT_EQ(FileIO_Open(&fd, "/dev/full", FILEIO_OPEN_ACCESS_WRITE,
                         FILEIO_OPEN), FILEIO_SUCCESS);
   EXPECT_EQ(FileIO_Write(&fd, "abc", 3, &actual), FILEIO_WRITE_ERROR_NOSPC);
   EXPECT_EQ(actual, 0u);
   FileIO_Close(&fd);

   /* A file size limit: the bytes below it are written, then fBig. */
   std::string path = tmp / "limited";
   // The size limit and the signal setting hold for a whole process, and a lowered hard limit
   // cannot be raised again without privilege, so this part runs in a child.
   ChildResult r = RunInChild([&] {
      struct rlimit lim = { 100, 100 };
      // The default action of SIGXFSZ ends the process. With the signal ignored, the write returns
      // EFBIG instead.
      signal(SIGXFSZ, SIG_IGN);
      CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &lim) == 0);
      FileIOHandle h;
      size_t n = 0;
      FileIO_Invalidate(&h);
      CHILD_CHECK(FileIO_Open(&h, path.c_str(), FILEIO_OPEN_ACCESS_WRITE,
                              FILEIO_OPEN_CREATE) == FILEIO_SUCCESS);
      std::string data(150, 'z');
      // The kernel takes the first 100 of the 150 bytes as a short write. The error arises only
      // when the remaining 50 are tried at offset 100, so the count must be 100 beside the failure
      // code.
      CHILD_CHECK(FileIO_Write(&h, data.data(), data.size(), &n) ==
                  FILEIO_WRITE_ERROR_FBIG);
      CHILD_CHECK(n == 100);
      FileIO_Close(&h);
   }, tmp.path());
   EXPECT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(ReadFile(path).size(), 100u);
}

TEST(FileIO, CoalescingFollowsTheSettings)
{
   // For transfers at the current position both limits are tested at their edge: 98304 bytes in 6
   // entries average exactly 16384 and stay separate, while 98298 average 16383 and are joined.
   // Positioned transfers of two entries are joined even at an average of 524288.
   struct {
      int entries;
      size_t total;
      Bool positioned;
      Bool coalesced;
   } cases[] = {
      { 1, 100, FALSE, FALSE },
      { 1, 100, TRUE, FALSE },
      { 5, 500, FALSE, FALSE },       // not more than five entries
      { 6, 600, FALSE, TRUE },
      { 6, 6 * 16384, FALSE, FALSE }, // average not below 16 KiB
      { 6, 6 * 16384 - 6, FALSE, TRUE },
      { 2, 1 << 20, TRUE, TRUE },     // positioned: always with two or more
   };
   for (const auto &c : cases) {
      EXPECT_EQ(FileIOCoalesceWanted(c.entries, c.total, c.positioned),
                c.coalesced) << c.entries << " " << c.total << " " << (int)c.positioned;
   }
}

/* count entries of size bytes each over one backing string. */
struct Pieces {
   // Each entry has a string of its own, and iov points into these strings. Growing bufs or one of
   // its strings, or copying the whole object, would leave iov pointing at the wrong memory.
   std::vector<std::string> bufs;
   std::vector<struct iovec> iov;

   Pieces(int count, size_t size) : bufs(count, std::string(size, '\0')) {
      // The addresses are taken after bufs has its final size, and by reference, since a copy of a
      // string would be gone after its loop step.
      for (auto &b : bufs) {
         iov.push_back({ &b[0], b.size() });
      }
   }
   std::string Joined() const {
      return std::accumulate(bufs.begin(), bufs.end(), std::string());
   }
};

std::string
Pattern(size_t n)
{
   std::string s(n, '\0');
   for (size_t i = 0; i < n; i++) {
      // The letters repeat every 26 bytes, which does not divide 100: entries of 100 bytes start
      // with 'a', 'w', 's' and so on, so neighbours that were swapped are noticed.
      s[i] = (char)('a' + i % 26);
   }
   return s;
}

TEST(FileIO, VectoredTransfersMoveTheRightBytes)
{
   TempDir tmp;
   std::string path = tmp / "vec";
   std::string content = Pattern(1000);
   WriteFile(path, content);

   // With small entries, counts of 2 and 5 stay separate in the unpositioned calls and 6 and 9 are
   // joined, so both paths must give the same bytes. The largest read takes 900 of the 1000 bytes.
   for (int count : { 2, 5, 6, 9 }) {
      SCOPED_TRACE(count);
      FileIOHandle fd;
      size_t actual = 0;
      FileIO_Invalidate(&fd);
      ASSERT_EQ(FileIO_Open(&fd, path.c_str(),
                            FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                            FILEIO_OPEN), FILEIO_SUCCESS);

      Pieces in(count, 100);
      EXPECT_EQ(FileIO_Readv(&fd, in.iov.data(), count, count * 100u, &actual),
                FILEIO_SUCCESS);
      EXPECT_EQ(actual, count * 100u);
      EXPECT_EQ(in.Joined(), content.substr(0, count * 100u));

      /* Positioned read across the end: short, so not success. */
      Pieces tail(count, 100);
      // From offset 950 only 50 bytes remain, all of which land in the first entry. This call has
      // no count to report them with, so it returns the general error.
      EXPECT_EQ(FileIO_Preadv(&fd, tail.iov.data(), count, 950, count * 100u),
                FILEIO_ERROR);
      EXPECT_EQ(tail.bufs[0].substr(0, 50), content.substr(950));

      /* Positioned write, read back whole. */
      Pieces out(count, 10);
      for (int i = 0; i < count; i++) {
         // The length stays 10, so the string keeps its storage and the address held in iov
         // remains right. A different digit for each entry shows their order.
         out.bufs[i].assign(10, (char)('0' + i));
      }
      EXPECT_EQ(FileIO_Pwritev(&fd, out.iov.data(), count, 300, count * 10u),
                FILEIO_SUCCESS);
      Pieces back(count, 10);
      EXPECT_EQ(FileIO_Preadv(&fd, back.iov.data(), count, 300, count * 10u),
                FILEIO_SUCCESS);
      EXPECT_EQ(back.Joined(), out.Joined());

      /* Write at the current position, then compare the file. */
      EXPECT_EQ(FileIO_Seek(&fd, 0, FILEIO_SEEK_END), 1000);
      EXPECT_EQ(FileIO_Writev(&fd, out.iov.data(), count, count * 10u, &actual),
                FILEIO_SUCCESS);
      EXPECT_EQ(actual, count * 10u);
      FileIO_Close(&fd);
      std::string now = ReadFile(path);
      EXPECT_EQ(now.substr(300, count * 10u), out.Joined());
      EXPECT_EQ(now.substr(1000), out.Joined());
      // The next count expects the original 1000 bytes again, both for its comparisons and for its
      // seek to the end.
      WriteFile(path, content);
   }

   /* A short vectored read is eof with the count that arrived. */
   FileIOHandle fd;
   size_t actual = 0;
   FileIO_Invalidate(&fd);
   ASSERT_EQ(FileIO_Open(&fd, path.c_str(), FILEIO_OPEN_ACCESS_READ,
                         FILEIO_OPEN), FILEIO_SUCCESS);
   // From 700 there are 300 bytes left for a request of 600, so three of the six entries are
   // filled.
   FileIO_Seek(&fd, 700, FILEIO_SEEK_BEGIN);
   Pieces in(6, 100);
   EXPECT_EQ(FileIO_Readv(&fd, in.iov.data(), 6, 600, &actual),
             FILEIO_READ_ERROR_EOF);
   EXPECT_EQ(actual, 300u);
   EXPECT_EQ(in.Joined().substr(0, 300), content.substr(700));
   // A vector without entries is an error, not an empty success.
   EXPECT_EQ(FileIO_Readv(&fd, in.iov.data(), 0, 0, &actual), FILEIO_ERROR);
   FileIO_Close(&fd);
}

/* Entries of uneven sizes (an empty one too), laid over one string. */
struct Uneven {
   // Every byte starts as '.', which none of the file contents contain, so a byte that a read left
   // alone can be told from one it stored.
   std::string bytes;
   std::vector<struct iovec> iov;

   explicit Uneven(std::vector<size_t> sizes)
      : bytes(std::accumulate(sizes.begin(), sizes.end(), (size_t)0), '.') {
      size_t at = 0;
      for (size_t n : sizes) {
         // Entries lie back to back: sizes 3, 2, 10 and 1 start at 0, 3, 5 and 15. An empty entry
         // shares its start with the one after it.
         iov.push_back({ &bytes[at], n });
         at += n;
      }
   }
};

TEST(FileIO, PositionedTransfersOfUnevenEntries)
{
   TempDir tmp;
   std::string path = tmp / "uneven";
   std::string content = Pattern(10000);
   WriteFile(path, content);
   FileIOHandle fd;
   FileIO_Invalidate(&fd);
   ASSERT_EQ(FileIO_Open(&fd, path.c_str(),
                         FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                         FILEIO_OPEN), FILEIO_SUCCESS);

   /* Written in one split, read back in another. */
   Uneven out({ 1, 7, 0, 4096, 13, 300 });
   for (size_t i = 0; i < out.bytes.size(); i++) {
      out.bytes[i] = (char)('A' + i % 23);
   }
   ASSERT_EQ(FileIO_Pwritev(&fd, out.iov.data(), (int)out.iov.size(), 3001,
                            out.bytes.size()), FILEIO_SUCCESS);
   Uneven back({ 300, 4096, 13, 0, 1, 7 });
   ASSERT_EQ(FileIO_Preadv(&fd, back.iov.data(), (int)back.iov.size(), 3001,
                           back.bytes.size()), FILEIO_SUCCESS);
   EXPECT_EQ(back.bytes, out.bytes);
   std::string expect = content;
   expect.replace(3001, out.bytes.size(), out.bytes);
   EXPECT_EQ(ReadFile(path), expect);

   /* Reads across the end of the file (the first stops 5 bytes into its
    * third entry): not success, the bytes that arrived are in their
    * entries and the rest is untouched. */
   struct {
      uint64 offset;
      std::vector<size_t> sizes;
      size_t arrives;
   } cases[] = {
      { 9990, { 3, 2, 10, 1 }, 10 },
      { 10000, { 4, 4 }, 0 },
      { 5904, { 4096, 1000 }, 4096 },
      { 20000, { 1, 1 }, 0 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.offset);
      Uneven in(c.sizes);
      EXPECT_EQ(FileIO_Preadv(&fd, in.iov.data(), (int)in.iov.size(),
                              c.offset, in.bytes.size()), FILEIO_ERROR);
      // substr throws when its start lies past the end, so an offset of 20000 is brought down to
      // 10000 and gives an empty string.
      std::string want = expect.substr(std::min<size_t>(c.offset,
                                                        expect.size()),
                                       c.arrives);
      want.append(in.bytes.size() - c.arrives, '.');
      EXPECT_EQ(in.bytes, want);

      /* The form with a count tells end of file from failure. */
      Uneven again(c.sizes);
      // A start value of 1 equals none of the expected counts, so the zero cases also prove that
      // the count is stored.
      size_t actual = 1;
      EXPECT_EQ(FileIO_TransferAt(&fd, again.iov.data(),
                                  (int)again.iov.size(), c.offset,
                                  again.bytes.size(), FALSE, &actual),
                FILEIO_READ_ERROR_EOF);
      EXPECT_EQ(actual, c.arrives);
      EXPECT_EQ(again.bytes, want);
   }
   size_t moved = 0;
   // FALSE moves bytes from the file into the entries, which overwrites the pattern in out. The
   // 4417 bytes are the first 3001 original ones and 1416 of those written above.
   EXPECT_EQ(FileIO_TransferAt(&fd, out.iov.data(), (int)out.iov.size(), 0,
                               out.bytes.size(), FALSE, &moved),
             FILEIO_SUCCESS);
   EXPECT_EQ(moved, out.bytes.size());
   EXPECT_EQ(out.bytes, expect.substr(0, out.bytes.size()));
   FileIO_Close(&fd);

   /* A descriptor with no position fails. */
   int p[2];
   ASSERT_EQ(pipe(p), 0);
   FileIO_AttachFd(&fd, p[0], O_RDONLY);
   Uneven none({ 1, 2 });
   EXPECT_EQ(FileIO_Preadv(&fd, none.iov.data(), 2, 0, 3), FILEIO_ERROR);
   EXPECT_EQ(FileIO_TransferAt(&fd, none.iov.data(), 2, 0, 3, FALSE, &moved),
             FILEIO_ERROR);
   // errno must still be that of the transfer, so no call that may change it can go between the
   // two checks.
   EXPECT_EQ(errno, ESPIPE);
   FileIO_Close(&fd);
   close(p[1]);
}

TEST(FileIO, WritevStoppingInsideAnEntryFails)
{
   int p[2];
   // Non-blocking mode makes a full pipe give a short write. In blocking mode the call would wait
   // for a reader that never comes.
   ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
   ASSERT_GT(fcntl(p[1], F_SETPIPE_SZ, 4096), 0);
   // The kernel may round the requested size up, so the real capacity is read back. At 4096 the
   // entries are 3996 and 300 bytes, and the pipe fills 100 bytes into the second.
   long cap = fcntl(p[1], F_GETPIPE_SZ);
   FileIOHandle fd;
   FileIO_AttachFd(&fd, p[1], O_WRONLY);
   EXPECT_EQ(FileIO_GetFlags(&fd), (uint32)FILEIO_OPEN_ACCESS_WRITE);

   std::string a((size_t)cap - 100, 'a'), b(300, 'b');
   struct iovec iov[2] = { { &a[0], a.size() }, { &b[0], b.size() } };
   size_t actual = 0;
   EXPECT_EQ(FileIO_Writev(&fd, iov, 2, a.size() + b.size(), &actual),
             FILEIO_ERROR);
   EXPECT_EQ(actual, (size_t)cap);
   FileIO_Close(&fd);
   close(p[0]);
}

TEST(FileIO, PreadOfAShortFileIsNotSuccess)
{
   TempDir tmp;
   std::string empty = tmp / "empty";
   std::string two = tmp / "two";
   WriteFile(empty, "");
   WriteFile(two, "ab");
   char header[4] = { 0 };
   FileIOHandle fd;

   FileIO_Invalidate(&fd);
   ASSERT_EQ(FileIO_Open(&fd, empty.c_str(), FILEIO_OPEN_ACCESS_READ,
                         FILEIO_OPEN), FILEIO_SUCCESS);
   // Neither an empty file nor a two-byte one can fill the four-byte header, and a caller that
   // sees no count must not take the rest of its buffer as read.
   EXPECT_NE(FileIO_Pread(&fd, header, sizeof header, 0), FILEIO_SUCCESS);
   FileIO_Close(&fd);

   ASSERT_EQ(FileIO_Open(&fd, two.c_str(),
                         FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                         FILEIO_OPEN), FILEIO_SUCCESS);
   EXPECT_NE(FileIO_Pread(&fd, header, sizeof header, 0), FILEIO_SUCCESS);
   // The write extends the file from two bytes to four, after which the same read succeeds.
   EXPECT_EQ(FileIO_Pwrite(&fd, "wxyz", 4, 0), FILEIO_SUCCESS);
   EXPECT_EQ(FileIO_Pread(&fd, header, sizeof header, 0), FILEIO_SUCCESS);
   EXPECT_EQ(std::string(header, 4), "wxyz");
   EXPECT_TRUE(FileIO_Truncate(&fd, 1));
   EXPECT_EQ(FileIO_GetSize(&fd), 1);
   FileIO_Close(&fd);
}

}  // namespace
