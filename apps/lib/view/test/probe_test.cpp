/* probe_test.cpp --
 *    Device entries of menu-toggle actions in another program, read back
 *    through the widget probe: their state, a click and a rebuild.
 */
#include "guiKit.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

/* The toggle buttons of the tool item named item: the button and the
 * arrow. */
std::vector<guikit::ProbedWidget>
Buttons(const guikit::ProbedWindow &tree, const std::string &item)
{
   std::vector<guikit::ProbedWidget> out;
   for (size_t i = 0; i < tree.widgets.size(); ++i) {
      const guikit::ProbedWidget &w = tree.widgets[i];
      if (w.type != "GtkToolItem" || w.name != item) {
         continue;
      }
      for (size_t j = i + 1; j < tree.widgets.size() && tree.widgets[j].depth > w.depth; ++j) {
         if (tree.widgets[j].type == "GtkToggleButton") {
            out.push_back(tree.widgets[j]);
         }
      }
   }
   return out;
}


TEST(Probe, DeviceTogglesShowTheirStateAndFollowClicksAndRebuilds)
{
   guikit::ProbeListener probe;
   guikit::Program helper;
   ASSERT_TRUE(helper.Start({VIEW_HELPER}, probe.Env()));
   ASSERT_TRUE(probe.Accept());
   ASSERT_TRUE(helper.WaitForLine("ready"));

   guikit::ProbedWindow tree;
   auto query = [&](const std::function<bool()> &cond) {
      return guikit::WaitFor([&] { return probe.QueryWindow("view helper", &tree) && cond(); });
   };
   ASSERT_TRUE(query([&] {
      std::vector<guikit::ProbedWidget> b = Buttons(tree, "RemItem0");
      return b.size() == 2 && b[0].visible && b[0].rect.width > 1;
   }));
   std::vector<guikit::ProbedWidget> cd = Buttons(tree, "RemItem0");
   std::vector<guikit::ProbedWidget> sound = Buttons(tree, "RemItem1");
   ASSERT_EQ(2u, sound.size());
   EXPECT_TRUE(cd[0].active);
   EXPECT_TRUE(cd[1].visible);      /* the arrow of the submenu */
   EXPECT_FALSE(sound[0].active);
   EXPECT_FALSE(sound[1].visible);  /* no submenu, no arrow */
   const guikit::ProbedWidget *label = tree.Find("GtkLabel", "CD-ROM");
   ASSERT_NE(nullptr, label);
   EXPECT_TRUE(label->visible);
   EXPECT_TRUE(cd[0].rect.Contains(label->rect));

   /* A click on the connected device's button: one activation, off. */
   guikit::Click(cd[0].rect.CentreX(), cd[0].rect.CentreY());
   ASSERT_TRUE(helper.WaitForLine("activate RemAction0"));
   ASSERT_TRUE(query([&] { return !Buttons(tree, "RemItem0").at(0).active; }));

   /* Rebuilt from the states: the same entries in the same places, the
    * first off now. */
   const guikit::Rect before = Buttons(tree, "RemItem1").at(0).rect;
   unsigned long xid = guikit::FindWindow("view helper");
   ASSERT_NE(0ul, xid);
   guikit::Focus(xid);
   ASSERT_TRUE(guikit::Key("Control+r"));
   ASSERT_TRUE(helper.WaitForLine("rebuilt"));
   ASSERT_TRUE(query([&] {
      std::vector<guikit::ProbedWidget> b = Buttons(tree, "RemItem1");
      return b.size() == 2 && b[0].visible && b[0].rect.width > 1;
   }));
   EXPECT_FALSE(Buttons(tree, "RemItem0").at(0).active);
   EXPECT_EQ(before.x, Buttons(tree, "RemItem1").at(0).rect.x);
   EXPECT_EQ(2u, Buttons(tree, "RemItem0").size());

   /* Insensitive actions: every part of their items. */
   ASSERT_TRUE(guikit::Key("Control+i"));
   ASSERT_TRUE(helper.WaitForLine("insensitive"));
   ASSERT_TRUE(query([&] {
      for (const char *item : {"RemItem0", "RemItem1"}) {
         for (const guikit::ProbedWidget &w : Buttons(tree, item)) {
            if (w.sensitive) {
               return false;
            }
         }
      }
      return true;
   }));

   helper.CloseInput();
   EXPECT_EQ(0, helper.Wait());
}

} // namespace
