/* Confirm.h --
 *    A yes/no confirmation asked through the dialog factory. With a hint
 *    id the user may tick "do not show again" when accepting; that is
 *    stored in the user's hint state, and later confirmations with the
 *    same id are answered yes at once. Counted; Ask takes over the
 *    creator's reference. Main thread only.
 */
#ifndef CUI_CONFIRM_H
#define CUI_CONFIRM_H

#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/Dlg.h"
#include "vmdbLayout/Context.h"

namespace cui {

/* Index 0 accepts, index 1 declines. */
extern const std::vector<std::string> YesNoChoices;
extern const std::vector<std::string> OkCancelChoices;
std::vector<std::string> MakeChoices(const std::string &first,
                                     const std::string &second);

class Confirm : public vmdb::RefCounter {
public:
   /* choices: exactly two labels, accept first. */
   Confirm(const std::string &hintId, DlgMgr *dlgMgr, const std::string &text,
           const std::vector<std::string> &choices, int32 defaultChoice);
   /* Emits destroyed, once. */
   ~Confirm() override;

   /* Shows the question, or emits yes at once when the hint is
    * suppressed. The caller holds no reference afterwards. */
   void Ask();
   /* Deletes the open dialog, if any; an unanswered question says no. */
   void CloseDlg();

   /* The absolute path of the hint's element, or "". */
   std::string FindHint(const std::string &hintId);
   /* hideAll, or the hint's element turned off. */
   bool IsHintSuppressed();

   sigc::signal<void> yes;
   sigc::signal<void> no;
   sigc::signal<void> destroyed;

private:
   void Answer(int32 choice);
   int OnResponse();
   int OnHintResponse();
   void StoreSuppression();
   void OnDlgDestroyed();
   void OnReqEnd();

   vmdb::RefPtr<vmdb::Context> ctx_;
   DlgMgr *dlgMgr_;
   std::string hintId_;
   std::string text_;
   std::vector<std::string> choices_;
   int32 defaultChoice_;
   bool answered_;
   DlgChoice *dlg_;
};

} // namespace cui

#endif
