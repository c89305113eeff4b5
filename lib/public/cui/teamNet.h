/* teamNet.h --
 *    One LAN segment of a team: its properties on the management API,
 *    a changed signal when the API reports a property set, the check of
 *    what the user typed for a segment and the table of connection types
 *    a bandwidth is picked from.
 */
#ifndef CUI_TEAM_NET_H
#define CUI_TEAM_NET_H

#include <optional>
#include <string>

#include <sigc++/sigc++.h>

#include "cui/AnvaraLinks.h"
#include "vmdbLayout/RefPtr.h"

namespace cui {

class TeamNet : public vmdb::RefCounter, public sigc::trackable {
public:
   struct ConnectionType {
      int bandwidth;     // kilobits per second
      std::string label; // localized
      int value;         // what FindConnectionType compares
   };

   /* Takes a reference of its own on the segment's handle. */
   explicit TeamNet(AnvaraHandle handle);
   ~TeamNet() override;

   sigc::signal<void> changed;

   AnvaraHandle GetHandle() const { return handle_.Get(); }

   std::string GetName() const;
   void SetName(const std::string &name);
   int GetBandwidth() const;
   void SetBandwidth(int bandwidth);
   int GetPacketLoss() const;
   void SetPacketLoss(int loss);
   std::string GetPvnID() const;

   static std::string GetDefaultName(int number);
   /* The first failing check's text goes to message when one is given. */
   static bool ValidateUserInput(const std::string &name, const std::string &bandwidth,
                                 const std::string &packetLoss, std::string *message);
   static std::string GetNameNotUniqueError();

   static int GetNumConnectionTypes();
   static std::optional<ConnectionType> GetConnectionType(int index);
   /* The first row of that value, else the custom index. */
   static int FindConnectionType(int value);
   static int GetUnlimitedIndex();
   static int GetCustomIndex();
   static int GetUnlimitedBandwidth() { return -1; }

private:
   static void OnEvent(AnvaraHandle handle, int32 event, AnvaraHandle arg, void *self);

   anvara::Handle handle_;
};

} // namespace cui

#endif
