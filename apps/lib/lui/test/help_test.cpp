/* help_test.cpp --
 *    Addresses and help pages in the user's browser: a fake browser first
 *    on PATH writes the arguments it was started with.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtkmm/messagedialog.h>

#include "guiKit.h"
#include "lui/help.h"
#include "lui/libDir.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

std::string
ReadAll(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}


/* A browser named xdg-open in dir that appends a tag and its arguments,
 * one a line, to log. */
void
MakeBrowser(const std::string &dir, const std::string &tag, const std::string &log)
{
   std::string script = dir + "/xdg-open";
   std::ofstream(script) << "#!/bin/sh\n"
                            "{ echo " << tag << "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
                            ">> '" << log << "'\n";
   chmod(script.c_str(), 0755);
}


TEST(Browser, OpensOnlyFileAndWebAddressesEachAsOneArgument)
{
   guikit::TempDir first, second;
   std::string log = first / "browser.log";
   MakeBrowser(first.Path(), "first", log);
   MakeBrowser(second.Path(), "second", log);
   std::string path = first.Path() + ":" + getenv("PATH");
   setenv("PATH", path.c_str(), 1);

   const struct {
      const char *address;
      bool opened;
   } rows[] = {
      {"http://example.invalid/a b;rm -rf ~", true},
      {"HTTPS://example.invalid/$(id)", true},
      {"file:/tmp/x.htm", true},
      {"javascript:alert(1)", false},
      {"-remote", false},
      {"ftp://example.invalid/", false},
      {"", false},
      {"http", false},
   };
   std::string want;
   for (const auto &r : rows) {
      SCOPED_TRACE(r.address);
      /* A refused address is followed by one that opens, so that its
       * absence shows. */
      std::string sentinel = std::string("http://example.invalid/after/") + r.address;
      lui::LaunchBrowser(NULL, r.address, false);
      if (r.opened) {
         want += std::string("first\n") + r.address + "\n";
         ASSERT_TRUE(guikit::WaitFor([&] { return ReadAll(log) == want; })) << ReadAll(log);
      }
      lui::LaunchBrowser(NULL, sentinel, false);
      want += "first\n" + sentinel + "\n";
      ASSERT_TRUE(guikit::WaitFor([&] { return ReadAll(log) == want; })) << ReadAll(log);

      /* The browser is the one found first, whatever PATH says later. */
      std::string later = second.Path() + ":" + path;
      setenv("PATH", later.c_str(), 1);
   }
}


TEST(Browser, AHelpPageIsAFileOfTheLibraryDirectory)
{
   guikit::TempDir dir;
   std::string log = dir / "browser.log";
   MakeBrowser(dir.Path(), "help", log);
   std::string path = dir.Path() + ":" + getenv("PATH");
   setenv("PATH", path.c_str(), 1);

   Gtk::Window window;
   lui::ShowHelp(&window, "help/pevrel/pevrel_userpref.htm", true);
   std::string want = "help\nfile:" + lui::GetLibPath("help/pevrel/pevrel_userpref.htm") + "\n";
   EXPECT_EQ(0u, want.find("help\nfile:/"));
   ASSERT_TRUE(guikit::WaitFor([&] { return ReadAll(log) == want; })) << ReadAll(log);
}


TEST(Browser, NoBrowserOpensAnErrorOnTheWindow)
{
   guikit::TempDir empty;
   setenv("PATH", empty.Path().c_str(), 1);

   Gtk::Window window;
   window.set_title("owner");
   window.show();
   const std::string address = "http://example.invalid/page";
   lui::LaunchBrowser(&window, address, false);
   Gtk::Window *error = NULL;
   ASSERT_TRUE(guikit::WaitFor([&] {
      for (Gtk::Window *t : Gtk::Window::list_toplevels()) {
         if (t->get_title() == "Error" && t->get_visible()) {
            error = t;
         }
      }
      return error != NULL;
   }));
   EXPECT_EQ(&window, error->get_transient_for());
   Gtk::MessageDialog *msg = dynamic_cast<Gtk::MessageDialog *>(error);
   ASSERT_NE(nullptr, msg);
   std::string text = gtk_label_get_text(GTK_LABEL(msg->gobj()->label));
   EXPECT_NE(std::string::npos, text.find(address)) << text;
   EXPECT_NE(std::string::npos, text.find("no web browser was found")) << text;
   msg->response(Gtk::RESPONSE_OK);
   EXPECT_TRUE(guikit::WaitFor([] {
      for (Gtk::Window *t : Gtk::Window::list_toplevels()) {
         if (t->get_title() == "Error") {
            return false;
         }
      }
      return true;
   }));
}

} // namespace
