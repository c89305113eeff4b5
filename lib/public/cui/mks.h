/* mks.h --
 *    cui::MKS: the model of one VM's console. It follows the console's
 *    sizes, grab state and hooked keys below the VM's "mks/" node and
 *    attaches the console through the VM client when the VM powers on.
 *    It belongs to the console view that derives from it. Main thread
 *    only.
 */
#ifndef CUI_MKS_H
#define CUI_MKS_H

#include <string>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "vmclient.h"
#include "vmdbLayout/Context.h"
#include "vmdbLayout/rpc.h"

namespace cui {

class VM;

class MKS : public virtual sigc::trackable {
public:
   typedef sigc::slot<void> DoneSlot;

   /* Grab states (GetGrabState, SetGrabState). */
   enum { UNGRABBED_HARD = 0, UNGRABBED_SOFT = 1, GRABBED = 2, GRABBED_MOTION = 3 };

   /* client and vm are not owned. Neither reads the power state nor
    * attaches. */
   MKS(VMClient *client, VM *vm);
   /* Does not detach the console. */
   ~MKS();

   sigc::signal<void> windowSizeChanged;
   sigc::signal<void> virtualScreenChanged;
   sigc::signal<void> grabStateChanged;
   sigc::signal<void, const std::string &> hookedKeyPressed;

   /* 640 by 480 until the console publishes a size. */
   void GetWindowSize(unsigned &width, unsigned &height);
   void GetVirtualScreenSize(unsigned &width, unsigned &height);
   int GetGrabState();
   void SetGrabState(int state, const AbortSlot &onAbort, const DoneSlot &onDone);
   void SetHookedKeys(const std::string &keys);
   void SetScaleWidth(int width, const DoneSlot &onDone);
   void SetScaleHeight(int height, const DoneSlot &onDone);
   void SetScaleFactor(double factor, const DoneSlot &onDone);
   /* The one place where the console is attached or detached. */
   void SetAttached(bool attach);
   /* Detaches and stops following the VM's power state. */
   void Close();

protected:
   void OnVMPowerStateChanged();
   void OnPresentChanged();
   static void OnClientDisconnect(void *data);
   void OnWindowSizeChanged();
   void OnVirtualScreenChanged();
   void OnHookedKeyPressed();
   void OnAttachDone();
   void OnAttachError(const vmdb::Error &error);
   void EndAttachOp();
   void OnScaleError(bool cancelled, const Error &error);
   void SendHookedKeys();

private:
   MKS(const MKS &) = delete;
   MKS &operator=(const MKS &) = delete;

   vmdb::RefPtr<vmdb::Context> ctx_;
   VM *vm_;
   VMClient *client_;
   bool attached_;
   bool busy_;
   sigc::slot<void> pending_;
   sigc::connection powerStateCnx_;
   unsigned windowWidth_, windowHeight_;
   unsigned screenWidth_, screenHeight_;
   std::string hookedKeys_;
};

} // namespace cui

#endif
