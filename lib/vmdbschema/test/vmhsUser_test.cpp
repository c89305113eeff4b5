/* vmhsUser_test.cpp --
 *    The user tree: the preference and hint states with their requests,
 *    the hint request's parameter, and the user's command array, also as
 *    a peer in another process sees them.
 */
#include "vmdbSchemaPeer.h"

#include "vmhsSchema.h"

namespace {

class UserTree : public VmdbCnxPeerTest {
protected:
   void Declare() {
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db_, "/", 1);
      VmhsSchema_DeclareUser(&st);
      ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
      EXPECT_STREQ("/", st.path);
   }
   /* "type flags default" of a schema node, or "-" when undeclared. */
   std::string Info(const std::string &path) {
      VmdbSchemaInfo info;
      if (VmdbDb_GetSchemaInfo(db_, path.c_str(), &info) != 0) {
         return "-";
      }
      std::string s = std::to_string(info.type) + " " + std::to_string(info.flags) + " " +
                      (info.defaultValue != NULL ? info.defaultValue : "");
      VmdbDb_FreeSchemaInfo(db_, &info);
      return s;
   }
   std::vector<std::string> Paths(const std::string &root) {
      std::vector<std::string> out;
      std::pair<std::vector<std::string> *, size_t> d(&out, root.size());
      VmdbDb_WalkSubtree(
         db_, root.c_str(), TRUE,
         [](void *p, const char *, const char *key, void *) {
            auto q = static_cast<std::pair<std::vector<std::string> *, size_t> *>(p);
            q->first->push_back(std::string(key).substr(q->second));
            return 0;
         },
         &d);
      return out;
   }
};

TEST_F(UserTree, Layout)
{
   Declare();
   EXPECT_EQ("3 7 0", Info("/user/hintsState/req/#/param/reset/"));
   EXPECT_EQ("-", Info("/user/hintsState/req/#/val/param/"));
   EXPECT_EQ("-", Info("/user/hintsState/val/param/"));
   EXPECT_EQ("1 1 ", Info("/user/hintsState/val/hint/#/id/"));
   /* The preference request's val is the record, node for node, at 7. */
   std::vector<std::string> val = Paths("/user/prefState/val/");
   std::vector<std::string> req = Paths("/user/prefState/req/#/val/");
   ASSERT_GT(val.size(), 100u);
   EXPECT_EQ(val, req);
   for (const std::string &p : val) {
      VmdbSchemaInfo a, b;
      ASSERT_EQ(0, VmdbDb_GetSchemaInfo(db_, ("/user/prefState/val/" + p).c_str(), &a));
      ASSERT_EQ(0, VmdbDb_GetSchemaInfo(db_, ("/user/prefState/req/#/val/" + p).c_str(), &b));
      EXPECT_EQ(7u, b.flags) << p;
      EXPECT_EQ(a.type, b.type) << p;
      EXPECT_STREQ(a.defaultValue ? a.defaultValue : "", b.defaultValue ? b.defaultValue : "") << p;
      VmdbDb_FreeSchemaInfo(db_, &a);
      VmdbDb_FreeSchemaInfo(db_, &b);
   }
   EXPECT_EQ("3 1 0", Info("/user/prefState/val/mks/grabOnKeyPress/"));
   EXPECT_EQ("0 1 ", Info("/user/cmd/"));
   EXPECT_EQ("1 7 ", Info("/user/cmd/##/op/httpDownload/in/file/"));
   EXPECT_EQ(0, Vmdb_Set(ctx_, "/user/cmd/##1/op/", "httpDownload"));
   EXPECT_EQ(VMDB_E_TYPEMISMATCH, Vmdb_Set(ctx_, "/user/cmd/##2/op/", "other"));
}

TEST_F(UserTree, PeerFillsCommandsButNotTheirStatus)
{
   Declare();
   VmdbTestPeer peer;
   Open(peer, VMDB_CNX_PUBLISHER, {"--sub"});
   ASSERT_EQ("ok 0", peer.Ask("mount /user/ /vm/#2/"));
   EXPECT_EQ("ok 0",
             VmdbSchemaPeerCommit(peer, "/vm/#2/",
                                  {{"cmd/##1/op", "httpDownload"},
                                   {"cmd/##1/op/httpDownload/in/url", "http://localhost/x"}}));
   EXPECT_EQ("ok -37", VmdbSchemaPeerCommit(peer, "/vm/#2/", {{"cmd/##1/status", "done"}}));
   EXPECT_EQ("ok -37",
             VmdbSchemaPeerCommit(peer, "/vm/#2/", {{"prefState/val/mks/grabOnKeyPress", "1"}}));
   EXPECT_EQ("ok 0",
             VmdbSchemaPeerCommit(peer, "/vm/#2/",
                                  {{"hintsState/req/#1/param/reset", "1"}}));
}

} // namespace
