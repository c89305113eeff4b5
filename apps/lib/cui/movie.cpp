/* movie.cpp --
 *    One recording of the guest screen: "beginRecording" and
 *    "endRecording" on the console's command array, and the recording's
 *    status followed below "mks/recordings/".
 */
#include "cui/movie.h"

#include "cui/Guarded.h"
#include "cui/vm.h"
#include "vmPrivate.h"

namespace cui {

const char kMovieSource[] = "apps/lib/cui/movie";

namespace {

const char *const kQualities[] = {"low", "medium", "high"};

} // namespace


Movie::Movie(const std::string &fileName, VM *vm, int quality, bool encodeEmptyFrames)
   : fileName_(fileName),
     vm_(vm),
     quality_(quality),
     encodeEmptyFrames_(encodeEmptyFrames),
     ctx_(NewContext())
{
}


Movie::~Movie()
{
}


void
Movie::BeginRecording(const AbortSlot &onAbort)
{
   try {
      if (vm_->GetPowerState() != VM::POWERED_ON) {
         throw vmdb::Error(Localize("@&!*@*@(msg.cui.movie.poweredOnVMOnly)The virtual machine "
                                    "must be powered on to capture a movie"));
      }
      vmdbLayout::rpc::Cmd cmd =
         GetRpcMgr()->NewCmd(vm_->GetPath() + "mks/cmd/##/", "beginRecording");
      cmd.In("filename/") = fileName_;
      if (quality_ < QUALITY_LOW || quality_ > QUALITY_HIGH) {
         CUI_NOT_IMPLEMENTED(kMovieSource);
      }
      cmd.In("quality/") = kQualities[quality_];
      cmd.In("encodeEmptyFrames/") = encodeEmptyFrames_;
      cmd->done.connect(Guarded("cui::Movie::OnBeginRecordingDone",
                                sigc::mem_fun(*this, &Movie::OnBeginRecordingDone)));
      cmd->error.connect(AdaptVmdbError(onAbort));
      cmd->Submit();
   } catch (const vmdb::Error &e) {
      onAbort(false, e);
   }
}


void
Movie::OnBeginRecordingDone(vmdbLayout::rpc::Cmd cmd)
{
   index_ = static_cast<std::string>(cmd.Out("index/"));
   ctx_->SetCurrentPath(vm_->GetPath() + "mks/recordings/" + index_);
   ctx_->RegisterCallback("status/",
                          vmdb::Context::Slot(Guarded("cui::Movie::OnStatusChanged",
                                                      sigc::mem_fun(*this,
                                                                    &Movie::OnStatusChanged))),
                          false);
   OnStatusChanged();
}


void
Movie::EndRecording(const AbortSlot &onAbort)
{
   try {
      vmdbLayout::rpc::Cmd cmd =
         GetRpcMgr()->NewCmd(vm_->GetPath() + "mks/cmd/##/", "endRecording");
      cmd.In("index/") = index_;
      cmd->error.connect(AdaptVmdbError(onAbort));
      cmd->Submit();
   } catch (const vmdb::Error &e) {
      onAbort(false, e);
   }
}


int
Movie::GetState()
{
   if (index_.empty()) {
      return NOT_STARTED;
   }
   vmdb::ProxyContext status = ctx_["status/"];
   if (status == "recording") {
      return RECORDING;
   }
   if (status == "stopped") {
      return STOPPED;
   }
   return NOT_STARTED;
}


/*
 * The owning VM destroys the movie from within its stopped signal. The
 * emissions run on copies, which keep the signals' slot lists alive
 * until they end, so nothing of the movie is touched once it is gone.
 */
void
Movie::OnStatusChanged()
{
   bool hasStopped = GetState() == STOPPED;
   if (hasStopped) {
      ctx_->UnregisterCallback("status/");
   }
   sigc::signal<void> changed = stateChanged;
   sigc::signal<void> ended = stopped;
   changed.emit();
   if (hasStopped) {
      ended.emit();
   }
}

} // namespace cui
