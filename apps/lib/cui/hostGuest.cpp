/* hostGuest.cpp --
 *    The guest operating system tables the host publishes per hardware
 *    version: lookups by key and name (from where the last walk found the
 *    text, while it still holds it), the lists, and the families.
 */
#include "cui/host.h"

#include "hostInt.h"
#include "vmDevicePrivate.h"

namespace cui {

// Reads the guest system tables of a hardware version from the database and returns them as
// self-contained records. A table has two levels, families and the guests below each, and the
// methods walk them in database order. FindGuest alone keeps state between calls: guestPlaces_
// remembers where each text was found, and a place is checked again before use. Lists and family
// lookups walk afresh on each call. A lookup without a match throws, while a list without one
// comes back empty.
GuestOSInfo::GuestOSInfo()
   : supported(false), defaultScsiDisk(false), defaultLsiAdapter(false), defaultUsb(false),
     defaultAudio(false), is64Bit(false), defaultDiskSize(0), defaultColorDepth(0),
     memMinMb(0), memMaxMb(0), memDefaultMb(0), memMinHostMb(0), memWarning(false)
{
}


// familyKey is read in the initializer list, before the body moves the context's current path to
// the guest, so the family path still resolves from where the caller stood.
GuestOSInfo::GuestOSInfo(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &root,
                         const std::string &family, const std::string &guest)
   : path(root + guest), familyKey(ctx[family + "key/"])
{
   /* The guest's fields from its own node, through the database's road
    * below it where no reference lies near. */
   vmdevice::CurrentPathGuard back(ctx);
   // The short names below, such as "key/", are meant relative to the guest, so this must precede
   // the first Node read.
   ctx->SetCurrentPath(guest);
   vmdevice::BelowReadScope below(ctx);
   using vmdevice::Node;
   key = static_cast<std::string>(Node(ctx, "key/"));
   name = static_cast<std::string>(Node(ctx, "name/"));
   supported = Node(ctx, "supported/");
   defaultScsiDisk = Node(ctx, "defaultScsiDisk/");
   defaultLsiAdapter = Node(ctx, "defaultLsiAdapter/");
   defaultUsb = Node(ctx, "defaultUsb/");
   defaultAudio = Node(ctx, "defaultAudio/");
   is64Bit = Node(ctx, "is64Bit/");
   defaultDiskSize = static_cast<int64>(Node(ctx, "defaultDiskSize/"));
   defaultColorDepth = Node(ctx, "defaultColorDepth/");
   memMinMb = Node(ctx, "memory/minMb/");
   memMaxMb = Node(ctx, "memory/maxMb/");
   memDefaultMb = Node(ctx, "memory/defaultMb/");
   memMinHostMb = Node(ctx, "memory/minHostMb/");
   memWarning = Node(ctx, "memory/warning/");
}


// Gives the path pattern for walking the families. Version 0 becomes 8 and leads to
// "cfgLimits/gosinfos/#8/families/#/"; version 5 is raised to 7, the oldest with a table.
std::string
Host::GuestFamilies(int hwVersion)
{
   return GetGuestOSInfoPath(NormalizeHwVersion(hwVersion)) + "families/#/";
}


// Adds to the list without clearing it, so callers can gather the guests of several families in
// one list.
void
Host::AppendGuests(const std::string &family, bool onlySupported,
                   std::vector<GuestOSInfo> &list)
{
   for (vmdb::ChildIterator g = ctx_[family + "guests/#/"].Iterate(); g.IsValid(); g.Next()) {
      // Tested before the record is built, so a skipped guest costs one read instead of a full
      // set.
      if (onlySupported && !ctx_[g.GetPath() + "supported/"]) {
         continue;
      }
      list.push_back(GuestOSInfo(ctx_, root_, family, g.GetPath()));
   }
}


// Searches by the given node, "key/" or "name/". On a miss it returns false and leaves info
// untouched.
bool
Host::FindGuest(const char *node, const std::string &text, int hwVersion, GuestOSInfo &info)
{
   const std::string families = GuestFamilies(hwVersion);
   // The map's key joins table and node, so keys and names, and different tables, never mix.
   // Versions that normalize alike, such as 0 and 8, share one map.
   std::map<std::string, GuestPlace> &places = guestPlaces_[families + node];
   auto known = places.find(text);
   // The remembered path is read again, since the table may have changed; if the text there
   // differs, the whole map is rebuilt.
   if (known != places.end() && ctx_[known->second.guest + node] == text) {
      info = GuestOSInfo(ctx_, root_, known->second.family, known->second.guest);
      return true;
   }
   /* The whole table, each text at its first guest. */
   places.clear();
   const GuestPlace *found = NULL;
   for (vmdb::ChildIterator f = ctx_[families].Iterate(); f.IsValid(); f.Next()) {
      for (vmdb::ChildIterator g = ctx_[f.GetPath() + "guests/#/"].Iterate(); g.IsValid();
           g.Next()) {
         // emplace keeps an entry that is already there, so of two guests with the same text the
         // first in walk order wins. The walk goes on after a match to complete the map for later
         // lookups.
         auto at = places.emplace(static_cast<std::string>(ctx_[g.GetPath() + node]),
                                  GuestPlace{f.GetPath(), g.GetPath()});
         if (found == NULL && at.second && at.first->first == text) {
            // This pointer stays valid through the remaining insertions, because std::map does not
            // move its elements.
            found = &at.first->second;
         }
      }
   }
   if (found == NULL) {
      return false;
   }
   info = GuestOSInfo(ctx_, root_, found->family, found->guest);
   return true;
}


GuestOSInfo
Host::GetGuestOSInfo(const std::string &key, int hwVersion)
{
   GuestOSInfo info;
   // FindGuest reports a miss by its return value, and the wording of the error is left to this
   // method and its counterpart for names.
   if (!FindGuest("key/", key, hwVersion, info)) {
      throw UnknownGuestKey(key);
   }
   return info;
}


GuestOSInfo
Host::GetGuestOSInfoByName(const std::string &name, int hwVersion)
{
   GuestOSInfo info;
   if (!FindGuest("name/", name, hwVersion, info)) {
      throw Error(Format(Localize("@&!*@*@(msg.cui.Host.unknownGOSName)"
                                  "No info found for guest Operating System name: '%s'")
                            .c_str(),
                         name.c_str()));
   }
   return info;
}


std::vector<GuestOSInfo>
Host::GetGuestOSList(bool onlySupported, int hwVersion)
{
   std::vector<GuestOSInfo> list;
   for (vmdb::ChildIterator f = ctx_[GuestFamilies(hwVersion)].Iterate(); f.IsValid();
        f.Next()) {
      // Guests come out grouped by family, in the order the families are walked.
      AppendGuests(f.GetPath(), onlySupported, list);
   }
   return list;
}


std::vector<GuestOSInfo>
Host::GetFamilyGuestOSList(const std::string &familyKey, bool onlySupported, int hwVersion)
{
   /* Every family of the key counts, not only the first. */
   std::vector<GuestOSInfo> list;
   for (vmdb::ChildIterator f = ctx_[GuestFamilies(hwVersion)].Iterate(); f.IsValid();
        f.Next()) {
      if (ctx_[f.GetPath() + "key/"].operator std::string() == familyKey) {
         AppendGuests(f.GetPath(), onlySupported, list);
      }
   }
   return list;
}


GuestOSFamilyInfo
Host::ReadFamily(const std::string &family)
{
   // Copies the texts out, so the result no longer depends on the database. family must end in
   // "/", as the node names are appended directly.
   GuestOSFamilyInfo info;
   info.key = ctx_[family + "key/"].operator std::string();
   info.name = ctx_[family + "name/"].operator std::string();
   info.defaultGuest = ctx_[family + "defaultGuest/"].operator std::string();
   return info;
}


// Returns the first family whose node holds the text. Unlike FindGuest it remembers no places and
// throws when nothing matches, so its two callers need no check.
GuestOSFamilyInfo
Host::FindFamily(const char *node, const std::string &text, int hwVersion)
{
   for (vmdb::ChildIterator f = ctx_[GuestFamilies(hwVersion)].Iterate(); f.IsValid();
        f.Next()) {
      if (ctx_[f.GetPath() + node] == text) {
         return ReadFamily(f.GetPath());
      }
   }
   throw Error("No info found for guest family: " + text);
}


GuestOSFamilyInfo
Host::GetGuestOSFamily(const std::string &familyKey, int hwVersion)
{
   return FindFamily("key/", familyKey, hwVersion);
}


GuestOSFamilyInfo
Host::GetGuestOSFamilyByName(const std::string &name, int hwVersion)
{
   return FindFamily("name/", name, hwVersion);
}


std::vector<GuestOSFamilyInfo>
Host::GetGuestOSFamilies(int hwVersion)
{
   std::vector<GuestOSFamilyInfo> families;
   for (vmdb::ChildIterator f = ctx_[GuestFamilies(hwVersion)].Iterate(); f.IsValid();
        f.Next()) {
      families.push_back(ReadFamily(f.GetPath()));
   }
   return families;
}


std::string
Host::GetDefaultGuestOSFamily(int hwVersion)
{
   // The default lies beside the families, not below them: version 3 reads
   // "cfgLimits/gosinfos/#7/defaultFamily/".
   return ctx_[GetGuestOSInfoPath(NormalizeHwVersion(hwVersion)) + "defaultFamily/"];
}

} // namespace cui
