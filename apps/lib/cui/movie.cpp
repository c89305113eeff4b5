/* movie.cpp --
 *    Movie capture of the guest screen. Declared for its callers; built
 *    later, each operation is a fatal stop until then.
 */
#include "cui/movie.h"
#include "vmPrivate.h"

namespace cui {

const char kMovieSource[] = "apps/lib/cui/movie";

Movie::Movie(const std::string &, VM *, int, bool)
{
   CUI_NOT_IMPLEMENTED(kMovieSource);
}

Movie::~Movie()
{
   CUI_NOT_IMPLEMENTED(kMovieSource);
}

void
Movie::BeginRecording(const AbortSlot &)
{
   CUI_NOT_IMPLEMENTED(kMovieSource);
}

void
Movie::EndRecording(const AbortSlot &)
{
   CUI_NOT_IMPLEMENTED(kMovieSource);
}

int
Movie::GetState()
{
   CUI_NOT_IMPLEMENTED(kMovieSource);
}

void
Movie::OnBeginRecordingDone(vmdbLayout::rpc::Cmd)
{
   CUI_NOT_IMPLEMENTED(kMovieSource);
}

void
Movie::OnStatusChanged()
{
   CUI_NOT_IMPLEMENTED(kMovieSource);
}

} // namespace cui
