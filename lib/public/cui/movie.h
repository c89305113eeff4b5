/* movie.h --
 *    cui::Movie: one recording of a VM's guest screen, started and ended
 *    through the console's commands; the VM owns its current movie.
 *    Main thread only.
 */
#ifndef CUI_MOVIE_H
#define CUI_MOVIE_H

#include <string>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "vmdbLayout/Context.h"
#include "vmdbLayout/rpc.h"

namespace cui {

class VM;

class Movie : public sigc::trackable {
public:
   /* Qualities. */
   enum { QUALITY_LOW = 0, QUALITY_MEDIUM = 1, QUALITY_HIGH = 2 };
   /* States (GetState). */
   enum { RECORDING = 0, STOPPED = 1, NOT_STARTED = 2 };

   /* Only cui::VM::NewMovie makes movies. */
   Movie(const std::string &fileName, VM *vm, int quality, bool encodeEmptyFrames);
   ~Movie();

   sigc::signal<void> stateChanged;
   sigc::signal<void> stopped;

   void BeginRecording(const AbortSlot &onAbort);
   void EndRecording(const AbortSlot &onAbort);
   int GetState();

protected:
   void OnBeginRecordingDone(vmdbLayout::rpc::Cmd cmd);
   void OnStatusChanged();

private:
   Movie(const Movie &) = delete;
   Movie &operator=(const Movie &) = delete;

   std::string fileName_;
   VM *vm_;
   int quality_;
   bool encodeEmptyFrames_;
   vmdb::RefPtr<vmdb::Context> ctx_;
   std::string index_;
};

} // namespace cui

#endif
