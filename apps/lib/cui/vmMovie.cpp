/* vmMovie.cpp --
 *    What the VM model offers around the guest screen: the suspended
 *    state's screenshot, the one current movie it owns, and free movie
 *    names.
 */
#include "cui/vm.h"

#include <stdlib.h>

#include "cui/Guarded.h"
#include "cui/host.h"
#include "cui/movie.h"
#include "file.h"
#include "util.h"
#include "vmPrivate.h"

namespace cui {

void
VM::GetScreenshot(const AbortSlot &onAbort, const ScreenshotSlot &onScreenshot)
{
   vmdbLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(path_ + "cmd/##/", "getScreenshot");
   cmd.In("type/") = "suspend";
   cmd->done.connect(Guarded("cui::VM::OnScreenshotDone",
                             sigc::bind(sigc::mem_fun(*this, &VM::OnScreenshotDone),
                                        onScreenshot)));
   cmd->error.connect(AdaptVmdbError(onAbort));
   cmd->Submit();
}


void
VM::OnScreenshotDone(vmdbLayout::rpc::Cmd cmd, const ScreenshotSlot &onScreenshot)
{
   onScreenshot(cmd.Out("data/").GetBinary());
}


void
VM::NewMovie(const std::string &fileName, int quality, bool encodeEmptyFrames)
{
   SetMovie(new Movie(fileName, this, quality, encodeEmptyFrames));
}


/* A recording in progress is not ended: the movie only goes. */
void
VM::SetMovie(Movie *movie)
{
   if (movie != movie_) {
      delete movie_;
   }
   movie_ = movie;
   if (movie_ != NULL) {
      movie_->stopped.connect(sigc::mem_fun(*this, &VM::OnMovieStopped));
      movie_->stateChanged.connect(actionsChanged.make_slot());
   }
   actionsChanged.emit();
}


void
VM::OnMovieStopped()
{
   SetMovie(NULL);
}


namespace {

/* dir with a leading "~" (alone or before a "/") made the home
 * directory, for the existence test only. */
std::string
ExpandHome(const std::string &dir)
{
   if (dir.compare(0, 1, "~") != 0 || (dir.size() > 1 && dir[1] != '/')) {
      return dir;
   }
   char *home = Util_ExpandString("~");
   if (home == NULL) {
      return dir;
   }
   std::string text = home + dir.substr(1);
   free(home);
   return text;
}

} // namespace


std::string
VM::GetNewMovieName()
{
   std::string base = Format(Localize("@&!*@*@(msg.cui.VM.movie.movieTextFmt)%s Movie").c_str(),
                             GetBaseName(cfgPath_, true).c_str());
   Host *host = cui::GetHost();
   std::string dir = ExpandHome(movieDir_ + (host != NULL ? host->GetRootPath() : "/"));
   for (int n = 1; n <= 999999; n++) {
      std::string candidate = n == 1 ? base : Format("%s%03d", base.c_str(), n);
      if (!File_Exists((dir + candidate + ".avi").c_str())) {
         return candidate;
      }
   }
   return "";
}

} // namespace cui
