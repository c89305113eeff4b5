/* teamMgr.h --
 *    cui::TeamMgr: the inventory of open teams. It opens a team file once
 *    however many callers ask for it (joining an open still under way),
 *    refuses a second team with an open team's id, answers lookups by id,
 *    by file path and by member VM, and forgets a team when its object is
 *    destroyed. It owns no team: whoever receives one decides its
 *    lifetime. Main thread only.
 */
#ifndef CUI_TEAM_MGR_H
#define CUI_TEAM_MGR_H

#include <list>
#include <map>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/cui.h"

namespace cui {

class DlgMgr;
class Team;

class TeamMgr : public sigc::trackable {
public:
   /* (team, opened here): true for exactly the request whose object went
    * into the inventory, or was made new. */
   typedef sigc::slot<void, Team *, bool> OpenedSlot;

   /* dlgMgr (not owned) goes to every team made here. */
   explicit TeamMgr(DlgMgr *dlgMgr);
   TeamMgr();
   /* Forgets pending opens and teams; calls and deletes nothing. */
   virtual ~TeamMgr();

   /* The factory; throws cui::Error. */
   virtual Team *CreateTeam(const std::string &path, bool create);

   /* Emitted when a team enters the inventory. */
   sigc::signal<void, Team *> teamAdded;

   /* Opens the team file at path, or with create makes it there; exactly
    * one of the handlers is called, perhaps before this returns. */
   void OpenTeam(const std::string &path, const AbortSlot &onAbort, const OpenedSlot &onDone,
                 bool create);
   /* A new team without a file; it does not enter the inventory. */
   void NewTeam(const AbortSlot &onAbort, const OpenedSlot &onDone);

   Team *FindTeamById(const std::string &teamId);
   /* path exactly as the team reports it. */
   Team *FindTeamByPath(const std::string &path);
   /* The first team, in list order, with a loaded member at this VM
    * database path. */
   Team *FindTeamByVM(const std::string &vmPath);
   /* In the order they were added. */
   std::list<Team *> GetTeams() const { return teams_; }
   /* Deletes the object (nothing for NULL); its destroyed signal takes
    * it out of the inventory. */
   void DeleteTeamObject(Team *team);

   /* The continuations of a team's loading. */
   void OnTeamLoaded(Team *team);
   void OnTeamLoadFailed(bool cancelled, const Error &error, Team *team);

protected:
   void AddTeam(Team *team);
   void RemoveTeam(Team *team);

private:
   TeamMgr(const TeamMgr &) = delete;
   TeamMgr &operator=(const TeamMgr &) = delete;

   /* The requests waiting for one path's open, first requester first. */
   struct Pending {
      std::vector<AbortSlot> onAbort;
      std::vector<OpenedSlot> onDone;
   };

   DlgMgr *dlgMgr_;
   std::list<Team *> teams_;
   std::map<std::string, Team *> byId_;
   std::map<std::string, Team *> byPath_;
   std::map<std::string, Pending> pending_;
};

} // namespace cui

#endif
