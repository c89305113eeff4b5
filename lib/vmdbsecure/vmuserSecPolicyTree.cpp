/* vmuserSecPolicyTree.cpp --
 *    The per-user policy's side of /access/vmuser/: the publisher's
 *    session commands, a replica's watches and initial load, a replica's
 *    requests to the publisher, and the policy context's callback and
 *    wait functions.
 */

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "log.h"
#include "panic.h"
#include "vmdbError.h"
#include "vmdbPath.h"
#include "vmdbStdSecPolicyInt.h"
#include "vmuserSecPolicyInt.h"

using namespace vmusp;

namespace {

typedef void (*Handler)(Policy *p, VmdbUpdate *changes);

VmdbCbFunction
AsFn(Handler h)
{
   return reinterpret_cast<VmdbCbFunction>(h);
}

const char kCmdOpPath[] = "/access/vmuser/cmd/##/op/";
const char kCmdArray[] = "/access/vmuser/cmd/##";

/* How long a replica waits for the publisher's answer (microseconds). */
const int64 kCmdTimeoutUs = 300000000;

/* path up to and including the "/" that closes the component levels
 * above its last one (levels 1: the parent). */
std::string
Ancestor(const char *path, int levels)
{
   std::string s(path);
   if (!s.empty() && s.back() == '/') {
      s.pop_back();
   }
   for (int i = 0; i < levels; i++) {
      size_t slash = s.rfind('/');
      if (slash == std::string::npos) {
         return "";
      }
      s.erase(slash);
   }
   return s + "/";
}

/* The number in an element path's last name ("#12/"), or -1. */
int32
ElementNumber(const std::string &element)
{
   std::string s = element;
   if (!s.empty() && s.back() == '/') {
      s.pop_back();
   }
   size_t slash = s.rfind('/');
   std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
   int32 id;
   if (name.size() < 2 || name[0] != '#' ||
       !ParseId(name.c_str() + 1, name.size() - 1, &id)) {
      return -1;
   }
   return id;
}

/* *out := the value at path, *set := whether one is held. 0 or a code. */
int
Read(Policy *p, const std::string &path, std::string *out, bool *set = NULL)
{
   char *value = NULL;
   int r = Vmdb_AllocGet(p->ctx, NULL, path.c_str(), &value);
   if (r < 0) {
      return r;
   }
   if (set != NULL) {
      *set = value != NULL;
   }
   out->assign(value != NULL ? value : "");
   free(value);
   return 0;
}

int
ReadInt(Policy *p, const std::string &path, int32 *out)
{
   return Vmdb_GetInt(p->ctx, path.c_str(), out);
}

bool
ValidSlot(int32 v)
{
   return v >= 0 && v < MAX_SLOT;
}


/*
 * Mirroring the publisher's tree.
 */

/* Loads the VM element at element into the VM table at its pos. 0, or a
 * read's code; an element with an impossible position is skipped. */
int
LoadVm(Policy *p, const std::string &element)
{
   std::string cfg, user, vmPath, regIndex, listIndex;
   bool haveCfg = false;
   bool haveUser = false;
   bool haveReg = false;
   int32 pos = -1;
   int r;
   if ((r = Read(p, element + "cfg", &cfg, &haveCfg)) < 0 ||
       (r = Read(p, element + "privateUser", &user, &haveUser)) < 0 ||
       (r = Read(p, element + "vmPath", &vmPath)) < 0 ||
       (r = Read(p, element + "regIndex", &regIndex, &haveReg)) < 0 ||
       (r = Read(p, element + "listIndex", &listIndex)) < 0 ||
       (r = ReadInt(p, element + "pos", &pos)) < 0) {
      return r;
   }
   if (!haveCfg) {
      return 0;
   }
   if (!ValidSlot(pos)) {
      Log("SP: Failed to load VM: %s\n", Vmdb_GetErrorText(VMDB_E_INVALIDARG));
      return 0;
   }
   LockState(p);
   PutVm(p, pos, cfg.c_str(), haveUser ? user.c_str() : NULL, vmPath.c_str(),
         haveReg ? regIndex.c_str() : NULL, listIndex.c_str());
   UnlockState(p);
   return 0;
}

/* Loads the session element at element with its vmList. */
int
LoadSession(Policy *p, const std::string &element)
{
   std::string user;
   int32 hostRights = 0;
   int32 id = -1;
   Bool local = FALSE;
   int r;
   if ((r = Read(p, element + "username", &user)) < 0 ||
       (r = ReadInt(p, element + "hostRights", &hostRights)) < 0 ||
       (r = ReadInt(p, element + "userId", &id)) < 0 ||
       (r = Vmdb_GetBool(p->ctx, (element + "isLocalUser").c_str(), &local)) < 0) {
      return r;
   }
   if (!ValidSlot(id)) {
      Log("SP: Failed to create session from vmdb: %s\n",
          Vmdb_GetErrorText(VMDB_E_INVALIDARG));
      return 0;
   }
   struct Entry {
      int32 pos;
      int32 rights;
      Bool getsAdmin;
   };
   std::vector<Entry> entries;
   r = vmdbsecure::ForEachElement(
      p->ctx, (element + "vmList/#/").c_str(), [&](const char *e) {
         Entry x = {-1, 0, FALSE};
         std::string el(e);
         int rr;
         if ((rr = ReadInt(p, el + "pos", &x.pos)) < 0 ||
             (rr = ReadInt(p, el + "vmRights", &x.rights)) < 0 ||
             (rr = Vmdb_GetBool(p->ctx, (el + "getsAdmin").c_str(), &x.getsAdmin)) < 0) {
            return rr;
         }
         if (ValidSlot(x.pos)) {
            entries.push_back(x);
         }
         return 0;
      });
   if (r < 0) {
      return r;
   }
   LockState(p);
   SessionRecord *s = PutSession(p, id, user.c_str(), (uint32)hostRights, local);
   for (const Entry &x : entries) {
      SetVmRights(p, s, x.pos, (uint32)x.rights, x.getsAdmin);
   }
   UnlockState(p);
   return 0;
}

void
OnHostId(Policy *p, VmdbUpdate *changes)
{
   (void)p;
   for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
      if (u->action == VMDB_ACTION_SET) {
         Log("SP: Publisher sec policy set host id to : %s\n",
             u->value != NULL ? u->value : "");
      }
   }
}

void
OnQobUser(Policy *p, VmdbUpdate *changes)
{
   for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
      if (u->action == VMDB_ACTION_SET) {
         VmuSP_SetQobUser(&p->ops, u->value);
      }
   }
}

void
OnPrivateUser(Policy *p, VmdbUpdate *changes)
{
   for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
      std::string element = Ancestor(u->path, 1);
      int32 pos = -1;
      if (u->action == VMDB_ACTION_SET) {
         std::string cfg;
         if (Read(p, element + "cfg", &cfg) < 0) {
            Log("SP: Failed to change VM private user: %s\n", element.c_str());
            continue;
         }
         LockState(p);
         pos = FindVm(p, cfg.c_str());
         if (pos >= 0) {
            SetPrivateUser(p, pos, u->value);
         }
         UnlockState(p);
         if (pos < 0) {
            Log("SP: Failed to change VM private user: %s\n", cfg.c_str());
         }
      } else if (u->action == VMDB_ACTION_UNSET) {
         pos = ElementNumber(element);
         LockState(p);
         SetPrivateUser(p, pos, NULL);
         UnlockState(p);
      }
   }
}

void
OnVmCfg(Policy *p, VmdbUpdate *changes)
{
   for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
      std::string element = Ancestor(u->path, 1);
      if (u->action == VMDB_ACTION_SET) {
         int r = LoadVm(p, element);
         if (r < 0) {
            Panic("SP: Failed to load VM: %s\n", Vmdb_GetErrorText(r));
         }
      } else if (u->action == VMDB_ACTION_UNSET) {
         int32 pos = ElementNumber(element);
         std::string cfg;
         LockState(p);
         if (pos >= 0 && LookupTable_Contains(&p->state->vms, pos, &p->allocator)) {
            cfg = Str(p, At<VmRecord>(p, LookupTable_Get(&p->state->vms, pos,
                                                         &p->allocator)->value)->cfgPath);
         }
         UnlockState(p);
         if (!cfg.empty()) {
            VmuSP_RemoveVm(&p->ops, cfg.c_str());
         }
      }
   }
}

void
OnUserId(Policy *p, VmdbUpdate *changes)
{
   for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
      std::string element = Ancestor(u->path, 1);
      if (u->action == VMDB_ACTION_SET) {
         int r = LoadSession(p, element);
         if (r < 0) {
            Panic("SP: Failed to create session from vmdb: %s\n",
                  Vmdb_GetErrorText(r));
         }
      } else if (u->action == VMDB_ACTION_UNSET) {
         int32 id = ElementNumber(element);
         if (id >= 0) {
            VmuSP_DeleteSession(&p->ops, id);
         }
      }
   }
}

void
OnVmListPos(Policy *p, VmdbUpdate *changes)
{
   for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
      std::string element = Ancestor(u->path, 1);
      std::string session = Ancestor(u->path, 3);
      if (u->action == VMDB_ACTION_SET) {
         int32 id = -1;
         int32 rights = 0;
         Bool getsAdmin = FALSE;
         int32 pos = ElementNumber(element);
         if (u->value == NULL || !ParseId(u->value, strlen(u->value), &pos) ||
             ReadInt(p, session + "userId", &id) < 0 ||
             ReadInt(p, element + "vmRights", &rights) < 0 ||
             Vmdb_GetBool(p->ctx, (element + "getsAdmin").c_str(), &getsAdmin) < 0 ||
             !ValidSlot(pos)) {
            continue;
         }
         Log("SP: Received set for user-vm rights: %d, %d\n", id, pos);
         LockState(p);
         SessionRecord *s = FindSession(p, id);
         if (s != NULL) {
            SetVmRights(p, s, pos, (uint32)rights, getsAdmin);
            Log("SP: Added user vm combo: %d, %d\n", id, pos);
         }
         UnlockState(p);
      } else if (u->action == VMDB_ACTION_UNSET) {
         int32 pos = ElementNumber(element);
         int32 id = ElementNumber(session);
         Log("SP: Received unset for user-vm rights: %d, %d\n", id, pos);
         Log("SP: Fetching user id: %d\n", id);
         LockState(p);
         SessionRecord *s = id >= 0 ? FindSession(p, id) : NULL;
         if (s != NULL && pos >= 0 &&
             LookupTable_Contains(&s->vmRights, pos, &p->allocator)) {
            ClearVmRights(p, s, pos);
            Log("SP: Deleted user vm combo: %d, %d\n", id, pos);
         }
         UnlockState(p);
      }
   }
}

struct Watch {
   const char *path;
   Handler fn;
};

const Watch kReplicaWatches[] = {
   {"/access/vmuser/hostId/", OnHostId},
   {"/access/vmuser/qobuser/", OnQobUser},
   {"/access/vmuser/vm/#/privateUser/", OnPrivateUser},
   {"/access/vmuser/vm/#/cfg/", OnVmCfg},
   {"/access/vmuser/user/#/userId/", OnUserId},
   {"/access/vmuser/user/#/vmList/#/pos/", OnVmListPos},
};


/*
 * The publisher's session commands.
 */

/* Runs one command whose op was set to op; the command's VMDB code. */
int
RunCommand(Policy *p, const std::string &element, const char *op,
           int32 *newId)
{
   if (strcmp(op, "createSession") == 0) {
      std::string base = element + "op/createSession/in/";
      std::string user;
      int r = Read(p, base + "username", &user);
      if (r < 0) {
         return r;
      }
      char *password = NULL;
      r = Vmdb_AllocGet(p->ctx, NULL, (base + "passwd").c_str(), &password);
      if (r < 0) {
         return r;
      }
      Bool ok = !user.empty() && password != NULL &&
                VerifyPassword(user.c_str(), password);
      if (password != NULL) {
         explicit_bzero(password, strlen(password));
         free(password);
      }
      if (user.empty()) {
         return VMDB_E_INVALIDARG;
      }
      if (!ok) {
         return VMDB_E_ACCESS;
      }
      *newId = VmuSP_NewSession(&p->ops, user.c_str(), FALSE);
      return 0;
   }
   if (strcmp(op, "destroySession") == 0) {
      int32 id = -1;
      int r = ReadInt(p, element + "op/destroySession/in/id", &id);
      if (r < 0) {
         return r;
      }
      if (id < 0) {
         return VMDB_E_INVALIDARG;
      }
      LockState(p);
      bool exists = FindSession(p, id) != NULL;
      UnlockState(p);
      if (!exists) {
         return VMDB_E_NOTFOUND;
      }
      VmuSP_DeleteSession(&p->ops, id);
      return 0;
   }
   return VMDB_E_INVALIDARG;
}

/* Ends a command: the password goes, the status is written ("done", or
 * "error" with its code) and the element leaves this database. */
void
EndCommand(Policy *p, const std::string &element, const char *op, int code,
           int32 newId)
{
   VmdbCtx *c = p->ctx;
   int r = Vmdb_BeginTransaction(c);
   if (r == 0 && strcmp(op, "createSession") == 0) {
      r = Vmdb_Unset(c, (element + "op/createSession/in/passwd").c_str());
      if (r >= 0 && code == 0) {
         r = Vmdb_SetInt(c, (element + "op/createSession/out/id").c_str(), newId);
      }
   }
   if (r >= 0) {
      r = Vmdb_Set(c, (element + "status").c_str(), code == 0 ? "done" : "error");
   }
   if (r >= 0 && code != 0) {
      r = Vmdb_SetInt(c, (element + "status/error/errCode").c_str(), code);
   }
   if (r >= 0) {
      r = Vmdb_LocalArrayUnset(c, element.c_str(), FALSE);
   }
   if (r >= 0) {
      r = Vmdb_EndTransaction(c, TRUE);
   }
   if (r < 0) {
      Warning("SP: SetStatus failed. VMDB error = %s.\n", Vmdb_GetErrorText(r));
      Vmdb_EndTransaction(c, FALSE);
   }
}

void
OnCommand(Policy *p, VmdbUpdate *changes)
{
   for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
      if (u->action != VMDB_ACTION_SET || u->value == NULL || u->path == NULL) {
         continue;
      }
      std::string element = Ancestor(u->path, 1);
      std::string op(u->value);
      int32 newId = -1;
      int code = RunCommand(p, element, op.c_str(), &newId);
      EndCommand(p, element, op.c_str(), code, newId);
   }
}


/*
 * Requests to the publisher.
 */

int64
NowUs(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* Makes a new command element with op in c's open transaction;
 * *element gets its absolute path. */
int
NewCommand(VmdbCtx *c, const char *op, std::string *element)
{
   char rel[VMDB_PATH_BUF_SIZE];
   char abs[VMDB_PATH_BUF_SIZE];
   int r = Vmdb_NewArrayIndex(c, kCmdArray, rel);
   if (r < 0) {
      return r;
   }
   r = Vmdb_GetAbsPath(c, rel, abs);
   if (r < 0) {
      return r;
   }
   element->assign(abs);
   if (element->empty() || element->back() != '/') {
      *element += '/';
   }
   return Vmdb_Set(c, (*element + "op").c_str(), op);
}

/* Waits for the command's status: 0 and *id for "done", -1 for
 * "error", -41 past the time-out, or a read's code. */
int
VmuSPWaitCmd(VmdbCtx *c, const std::string &element, int32 *id)
{
   std::string status = element + "status";
   int64 deadline = NowUs() + kCmdTimeoutUs;
   for (;;) {
      char value[64];
      int r = Vmdb_Get(c, status.c_str(), value, sizeof value);
      if (r < 0) {
         return r;
      }
      if (strcmp(value, "done") == 0) {
         r = Vmdb_GetInt(c, (element + "op/createSession/out/id").c_str(), id);
         if (r < 0) {
            return r;
         }
         Log("SP: Created new remote session: %d\n", *id);
         return 0;
      }
      if (strcmp(value, "error") == 0) {
         Log("SP: Cmd failed\n");
         return VMDB_E_FAIL;
      }
      int64 left = deadline - NowUs();
      if (left <= 0) {
         Log("SP: Cmd timed out: %u\n", (uint32)kCmdTimeoutUs);
         return VMDB_E_TIMEOUT;
      }
      r = Vmdb_WaitForValue(c, status.c_str(), value, FALSE, (int32)left);
      if (r < 0) {
         return r;
      }
   }
}

} // namespace


namespace vmusp {

void
VmuSPCallbackFn(void *cbCtx, VmdbCbFunction fn, VmdbUpdate *changes)
{
   reinterpret_cast<Handler>(fn)(static_cast<Policy *>(cbCtx), changes);
}

void
WaitOneSecond(int32 *timeout)
{
   int64 start = NowUs();
   struct timespec ts = {1, 0};
   while (nanosleep(&ts, &ts) != 0) {
   }
   int64 left = (int64)*timeout - (NowUs() - start);
   *timeout = left > 0 ? (int32)left : 0;
}

} // namespace vmusp


void
VmuSP_RegisterPoll(VmdbSecPolicy *policy, VmdbPoll *poll)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL) {
      return;
   }
   LockState(p);
   Bool publisher = p->state->publisher;
   UnlockState(p);
   int r = Vmdb_PollRegister(p->ctx, poll);
   if (r >= 0) {
      if (publisher) {
         r = Vmdb_RegisterCallback(p->ctx, kCmdOpPath, VMDB_CBMASK_LIST,
                                   AsFn(OnCommand));
      } else {
         for (const Watch &w : kReplicaWatches) {
            r = Vmdb_RegisterCallback(p->ctx, w.path, VMDB_CBMASK_LIST, AsFn(w.fn));
            if (r < 0) {
               break;
            }
         }
      }
   }
   if (r < 0) {
      Panic("SP: Failed to register with poll loop: %s\n", Vmdb_GetErrorText(r));
   }
   p->poll = poll;
   p->registered = TRUE;
   p->registeredPublisher = publisher;
   Log("SP: Registered with poll loop\n");
}


void
VmuSP_UnregisterPoll(VmdbSecPolicy *policy)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL || !p->registered) {
      return;
   }
   if (p->registeredPublisher) {
      Vmdb_UnregisterCallback(p->ctx, kCmdOpPath, AsFn(OnCommand));
   } else {
      for (const Watch &w : kReplicaWatches) {
         Vmdb_UnregisterCallback(p->ctx, w.path, AsFn(w.fn));
      }
   }
   Vmdb_PollUnregister(p->ctx);
   p->poll = NULL;
   p->registered = FALSE;
   Log("SP: Unregistered from the poll loop\n");
}


void
VmuSP_LoadRules(VmdbSecPolicy *policy)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL) {
      return;
   }
   std::string qob;
   bool haveQob = false;
   int r = Read(p, "/access/vmuser/qobuser", &qob, &haveQob);
   if (r >= 0 && haveQob) {
      VmuSP_SetQobUser(policy, qob.c_str());
   }
   if (r >= 0) {
      r = vmdbsecure::ForEachElement(p->ctx, "/access/vmuser/vm/#/",
                                     [&](const char *e) { return LoadVm(p, e); });
   }
   if (r >= 0) {
      r = vmdbsecure::ForEachElement(p->ctx, "/access/vmuser/user/#/",
                                     [&](const char *e) { return LoadSession(p, e); });
   }
   if (r < 0) {
      Warning("SP: Failed to load access rules: %s\n", Vmdb_GetErrorText(r));
      StopNotImplemented();
   }
   Log("SP: Access rules loaded\n");
}


int32
VmuSP_RequestSession(VmdbSecPolicy *policy, const char *user,
                     const char *password)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL || user == NULL || password == NULL) {
      return -1;
   }
   VmdbCtx *c = NULL;
   int r = Vmdb_CloneCtx(p->ctx, VMDB_CLONE_CALLBACKS, &c);
   std::string element;
   if (r >= 0) {
      r = Vmdb_BeginTransaction(c);
      if (r >= 0) {
         r = NewCommand(c, "createSession", &element);
         if (r >= 0) {
            r = Vmdb_Set(c, (element + "op/createSession/in/username").c_str(), user);
         }
         if (r >= 0) {
            r = Vmdb_Set(c, (element + "op/createSession/in/passwd").c_str(), password);
         }
         /* A failed step discards the request and keeps its code. */
         int end = Vmdb_EndTransaction(c, r >= 0);
         r = r < 0 ? r : end;
      }
   }
   int32 id = -1;
   if (r >= 0) {
      r = VmuSPWaitCmd(c, element, &id);
      /* Our copy of the password goes whatever the outcome. */
      Vmdb_Unset(c, (element + "op/createSession/in/passwd").c_str());
      if (r < 0) {
         Log("SP: Create remote session failed\n");
      }
   } else {
      Log("SP: Failed with error code: %s\n", Vmdb_GetErrorText(r));
   }
   Vmdb_FreeCtx(c);
   return r >= 0 ? id : -1;
}


Bool
VmuSP_RequestDestroySession(VmdbSecPolicy *policy, int32 sessionId)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL) {
      return FALSE;
   }
   VmdbCtx *c = NULL;
   if (Vmdb_CloneCtx(p->ctx, VMDB_CLONE_CALLBACKS, &c) < 0) {
      return FALSE;
   }
   std::string element;
   int r = Vmdb_BeginTransaction(c);
   if (r >= 0) {
      r = NewCommand(c, "destroySession", &element);
      if (r >= 0) {
         r = Vmdb_SetInt(c, (element + "op/destroySession/in/id").c_str(),
                         sessionId);
      }
      r = r >= 0 ? Vmdb_EndTransaction(c, TRUE) : (Vmdb_EndTransaction(c, FALSE), r);
   }
   Vmdb_FreeCtx(c);
   return r >= 0;
}
