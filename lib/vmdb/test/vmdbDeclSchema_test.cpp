/* vmdbDeclSchema_test.cpp --
 *    The schema declaration calls: moving the declaration path, nodes,
 *    ENUM lists, cross-references, copies, flags and the error report.
 */
#include <gtest/gtest.h>

#include "vmdbDeclSchema.h"
#include "vmdbTestUtil.h"

namespace {

// The declaration calls work on a path buffer owned by the caller: Push, Cd and Pop edit it in
// place, and Node, Xref and CopyOf declare names relative to it. Their results are 0 for success,
// 1 for a node or cross-reference that is already declared the same way, and a negative code for
// an error. The tests check these results together with the path and with what the database holds
// afterwards. Every test begins with an empty database and the path at the root.
class DeclSchema : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      strcpy(path, "/");
   }
   void TearDown() override { Vmdb_ReleaseDb(db); }

   VmdbDb *db = NULL;
   char path[VMDB_PATH_BUF_SIZE];
};

TEST_F(DeclSchema, DeclarationPathMoves)
{
   // The rows run in order on one path, so each after value is the start of the next row. From
   // /vm/#/vmx/execState/req/ the move "../../.." drops three components and gives /vm/#/. From
   // there "../../../x" would pass the root, so it fails and leaves the path as it was.
   const struct {
      const char *op;     /* "cd", "push" or "pop" */
      const char *arg;
      int ret;
      const char *after;
   } steps[] = {
      {"pop", NULL, VMDB_E_BADPATH, "/"},
      {"push", "vm", 0, "/vm/"},
      {"push", "#", 0, "/vm/#/"},
      {"cd", "vmx/execState/req/#", 0, "/vm/#/vmx/execState/req/#/"},
      {"pop", NULL, 0, "/vm/#/vmx/execState/req/"},
      {"cd", "../../..", 0, "/vm/#/"},
      {"cd", "../../../x", VMDB_E_BADPATH, "/vm/#/"},
      {"cd", "/abs", 0, "/abs/"},
      {"pop", NULL, 0, "/"},
   };
   for (const auto &s : steps) {
      // Any op other than pop and push is taken as a cd. Only the pop rows have a NULL arg, which
      // the messages below replace with an empty string.
      int ret = strcmp(s.op, "pop") == 0    ? VmdbDeclSchema_Pop(path)
                : strcmp(s.op, "push") == 0 ? VmdbDeclSchema_Push(path, s.arg)
                                            : VmdbDeclSchema_Cd(path, s.arg);
      EXPECT_EQ(s.ret, ret) << s.op << " " << (s.arg ? s.arg : "");
      EXPECT_STREQ(s.after, path) << s.op << " " << (s.arg ? s.arg : "");
   }

   /* A name that would pass the length limit changes nothing. */
   std::string longName(VMDB_PATH_MAX, 'n');
   // The name alone uses up VMDB_PATH_MAX characters, before any slash is added. The path is /
   // here because the last row of the table popped it.
   EXPECT_EQ(VMDB_E_BADPATH, VmdbDeclSchema_Push(path, longName.c_str()));
   EXPECT_STREQ("/", path);
   EXPECT_EQ(VMDB_E_BADPATH,
             VmdbDeclSchema_Node(db, path, longName.c_str(), 1,
                                 VMDB_TYPE_STR, NULL));
}

TEST_F(DeclSchema, EnumListsAndDefaults)
{
   // The list ends at NULL, which is not counted: enumCount is 2 below.
   static const char *const list[] = {"a", "b", NULL};
   ASSERT_EQ(0, VmdbDeclSchema_Node(db, path, "e", 1, VMDB_TYPE_NONE, NULL));
   ASSERT_EQ(0, VmdbDeclSchema_Push(path, "e"));

   // VMDB_DECL_ENUM passes the list through the same argument that otherwise holds a plain type,
   // which is why the table below stores a uintptr_t.
   EXPECT_EQ(0, VmdbDeclSchema_Node(db, path, "ok", 1, VMDB_DECL_ENUM(list),
                                    "a"));
   VmdbSchemaInfo info;
   ASSERT_EQ(0, VmdbDb_GetSchemaInfo(db, "/e/ok/", &info));
   EXPECT_EQ(VMDB_TYPE_ENUM, info.type);
   ASSERT_EQ(2u, info.enumCount);
   EXPECT_STREQ("a", info.enumValues[0]);
   EXPECT_STREQ("b", info.enumValues[1]);
   EXPECT_STREQ("a", info.defaultValue);
   // Freed only after the strings it holds have been compared.
   VmdbDb_FreeSchemaInfo(db, &info);

   /* ENUM, INT and BOOL need a default their type accepts. */
   const struct {
      const char *name;
      uintptr_t type;
      const char *def;
      int ret;
   } cases[] = {
      {"noDefault", VMDB_DECL_ENUM(list), NULL, VMDB_E_TYPEMISMATCH},
      {"notListed", VMDB_DECL_ENUM(list), "c", VMDB_E_TYPEMISMATCH},
      {"int", VMDB_TYPE_INT, NULL, VMDB_E_TYPEMISMATCH},
      {"int", VMDB_TYPE_INT, "-5", 0},
      {"bool", VMDB_TYPE_BOOL, "true", VMDB_E_TYPEMISMATCH},
      {"bool", VMDB_TYPE_BOOL, "0", 0},
      {"str", VMDB_TYPE_STR, NULL, 0},
      {"bin", VMDB_TYPE_BINARY, "!!", VMDB_E_TYPEMISMATCH},
      {"bin", VMDB_TYPE_BINARY, "AAEC", 0},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.ret, VmdbDeclSchema_Node(db, path, c.name, 1, c.type, c.def))
         << c.name << " " << (c.def ? c.def : "NULL");
   }
   EXPECT_FALSE(VmdbDb_IsDeclared(db, "/e/noDefault/"));
   EXPECT_FALSE(VmdbDb_IsDeclared(db, "/e/notListed/"));
}

/* A small tree declared the way the schema files do, every node with
 * flags. Returns the results of every step in order. */
std::vector<int>
DeclareTree(VmdbDb *db, uint32 flags)
{
   static const char *const states[] = {"on", "off", NULL};
   // The position in this vector is the step number that the caller checks, so adding or moving a
   // step shifts the expected results there, including index 11 for the failing copy.
   std::vector<int> out;
   char path[VMDB_PATH_BUF_SIZE] = "/";

   out.push_back(VmdbDeclSchema_Node(db, path, "tree", flags, VMDB_TYPE_NONE,
                                     NULL));
   out.push_back(VmdbDeclSchema_Push(path, "tree"));
   out.push_back(VmdbDeclSchema_Node(db, path, "#", flags, VMDB_TYPE_NONE,
                                     NULL));
   out.push_back(VmdbDeclSchema_Push(path, "#"));
   out.push_back(VmdbDeclSchema_Node(db, path, "state", flags,
                                     VMDB_DECL_ENUM(states), "off"));
   out.push_back(VmdbDeclSchema_Node(db, path, "val", flags, VMDB_TYPE_NONE,
                                     NULL));
   // A name may have two components without a push, provided that its parent val has been
   // declared.
   out.push_back(VmdbDeclSchema_Node(db, path, "val/n", flags, VMDB_TYPE_INT,
                                     "0"));
   out.push_back(VmdbDeclSchema_Node(db, path, "req", flags, VMDB_TYPE_NONE,
                                     NULL));
   out.push_back(VmdbDeclSchema_Cd(path, "req"));
   out.push_back(VmdbDeclSchema_Node(db, path, "#", flags, VMDB_TYPE_NONE,
                                     NULL));
   // The source is relative to the copy and not to the path: from /tree/#/req/#/val/ three steps
   // up and val give /tree/#/val/.
   out.push_back(VmdbDeclSchema_CopyOf(db, path, "#/val", "../../../val"));
   // Resolves to /tree/#/req/none/, which is never declared, so this step fails while the rest
   // carry on.
   out.push_back(VmdbDeclSchema_CopyOf(db, path, "#/none", "../../none"));
   out.push_back(VmdbDeclSchema_Pop(path));
   // From /tree/#/new/ this leads to /tree/#/req/#/, so the pop above had to come first.
   out.push_back(VmdbDeclSchema_Xref(db, path, "new", flags, "../req/#"));
   out.push_back(VmdbDeclSchema_Xref(db, path, "peer", flags, "/tree/#/"));
   out.push_back(VmdbDeclSchema_Pop(path));
   out.push_back(VmdbDeclSchema_Pop(path));
   EXPECT_STREQ("/", path);
   return out;
}

TEST_F(DeclSchema, DeclaringTwiceChangesNothing)
{
   std::vector<int> first = DeclareTree(db, VMDB_PROT_READ);
   for (size_t i = 0; i < first.size(); i++) {
      /* Copying an undeclared source is an error. */
      EXPECT_EQ(i == 11 ? VMDB_E_NOTFOUND : 0, first[i]) << i;
   }
   uint32 count = VmdbDb_CountEntries(db, "/", TRUE);
   // The count includes /tree/ itself: tree, its #, state, val, val/n, req, req/#, the copied val
   // and its n, new and peer.
   EXPECT_EQ(11u, VmdbDb_CountEntries(db, "/tree/", TRUE));

   std::vector<int> second = DeclareTree(db, 7);
   ASSERT_EQ(first.size(), second.size());
   // The nodes and cross-references give 1 this time. Moves give 0 as before, and so does
   // repeating the copy at index 10.
   const std::vector<int> want = {1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0,
                                  VMDB_E_NOTFOUND, 0, 1, 1, 0, 0};
   EXPECT_EQ(want, second);
   EXPECT_EQ(count, VmdbDb_CountEntries(db, "/", TRUE));

   /* The first flags stay on every node. */
   auto flags = [](void *, const char *, const char *key, void *rec) {
      // The copied nodes are walked too, so they must carry the same flags as the declared ones.
      EXPECT_EQ(1u, static_cast<VmdbSchemaNode *>(rec)->flags) << key;
      return 0;
   };
   EXPECT_EQ(0, VmdbDb_WalkSubtree(db, "/tree/", TRUE, flags, NULL));

   /* SetFlags gives a node and its subtree new flags. */
   EXPECT_EQ(0, VmdbDeclSchema_SetFlags(db, "/tree/#/", "req", 7));
   VmdbSchemaNode *node;
   ASSERT_EQ(0, VmdbDbGetSchema(db, "/tree/#/req/#/val/n/", &node));
   EXPECT_EQ(7u, node->flags);
   // The copy has nodes of its own: new flags under req leave the source at 1.
   ASSERT_EQ(0, VmdbDbGetSchema(db, "/tree/#/val/n/", &node));
   EXPECT_EQ(1u, node->flags);

   /* The request's copy reads through to the state's value. */
   VmdbSchemaInfo info;
   ASSERT_EQ(0, VmdbDb_GetSchemaInfo(db, "/tree/#/req/#/val/n/", &info));
   char src[VMDB_PATH_BUF_SIZE];
   // The link is resolved against the full path of the copied leaf, so the n below the copied val
   // maps to the n below the source.
   ASSERT_NE(nullptr, VmdbPathLinkTarget(info.link, info.linkBase,
                                         "/tree/#/req/#/val/n/", src));
   EXPECT_STREQ("/tree/#/val/n/", src);
   VmdbDb_FreeSchemaInfo(db, &info);
}

TEST_F(DeclSchema, CheckReportsNegativeStatus)
{
   VmdbLogMark mark;
   // The status comes back unchanged whether or not it is logged, so a call can be wrapped in the
   // check. The 1 for an identical declaration is not an error and must leave no line.
   EXPECT_EQ(-13, VmdbDeclSchema_Check("file", 10, -13));
   EXPECT_EQ(1, VmdbDeclSchema_Check("file", 11, 1));
   EXPECT_EQ(0, VmdbDeclSchema_Check("file", 12, 0));
   std::string text = mark.Text();
   EXPECT_NE(std::string::npos,
             text.find("file:10: Schema declaration error: -13, Schema "
                       "mismatch\n"))
      << text;
   EXPECT_EQ(std::string::npos, text.find("file:11"));
   EXPECT_EQ(std::string::npos, text.find("file:12"));
}

} // namespace
