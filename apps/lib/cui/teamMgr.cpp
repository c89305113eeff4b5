/* teamMgr.cpp --
 *    The inventory of open teams.
 */
#include "cui/teamMgr.h"

#include <utility>

#include "cui/Guarded.h"
#include "cui/team.h"
#include "cui/vm.h"

namespace cui {

namespace {

Error
AlreadyExists(const std::string &path)
{
   return Error(Format(Localize("@&!*@*@(msg.cui.teamMgr.alreadyExists)"
                                "The file \"%s\" already exists").c_str(),
                       path.c_str()));
}


Error
UUIDConflict(const std::string &path, const std::string &openPath)
{
   return Error(Format(Localize("@&!*@*@(msg.cui.teamMgr.UUIDConflict)The team \"%s\" has the "
                                "same unique identifier as the already opened team \"%s\". Two "
                                "teams with the same identifier cannot be open at the same "
                                "time.").c_str(),
                       path.c_str(), openPath.c_str()));
}


} // namespace


TeamMgr::TeamMgr(DlgMgr *dlgMgr)
   : dlgMgr_(dlgMgr)
{
}


TeamMgr::TeamMgr()
   : dlgMgr_(nullptr)
{
}


TeamMgr::~TeamMgr()
{
}


Team *
TeamMgr::CreateTeam(const std::string &path, bool create)
{
   return new Team(path, dlgMgr_, create);
}


void
TeamMgr::OpenTeam(const std::string &path, const AbortSlot &onAbort, const OpenedSlot &onDone,
                  bool create)
{
   if (Team *open = FindTeamByPath(path)) {
      if (create) {
         CallIfSet(onAbort, false, AlreadyExists(path));
      } else {
         CallIfSet(onDone, open, false);
      }
      return;
   }
   auto waiting = pending_.find(path);
   if (waiting != pending_.end()) {
      waiting->second.onAbort.push_back(onAbort);
      waiting->second.onDone.push_back(onDone);
      return;
   }
   Team *team = nullptr;
   std::string teamId;
   /* An id that cannot be read fails the open like the file would. */
   if (!RunGuarded("cui::TeamMgr::OpenTeam", [&] {
          team = CreateTeam(path, create);
          teamId = team->GetTeamId();
       }, [&](bool cancelled, const Error &e) {
          delete team;
          team = nullptr;
          CallIfSet(onAbort, cancelled, e);
       })) {
      return;
   }
   if (Team *same = FindTeamById(teamId)) {
      delete team;
      CallIfSet(onAbort, false, UUIDConflict(path, same->GetPath()));
      return;
   }
   Pending &entry = pending_[path];
   entry.onAbort.push_back(onAbort);
   entry.onDone.push_back(onDone);
   team->LoadVMs(sigc::bind(sigc::mem_fun(*this, &TeamMgr::OnTeamLoadFailed), team),
                 sigc::bind(sigc::mem_fun(*this, &TeamMgr::OnTeamLoaded), team));
}


void
TeamMgr::OnTeamLoaded(Team *team)
{
   std::string teamId;
   if (!RunGuarded("cui::TeamMgr::OnTeamLoaded", [&] { teamId = team->GetTeamId(); },
                   sigc::bind(sigc::mem_fun(*this, &TeamMgr::OnTeamLoadFailed), team))) {
      return;
   }
   Team *same = FindTeamById(teamId);
   if (same != nullptr && same != team) {
      OnTeamLoadFailed(false, UUIDConflict(team->GetPath(), same->GetPath()), team);
      return;
   }
   AddTeam(team);
   /* Taken out first: a handler may open the path again. */
   Pending entry;
   auto it = pending_.find(team->GetPath());
   if (it != pending_.end()) {
      entry = std::move(it->second);
      pending_.erase(it);
   }
   for (size_t i = 0; i < entry.onDone.size(); i++) {
      CallIfSet(entry.onDone[i], team, i == 0);
   }
}


void
TeamMgr::OnTeamLoadFailed(bool cancelled, const Error &error, Team *team)
{
   const std::string path = team->GetPath();
   delete team;
   Pending entry;
   auto it = pending_.find(path);
   if (it != pending_.end()) {
      entry = std::move(it->second);
      pending_.erase(it);
   }
   /* Only the first requester reports the failure. */
   for (size_t i = 0; i < entry.onAbort.size(); i++) {
      CallIfSet(entry.onAbort[i], i == 0 ? cancelled : true, error);
   }
}


void
TeamMgr::AddTeam(Team *team)
{
   team->destroyed.connect(sigc::bind(sigc::mem_fun(*this, &TeamMgr::RemoveTeam), team));
   teams_.push_back(team);
   byId_[team->GetTeamId()] = team;
   byPath_[team->GetPath()] = team;
   teamAdded.emit(team);
}


void
TeamMgr::RemoveTeam(Team *team)
{
   teams_.remove(team);
   /* By object: a key written over by another team stays that team's. */
   for (auto *index : {&byId_, &byPath_}) {
      for (auto it = index->begin(); it != index->end();) {
         it = it->second == team ? index->erase(it) : std::next(it);
      }
   }
}


void
TeamMgr::NewTeam(const AbortSlot &onAbort, const OpenedSlot &onDone)
{
   Team *team = nullptr;
   if (!RunGuarded("cui::TeamMgr::NewTeam", [&] { team = CreateTeam("", true); }, onAbort)) {
      return;
   }
   team->LoadVMs([team, onAbort](bool cancelled, const Error &error) {
      delete team;
      CallIfSet(onAbort, cancelled, error);
   }, [team, onDone] { CallIfSet(onDone, team, true); });
}


Team *
TeamMgr::FindTeamById(const std::string &teamId)
{
   auto it = byId_.find(teamId);
   return it != byId_.end() ? it->second : nullptr;
}


Team *
TeamMgr::FindTeamByPath(const std::string &path)
{
   auto it = byPath_.find(path);
   return it != byPath_.end() ? it->second : nullptr;
}


Team *
TeamMgr::FindTeamByVM(const std::string &vmPath)
{
   for (Team *team : teams_) {
      for (VM *vm : team->GetVMs()) {
         if (vm->GetPath() == vmPath) {
            return team;
         }
      }
   }
   return nullptr;
}


void
TeamMgr::DeleteTeamObject(Team *team)
{
   delete team;
}

} // namespace cui
