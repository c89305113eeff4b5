/* Dlg.h --
 *    The dialog contract between the models and the view: the dialog
 *    base with its destroyed and response signals, the abstract dialog
 *    models, and the factory the view implements. Response codes: 0 keep
 *    open and sensitive, 1 keep insensitive (the model closes it later),
 *    2 close.
 */
#ifndef CUI_DLG_H
#define CUI_DLG_H

#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/FileFilter.h"
#include "vm_basic_types.h"

namespace cui {

class Dlg {
public:
   Dlg() {}
   /* Emits destroyed, once. */
   virtual ~Dlg();

   sigc::signal<void> destroyed;
   sigc::signal<int> response;

   /* The code of the last response handler; 2 without one. */
   int Respond();

protected:
   /* For destructors further up the chain that must tell their
    * listeners early: emits destroyed and clears it, so that no later
    * emission reaches anybody again. */
   void EmitDestroyed();
};

class DlgChoice : public virtual Dlg {
public:
   virtual int32 GetChoice() = 0;
};

class DlgSuppress : public virtual Dlg {
public:
   virtual void SetSuppressed(bool suppressed) = 0;
   virtual bool GetSuppressed() = 0;
};

class DlgHint : public virtual DlgSuppress {};
class DlgQuestion : public virtual DlgChoice {};
class DlgSQuestion : public virtual DlgChoice, public virtual DlgSuppress {};

class DlgTip : public virtual DlgChoice, public virtual DlgSuppress {
public:
   virtual void SetText(const std::string &text) = 0;
};

class DlgProgress : public virtual Dlg {
public:
   /* Whether cancelling is offered now. */
   virtual void SetCancelable(bool cancelable) = 0;
   /* The same, under the name the command trackers use. */
   void SetCancelEnabled(bool enabled) { SetCancelable(enabled); }
   virtual void SetText(const std::string &text) = 0;
   virtual void SetPercent(unsigned percent) = 0;
};

class DlgPassword : public virtual Dlg {
public:
   virtual std::string GetPassword() = 0;
   virtual std::string GetConfirmation() = 0;
};

class DlgFileBrowser : public virtual Dlg {
public:
   virtual std::string GetFileName() = 0;
   virtual bool IsCancelled() = 0;
};

class DlgInfo : public virtual Dlg {};
class DlgWarning : public virtual Dlg {};
class DlgError : public virtual Dlg {};

/* Every operation returns the requested model of a dialog that the view
 * manages (and later deletes); never NULL. */
class DlgMgr {
public:
   virtual DlgInfo *CreateInfoDlg(const std::string &text,
                                  const std::string &title) = 0;
   virtual DlgWarning *CreateWarningDlg(const std::string &text,
                                        const std::string &title) = 0;
   virtual DlgError *CreateErrorDlg(const std::string &text,
                                    const std::string &title) = 0;
   virtual DlgHint *CreateHintDlg(const std::string &text,
                                  const std::string &title) = 0;
   virtual DlgQuestion *CreateQuestionDlg(const std::string &text,
                                          const std::vector<std::string> &choices,
                                          int32 cancelIndex, int32 defaultIndex,
                                          const std::string &title) = 0;
   virtual DlgSQuestion *CreateSQuestionDlg(const std::string &text,
                                            const std::vector<std::string> &choices,
                                            int32 cancelIndex, int32 defaultIndex,
                                            const std::string &title) = 0;
   virtual DlgPassword *CreatePasswordDlg(const std::string &text) = 0;
   virtual DlgProgress *CreateProgressDlg(const std::string &text) = 0;
   virtual DlgTip *CreateTipDlg(const std::string &text,
                                const std::vector<std::string> &choices,
                                int32 cancelIndex, int32 defaultIndex,
                                const std::string &title) = 0;
   /* selectedFilter -1: the view's own all-files filter, offered first. */
   virtual DlgFileBrowser *CreateFileBrowserDlg(const std::string &title,
                                                const std::string &folder,
                                                const std::string &fileName,
                                                const std::vector<FileFilter> &filters,
                                                int32 selectedFilter) = 0;
   virtual ~DlgMgr() {}
};

} // namespace cui

#endif
