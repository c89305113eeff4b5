/* localHost.h --
 *    cui::LocalHost: the host the program runs on (the host services of
 *    this process) and the user's list of opened objects, kept per user
 *    interface mode in the preference tree so that the preference file
 *    carries it over a restart. The list changes through preference
 *    requests that nothing waits for. Main thread only.
 */
#ifndef CUI_LOCALHOST_H
#define CUI_LOCALHOST_H

#include <string>

#include "cui/host.h"

namespace cui {

class Team;
class VM;

class LocalHost : public Host {
public:
   /* The host model at path (the host-services base path) over ctx. */
   LocalHost(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &path);
   ~LocalHost() override;

   /* "bv", "client" or "console", from the product type. */
   std::string GetUIMode();

   /* The absolute path of the first list element of type "vm" whose
    * path/ is vmPath, removed or not; "" when none is. */
   std::string FindOpenedVM(const std::string &vmPath);
   /* Adds the machine unless the list holds it. Throws vmdb::Error when
    * the list cannot be read or the request not made (-20 while another
    * preference request is pending). A request failing later is dropped:
    * onError is never called. */
   void AddOpenedVM(VM *vm, const AbortSlot &onError);
   /* Marks the machine's element as no longer present, when there is
    * one; the same failures. */
   void RemoveOpenedVM(VM *vm, const AbortSlot &onError);

   /* The same for a team, keyed on its file. */
   std::string FindOpenedTeam(const std::string &teamFile);
   void AddOpenedTeam(Team *team, const AbortSlot &onError);
   void RemoveOpenedTeam(Team *team, const AbortSlot &onError);

private:
   /* The list of the current mode: ".../openedObj/#/". */
   std::string ListPath();
   std::string FindOpened(const char *type, const char *field, const std::string &key);
   void RemoveElement(const std::string &element, const AbortSlot &onError);
   void AddObject(const std::string &type, const std::string &dest, const std::string &file,
                  const std::string &path, const AbortSlot &onError);
};

} // namespace cui

#endif
