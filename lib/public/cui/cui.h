/* cui.h --
 *    Process-wide services of the core UI: the registry of the objects the
 *    application publishes at start-up, fresh contexts for the models,
 *    path and text helpers, localized texts, the error adaptors of the
 *    models' completion handlers, and a scope guard. Main thread only.
 */
#ifndef CUI_CUI_H
#define CUI_CUI_H

#include <string>

#include <sigc++/sigc++.h>

#include "vm_basic_types.h"
#include "vmdbLayout/Context.h"

namespace vmdbLayout { namespace rpc { class Mgr; } }

namespace cui {

class VMMgr;
class TeamMgr;
class Prefs;
class Host;
class VM;

/* The registry stores the pointers as given and owns nothing. */
void SetRpcMgr(vmdbLayout::rpc::Mgr *mgr);
vmdbLayout::rpc::Mgr *GetRpcMgr();
void SetVMMgr(VMMgr *mgr);
VMMgr *GetVMMgr();
void SetTeamMgr(TeamMgr *mgr);
TeamMgr *GetTeamMgr();
void SetPrefs(Prefs *prefs);
Prefs *GetPrefs();
void SetHost(Host *host);
Host *GetHost();
/* The application's holder of the wrapped root context. */
void SetDefaultContext(vmdb::RefPtr<vmdb::Context> *ctx);

/* A clone (flags 9) of the default context without a wait function, so
 * that a synchronous wait on it fails at once with -40. */
vmdb::RefPtr<vmdb::Context> NewContext();

typedef sigc::slot<void, const std::string &> OpenURLSlot;
void SetOpenURLSlot(const OpenURLSlot &slot);
/* The initial target of the open-URL slot: a fatal stop. */
void DefaultOpenURL(const std::string &url);

/* The text before the last "/" (empty when there is none) and after it. */
void SplitPath(const std::string &path, std::string *dir, std::string *base);
std::string GetDirName(const std::string &path);
/* With stripExt the name is cut before its last ".". */
std::string GetBaseName(const std::string &path, bool stripExt);
/* printf-style; everything produced is kept, NUL bytes included. */
std::string Format(const char *fmt, ...) PRINTF_DECL(1, 2);
std::string Trim(const std::string &text);
/* The user-language text of a message literal ("@&!*@*@(id)English"). */
std::string Localize(const char *literal);

/* How a model reports the failure of an asynchronous operation. */
typedef sigc::slot<void, bool, const Error &> AbortSlot;
/* Cancelled for -48 and -57. */
sigc::slot<void, const vmdb::Error &> AdaptVmdbError(const AbortSlot &onAbort);
/* Calls onAbort (unless empty or blocked) as cancelled, with the
 * localized "Operation cancelled." */
void OnCancelled(const AbortSlot &onAbort);
/* A slot that does OnCancelled for onAbort. */
sigc::slot<void> AdaptCancel(const AbortSlot &onAbort);

/* The power tooltips follow the VM's state and configured power types;
 * without a VM they give the plain texts. */
std::string GetPowerOnTooltip(VM *vm);
std::string GetPowerOffTooltip(VM *vm);
std::string GetSuspendTooltip();
std::string GetResetTooltip(VM *vm);
std::string GetTeamPowerOffTooltip();
std::string GetTeamSuspendTooltip();
std::string GetTeamResetTooltip();

} // namespace cui

/* Runs its slot when it goes out of scope; nothing thrown by the slot
 * leaves the destructor (each exception costs a warning line). */
class Guard {
public:
   explicit Guard(const sigc::slot<void> &slot) : slot_(slot) {}
   ~Guard();

private:
   Guard(const Guard &) = delete;
   Guard &operator=(const Guard &) = delete;
   sigc::slot<void> slot_;
};

#endif
