/* Reads below one node, looked at once, against Vmdb_Get of the same
 * path from the same current path: plain and odd paths, a one-of node's
 * branches, cross-references at, above and below the node, missing
 * nodes, a removed value, a short buffer and a current path that moved
 * on; alone, inside a transaction that changed values and under a
 * policy that refuses a read. Absolute forms below one node against
 * Vmdb_GetAbsPath the same way, with references below the node that hold
 * their target or have it fixed, in array elements, unset, and at the
 * node itself. */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <tuple>

#include "log.h"
#include "vmdb.h"
#include "vmdbError.h"
#include "vmdbReadBelow.h"
#include "vmdbTestUtil.h"

namespace {

enum Around { kAlone, kInTransaction, kPolicy };

/* Refuses every read of /t/x/. */
struct RefuseX {
   VmdbSecPolicy ops;

   static VmdbSecPolicy *AddRef(VmdbSecPolicy *p) { return p; }
   static void Release(VmdbSecPolicy *) {}
   static Bool Lock(VmdbSecPolicy *, Bool) { return TRUE; }
   static int CheckAccess(VmdbSecPolicy *, const char *, const char *path, int action,
                          const char *, uintptr_t *, uintptr_t *) {
      return action == VMDB_ACTION_GET && strcmp(path, "/t/x/") == 0 ? VMDB_E_ACCESS : 0;
   }
   RefuseX() : ops{AddRef, Release, Lock, CheckAccess, NULL} {}
};

class ReadBelow : public ::testing::TestWithParam<std::tuple<const char *, Around>> {
protected:
   void SetUp() override {
      Log_SetQuiet(FALSE);
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      const struct {
         const char *path;
         uint32 type;
         const char *def;
      } rows[] = {
         {"/t/", VMDB_TYPE_NONE, NULL},        {"/t/x/", VMDB_TYPE_STR, NULL},
         {"/t/xy/", VMDB_TYPE_STR, NULL},      {"/t/n/", VMDB_TYPE_INT, "5"},
         {"/t/all/", VMDB_TYPE_NONE, NULL},    {"/t/all/#/", VMDB_TYPE_NONE, NULL},
         {"/t/all/#/key/", VMDB_TYPE_STR, NULL},
         {"/t/o/", VMDB_TYPE_ONEOF, NULL},     {"/t/o/a/", VMDB_TYPE_NONE, NULL},
         {"/t/o/a/v/", VMDB_TYPE_STR, NULL},   {"/t/o/b/", VMDB_TYPE_NONE, NULL},
         {"/t/o/b/v/", VMDB_TYPE_STR, NULL},   {"/r/", VMDB_TYPE_NONE, NULL},
         /* Nodes never set below one-of nodes: a default, a branch the
          * node does not name, below a one-of node that names none,
          * one inside an element. */
         {"/t/o/a/w/", VMDB_TYPE_STR, "dw"},   {"/t/o/b/w/", VMDB_TYPE_STR, NULL},
         {"/t/p/", VMDB_TYPE_ONEOF, NULL},     {"/t/p/c/", VMDB_TYPE_NONE, NULL},
         {"/t/p/c/v/", VMDB_TYPE_STR, "pc"},   {"/t/p/d/", VMDB_TYPE_NONE, NULL},
         {"/t/p/d/v/", VMDB_TYPE_STR, NULL},   {"/t/all/#/o/", VMDB_TYPE_ONEOF, NULL},
         {"/t/all/#/o/x/", VMDB_TYPE_NONE, NULL},
         {"/t/all/#/o/x/v/", VMDB_TYPE_INT, "3"},
      };
      for (const auto &r : rows) {
         ASSERT_EQ(0, VmdbTestDeclare(db, r.path, r.type, r.def)) << r.path;
      }
      VmdbSchemaInfo x = {};
      x.flags = 1;
      x.type = VMDB_TYPE_XREF;
      x.target = "/t/";
      ASSERT_EQ(0, VmdbDb_AddSchema(db, "/r/link/", &x));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
      const char *values[][2] = {
         {"/t/x/", "ex"}, {"/t/xy/", "exy"}, {"/t/all/#_a.b/key/", "a.b"},
         {"/t/all/#_a/key/", "a"}, {"/t/o/", "b"}, {"/t/o/b/v/", "in b"},
         {"/t/o/", "a"}, {"/t/o/a/v/", "in a"}, {"/t/all/#_a/o/", "x"},
      };
      for (const auto &v : values) {
         ASSERT_EQ(0, Vmdb_Set(ctx, v[0], v[1])) << v[0];
      }
      /* A value set and removed: its tuple stays without one. */
      ASSERT_EQ(0, Vmdb_Set(ctx, "/t/n/", "7"));
      ASSERT_EQ(0, Vmdb_Unset(ctx, "/t/n/"));
      switch (std::get<1>(GetParam())) {
      case kInTransaction:
         ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
         ASSERT_EQ(0, Vmdb_Set(ctx, "/t/x/", "pending"));
         ASSERT_EQ(0, Vmdb_Unset(ctx, "/t/xy/"));
         ASSERT_EQ(0, Vmdb_Set(ctx, "/t/n/", "8"));
         break;
      case kPolicy:
         static RefuseX policy;
         ASSERT_EQ(0, VmdbDb_SetSecPolicy(db, &policy.ops));
         break;
      case kAlone:
         break;
      }
   }
   void TearDown() override {
      if (!Vmdb_NotInTransaction(ctx)) {
         Vmdb_EndTransaction(ctx, FALSE);
      }
      Vmdb_FreeCtx(ctx);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }
   /* The result and text of one read, by the plain road or below. */
   std::string Read(const VmdbReadBelow *rb, const char *path, int size) {
      char buf[64] = "untouched";
      int r = rb != NULL ? Vmdb_ReadBelowGet(rb, path, buf, size)
                         : Vmdb_Get(ctx, path, buf, size);
      return std::to_string(r) + ":" + (r >= 0 ? buf : "");
   }

   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
};

TEST_P(ReadBelow, ReadsWhatVmdbGetReads)
{
   const char *base = std::get<0>(GetParam());
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, base));
   VmdbReadBelow rb;
   ASSERT_EQ(0, Vmdb_ReadBelowInit(ctx, &rb));
   const char *paths[] = {
      "x/", "x", "xy/", "n/", "./x/", "../t/x/", "x//", "/t/x/", "/t/xy/", "o/a/v/",
      "o/b/v/", "o/", "missing/", "link/x/", "link/o/b/v/", "all/#_a/key/",
      "all/#_a.b/key/", "all/#_ab/key/", "t/x/", "", ".x/", "#/", "o/a/w/", "o/b/w/",
      "p/c/v/", "p/d/v/", "p/", "all/#_a/o/x/v/", "all/#_a.b/o/x/v/", "all/#_a/o/",
      "all/#_zz/o/x/v/",
   };
   for (int moved = 0; moved < 2; moved++) {
      if (moved == 1) {
         /* The reads follow the context, not the node they began at. */
         ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/t/all/"));
      }
      for (const char *p : paths) {
         for (int size : {64, 3}) {
            EXPECT_EQ(Read(NULL, p, size), Read(&rb, p, size))
               << base << " + " << p << " size " << size << " moved " << moved;
         }
      }
   }
   std::string deep = std::string(VMDB_PATH_MAX, 'd') + "/";
   EXPECT_EQ(Read(NULL, deep.c_str(), 64), Read(&rb, deep.c_str(), 64));
}

/* A node with the one-of node, one inside a branch, the root, one whose
 * subtree holds a reference and one reached through a reference. */
INSTANTIATE_TEST_SUITE_P(
   Bases, ReadBelow,
   ::testing::Combine(::testing::Values("/t/", "/t/o/a/", "/", "/r/", "/r/link/"),
                      ::testing::Values(kAlone, kInTransaction, kPolicy)));


/* A machine-like subtree: references below its elements, one holding
 * its target and one with a fixed target, one in an inner array. */
class AbsBelow : public ReadBelow {
protected:
   void SetUp() override {
      ReadBelow::SetUp();
      const char *nodes[] = {
         "/v/", "/v/#/", "/v/#/cfg/", "/v/#/exec/", "/v/#/list/", "/v/#/list/#/",
      };
      for (const char *n : nodes) {
         ASSERT_EQ(0, VmdbTestDeclare(db, n)) << n;
      }
      ASSERT_EQ(0, VmdbTestDeclare(db, "/v/#/a/", VMDB_TYPE_STR));
      ASSERT_EQ(0, VmdbTestDeclare(db, "/v/#/cfg/name/", VMDB_TYPE_STR));
      const char *refs[][2] = {
         {"/v/#/exec/new/", "/t/all/#/"},
         {"/v/#/fix/", "/t/"},
         {"/v/#/list/#/ref/", "/t/all/#/"},
      };
      for (const auto &r : refs) {
         VmdbSchemaInfo x = {};
         x.flags = 1;
         x.type = VMDB_TYPE_XREF;
         x.target = r[1];
         ASSERT_EQ(0, VmdbDb_AddSchema(db, r[0], &x)) << r[0];
      }
      ASSERT_EQ(0, Vmdb_Set(ctx, "/v/#1/exec/new/", "/t/all/#_a/"));
      ASSERT_EQ(0, Vmdb_Set(ctx, "/v/#1/list/#_q/ref/", "/t/all/#_a.b/"));
   }
   /* The result and path of one resolution, by the plain road or below. */
   std::string Abs(const VmdbAbsBelow *ab, const char *path) {
      char buf[VMDB_PATH_BUF_SIZE] = "untouched";
      int r = ab != NULL ? Vmdb_AbsBelowGet(ab, path, buf) : Vmdb_GetAbsPath(ctx, path, buf);
      return std::to_string(r) + ":" + (r >= 0 ? buf : "");
   }
};

TEST_P(AbsBelow, ResolvesWhatVmdbGetAbsPathResolves)
{
   const char *base = std::get<0>(GetParam());
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, base));
   VmdbAbsBelow ab;
   ASSERT_EQ(0, Vmdb_AbsBelowInit(ctx, &ab));
   /* Only below a reference node the shortcut is off. */
   EXPECT_EQ(strcmp(base, "/v/#1/exec/new/") != 0, ab.direct != FALSE);
   const char *paths[] = {
      "a/", "cfg/name/", "cfg/", "exec/", "exec/new/", "exec/new/key/", "exec/newer/",
      "fix/", "fix/x/", "list/#_q/ref/", "list/#_q/ref/key/", "list/#_q/", "list/#/ref/key/",
      "list/#_z/ref/key/", "list/#_q/refs/", "missing/", "x", "./a/", "../v/#1/a/",
      "/v/#1/exec/new/key/", "", "a//", "#/", "v/#1/exec/new/key/", "link/x/", "all/#_a/key/",
   };
   for (int moved = 0; moved < 2; moved++) {
      if (moved == 1) {
         /* The paths follow the context, not the node they began at. */
         ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/v/#1/list/"));
      }
      for (const char *p : paths) {
         EXPECT_EQ(Abs(NULL, p), Abs(&ab, p)) << base << " + " << p << " moved " << moved;
      }
   }
   std::string deep = std::string(VMDB_PATH_MAX - 2, 'd') + "/";
   EXPECT_EQ(Abs(NULL, deep.c_str()), Abs(&ab, deep.c_str()));
}

/* An element with references below, one whose subtree has none, the
 * reference node itself, a node reached through a fixed reference, the
 * root and a node below the other references. */
INSTANTIATE_TEST_SUITE_P(
   Bases, AbsBelow,
   ::testing::Combine(::testing::Values("/v/#1/", "/v/#1/cfg/", "/v/#1/exec/new/", "/r/link/",
                                        "/", "/t/", "/v/"),
                      ::testing::Values(kAlone)));

} // namespace
