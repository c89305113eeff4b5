/* windowDialogs.h --
 *    The dialogs the main window answers itself instead of showing them:
 *    a hint, and a suppressible question answered with its default
 *    choice. Each answers on the next main-loop turn after it was made
 *    (the model connects its response after the factory returned), never
 *    when it was deleted before; "do not show again" is never ticked.
 *    Main thread only.
 */
#ifndef PEVREL_WINDOWDIALOGS_H
#define PEVREL_WINDOWDIALOGS_H

#include "cui/Dlg.h"

namespace pevrel {

class DlgHint : public cui::DlgHint {
public:
   DlgHint();
   ~DlgHint() override {}

   void SetSuppressed(bool) override {}
   bool GetSuppressed() override { return false; }
};

class DlgSQuestion : public cui::DlgSQuestion {
public:
   explicit DlgSQuestion(uint32 defaultChoice);
   ~DlgSQuestion() override {}

   int32 GetChoice() override { return static_cast<int32>(defaultChoice_); }
   void SetSuppressed(bool) override {}
   bool GetSuppressed() override { return false; }

private:
   uint32 defaultChoice_;
};

} // namespace pevrel

#endif
