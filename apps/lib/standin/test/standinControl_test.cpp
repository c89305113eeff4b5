/* The control channel's line parser, and the script's order of outcomes
 * and held items. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standinControl.h"

namespace {

using standin::ControlLine;
using standin::Outcome;

// Each row gives the expected content of every field compared, so a line must also leave the
// fields it does not use empty, zero or None.
TEST(StandinControl, LinesAccepted)
{
   // A value is all that follows the space after the path: "two words " keeps its last space, and
   // "set mks/present " sets an empty value. The selector starts after the first colon and may
   // hold more of them, as in cfgstate:dev/#_ideDev1:0. An error's text is the rest of the line
   // after the code and may be missing.
   struct Case {
      const char *line;
      ControlLine::Op op;
      const char *path, *value, *kind, *selector;
      Outcome::Kind outcome;
      int code;
      const char *text;
      int percent;
   } cases[] = {
      {"set vmx/execState/val poweredOn", ControlLine::Set, "vmx/execState/val", "poweredOn",
       "", "", Outcome::None, 0, "", 0},
      {"set msg/event/#1/text two words ", ControlLine::Set, "msg/event/#1/text",
       "two words ", "", "", Outcome::None, 0, "", 0},
      {"set mks/present ", ControlLine::Set, "mks/present", "", "", "", Outcome::None, 0, "", 0},
      {"unset mks/present/", ControlLine::Unset, "mks/present/", "", "", "", Outcome::None, 0,
       "", 0},
      {"begin", ControlLine::Begin, "", "", "", "", Outcome::None, 0, "", 0},
      {"commit", ControlLine::Commit, "", "", "", "", Outcome::None, 0, "", 0},
      {"drop channel", ControlLine::DropChannel, "", "", "", "", Outcome::None, 0, "", 0},
      {"guest poweroff", ControlLine::GuestPowerOff, "", "", "", "", Outcome::None, 0, "", 0},
      {"release exec", ControlLine::Release, "", "", "exec", "", Outcome::None, 0, "", 0},
      {"next exec hold", ControlLine::Next, "", "", "exec", "", Outcome::Hold, 0, "", 0},
      {"next exec:suspended die", ControlLine::Next, "", "", "exec", "suspended", Outcome::Die,
       0, "", 0},
      {"next channel:3 cancelled", ControlLine::Next, "", "", "channel", "3",
       Outcome::Cancelled, 0, "", 0},
      {"next snapshot:take error -44 The disk is full.", ControlLine::Next, "", "",
       "snapshot", "take", Outcome::Error, -44, "The disk is full.", 0},
      {"next upgrade error 7", ControlLine::Next, "", "", "upgrade", "", Outcome::Error, 7, "",
       0},
      {"next capture progress 100", ControlLine::Next, "", "", "capture", "",
       Outcome::Progress, 0, "", 100},
      {"next resolution done", ControlLine::Next, "", "", "resolution", "", Outcome::Done, 0,
       "", 0},
      {"next usb:connected error -43 No port", ControlLine::Next, "", "", "usb", "connected",
       Outcome::Error, -43, "No port", 0},
      {"release usb", ControlLine::Release, "", "", "usb", "", Outcome::None, 0, "", 0},
      {"set vmx/usbDev/#2/connectState/val/connected/port 3", ControlLine::Set,
       "vmx/usbDev/#2/connectState/val/connected/port", "3", "", "", Outcome::None, 0, "", 0},
      {"next remdev:connected error -43 Busy", ControlLine::Next, "", "", "remdev", "connected",
       Outcome::Error, -43, "Busy", 0},
      {"next cfgstate:dev/#_memory/class/memory/sizeMb error -44 No room left",
       ControlLine::Next, "", "", "cfgstate", "dev/#_memory/class/memory/sizeMb",
       Outcome::Error, -44, "No room left", 0},
      {"next cfgstate hold", ControlLine::Next, "", "", "cfgstate", "", Outcome::Hold, 0, "", 0},
      {"release cfgstate", ControlLine::Release, "", "", "cfgstate", "", Outcome::None, 0, "",
       0},
      {"set vmx/cfgState/val/generationNo 7", ControlLine::Set, "vmx/cfgState/val/generationNo",
       "7", "", "", Outcome::None, 0, "", 0},
      {"unset vmx/cfgState/val/dev/#_ideDev1:0", ControlLine::Unset,
       "vmx/cfgState/val/dev/#_ideDev1:0", "", "", "", Outcome::None, 0, "", 0},
      {"next cfgstate:dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif error -44 No disc",
       ControlLine::Next, "", "", "cfgstate", "dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif",
       Outcome::Error, -44, "No disc", 0},
   };
   for (const Case &c : cases) {
      // A new line object for each case, since leftovers of the previous one would show up in the
      // unused fields.
      ControlLine l;
      std::string why;
      ASSERT_TRUE(standin::ParseControlLine(c.line, &l, &why)) << c.line << ": " << why;
      EXPECT_EQ(c.op, l.op) << c.line;
      EXPECT_EQ(c.path, l.path) << c.line;
      EXPECT_EQ(c.value, l.value) << c.line;
      EXPECT_EQ(c.kind, l.kind) << c.line;
      EXPECT_EQ(c.selector, l.selector) << c.line;
      EXPECT_EQ(c.outcome, l.outcome.kind) << c.line;
      EXPECT_EQ(c.code, l.outcome.code) << c.line;
      EXPECT_EQ(c.text, l.outcome.text) << c.line;
      EXPECT_EQ(c.percent, l.outcome.percent) << c.line;
   }
   ControlLine l;
   std::string why;
   // Words after done are name=value outputs, kept in the order written; the value may be empty,
   // as for x.
   ASSERT_TRUE(standin::ParseControlLine("next snapshot done op/take/out/snapshotUID=7 x=",
                                         &l, &why));
   EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"op/take/out/snapshotUID", "7"}, {"x", ""}}),
             l.outcome.outputs);
}


TEST(StandinControl, LinesRefused)
{
   const std::string tooLong = "set a " + std::string(4096, 'x');
   // Paths must be relative, without empty, "." or ".." parts; a colon is allowed in a name but
   // does not hide a later "..". Spaces count exactly, so one before or after begin is refused.
   // Words and kinds are case sensitive, an error code must not be 0, and a percentage ends at
   // 100.
   const char *cases[] = {
      "", "set", "set a", "set /vm/#1/a x", "set ../a x", "set a/../b x", "set a//b x",
      "set a/./b x", "set a;b x", "set a\tb x", "unset", "unset a b", "unset /abs",
      " begin", "begin ", "begin now", "commit x", "drop", "drop link", "guest",
      "guest reset", "guest poweroff now", "release",
      "release nothing", "next", "next exec", "next nothing hold", "next exec: hold",
      "next exec hold now", "next exec sometime", "next exec error", "next exec error 0",
      "next exec error x1", "next exec error 99999999", "next exec progress",
      "next exec progress 101", "next exec progress -1", "next exec progress 5 6",
      "next exec done novalue", "next exec done /abs=1", "next  exec hold", "SET a b",
      "next cfgState hold", "next cfgstate: error -20", "release cfgstate now",
      "set a b\xc3\xa9", "frobnicate", "set a:b/../c x", "set a/b\\c x",
   };
   for (const char *line : cases) {
      ControlLine l;
      std::string why;
      EXPECT_FALSE(standin::ParseControlLine(line, &l, &why)) << line;
      // A refusal must come with a reason, whichever rule the line broke.
      EXPECT_FALSE(why.empty()) << line;
   }
   ControlLine l;
   std::string why;
   EXPECT_FALSE(standin::ParseControlLine(tooLong, &l, &why));
   // The length 9 keeps the NUL and the c behind it. As a plain C string this would end at "set a
   // b", a valid line, so it cannot stand in the table above.
   EXPECT_FALSE(standin::ParseControlLine(std::string("set a b\0c", 9), &l, &why));
}


// Outcomes are taken once, first match first; held items stay until their kind is released.
TEST(StandinControl, ScriptTakesInOrderAndReleasesByKind)
{
   standin::Script s;
   Outcome hold, die;
   hold.kind = Outcome::Hold;
   die.kind = Outcome::Die;
   // The entry for suspended goes in first, so the first Take has to step over it without removing
   // it. An empty selector matches any request of its kind.
   s.Push("exec", "suspended", die);
   s.Push("exec", "", hold);
   /* A power-on passes the suspend's entry and takes the one for all. */
   EXPECT_EQ(Outcome::Hold, s.Take("exec", "poweredOn").kind);
   // The hold was used up by the Take before, and the entry left is for suspended only.
   EXPECT_EQ(Outcome::None, s.Take("exec", "poweredOn").kind);
   // The selector fits the remaining entry but the kind does not, so nothing is taken.
   EXPECT_EQ(Outcome::None, s.Take("channel", "suspended").kind);
   EXPECT_EQ(Outcome::Die, s.Take("exec", "suspended").kind);

   std::vector<int> ran;
   // Hold only stores the function; the numbers show which ones Release ran, and in what order.
   s.Hold("exec", [&] { ran.push_back(1); });
   s.Hold("channel", [&] { ran.push_back(2); });
   s.Hold("exec", [&] { ran.push_back(3); });
   EXPECT_EQ(0, s.Release("snapshot"));
   // Release returns how many items it ran. Items 1 and 3 run in the order they were held, while 2
   // waits for its own kind.
   EXPECT_EQ(2, s.Release("exec"));
   EXPECT_EQ((std::vector<int>{1, 3}), ran);
   // Released items are gone, so a second release of the kind runs nothing.
   EXPECT_EQ(0, s.Release("exec"));
   EXPECT_EQ(1, s.Release("channel"));
}

} // namespace
