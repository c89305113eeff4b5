/* vmxPictureAuth_test.cpp --
 *    The stand-in's picture on an X server that checks its cookie: the
 *    published entry lets it in; a wrong one is logged (never the
 *    cookie) and the stand-in serves on without a picture.
 */
#include "vmxPictureTestUtil.h"

#include <X11/Xauth.h>

namespace {

guikit::ServerOptions
WithAuth()
{
   guikit::ServerOptions o;
   o.auth = true;
   return o;
}

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment(WithAuth()));

/* The cookie of our display in the kit's authority file. */
std::string
Cookie()
{
   guikit::Server &s = guikit::Environment::Get()->GetServer();
   FILE *f = fopen(s.GetAuthFile().c_str(), "rb");
   std::string out;
   if (f == nullptr) {
      return out;
   }
   std::string number = std::to_string(s.GetDisplayNumber());
   while (Xauth *a = XauReadAuth(f)) {
      if (std::string(a->number, a->number_length) == number) {
         out.assign(a->data, a->data_length);
      }
      XauDisposeAuth(a);
   }
   fclose(f);
   return out;
}

std::string
Hex(const std::string &bytes)
{
   std::string out;
   char b[3];
   for (unsigned char c : bytes) {
      snprintf(b, sizeof b, "%02x", c);
      out += b;
   }
   return out;
}

class VmxPictureAuthTest : public VmxPictureTest {
protected:
   void PublishAuth(const std::string &cookie) {
      ASSERT_EQ(0, Set("mks/view/auth/#0/type", "MIT-MAGIC-COOKIE-1"));
      ASSERT_EQ(0, Vmdb_SetBinary(ctx_, (vmPath_ + "mks/view/auth/#0/data").c_str(),
                                  (const uint8 *)cookie.data(), cookie.size()));
   }
};


TEST_F(VmxPictureAuthTest, ConnectsWithThePublishedCookie)
{
   std::string cookie = Cookie();
   ASSERT_EQ(16u, cookie.size());
   Run();
   Window w = NewWindow();
   PublishAuth(cookie);
   Publish(w);
   Power("poweredOn");
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return Children(w).size() == 1; }));
   ExpectPicture(kPictureRunning, kPictureResets[0]);
}


TEST_F(VmxPictureAuthTest, WrongCookieLoggedNeverShownAndServesOn)
{
   std::string cookie = Cookie();
   ASSERT_EQ(16u, cookie.size());
   for (char &c : cookie) {
      c = (char)~c;
   }
   Run();
   Window w = NewWindow();
   PublishAuth(cookie);
   Publish(w);
   Power("poweredOn");
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      return LogText().find("standin: cannot open display") != std::string::npos;
   }));
   std::string log = LogText();
   EXPECT_EQ(std::string::npos, log.find(Hex(cookie)));
   EXPECT_EQ(std::string::npos, log.find(cookie));
   /* It serves on: a console request is answered, and nothing is drawn. */
   std::string req = Request("mks/grabState", "grabbed");
   EXPECT_TRUE(Until(req + "status", "done"));
   EXPECT_TRUE(Children(w).empty());
   EXPECT_EQ("poweredOn", Get("vmx/execState/val"));
}

} // namespace
