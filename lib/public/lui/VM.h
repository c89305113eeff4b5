/* VM.h --
 *    lui::VM: the GTK side of an open VM, on its model. It holds the
 *    action groups and UI groups its owner fills for the UI manager,
 *    fits the guest's resolution to the console view, asks the window to
 *    fit itself to the guest, and connects and disconnects removable
 *    devices. Main thread only.
 */
#ifndef LUI_VM_H
#define LUI_VM_H

#include <memory>
#include <string>
#include <vector>

#include <glibmm/refptr.h>
#include <gtkmm/actiongroup.h>
#include <sigc++/sigc++.h>

#include "cui/vm.h"
#include "vmclient.h"
#include "view/UIGroup.h"

namespace lui {

class ScrolledMks;

class VM : public cui::VM {
public:
   typedef std::vector<Glib::RefPtr<Gtk::ActionGroup> > ActionGroups;
   typedef std::vector<std::shared_ptr<view::UIGroup> > UIGroups;

   /* What the VM manager's factory hands over: the model gets ctx,
    * vmPath, dlgMgr and host (see cui::VM, which may throw); client is
    * not owned. */
   VM(const vmdb::RefPtr<vmdb::Context> &ctx, VMClient *client, const std::string &vmPath,
      cui::DlgMgr *dlgMgr, cui::Host *host);
   /* Releases both lists. */
   ~VM() override;

   VMClient *GetVMClient() const { return client_; }
   /* Empty until the owner fills them. */
   ActionGroups &GetActionGroups() { return actionGroups_; }
   UIGroups &GetUIGroups() { return uiGroups_; }

   /* Asks the window to fit itself to the guest: when the console's
    * window size changes while no guest fit runs, and once a fit ends. */
   sigc::signal<void> fitWindowRequested;

   /* While the VM is powered on and the view's size differs from the
    * guest's screen, asks the guest for the view's size 500 ms later;
    * requests meanwhile make no second job, one made while a job runs
    * is carried out after it. */
   void FitGuestToWindow();
   using cui::VM::FitGuestToWindow;

   /* How many fits the guest was asked for so far, and whether one waits
    * or runs: one asked after a moment has ended once the count moved on
    * and none runs. */
   unsigned GetFitsAsked() const { return fitsAsked_; }
   bool IsFitting() const { return fitState_ != FIT_IDLE; }

   /* Asks the VM to connect the removable device with configuration key
    * key when it is disconnected, else to disconnect it; a failure opens
    * an error dialog. */
   void ToggleRemovableDevice(const std::string &key);

   /* The console view whose size the guest is fitted to; NULL forgets it. */
   void SetView(ScrolledMks *view);

protected:
   /* The device's label in the failure texts. */
   virtual std::string GetRemovableDeviceLabel(const std::string &key);

private:
   enum FitState { FIT_IDLE, FIT_PENDING, FIT_ACTIVE };

   void OnWindowSizeChanged();
   bool ViewDiffersFromGuest(int &width, int &height);
   bool OnFitTimeout();
   void OnFitEnded();
   void OnFitError(bool cancelled, const cui::Error &error);
   void OnToggleError(bool cancelled, const cui::Error &error, const std::string &key,
                      bool connect);

   VMClient *client_;
   vmdb::RefPtr<vmdb::Context> ctx_;
   ActionGroups actionGroups_;
   UIGroups uiGroups_;
   ScrolledMks *view_;
   FitState fitState_;
   bool fitAgain_;
   unsigned fitsAsked_;
   sigc::connection fitTimer_;
};

} // namespace lui

#endif
