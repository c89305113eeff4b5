/* vmhsPrefTestUtil.h --
 *    Preferences for one test of the host services: loaded (from the
 *    test's HOME, without the save task) on Start, let go with the
 *    object.
 */
#ifndef VMHS_PREF_TEST_UTIL_H
#define VMHS_PREF_TEST_UTIL_H

#include "commonState.h"
#include "preference.h"

class VmhsTestPrefs {
public:
   ~VmhsTestPrefs() {
      if (on_) {
         Preference_Exit();
      }
   }
   void Start() {
      if (CommonState_Get() == NULL) {
         CommonState_Create();
      }
      Preference_DisableAutoSave();
      Preference_Init();
      on_ = true;
   }

private:
   bool on_ = false;
};

#endif
