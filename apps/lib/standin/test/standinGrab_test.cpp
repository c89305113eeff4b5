/* standinGrab_test.cpp --
 *    What the stand-ins' grab reads: the user's hot key from the
 *    preference file and the hooked-key list's entries.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>

#include "standinPicture.h"

namespace {

using Hot = standin::Picture::HotKey;

TEST(StandinGrab, TheHotKeyComesFromThePreferenceFile)
{
   const char *tmp = getenv("TMPDIR");
   std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/grab-prefs";
   const struct {
      const char *text;   /* nullptr: no file */
      int ctrl, alt, shift;
   } cases[] = {
      {nullptr, 1, 1, 0},
      {"", 1, 1, 0},
      {"pref.hotkey.shift = \"true\"\n", 1, 1, 1},
      {"pref.hotkey.control = \"true\"\npref.hotkey.alt = \"false\"\n"
       "pref.hotkey.shift = \"true\"\n", 1, 0, 1},
      {"pref.hotkey.alt = \"default\"\n", 1, -1, 0},
      /* Nothing held would release at any modifier: the default. */
      {"pref.hotkey.control = \"false\"\npref.hotkey.alt = \"false\"\n", 1, 1, 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.text != nullptr ? c.text : "(no file)");
      remove(path.c_str());
      if (c.text != nullptr) {
         std::ofstream(path) << c.text;
      }
      Hot key = standin::Picture::ReadHotKey(path);
      EXPECT_EQ(c.ctrl, key.ctrl);
      EXPECT_EQ(c.alt, key.alt);
      EXPECT_EQ(c.shift, key.shift);
   }
   remove(path.c_str());
}


TEST(StandinGrab, AHookedKeyIsFoundByItsScanCode)
{
   const struct {
      const char *list;
      unsigned scan;
      const char *entry;
   } cases[] = {
      {"0x1c,0xffff", 0x1c, "0x1c,0xffff"},
      {"0x1c,0xffff", 0x1d, ""},
      {"0x2e,0x4;0x1c,0xffff", 0x1c, "0x1c,0xffff"},
      {"28,0xffff", 0x1c, "28,0xffff"},
      {"", 0x1c, ""},
      {"0x1c", 0x1c, ""},
      {"junk;;0x1c,1", 0x1c, "0x1c,1"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.entry, standin::Picture::HookedEntry(c.list, c.scan)) << c.list;
   }
   /* Return is key code 36 on the kit's and evdev's servers. */
   EXPECT_EQ(0x1cu, standin::Picture::ScanCode(36));
   EXPECT_EQ(0u, standin::Picture::ScanCode(3));
}

} // namespace
