/* sslLayer_test.cpp --
 *    Loading the old SSL pair: the system copy's version check, the
 *    library-directory candidates in order, and the fatal cases. Each
 *    scenario runs ssl_probe in a fresh process with its own layout of
 *    stand-in libraries.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "test/twTempDir.h"

namespace {

const std::string kCrypto = "libcrypto.so.0.9.7";
const std::string kSsl = "libssl.so.0.9.7";

std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

int
RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
   return remove(path);
}

struct ProbeResult {
   int status = -1;   /* exit status, or -1 when killed */
   std::string out, err, log;
};

class SslLayer : public ::testing::Test {
protected:
   std::string tmp;

   void SetUp() override
   {
      std::string templText = twtest::TempRoot() + "/sslLayerXXXXXX";
      char *templ = &templText[0];
      ASSERT_NE(mkdtemp(templ), nullptr);
      tmp = templ;
      MakeDirs(tmp + "/sys");
      MakeDirs(tmp + "/libdir");
   }
   void TearDown() override { nftw(tmp.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

   static void MakeDirs(const std::string &path)
   {
      std::string cur;
      std::stringstream ss(path);
      std::string part;
      while (std::getline(ss, part, '/')) {
         if (part.empty()) {
            continue;
         }
         cur += "/" + part;
         mkdir(cur.c_str(), 0755);
      }
   }

   /* Copies src to dst (relative to the temporary directory). */
   std::string Place(const std::string &src, const std::string &dst)
   {
      std::string to = tmp + "/" + dst;
      MakeDirs(to.substr(0, to.rfind('/')));
      std::ifstream in(src, std::ios::binary);
      std::ofstream out(to, std::ios::binary);
      out << in.rdbuf();
      out.close();
      chmod(to.c_str(), 0755);
      return to;
   }

   ProbeResult Probe(const std::string &libdir, bool viaFn = false,
             const std::string &exe = SSL_PROBE)
   {
      ProbeResult r;
      std::string logPath = tmp + "/probe.log";
      std::string outPath = tmp + "/probe.out";
      std::string errPath = tmp + "/probe.err";
      unlink(logPath.c_str());

      pid_t pid = fork();
      if (pid == 0) {
         setenv("LD_LIBRARY_PATH", (tmp + "/sys").c_str(), 1);
         int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         dup2(o, 1);
         dup2(e, 2);
         std::vector<const char *> argv = {exe.c_str(), logPath.c_str(), libdir.c_str()};
         if (viaFn) {
            argv.push_back("fn");
         }
         argv.push_back(nullptr);
         execv(exe.c_str(), (char **)argv.data());
         _exit(127);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      r.out = ReadFile(outPath);
      r.err = ReadFile(errPath);
      r.log = ReadFile(logPath);
      return r;
   }
};

#define EXPECT_HAS(hay, needle) \
   EXPECT_NE((hay).find(needle), std::string::npos) << "missing: " << (needle) << "\nin:\n" << (hay)
#define EXPECT_LACKS(hay, needle) \
   EXPECT_EQ((hay).find(needle), std::string::npos) << "unexpected: " << (needle) << "\nin:\n" << (hay)

TEST_F(SslLayer, SystemCopyAtTheMinimumVersionIsUsedForBoth)
{
   Place(STUB_CRYPTO, "sys/" + kCrypto);
   Place(STUB_SSL_RECORD, "sys/" + kSsl);
   Place(STUB_SSL, "libdir/lib/" + kSsl + "/" + kSsl);   /* not reached */

   ProbeResult r = Probe(tmp + "/libdir");
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_HAS(r.log, "Using system libcrypto, version 90703F\n");
   EXPECT_HAS(r.out, "crypto=" + tmp + "/sys/" + kCrypto + "\n");
   EXPECT_HAS(r.out, "ssl=" + tmp + "/sys/" + kSsl + "\n");
   /* Initialised once, although SSLLayer_Init ran twice. */
   EXPECT_HAS(r.out, "init=1 strings=1\n");
}

TEST_F(SslLayer, OlderSystemCopyIsRefusedAndLibsslFollows)
{
   Place(STUB_CRYPTO_OLD, "sys/" + kCrypto);
   Place(STUB_SSL, "sys/" + kSsl);   /* present, but libcrypto decided */
   Place(STUB_CRYPTO, "libdir/lib/" + kCrypto + "/" + kCrypto);
   Place(STUB_SSL_RECORD, "libdir/lib/" + kSsl + "/" + kSsl);
   /* Copies beside the program come after the library directory. */
   std::string exe = Place(SSL_PROBE, "bin/ssl_probe");
   Place(STUB_CRYPTO, "bin/" + kCrypto);
   Place(STUB_SSL, "bin/" + kSsl);

   ProbeResult r = Probe(tmp + "/libdir", false, exe);
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_HAS(r.log, "System libcrypto.so.0.9.7 library is older than our library "
                     "(90703E < 90703F)\n");
   EXPECT_LACKS(r.log, "Using system");
   std::string first = tmp + "/libdir/lib/";
   EXPECT_HAS(r.out, "crypto=" + first + kCrypto + "/" + kCrypto + "\n");
   EXPECT_HAS(r.out, "ssl=" + first + kSsl + "/" + kSsl + "\n");
   EXPECT_LACKS(r.out, "crypto=" + tmp + "/sys");
   EXPECT_HAS(r.out, "init=1 strings=1\n");
}

TEST_F(SslLayer, SystemCopyWithoutVersionIsRefusedAndSecondCandidateUsed)
{
   Place(STUB_CRYPTO_NOVERSION, "sys/" + kCrypto);
   Place(STUB_CRYPTO, "libdir/lib/" + kCrypto);                 /* second candidate */
   Place(STUB_SSL_RECORD, "libdir/lib/" + kSsl + "/" + kSsl);   /* first candidate */

   ProbeResult r = Probe(tmp + "/libdir");
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_HAS(r.log, "System libcrypto.so.0.9.7 library is older than our library "
                     "(FFFFFFFF < 90703F)\n");
   EXPECT_HAS(r.out, "crypto=" + tmp + "/libdir/lib/" + kCrypto + "\n");
   EXPECT_HAS(r.out, "ssl=" + tmp + "/libdir/lib/" + kSsl + "/" + kSsl + "\n");
}

TEST_F(SslLayer, ProgramDirectoryIsTheLastCandidate)
{
   std::string exe = Place(SSL_PROBE, "bin/ssl_probe");
   Place(STUB_CRYPTO, "bin/" + kCrypto);
   Place(STUB_SSL_RECORD, "bin/" + kSsl);

   ProbeResult r = Probe(tmp + "/libdir", false, exe);
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_HAS(r.out, "crypto=" + tmp + "/bin/" + kCrypto + "\n");
   EXPECT_HAS(r.out, "ssl=" + tmp + "/bin/" + kSsl + "\n");
   EXPECT_HAS(r.out, "init=1 strings=1\n");
}

TEST_F(SslLayer, DirectoryFunctionChoosesTheLibraryDirectory)
{
   Place(STUB_CRYPTO, "libdir/lib/" + kCrypto + "/" + kCrypto);
   Place(STUB_SSL, "libdir/lib/" + kSsl + "/" + kSsl);

   ProbeResult r = Probe(tmp + "/libdir", true);
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_HAS(r.out, "dirFn(/nonexistent-default," + tmp + "/libdir)\n");
   EXPECT_HAS(r.out, "crypto=" + tmp + "/libdir/lib/" + kCrypto + "/" + kCrypto + "\n");
}

/* The pair the build installs at the build tree's first candidate. */
TEST_F(SslLayer, BuildTreePairLoads)
{
   std::string bin = BUILD_LIBDIR;
   ProbeResult r = Probe(bin);
   ASSERT_EQ(r.status, 0) << r.err;
   std::string lib = bin + "/lib/";
   EXPECT_HAS(r.out, "crypto=" + lib + kCrypto + "/" + kCrypto + "\n");
   EXPECT_HAS(r.out, "ssl=" + lib + kSsl + "/" + kSsl + "\n");
}

TEST_F(SslLayer, FatalCases)
{
   std::string probeDir = SSL_PROBE;
   probeDir = probeDir.substr(0, probeDir.rfind('/'));

   ProbeResult none = Probe(tmp + "/libdir");
   EXPECT_EQ(none.status, 255);
   EXPECT_HAS(none.err, "SSLLoadSharedLibrary: Failed to load library " + probeDir + "/" +
                           kCrypto + ":");

   Place(STUB_CRYPTO, "libdir/lib/" + kCrypto + "/" + kCrypto);
   Place(STUB_SSL_MISSING, "libdir/lib/" + kSsl + "/" + kSsl);
   ProbeResult missing = Probe(tmp + "/libdir");
   EXPECT_EQ(missing.status, 255);
   EXPECT_HAS(missing.err, "SSLInitFnPtr: Failed to resolve SSL_CIPHER_get_name: ");

   ProbeResult noDir = Probe("-");
   EXPECT_EQ(noDir.status, 255);
   EXPECT_HAS(noDir.err, "NOT_IMPLEMENTED lib/ssl/ssl.cpp:");
}

/* The stand-ins answer the calls the layer makes; anything else reports
 * and aborts. */
TEST(SslStub, UnsupportedCallsAbortWithTheirName)
{
   void *crypto = dlopen(STUB_CRYPTO, RTLD_NOW | RTLD_LOCAL);
   ASSERT_NE(crypto, nullptr) << dlerror();
   void *ssl = dlopen(STUB_SSL, RTLD_NOW | RTLD_LOCAL);
   ASSERT_NE(ssl, nullptr) << dlerror();

   auto version = (unsigned long (*)(void))dlsym(crypto, "SSLeay");
   ASSERT_NE(version, nullptr);
   EXPECT_EQ(version(), 0x0090703FUL);
   auto init = (int (*)(void))dlsym(ssl, "SSL_library_init");
   ASSERT_NE(init, nullptr);
   EXPECT_EQ(init(), 1);
   /* The ERR_* names resolve through libssl's handle. */
   EXPECT_NE(dlsym(ssl, "ERR_get_error"), nullptr);

   auto sslNew = (void *(*)(void *))dlsym(ssl, "SSL_new");
   auto bioNew = (void *(*)(void *))dlsym(crypto, "BIO_new");
   ASSERT_NE(sslNew, nullptr);
   ASSERT_NE(bioNew, nullptr);
   EXPECT_DEATH(sslNew(nullptr), "libssl.so.0.9.7 stand-in: SSL_new is not available");
   EXPECT_DEATH(bioNew(nullptr), "libcrypto.so.0.9.7 stand-in: BIO_new is not available");
   dlclose(ssl);
   dlclose(crypto);
}

} // namespace
