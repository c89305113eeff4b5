/* vmdbSchemaDump.h --
 *    A test-only dump of what a declaration run declared: one line per
 *    node in declaration order, with its path relative to the run's
 *    root, type, flags, default, enumeration values, cross-reference
 *    target and copy marker, tab-separated ("-" for none).
 */
#ifndef VMDB_SCHEMA_DUMP_H
#define VMDB_SCHEMA_DUMP_H

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vmdb.h"
#include "vmdbDeclSchema.h"

/* The paths a run declared, first declaration first. */
struct VmdbSchemaRecorder {
   std::vector<std::string> order;
   std::set<std::string> seen;

   static void Observe(void *data, const char *path) {
      auto r = static_cast<VmdbSchemaRecorder *>(data);
      if (r->seen.insert(path).second) {
         r->order.push_back(path);
      }
   }
   void Attach(VmdbDeclSchemaState *st) {
      st->observer = Observe;
      st->observerData = this;
   }
};

/* Every node the observer hears of, with the run's status right after
 * its declaration. */
struct StatusRecorder {
   VmdbDeclSchemaState *st;
   std::vector<std::pair<std::string, int>> seen;
   static void Observe(void *data, const char *path) {
      auto r = static_cast<StatusRecorder *>(data);
      r->seen.emplace_back(path, r->st->status);
   }
};

static inline const char *
VmdbSchemaTypeName(uint32 type)
{
   static const char *const names[] = {"node", "str",  "int",   "bool",
                                       "enum", "xref", "oneof", "bin"};
   return type < 8 ? names[type] : "?";
}

/* One line for the node at path (absolute), path shown relative to
 * root. */
static inline std::string
VmdbSchemaDumpLine(VmdbDb *db, const std::string &root,
                   const std::string &path)
{
   VmdbSchemaInfo info;
   if (VmdbDb_GetSchemaInfo(db, path.c_str(), &info) != 0) {
      return path + "\t<missing>";
   }
   auto text = [](const char *s) {
      return s != NULL ? std::string(s) : std::string("-");
   };
   std::string values;
   for (uint32 i = 0; i < info.enumCount; i++) {
      values += (i > 0 ? "|" : "") + std::string(info.enumValues[i]);
   }
   std::ostringstream line;
   line << (path.compare(0, root.size(), root) == 0 ? path.substr(root.size())
                                                    : path)
        << '\t' << VmdbSchemaTypeName(info.type) << '\t' << info.flags << '\t'
        << text(info.defaultValue) << '\t'
        << (values.empty() ? "-" : values) << '\t' << text(info.target)
        << '\t' << (info.link != NULL ? "copy:" + text(info.link) : "-");
   VmdbDb_FreeSchemaInfo(db, &info);
   return line.str();
}

/* The dump of the recorded run, one line each, root itself left out. */
static inline std::string
VmdbSchemaDump(VmdbDb *db, const std::string &root,
               const VmdbSchemaRecorder &rec)
{
   std::string out;
   for (const std::string &p : rec.order) {
      if (p != root) {
         out += VmdbSchemaDumpLine(db, root, p) + "\n";
      }
   }
   return out;
}

/*
 * Runs routine in a fresh database at root (declared as plain nodes of
 * flags level, each component), with flags[0] = level, and dumps it.
 * The run's final status goes to *status when given.
 */
static inline std::string
VmdbSchemaDumpRoutine(void (*routine)(VmdbDeclSchemaState *),
                      const std::string &root, uint32 level,
                      int *status = NULL)
{
   VmdbDb *db = NULL;
   EXPECT_EQ(0, Vmdb_AllocDb(&db));
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/", level);
   std::vector<std::string> names;
   names.reserve(root.size());
   for (size_t p = 1; p < root.size();) {
      size_t slash = root.find('/', p);
      names.push_back(root.substr(p, slash - p));
      VmdbDeclSchema_StepNode(&st, __FILE__, __LINE__, names.back().c_str(),
                              VMDB_DECL_LEVEL, VMDB_TYPE_NONE, NULL);
      VmdbDeclSchema_StepDescend(&st, __FILE__, __LINE__);
      p = slash + 1;
   }
   int depth = st.depth;
   VmdbSchemaRecorder rec;
   rec.Attach(&st);
   routine(&st);
   EXPECT_EQ(depth, st.depth);
   EXPECT_EQ(root, st.path);
   if (status != NULL) {
      *status = st.status;
   }
   std::string out = VmdbSchemaDump(db, root, rec);
   Vmdb_ReleaseDb(db);
   return out;
}

static inline std::string
VmdbSchemaGolden(const std::string &name)
{
   std::ifstream in(std::string(VMDB_SCHEMA_GOLDEN_DIR) + "/" + name);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

/* Writes the golden file when VMDB_SCHEMA_WRITE_GOLDEN is set (for
 * review by hand), then compares. */
static inline void
VmdbSchemaExpectGolden(const std::string &name, const std::string &dump)
{
   if (getenv("VMDB_SCHEMA_WRITE_GOLDEN") != NULL) {
      std::ofstream(std::string(VMDB_SCHEMA_GOLDEN_DIR) + "/" + name) << dump;
   }
   std::string golden = VmdbSchemaGolden(name);
   EXPECT_FALSE(golden.empty()) << name;
   /* Line by line, so that a failure names the row. */
   std::istringstream a(golden), b(dump);
   std::string la, lb;
   int n = 0;
   while (true) {
      bool ga = (bool)std::getline(a, la), gb = (bool)std::getline(b, lb);
      n++;
      if (!ga && !gb) {
         break;
      }
      if (la != lb || ga != gb) {
         ADD_FAILURE() << name << " line " << n << ":\n  golden: "
                       << (ga ? la : "<end>") << "\n  dumped: "
                       << (gb ? lb : "<end>");
         return;
      }
   }
}

/* A fresh database with a context, and a tree declared into it from "/"
 * at flags 1 by Declare; Get reads a value, "<code>" for a failure. */
class VmdbSchemaTreeTest : public ::testing::Test {
protected:
   void Declare(void (*routine)(VmdbDeclSchemaState *)) {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &ctx));
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db, "/", 1);
      routine(&st);
      EXPECT_EQ(0, st.depth);
      EXPECT_EQ(0, st.status);
      EXPECT_STREQ("/", st.path);
      ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
   }
   void TearDown() override {
      if (ctx != NULL) {
         Vmdb_FreeCtx(ctx);
      }
      if (db != NULL) {
         Vmdb_ReleaseDb(db);
      }
   }
   std::string Get(const std::string &path) {
      char buf[256];
      int r = Vmdb_Get(ctx, path.c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : std::string(buf);
   }
   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
};

#endif
