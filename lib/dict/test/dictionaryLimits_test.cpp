/* dictionaryLimits_test.cpp --
 *    What is no configuration file is refused at once: FIFOs, devices,
 *    sockets, files and lines beyond the readers' caps. Each load runs in
 *    a child of bounded memory, and nothing is left beside the path.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <set>
#include <string>

#include "childProcess.h"

#include "dictionary.h"
#include "dictll.h"
#include "msg.h"

#if defined(__SANITIZE_ADDRESS__)
#define TW_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TW_UNDER_ASAN 1
#endif
#endif

namespace {

/* Headroom for a refused load: well below what reading the cap would
 * take, well above what a refusal does. */
const long kHeadroom = 48L << 20;

std::set<std::string>
Listing(const std::string &dir)
{
   std::set<std::string> names;
   DIR *d = opendir(dir.c_str());
   if (d == NULL) {
      return names;
   }
   for (struct dirent *e; (e = readdir(d)) != NULL;) {
      names.insert(e->d_name);
   }
   closedir(d);
   return names;
}

long
PeakKiB()
{
   struct rusage ru;
   getrusage(RUSAGE_SELF, &ru);
   return ru.ru_maxrss;
}

/* Address space capped at what the child has plus the headroom (the
 * sanitizers' shadow takes no cap: there the resident peak is checked). */
void
LimitMemory(long extra)
{
   (void)extra;
#ifndef TW_UNDER_ASAN
   unsigned long pages = 0;
   FILE *f = fopen("/proc/self/statm", "r");
   CHILD_CHECK(f != NULL && fscanf(f, "%lu", &pages) == 1);
   fclose(f);
   struct rlimit rl;
   rl.rlim_cur = rl.rlim_max = pages * (rlim_t)sysconf(_SC_PAGESIZE) + extra;
   CHILD_CHECK(setrlimit(RLIMIT_AS, &rl) == 0);
#endif
}

enum Kind { FIFO, DEVICE_LINK, DEVICE, SOCKET, SPARSE_OVER_CAP, ENDLESS_STDIN };

struct Refused {
   const char *name;
   Kind kind;
   const char *message;   /* after the path's quotes, or the whole text */
};

class RefusedFileTest : public ::testing::TestWithParam<Refused> {
protected:
   TempDir tmp;
};

TEST_P(RefusedFileTest, IsRefusedAtOnceInBoundedMemory)
{
   const Refused &c = GetParam();
   std::string path = tmp / "demo.hvx";
   int sock = -1;
   switch (c.kind) {
   case FIFO:
      ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
      break;
   case DEVICE_LINK:
      ASSERT_EQ(0, symlink("/dev/zero", path.c_str()));
      break;
   case DEVICE:
      path = "/dev/zero";
      break;
   case SOCKET: {
      sock = socket(AF_UNIX, SOCK_STREAM, 0);
      struct sockaddr_un sa = {};
      sa.sun_family = AF_UNIX;
      snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
      ASSERT_EQ(0, bind(sock, (struct sockaddr *)&sa, sizeof sa));
      break;
   }
   case SPARSE_OVER_CAP: {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(0, ftruncate(fd, DICTLL_MAX_FILE + 1));
      close(fd);
      break;
   }
   case ENDLESS_STDIN:
      break;
   }
   std::set<std::string> before = Listing(tmp.path());

   ChildResult r = RunInChild([&] {
      if (c.kind == ENDLESS_STDIN) {
         CHILD_CHECK(freopen("/dev/zero", "r", stdin) != NULL);
      }
      /* A line up to the cap may be read; nothing beyond it. */
      long allowed = kHeadroom + (c.kind == ENDLESS_STDIN ? 3 * (long)DICTLL_MAX_LINE : 0);
      long base = PeakKiB();
      LimitMemory(allowed);
      Dictionary *d = Dictionary_Create();
      const char *what = c.kind == ENDLESS_STDIN ? "-" : path.c_str();
      CHILD_CHECK(!Dictionary_Load(d, what, DICT_LEVEL_TAG_DEFAULT));
      std::string msg = Msg_GetMessages();
      fprintf(stderr, "%s", msg.c_str());
      CHILD_CHECK(msg.find(c.message) != std::string::npos);
      Dictionary_Free(d);
      CHILD_CHECK(PeakKiB() - base <= allowed >> 10);
   }, tmp.path());
   EXPECT_EQ(0, r.status) << r.err;
   EXPECT_EQ(before, Listing(tmp.path())) << "nothing is made beside it";
   if (sock >= 0) {
      close(sock);
   }
}

INSTANTIATE_TEST_SUITE_P(
   NotConfigurationFiles, RefusedFileTest,
   ::testing::Values(
      Refused{"Fifo", FIFO, "\" is not a regular file.\n"},
      Refused{"LinkToDevZero", DEVICE_LINK, "\" is not a regular file.\n"},
      Refused{"DevZero", DEVICE, "\"/dev/zero\" is not a regular file.\n"},
      Refused{"Socket", SOCKET, "\" is not a regular file.\n"},
      Refused{"OverTheCap", SPARSE_OVER_CAP, "\" is larger than 64 MB.\n"},
      Refused{"EndlessStandardInput", ENDLESS_STDIN,
              "File \"<stdin>\" line 1: The line is longer than 64 MB.\n"}),
   [](const ::testing::TestParamInfo<Refused> &info) { return std::string(info.param.name); });


/* The line reader's own cap, with the lines before it intact. */
TEST(DictLLLimits, ALineOverTheCapIsAnErrorNotAnAllocation)
{
   TempDir tmp;
   std::string path = tmp / "long.cfg";
   {
      std::string text = "a = \"1\"\n";
      text.append(DICTLL_MAX_LINE + 1, 'x');
      WriteFile(path, text);
   }
   FILE *f = fopen(path.c_str(), "r");
   ASSERT_NE(nullptr, f);
   char *line = NULL, *name = NULL, *value = NULL;
   ASSERT_EQ(DICTLL_READ_LINE, DictLL_ReadLine(f, &line, &name, &value));
   EXPECT_STREQ("a", name);
   EXPECT_STREQ("1", value);
   free(line);
   free(name);
   free(value);
   errno = 0;
   EXPECT_EQ(DICTLL_READ_ERROR, DictLL_ReadLine(f, &line, &name, &value));
   EXPECT_EQ(E2BIG, errno);
   fclose(f);
}

} // namespace
