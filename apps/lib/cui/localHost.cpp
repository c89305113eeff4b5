/* localHost.cpp --
 *    The local host: its user-interface mode and the opened-objects list
 *    in the preference tree.
 */
#include "cui/localHost.h"

#include "cui/team.h"
#include "cui/vm.h"
#include "vmdbLayout/rpc.h"

namespace cui {

namespace {

// Keeps the list of opened VMs and teams in the user's preference tree. Lookups read the list
// under the state directly, while changes go out as requests below "req/#/" that name the same
// element by its path relative to the state. Adding first looks for an existing record so that an
// object is not listed twice, and removing looks up the element whose "present/" flag is to be
// cleared.
const char kPrefState[] = "/user/prefState/";

/* The requests' failures go nowhere: nobody waits for them. */
void
DropError(bool, const Error &, AbortSlot)
{
}

} // namespace


LocalHost::LocalHost(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &path)
   : Host(ctx, path)
{
}


LocalHost::~LocalHost()
{
}


std::string
LocalHost::GetUIMode()
{
   // The mode is a node in ListPath, so products with different modes keep separate lists; a
   // product not named here shares the "bv" list.
   switch (GetProductType()) {
   case PRODUCT_QELT:
      return "client";
   case PRODUCT_QADMI_SERVER:
   case PRODUCT_ULVEST_SERVER:
      return "console";
   case PRODUCT_BROVANE:
   default:
      return "bv";
   }
}


std::string
LocalHost::ListPath()
{
   return std::string(kPrefState) + "val/diri/" + GetUIMode() + "/openedObj/#/";
}


std::string
LocalHost::FindOpened(const char *type, const char *field, const std::string &key)
{
   for (vmdb::ChildIterator it(ctx_, ListPath()); it.IsValid(); it.Next()) {
      const std::string element = it.GetPath();
      if (ctx_[element + "type/"] == type && ctx_[element + field] == key) {
         // The path must be absolute because RemoveElement cuts the state's prefix off by its
         // length.
         return ctx_->GetAbsPath(element);
      }
   }
   return "";
}


std::string
LocalHost::FindOpenedVM(const std::string &vmPath)
{
   return FindOpened("vm", "path/", vmPath);
}


std::string
LocalHost::FindOpenedTeam(const std::string &teamFile)
{
   return FindOpened("team", "file/", teamFile);
}


void
LocalHost::AddOpenedTeam(Team *team, const AbortSlot &onError)
{
   if (!FindOpenedTeam(team->GetPath()).empty()) {
      return;
   }
   AddObject("team", team->GetHost()->GetPath(), team->GetPath(), "", onError);
}


void
LocalHost::RemoveOpenedTeam(Team *team, const AbortSlot &onError)
{
   RemoveElement(FindOpenedTeam(team->GetPath()), onError);
}


void
LocalHost::AddOpenedVM(VM *vm, const AbortSlot &onError)
{
   if (!FindOpenedVM(vm->GetPath()).empty()) {
      return;
   }
   // A VM's record holds its configuration file in "file/" and its own path in "path/", and
   // FindOpenedVM matches the latter. A team's record has its path in "file/", so teams are
   // matched there.
   AddObject("vm", vm->GetHost()->GetPath(), vm->GetCfgPath(), vm->GetPath(), onError);
}


void
LocalHost::AddObject(const std::string &type, const std::string &dest, const std::string &file,
                     const std::string &path, const AbortSlot &onError)
{
   vmdbLayout::rpc::Req req = GetRpcMgr()->NewReq(std::string(kPrefState) + "req/#/");
   /* The request's copy of the list sits at the list's path below the
    * state. */
   std::string list = ListPath().substr(sizeof kPrefState - 1);
   std::string element = req[list].NewArrayIndex();
   req[element + "present/"] = true;
   req[element + "type/"] = type;
   req[element + "dest/"] = dest;
   req[element + "file/"] = file;
   req[element + "path/"] = path;
   req->error.connect(AdaptVmdbError(sigc::bind(sigc::ptr_fun(&DropError), onError)));
   req->Submit();
}


void
LocalHost::RemoveOpenedVM(VM *vm, const AbortSlot &onError)
{
   RemoveElement(FindOpenedVM(vm->GetPath()), onError);
}


void
LocalHost::RemoveElement(const std::string &element, const AbortSlot &onError)
{
   if (element.empty()) {
      return;
   }
   vmdbLayout::rpc::Req req = GetRpcMgr()->NewReq(std::string(kPrefState) + "req/#/");
   // sizeof counts the closing zero, hence the minus 1. The prefix is 16 characters long, so
   // "/user/prefState/val/diri/bv/openedObj/#3/" becomes "val/diri/bv/openedObj/#3/".
   req[element.substr(sizeof kPrefState - 1) + "present/"] = false;
   req->error.connect(AdaptVmdbError(sigc::bind(sigc::ptr_fun(&DropError), onError)));
   req->Submit();
}

} // namespace cui
