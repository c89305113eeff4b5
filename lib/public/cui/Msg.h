/* Msg.h --
 *    Message models: one event a virtual machine posted under a message
 *    node, shown through the dialog factory and answered by writing its
 *    "input/" nodes in one transaction; the first answer wins. A message
 *    owns itself and goes with its dialog.
 */
#ifndef CUI_MSG_H
#define CUI_MSG_H

#include <string>

#include "cui/Dlg.h"
#include "vmdbLayout/Context.h"

namespace cui {

class Msg {
public:
   Msg(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &eventPath,
       DlgMgr *dlgMgr);
   virtual ~Msg() {}

   void SetTitle(const std::string &title) { title_ = title; }
   /* Opens the dialog, or deletes the message when the event is already
    * answered. The caller must not touch the message afterwards. */
   void Present();

protected:
   /* Reads the event and opens the dialog (stored with SetDlg). */
   virtual void BuildDlg() = 0;
   /* The answer index; runs inside the answer's transaction. */
   virtual int32 GetAnswer() = 0;

   void SetDlg(Dlg *dlg) { dlg_ = dlg; }
   Dlg *GetDlg() const { return dlg_; }

   vmdb::RefPtr<vmdb::Context> ctx_;
   DlgMgr *dlgMgr_;
   std::string title_;

private:
   int OnResponse();
   void OnReplyError(const vmdb::Error &e);
   void OnChoiceChanged();
   void OnDlgDestroyed();

   Dlg *dlg_;
};

class MsgInfo : public Msg {
public:
   using Msg::Msg;
protected:
   void BuildDlg() override;
   int32 GetAnswer() override { return 0; }
};

class MsgWarning : public Msg {
public:
   using Msg::Msg;
protected:
   void BuildDlg() override;
   int32 GetAnswer() override { return 0; }
};

class MsgError : public Msg {
public:
   using Msg::Msg;
protected:
   void BuildDlg() override;
   int32 GetAnswer() override { return 0; }
};

class MsgHint : public Msg {
public:
   using Msg::Msg;
protected:
   void BuildDlg() override;
   int32 GetAnswer() override;
};

class MsgSQuestion : public Msg {
public:
   using Msg::Msg;
protected:
   void BuildDlg() override;
   int32 GetAnswer() override;
};

class MsgQuestion : public Msg {
public:
   using Msg::Msg;
   /* The absolute path of the custom answer whose id is i, or "". */
   std::string FindCustomChoice(uint32 i);
protected:
   void BuildDlg() override;
   int32 GetAnswer() override;
};

} // namespace cui

#endif
