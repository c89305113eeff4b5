/* MKS.cpp --
 *    The console view: the console model with its guest-screen widget.
 */
#include "lui/MKS.h"

#include "cui/cui.h"
#include "cui/vm.h"
#include "lui/VM.h"

namespace lui {

namespace {

/* The key code the view hooks for the full-screen toggle. */
const unsigned kFullscreenKey = 0x1c;

} // namespace


MKS::MKS(VMClient *client, cui::VM *vm)
   : cui::MKS(client, vm),
     /* The widget clones the context it is given. */
     scrolledMks_(cui::NewContext().GetCtx(), vm->GetPath() + "mks/"),
     view_(dynamic_cast<VM *>(vm)),
     vmGone_(false)
{
   if (view_ != NULL) {
      view_->SetView(&scrolledMks_);
   }
   closingCnx_ = vm->closing.connect(sigc::mem_fun(*this, &MKS::OnVMClosing));
   /* A view made for a VM that already runs attaches at once. */
   OnVMPowerStateChanged();
}


MKS::~MKS()
{
   closingCnx_.disconnect();
   if (vmGone_) {
      return;
   }
   if (view_ != NULL) {
      view_->SetView(NULL);
   }
   Close();
}


void
MKS::OnVMClosing()
{
   /* The VM goes first: nothing of it is touched any more. */
   vmGone_ = true;
   view_ = NULL;
}


const std::string &
MKS::GetFullscreenHotKey()
{
   static const std::string key = cui::Format("0x%x,0xffff", kFullscreenKey);
   return key;
}

} // namespace lui
