/* settingsBed.h --
 *    The layered preferences of a window test: loaded from the test's
 *    home for the object's life, with the build tree as the library
 *    directory (its images) and the program's stock icons registered;
 *    and the main window's test bed with them.
 */
#ifndef TARNWICK_SETTINGS_BED_H
#define TARNWICK_SETTINGS_BED_H

#include <stdlib.h>

#include "lui/icons.h"
#include "preference.h"
#include "vmhsPrefTestUtil.h"
#include "windowBed.h"

namespace tarnwick {

class TestSettings {
public:
   TestSettings() {
      prefs_.Start();
      Preference_SetString(getenv("TW_BINARY_DIR"), "libdir");
      /* The image directory joins the icon theme once per process. */
      static bool icons = false;
      if (!icons) {
         lui::InitStockIcons();
         icons = true;
      }
   }

private:
   VmhsTestPrefs prefs_;
};

/* The window's test bed with the settings; the search bar is off again
 * after each test. */
class SettingsWindowTest : public WindowTest {
protected:
   void SetUp() override {
      WindowTest::SetUp();
      settings_.reset(new TestSettings);
   }
   void TearDown() override {
      Preference_SetBool(FALSE, "tarnwick.searchbar");
      WindowTest::TearDown();
      settings_.reset();
   }

   std::unique_ptr<TestSettings> settings_;
};

} // namespace tarnwick

#endif
