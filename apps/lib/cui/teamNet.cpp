/* teamNet.cpp --
 *    One LAN segment of a team over its API handle.
 */
#include "cui/teamNet.h"

#include <stdlib.h>

#include <vector>

#include "anvaraTeam.h"
#include "panic.h"

namespace cui {

namespace {

const char kTeamNetSource[] = "apps/lib/cui/teamNet";

struct ConnectionTable {
   std::vector<TeamNet::ConnectionType> rows;
   int unlimited = 0;
   int custom = 0;
};

/* Built on first use so that the labels are localized then. */
const ConnectionTable &
Table()
{
   static const ConnectionTable table = [] {
      static const struct {
         const char *label;
         int value;
      } fixed[] = {
         {"@&!*@*@(msg.cui.TeamNet.CT_Modem28)Modem (28.8 Kbps)", 28},
         {"@&!*@*@(msg.cui.TeamNet.CT_Modem56)Modem (56 Kbps)", 56},
         {"@&!*@*@(msg.cui.TeamNet.CT_ISDN64)ISDN 1b (64 Kbps)", 64},
         {"@&!*@*@(msg.cui.TeamNet.CT_ISDN128)ISDN 2b (128 Kbps)", 128},
         {"@&!*@*@(msg.cui.TeamNet.CT_LeasedLine192)Leased Line (192 Kbps)", 192},
         {"@&!*@*@(msg.cui.TeamNet.CT_LeasedLineT1)Leased Line T1 (1.544 Mbps)", 1544},
         {"@&!*@*@(msg.cui.TeamNet.CT_Cable4M)Cable (4 Mbps)", 4000},
         {"@&!*@*@(msg.cui.TeamNet.CT_Cable10M)Cable (10 Mbps)", 10000},
         {"@&!*@*@(msg.cui.TeamNet.CT_LeasedLineT3)Leased Line T3 (45 Mbps)", 45000},
         {"@&!*@*@(msg.cui.TeamNet.CT_Cable100M)Cable (100 Mbps)", 100000},
      };
      ConnectionTable t;
      for (const auto &row : fixed) {
         t.rows.push_back({row.value, Localize(row.label), row.value});
      }
      t.unlimited = static_cast<int>(t.rows.size());
      t.rows.push_back({-1, Localize("@&!*@*@(msg.cui.TeamNet.CT_Unrestricted)Unlimited"), -1});
      t.custom = static_cast<int>(t.rows.size());
      t.rows.push_back({0, Localize("@&!*@*@(msg.cui.TeamNet.CT_Custom)Custom"), 0});
      return t;
   }();
   return table;
}

/* Leading decimal digits with an optional sign, 0 without any; a value
 * too large for the range saturates and so fails the range checks. */
long long
ReadNumber(const std::string &text)
{
   return strtoll(text.c_str(), nullptr, 10);
}

int
GetInt(AnvaraHandle handle, int32 id)
{
   int32 value = 0;
   AnvaraError err = AnvaraHandle_GetProperties(handle, id, &value, 0);
   if (err != 0) {
      throw anvara::Error(err);
   }
   return value;
}

std::string
GetString(AnvaraHandle handle, int32 id)
{
   char *value = nullptr;
   AnvaraError err = AnvaraHandle_GetProperties(handle, id, &value, 0);
   if (err != 0) {
      throw anvara::Error(err);
   }
   std::string copy = value != nullptr ? value : "";
   free(value);
   return copy;
}

void
Check(AnvaraError err)
{
   if (err != 0) {
      throw anvara::Error(err);
   }
}

} // namespace


TeamNet::TeamNet(AnvaraHandle handle)
   : handle_((AnvaraHandle_AddRef(handle), handle))
{
   if (AnvaraHandle_AddEventHandler(handle, ANVARA_EVENT_PROPERTIES_CHANGED, &TeamNet::OnEvent,
                                    this) != 0) {
      Panic("NOT_IMPLEMENTED %s:%d\n", kTeamNetSource, __LINE__);
   }
}


TeamNet::~TeamNet()
{
   AnvaraHandle_RemoveEventHandler(handle_.Get(), ANVARA_EVENT_PROPERTIES_CHANGED,
                                   &TeamNet::OnEvent, this);
}


void
TeamNet::OnEvent(AnvaraHandle, int32, AnvaraHandle, void *self)
{
   static_cast<TeamNet *>(self)->changed.emit();
}


std::string
TeamNet::GetName() const
{
   return GetString(handle_.Get(), ANVARA_PROP_LAN_NAME);
}


void
TeamNet::SetName(const std::string &name)
{
   Check(AnvaraHandle_SetProperties(handle_.Get(), ANVARA_PROP_LAN_NAME, name.c_str(), 0));
}


int
TeamNet::GetBandwidth() const
{
   return GetInt(handle_.Get(), ANVARA_PROP_LAN_BANDWIDTH);
}


void
TeamNet::SetBandwidth(int bandwidth)
{
   Check(AnvaraHandle_SetProperties(handle_.Get(), ANVARA_PROP_LAN_BANDWIDTH,
                                    static_cast<int32>(bandwidth), 0));
}


int
TeamNet::GetPacketLoss() const
{
   return GetInt(handle_.Get(), ANVARA_PROP_LAN_PACKET_LOSS);
}


void
TeamNet::SetPacketLoss(int loss)
{
   Check(AnvaraHandle_SetProperties(handle_.Get(), ANVARA_PROP_LAN_PACKET_LOSS,
                                    static_cast<int32>(loss), 0));
}


std::string
TeamNet::GetPvnID() const
{
   return GetString(handle_.Get(), ANVARA_PROP_LAN_ID);
}


std::string
TeamNet::GetDefaultName(int number)
{
   return Format(Localize("@&!*@*@(msg.cui.TeamNet.NewNetName)LAN %d").c_str(), number);
}


bool
TeamNet::ValidateUserInput(const std::string &name, const std::string &bandwidth,
                           const std::string &packetLoss, std::string *message)
{
   long long kbps = ReadNumber(bandwidth);
   long long loss = ReadNumber(packetLoss);
   std::string text;
   if (name.empty()) {
      text = Localize("@&!*@*@(msg.cui.TeamNet.Error.UserInput_NameSize)"
                      "Please specify a name for the segment.");
   } else if (kbps < -1 || kbps > 10000000) {
      text = Localize("@&!*@*@(msg.cui.TeamNet.Error.UserInput_Bandwidth)"
                      "Please specify a bandwidth limit in the range of 0 to 10,000,000 "
                      "kilobits (10 gigabits) per second, or choose \"Unlimited Bandwidth.\"");
   } else if (packetLoss.empty() || loss < 0 || loss > 1000) {
      /* The text is a format: each doubled percent sign shows as one. */
      std::string fmt = Localize("@&!*@*@(msg.cui.TeamNet.Error.UserInput_PacketLoss)"
                                 "Please specify a packet loss in the range of 0%% to 100%%.");
      text = Format(fmt.c_str());
   } else {
      return true;
   }
   if (message != nullptr) {
      *message = text;
   }
   return false;
}


std::string
TeamNet::GetNameNotUniqueError()
{
   return Localize("@&!*@*@(msg.cui.Team.Error.UserInput_NameUnique)"
                   "The given name is already in use by another segment in this team. "
                   "Please specify a different name.");
}


int
TeamNet::GetNumConnectionTypes()
{
   return static_cast<int>(Table().rows.size());
}


std::optional<TeamNet::ConnectionType>
TeamNet::GetConnectionType(int index)
{
   const auto &rows = Table().rows;
   if (index < 0 || index >= static_cast<int>(rows.size())) {
      return std::nullopt;
   }
   return rows[index];
}


int
TeamNet::FindConnectionType(int value)
{
   const auto &rows = Table().rows;
   for (size_t i = 0; i < rows.size(); i++) {
      if (rows[i].value == value) {
         return static_cast<int>(i);
      }
   }
   return Table().custom;
}


int
TeamNet::GetUnlimitedIndex()
{
   return Table().unlimited;
}


int
TeamNet::GetCustomIndex()
{
   return Table().custom;
}

} // namespace cui
