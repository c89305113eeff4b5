/* vmdbTestUtil.h --
 *    Shared pieces of the database tests: a private log, a temporary
 *    directory, an allocator that counts and fails on request, a poll
 *    object driven by hand, and callback registrations made directly in
 *    a context (the records the registration calls make).
 */
#ifndef VMDB_TEST_UTIL_H
#define VMDB_TEST_UTIL_H

#include <gtest/gtest.h>

#include <ftw.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cbtree.h"
#include "log.h"
#include "vmdb.h"
#include "vmdbInt.h"
#include "vmdbPath.h"
#include "vmdbPoll.h"
#include "vthread.h"
#include "wqpool.h"
#include "test/twTempDir.h"

/* A temporary directory removed with everything in it. */
class VmdbTempDir {
public:
   VmdbTempDir() {
      std::string buf = Root() + "/tw-vmdb-XXXXXX";
      if (mkdtemp(&buf[0]) == NULL) {
         abort();
      }
      path_ = buf;
      owner_ = getpid();
   }
   /* Below TMPDIR. The child of a death test runs the fixture again and
    * is stopped before any destructor: its directories go in the test
    * process's own home, which the process that made it removes at its
    * exit. */
   static std::string Root() {
      const char *home = getenv("TW_TEST_HOME");
      if (!GTEST_FLAG_GET(internal_run_death_test).empty() && home != NULL &&
          home[0] != '\0') {
         return std::string(home) + "/.cache";
      }
      return twtest::TempRoot();
   }
   ~VmdbTempDir() {
      /* A forked child that exits (a death test) must leave it alone. */
      if (getpid() == owner_) {
         nftw(path_.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
      }
   }
   const std::string &path() const { return path_; }
   std::string operator/(const std::string &name) const {
      return path_ + "/" + name;
   }
   /* Names in the directory. */
   std::vector<std::string> Entries() const {
      std::vector<std::string> out;
      nftwCollect = &out;
      nftw(path_.c_str(), Collect, 16, FTW_PHYS);
      nftwCollect = NULL;
      return out;
   }
private:
   static int Remove(const char *p, const struct stat *, int, struct FTW *) {
      remove(p);
      return 0;
   }
   static int Collect(const char *p, const struct stat *, int,
                      struct FTW *ftw) {
      if (ftw->level > 0) {
         nftwCollect->push_back(p);
      }
      return 0;
   }
   static inline std::vector<std::string> *nftwCollect;
   std::string path_;
   pid_t owner_;
};

static inline std::string
VmdbReadFile(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

/* The process's log, in a private directory, for the tests that read
 * what was logged. */
class VmdbTestLog {
public:
   static VmdbTestLog &Get() {
      static VmdbTestLog log;
      return log;
   }
   const std::string &Path() const { return path_; }
private:
   VmdbTestLog() {
      path_ = dir_ / "vmdb.log";
      VThread_Init(VTHREAD_UI_ID, "tarnwick");
      Log_InitEx(path_.c_str(), NULL, "vmdb", "Halvex Pevrel", "1.0", TRUE,
                 FALSE, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, TRUE, 0);
      Log_SetQuiet(TRUE);
   }
   VmdbTempDir dir_;
   std::string path_;
};

class VmdbTestLogEnvironment : public ::testing::Environment {
public:
   void SetUp() override { VmdbTestLog::Get(); }
};

static ::testing::Environment *const vmdbTestLogEnv =
   ::testing::AddGlobalTestEnvironment(new VmdbTestLogEnvironment);

/* What was logged since the mark was made. */
class VmdbLogMark {
public:
   VmdbLogMark() : start_(VmdbReadFile(VmdbTestLog::Get().Path()).size()) {}
   std::string Text() const {
      std::string all = VmdbReadFile(VmdbTestLog::Get().Path());
      return all.size() > start_ ? all.substr(start_) : "";
   }
   bool Has(const std::string &needle) const {
      return Text().find(needle) != std::string::npos;
   }
private:
   size_t start_;
};

/*
 * An allocator on malloc that counts its live blocks and fails the
 * allocation numbered failAt (1-based, 0: never). Its state travels in
 * the allocator's context word, which every copy keeps.
 */
struct VmdbCountingAllocator {
   RelAllocator allocator;
   long calls = 0;
   long live = 0;
   long failAt = 0;

   VmdbCountingAllocator() {
      allocator.alloc = Alloc;
      allocator.calloc = Calloc;
      allocator.realloc = Realloc;
      allocator.free = Free;
      allocator.base = 0;
      allocator.context = this;
   }
   /* Fails the n-th allocation from now (0: none). */
   void FailAfter(long n) { failAt = n == 0 ? 0 : calls + n; }

private:
   static VmdbCountingAllocator *Self(RelAllocator *a) {
      return static_cast<VmdbCountingAllocator *>(a->context);
   }
   static bool Refuse(RelAllocator *a) {
      VmdbCountingAllocator *s = Self(a);
      return ++s->calls == s->failAt;
   }
   static void *Alloc(RelAllocator *a, size_t size) {
      if (Refuse(a)) {
         return NULL;
      }
      void *p = malloc(size == 0 ? 1 : size);
      Self(a)->live++;
      return p;
   }
   static void *Calloc(RelAllocator *a, size_t count, size_t size) {
      if (Refuse(a)) {
         return NULL;
      }
      void *p = calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
      Self(a)->live++;
      return p;
   }
   static void *Realloc(RelAllocator *a, void *p, size_t size) {
      if (Refuse(a)) {
         return NULL;
      }
      if (p == NULL) {
         Self(a)->live++;
      }
      return realloc(p, size == 0 ? 1 : size);
   }
   static void Free(RelAllocator *a, void *p) {
      if (p != NULL) {
         Self(a)->live--;
         free(p);
      }
   }
};

/*
 * A poll object driven by hand: it keeps its watches and RunReady calls
 * those whose descriptors are readable, as a poll loop would.
 */
struct VmdbManualPoll {
   struct Watch {
      uint32 condition;
      VmdbPollFn fn;
      void *data;
      int fd;
      long serial;
   };

   VmdbPoll poll;
   std::vector<Watch> watches;   /* newest last */
   long nextSerial = 1;
   int addInputs = 0;

   VmdbManualPoll() {
      memset(&poll, 0, sizeof poll);
      poll.AddRef = AddRef;
      poll.Release = Release;
      poll.AddInput = AddInput;
      poll.RemoveInput = RemoveInput;
      poll.refCount = 1;
      poll.watches.next = &poll.watches;
   }

   /* Runs each watch whose descriptor is readable now (a watch removed
    * by an earlier one in the same pass is skipped). Returns how many
    * ran. */
   int RunReady() {
      std::vector<Watch> snapshot = watches;
      int ran = 0;
      for (const Watch &w : snapshot) {
         if (!Has(w.serial)) {
            continue;
         }
         struct pollfd p = {w.fd, POLLIN, 0};
         if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP))) {
            w.fn(w.data);
            ran++;
         }
      }
      return ran;
   }

   bool Has(long serial) const {
      for (const Watch &w : watches) {
         if (w.serial == serial) {
            return true;
         }
      }
      return false;
   }

   static VmdbManualPoll *Self(VmdbPoll *p) {
      return reinterpret_cast<VmdbManualPoll *>(
         reinterpret_cast<char *>(p) - offsetof(VmdbManualPoll, poll));
   }
   static VmdbPoll *AddRef(VmdbPoll *p) {
      p->refCount++;
      return p;
   }
   static void Release(VmdbPoll *p) {
      p->refCount--;
   }
   static int AddInput(VmdbPoll *p, uint32 condition, VmdbPollFn fn,
                       void *data, int fd) {
      VmdbManualPoll *s = Self(p);
      s->watches.push_back({condition, fn, data, fd, s->nextSerial++});
      s->addInputs++;
      return 0;
   }
   static void RemoveInput(VmdbPoll *p, uint32 condition, VmdbPollFn fn,
                           void *data) {
      VmdbManualPoll *s = Self(p);
      for (size_t i = s->watches.size(); i-- > 0;) {
         const Watch &w = s->watches[i];
         if (w.condition == condition && w.fn == fn && w.data == data) {
            s->watches.erase(s->watches.begin() + i);
            return;
         }
      }
   }
};

/*
 * A registration made directly in ctx's private block and the callback
 * trie, as the registration calls make it: callback record with the
 * function and mask, the path copy, filed newest first.
 */
static inline VmdbCallback *
VmdbTestAddRegistration(VmdbCtx *ctx, const char *path, uint32 mask,
                        VmdbCbFunction fn, bool completion = false)
{
   RelAllocator *a = &ctx->db->allocator;
   VmdbCallback *cb =
      static_cast<VmdbCallback *>(a->calloc(a, 1, sizeof *cb));
   VmdbCbReg *reg = static_cast<VmdbCbReg *>(a->calloc(a, 1, sizeof *reg));
   char *copy = VmdbHeapStrdup(a, path);
   cb->function = fn;
   cb->mask = mask;
   cb->completion = completion;
   reg->callback = VmdbHeapOff(a, cb);
   reg->path = VmdbHeapOff(a, copy);
   reg->pathLen = (uint32)strlen(path);
   VmdbCtxLock(ctx);
   reg->next = ctx->priv->registrations;
   ctx->priv->registrations = VmdbHeapOff(a, reg);
   EXPECT_TRUE(CbtreeInsert(ctx->db->header->cbtree, a, path, reg,
                            ctx->priv));
   VmdbCtxUnlock(ctx);
   return cb;
}

/* Records a change for cb as a commit would. */
static inline void
VmdbTestMark(VmdbCtx *ctx, VmdbCallback *cb, const char *path,
             const char *value, uint32 token = 0, int32 status = 0)
{
   VmdbUpdate u;
   memset(&u, 0, sizeof u);
   u.action = VMDB_ACTION_SET;
   u.path = const_cast<char *>(path);
   u.value = const_cast<char *>(value);
   u.token = token;
   u.status = status;
   VmdbCtxLock(ctx);
   EXPECT_EQ(0, VmdbCbMarkPending(&ctx->db->allocator, cb, &u));
   ctx->priv->pending = 1;
   VmdbCtxUnlock(ctx);
}

/* Declares a plain node or one with a type and default. */
static inline int
VmdbTestDeclare(VmdbDb *db, const char *path, uint32 type = VMDB_TYPE_NONE,
                const char *def = NULL, uint32 flags = VMDB_PROT_READ)
{
   VmdbSchemaInfo info;
   memset(&info, 0, sizeof info);
   info.flags = flags;
   info.type = type;
   info.defaultValue = def;
   return VmdbDb_AddSchema(db, path, &info);
}

/* The names of the existing elements of an array ("/a/b/"), in path
 * order, one space apart. */
static inline std::string
VmdbTestElements(VmdbCtx *ctx, const std::string &array)
{
   std::string out;
   char cur[VMDB_PATH_BUF_SIZE], next[VMDB_PATH_BUF_SIZE];
   snprintf(cur, sizeof cur, "%s#", array.c_str());
   while (Vmdb_GetNextSibling(ctx, cur, next) == 0) {
      std::string n = next;
      n.pop_back();
      out += (out.empty() ? "" : " ") + n.substr(n.rfind('/') + 1);
      snprintf(cur, sizeof cur, "%s", next);
   }
   return out;
}

/* What a commit left, as text to compare between two roads: the lines
 * logged since mark without their time, every tuple (number, set flag,
 * what ctx reads there), the changes cb has waiting (path=value@number)
 * and whether watch was woken. */
static inline std::string
VmdbTestCommitState(VmdbDb *db, VmdbCtx *ctx, VmdbCallback *cb, VmdbCtx *watch,
                    const VmdbLogMark &mark)
{
   std::ostringstream out;
   std::istringstream lines(mark.Text());
   for (std::string line; std::getline(lines, line);) {
      size_t bar = line.find("| ");
      out << (bar == std::string::npos ? line : line.substr(bar)) << "\n";
   }
   const RelAllocator *a = &db->allocator;
   StrMap tuples;
   VmdbDbTupleMap(db, &tuples);
   for (StrMapNode *n = StrMap_First(&tuples); n != NULL; n = StrMap_Next(&tuples, n)) {
      const char *path = StrMapNode_Key(n);
      const VmdbTuple *t = VmdbHeapAt<VmdbTuple>(a, n->value);
      char buf[VMDB_PATH_BUF_SIZE] = "";
      int got = Vmdb_Get(ctx, path, buf, sizeof buf);
      out << path << " seq " << t->seq << " set " << (int)t->set << " get " << got << " '"
          << buf << "'\n";
   }
   StrMap changes;
   VmdbCbChangeMap(a, cb->changeMap, &changes);
   out << "marked " << (int)cb->pending << ":";
   for (StrMapNode *n = cb->changeMap != 0 ? StrMap_First(&changes) : NULL; n != NULL;
        n = StrMap_Next(&changes, n)) {
      const VmdbChangeEntry *e = VmdbHeapAt<VmdbChangeEntry>(a, n->value);
      const char *v = VmdbHeapStr(a, e->value);
      out << " " << StrMapNode_Key(n) << "=" << (v != NULL ? v : "(none)") << "@" << e->seq;
   }
   out << "\nsignalled " << (int)watch->priv->signalled << "\n";
   return out.str();
}

#endif
