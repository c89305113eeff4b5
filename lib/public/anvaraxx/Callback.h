/* Callback.h --
 *    anvara::Callback: a one-shot wrapper of a Callback handle. Made with
 *    new and handed (GetHandle) to one asynchronous API operation; when
 *    the handle completes it emits done (every result set without error)
 *    or error (the first failing result set's code), on the thread where
 *    the handle's event handlers run, then deletes itself.
 */
#ifndef ANVARAXX_CALLBACK_H
#define ANVARAXX_CALLBACK_H

#include <sigc++/sigc++.h>

#include "anvaraHandle.h"
#include "anvaraxx/Error.h"

namespace anvara {

class Callback : public sigc::trackable {
public:
   /* Creates the handle; the first failing step is thrown as Error. */
   Callback();
   /* Releases the handle. */
   ~Callback();

   AnvaraHandle GetHandle() const { return handle_; }

   /* The int property id of result set index; an API failure, or a set
    * whose error (63000) is not 0, is thrown as Error with that code. */
   int32 GetIntResult(int32 index, int32 id) const;

   sigc::signal<void, Callback &> done;
   sigc::signal<void, const Error &> error;

private:
   Callback(const Callback &) = delete;
   Callback &operator=(const Callback &) = delete;

   static void OnSignalled(AnvaraHandle handle, int32 event, AnvaraHandle argument,
                           void *clientData);

   AnvaraHandle handle_ = 0;
};

} // namespace anvara

#endif
