/* vmuserSecPolicy.cpp --
 *    The per-user VM rights policy: its object and shared state, the
 *    rule tables and the access decision, host and VM rights, and the
 *    registry of VMs and sessions that the publisher writes under
 *    /access/vmuser/.
 */

#include "vmuserSecPolicy.h"

#include <errno.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <string>

#include "log.h"
#include "panic.h"
#include "vmdbError.h"
#include "vmdbPath.h"
#include "vmuserSecPolicyInt.h"
#include "vm_assert.h"

using namespace vmusp;

namespace {

// Every path that the publisher writes starts here; the ending "/" lets names be added directly.
const char kRoot[] = "/access/vmuser/";

/* The rule tables' capacities, in the state's order. */
const int32 kRuleCapacity[RULES_COUNT] = {4, 1, 1, 1, 30};

// One line of a rule table. Each number is a mask of rights bits: an action passes when the mask
// shares at least one bit with the session's rights, so 0 refuses everybody.
struct RuleRow {
   const char *prefix;
   uint32 read, write, unset;
   uint32 writeCheck;
};

// These masks are tested against a session's host rights. The prefixes are in the form that
// SchemaForm makes, with "#" or "##" for element names. A mask of 5 accepts bit 1 or bit 4, while
// 4 accepts bit 4 alone.
const RuleRow kHostRules[] = {
   {"/", 5, 0, 0, CHECK_NONE},
   {"/access/", 4, 4, 4, CHECK_NONE},
   {"/appdata/", 0, 0, 0, CHECK_NONE},
   {"/db/connection/", 0, 0, 0, CHECK_NONE},
   {"/db/info/", 5, 5, 5, CHECK_NONE},
   {"/rmtDb/", 0, 0, 0, CHECK_NONE},
   {"/stats/", 5, 0, 0, CHECK_NONE},
   {"/stats/cmd/", 4, 4, 4, CHECK_NONE},
   {"/devazeri/", 4, 4, 4, CHECK_NONE},
   {"/user/", 0, 0, 0, CHECK_NONE},
   {"/host2/#/ketlanState/", 5, 4, 4, CHECK_NONE},
   {"/host2/#/setup/sslSettings/", 5, 4, 4, CHECK_NONE},
   {"/host2/#/settingsState/", 5, 4, 4, CHECK_NONE},
   {"/host2/#/util/", 5, 5, 5, CHECK_NONE},
   {"/host2/#/users/", 4, 4, 4, CHECK_NONE},
   {"/host2/#/vms/runningvms/", 4, 0, 0, CHECK_NONE},
   {"/host2/#/vms/list/", 4, 0, 0, CHECK_NONE},
   {"/host2/#/cmd/", 5, 4, 4, CHECK_NONE},
   {"/host2/#/vms/cmd/", 5, 5, 5, CHECK_NONE},
   {"/host2/#/vms/cmd/##/op/register/in/cfgPath/", 5, 5, 5, CHECK_CFGPATH},
   {"/host2/#/vms/cmd/##/op/unregister/in/cfgPath/", 5, 5, 5, CHECK_CFGPATH},
   {"/host2/#/util/vm/cmd/##/op/createVM/in/file/", 5, 6, 6, CHECK_NONE},
   {"/host2/#/util/vm/cmd/##/op/createVMCfg/in/file/", 5, 6, 6, CHECK_NONE},
   {"/host2/#/util/disk/cmd/##/op/createDisk/in/file/", 5, 6, 6, CHECK_NONE},
   {"/host2/#/util/vm/cmd/##/op/deleteVM/in/cfgPath/", 5, 5, 5, CHECK_CFGPATH},
};

// These masks are tested against the session's rights on the one VM, and the prefixes are relative
// to the VM's path. Writing an operation name also goes through VmCmdCheck, which is stricter than
// the mask.
const RuleRow kVmRules[] = {
   {"/", 7, 6, 6, CHECK_NONE},
   {"/vmx/rawCfgState/", 7, 4, 4, CHECK_NONE},
   {"/vmx/cfgState/req/#/val/", 7, 4, 4, CHECK_NONE},
   {"/cmd/##/op/", 7, 6, 6, CHECK_VMCMD},
};

const RuleRow kReadOnlyRules[] = {
   {"/", 7, 0, 0, CHECK_NONE},
};

/* VM operations that change the configuration or its snapshots. */
const char *const kGuardedVmOps[] = {"setRawCfgState", "createSnapshot",
                                     "revertToSnapshot", "removeSnapshot"};

// Declared apart from its body so that PRINTF_DECL can have the compiler check the arguments
// against fmt.
std::string
Format(const char *fmt, ...) PRINTF_DECL(1, 2);

std::string
Format(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   char *out = NULL;
   int n = vasprintf(&out, fmt, ap);
   va_end(ap);
   // A failed vasprintf leaves out undefined, so the test is on n and not on the pointer alone.
   ASSERT_MEM_ALLOC(n >= 0 ? out : NULL);
   std::string s(out);
   free(out);
   return s;
}

const char *
OrNull(const char *s)
{
   return s != NULL ? s : "(null)";
}

/* Calls fn(slot, value) for every used slot of t, in slot order. fn may
 * free the slot it is given. */
template <class Fn>
void
ForEachSlot(Policy *p, LookupTable *t, Fn fn)
{
   // The count is read once, so a slot added past it by fn is not visited. Each slot is tested
   // just before use, which covers unused ones in between.
   int32 count = LookupTable_Count(t);
   for (int32 i = 0; i < count; i++) {
      if (LookupTable_Contains(t, i, &p->allocator)) {
         fn(i, LookupTable_Get(t, i, &p->allocator)->value);
      }
   }
}

void *
HeapCalloc(Policy *p, size_t size)
{
   // The memory comes zeroed from the policy's allocator, so unset string offsets are 0, which
   // HeapFree ignores. Running out of memory stops the process, so callers do not test the result.
   void *m = p->allocator.calloc(&p->allocator, 1, size);
   ASSERT_MEM_ALLOC(m);
   return m;
}


/*
 * The publisher's writes under /access/vmuser/: each group in one
 * transaction of the policy's context; a failure stops the process.
 */

void
TxnBegin(Policy *p)
{
   if (Vmdb_BeginTransaction(p->ctx) != 0) {
      StopNotImplemented();
   }
}

void
TxnCommit(Policy *p)
{
   if (Vmdb_EndTransaction(p->ctx, TRUE) < 0) {
      StopNotImplemented();
   }
}

void
Put(Policy *p, const std::string &path, const char *value)
{
   if (Vmdb_Set(p->ctx, path.c_str(), value) < 0) {
      StopNotImplemented();
   }
}

void
PutInt(Policy *p, const std::string &path, int64 value)
{
   if (Vmdb_SetInt64(p->ctx, path.c_str(), value) < 0) {
      StopNotImplemented();
   }
}

void
PutBool(Policy *p, const std::string &path, Bool value)
{
   if (Vmdb_SetBool(p->ctx, path.c_str(), value) < 0) {
      StopNotImplemented();
   }
}

void
Remove(Policy *p, const std::string &path)
{
   if (Vmdb_Unset(p->ctx, path.c_str()) < 0) {
      StopNotImplemented();
   }
}

// Session 3 lives at /access/vmuser/user/#3/.
std::string
SessionPath(int32 id)
{
   return Format("%suser/#%d/", kRoot, id);
}

// The VM at position 7 lives at /access/vmuser/vm/#7/.
std::string
VmPath(int32 pos)
{
   return Format("%svm/#%d/", kRoot, pos);
}

/* Writes one VM-rights element of a session (inside a transaction). */
void
PutVmRights(Policy *p, int32 id, int32 pos, uint32 rights, Bool getsAdmin)
{
   // For session 3 and VM 7 the element is /access/vmuser/user/#3/vmList/#7/. VmuSP_RemoveVm
   // unsets the same path, so the two formats must stay alike.
   std::string e = Format("%svmList/#%d/", SessionPath(id).c_str(), pos);
   PutInt(p, e + "pos", pos);
   PutInt(p, e + "vmRights", rights);
   PutBool(p, e + "getsAdmin", getsAdmin);
}


/*
 * Tables.
 */

void
FillRules(Policy *p, PathInfoTable *t, const RuleRow *rows, size_t n)
{
   for (size_t i = 0; i < n; i++) {
      Rule *r = static_cast<Rule *>(HeapCalloc(p, sizeof *r));
      // The array index is the action, as VmuSPDecide uses it: 0 for get, 1 for set, 2 for unset.
      // Only set can carry a further check here; the other check entries stay zero.
      r->mask[0] = rows[i].read;
      r->mask[1] = rows[i].write;
      r->mask[2] = rows[i].unset;
      r->check[1] = rows[i].writeCheck;
      PathInfoTable_Insert(t, rows[i].prefix, Off(p, r), &p->allocator);
   }
}

/* Frees every value of t (records of the heap) and the table. */
void
DestroyTable(Policy *p, PathInfoTable *t)
{
   // The records go first, because their offsets are held only in the entries that
   // PathInfoTable_Destroy gives up.
   PathInfoEntry *e = At<PathInfoEntry>(p, t->entries);
   for (int32 i = 0; i < t->count; i++) {
      HeapFree(p, e[i].value);
   }
   PathInfoTable_Destroy(t, &p->allocator);
}

void
BuildRuleTables(Policy *p)
{
   // The tables are emptied and filled again in place. Top entries refer to a table by its offset
   // within the state, so they stay valid across a rebuild; only the Rule records inside are new.
   State *s = p->state;
   for (int i = 0; i < RULES_COUNT; i++) {
      DestroyTable(p, &s->rules[i]);
      PathInfoTable_Init(&s->rules[i], kRuleCapacity[i], &p->allocator);
   }
   FillRules(p, &s->rules[RULES_VM], kVmRules,
             sizeof kVmRules / sizeof kVmRules[0]);
   // Registered VMs, the VM list and the statistics share the one read-only row, each in its own
   // table.
   for (int i : {RULES_REGVM, RULES_LIST, RULES_STATS}) {
      FillRules(p, &s->rules[i], kReadOnlyRules, 1);
   }
   FillRules(p, &s->rules[RULES_HOST], kHostRules,
             sizeof kHostRules / sizeof kHostRules[0]);
}

// Ties a path prefix to an object, its position and the rule table for the rest of the path. The
// table is kept as an offset, since the state may be attached at another address.
void
AddTopEntry(Policy *p, const std::string &key, int32 pos, int32 type,
            int rules)
{
   TopEntry *t = static_cast<TopEntry *>(HeapCalloc(p, sizeof *t));
   t->pos = pos;
   t->type = type;
   t->rules = Off(p, &p->state->rules[rules]);
   PathInfoTable_Insert(&p->state->top, key.c_str(), Off(p, t), &p->allocator);
}

/* key without a final "/", so that the rest of a path under it begins
 * with "/". */
std::string
WithoutSlash(const char *s)
{
   std::string k(s != NULL ? s : "");
   if (!k.empty() && k.back() == '/') {
      k.pop_back();
   }
   return k;
}

// A VM is reachable under up to four prefixes, all with its position. With host "/h/#1/", VM path
// "/vm/#12/", regIndex "5" and listIndex "2" the keys are /vm/#12, /h/#1/vms/registeredvms/#5,
// /h/#1/vms/list/#2 and /stats/vm/#12.
void
AddVmTopEntries(Policy *p, int32 pos, const char *vmPath,
                const char *regIndex, const char *listIndex)
{
   // The host id becomes part of the keys at this moment, and a later change does not rewrite
   // them. It is joined without a separator, so it has to end in "/".
   const char *host = Str(p, p->state->hostId);
   host = host != NULL ? host : "";
   AddTopEntry(p, WithoutSlash(vmPath), pos, OBJ_VM, RULES_VM);
   if (regIndex != NULL) {
      AddTopEntry(p, Format("%svms/registeredvms/#%s", host, regIndex), pos,
                  OBJ_VM, RULES_REGVM);
   }
   AddTopEntry(p, Format("%svms/list/#%s", host, listIndex != NULL ? listIndex : ""),
               pos, OBJ_VM, RULES_LIST);
   // The last "#" starts the VM's element name, which the statistics tree shares: "/vm/#12/" gives
   // "#12/", and WithoutSlash drops the final "/".
   const char *hash = vmPath != NULL ? strrchr(vmPath, '#') : NULL;
   AddTopEntry(p, WithoutSlash(Format("/stats/vm/%s", hash != NULL ? hash : "").c_str()),
               pos, OBJ_VM, RULES_STATS);
}

void
RemoveVmTopEntries(Policy *p, int32 pos)
{
   PathInfoTable *top = &p->state->top;
   // Walks downwards, so deleting entry i does not disturb the indices still to come. The entry's
   // address is worked out anew each time, as a delete may change the array.
   for (int32 i = top->count; i-- > 0;) {
      PathInfoEntry *e = &At<PathInfoEntry>(p, top->entries)[i];
      TopEntry *t = At<TopEntry>(p, e->value);
      // The type matters as well as the position: the host's entry has position 0, just like the
      // first VM, and must survive that VM's removal.
      if (t->type == OBJ_VM && t->pos == pos) {
         HeapFree(p, e->value);
         PathInfoTable_Delete(top, i, &p->allocator);
      }
   }
}

/* The top-table entry for path: the longest key that path begins with,
 * compared case-sensitively, and only where path goes on with "/" or
 * ends (so /vm/#1 is no key of /vm/#10/). */
TopEntry *
LookupTop(Policy *p, const char *path, size_t *keyLen)
{
   PathInfoTable *top = &p->state->top;
   PathInfoEntry *e = At<PathInfoEntry>(p, top->entries);
   TopEntry *best = NULL;
   size_t bestLen = 0;
   for (int32 i = 0; i < top->count; i++) {
      const char *key = PathInfoEntry_Path(&e[i], &p->allocator);
      size_t n = strlen(key);
      // The host's key is empty, so it fits each path that starts with "/" and serves when no VM
      // key does. For "/vm/#12/cmd/" the key "/vm/#12" wins with length 7. The test for best ==
      // NULL is what lets a key of length 0 be taken.
      if (strncmp(path, key, n) == 0 && (path[n] == '/' || path[n] == '\0') &&
          (best == NULL || n > bestLen)) {
         best = At<TopEntry>(p, e[i].value);
         bestLen = n;
      }
   }
   *keyLen = bestLen;
   return best;
}

/* rest with every element name cut to its "#" or "##", ending in "/". */
std::string
SchemaForm(const char *rest)
{
   // "/cmd/##3/op" becomes "/cmd/##/op/", and an empty rest becomes "/". A "#" counts only at the
   // start of a name; inside one it is copied like other characters.
   std::string out;
   bool start = true;
   for (const char *c = rest; *c != '\0';) {
      if (start && *c == '#') {
         out += '#';
         c++;
         if (*c == '#') {
            out += '#';
            c++;
         }
         // Drops the rest of the element name but leaves the "/" after it, which the copying
         // branch then takes over.
         while (*c != '\0' && *c != '/') {
            c++;
         }
         start = false;
         continue;
      }
      out += *c;
      start = *c == '/';
      c++;
   }
   if (out.empty() || out.back() != '/') {
      out += '/';
   }
   return out;
}


/*
 * The decision.
 */

Bool
CfgPathCheck(Policy *p, const char *value, SessionRecord *sess)
{
   // Decides a write whose value is a configuration path. Host administrators pass without a look
   // at the value; for the others a missing value is refused.
   if ((sess->hostRights & VMUSP_HOST_ADMIN) != 0) {
      return TRUE;
   }
   if (value == NULL) {
      return FALSE;
   }
   int32 pos = FindVm(p, value);
   if (pos >= 0) {
      // For a registered VM the rights stored in the session decide, and a session without an
      // entry for it is refused.
      LookupEntry *e = LookupTable_Contains(&sess->vmRights, pos, &p->allocator)
                          ? LookupTable_Get(&sess->vmRights, pos, &p->allocator)
                          : NULL;
      return e != NULL &&
             (At<VmRightsEntry>(p, e->value)->rights & VMUSP_VM_WRITE) != 0;
   }
   // A path that is not in the registry, such as one about to be registered, is judged by the
   // user's access to the file itself.
   return (VmuSPGetVmRights(&p->ops, Str(p, sess->user), value, NULL) &
           VMUSP_VM_WRITE) != 0;
}

Bool
VmCmdCheck(uint32 rights, const std::string &rest, const char *value)
{
   // Only a write to the operation name itself is examined. Deeper paths and other operations have
   // already been settled by the mask and pass.
   if (rest != "/cmd/##/op/" || value == NULL) {
      return TRUE;
   }
   for (const char *op : kGuardedVmOps) {
      // The match is exact and case-sensitive. "createSnapshot" from a session that passed the
      // mask but lacks VMUSP_VM_WRITE is refused here.
      if (strcmp(value, op) == 0) {
         return (rights & VMUSP_VM_WRITE) != 0;
      }
   }
   return TRUE;
}

int
VmuSPDecide(Policy *p, const Rule *rule, uint32 rights, int action,
            const std::string &rest, const char *value, SessionRecord *sess)
{
   // The action indexes mask and check below, so a value outside the range must not get past this
   // line.
   if (action < VMDB_ACTION_GET || action > VMDB_ACTION_UNSET) {
      Panic("Unknown VMDB operation: %d\n", action);
   }
   // With mask 6, rights of 4 give 6 & 4 = 4 and go on, while rights of 1 give 0 and are refused.
   if ((rule->mask[action] & rights) == 0) {
      return VMDB_E_ACCESS;
   }
   // Only the publisher looks at values; other instances stop at the mask.
   if (!p->state->publisher) {
      return 0;
   }
   switch (rule->check[action]) {
   case CHECK_NONE:
      return 0;
   case CHECK_CFGPATH:
      return CfgPathCheck(p, value, sess) ? 0 : VMDB_E_ACCESS;
   case CHECK_VMCMD:
      return VmCmdCheck(rights, rest, value) ? 0 : VMDB_E_ACCESS;
   default:
      NOT_REACHED();
   }
}

/* The session that user names (a decimal id), or NULL; *id gets the id
 * read, -1 when the text is none. */
SessionRecord *
SessionOfUser(Policy *p, const char *user, int32 *id)
{
   if (!ParseId(user, strlen(user), id)) {
      *id = -1;
      return NULL;
   }
   return FindSession(p, *id);
}

// The decision for one action, made with the state locked by the caller. The path first gives the
// object and its rule, then user, the decimal id of a session, gives the rights to hold against
// that rule. Each lookup that finds nothing refuses access.
int
Decide(Policy *p, const char *user, const char *path, int action,
       const char *value)
{
   State *s = p->state;
   // A call without a user passes unchecked, before any table is consulted.
   if (user == NULL) {
      return 0;
   }
   // Until VmuSP_SetHostId has run the rule tables are empty, so named users are refused outright.
   if (s->hostId == 0) {
      return VMDB_E_ACCESS;
   }
   size_t keyLen;
   TopEntry *top = LookupTop(p, path, &keyLen);
   if (top == NULL) {
      Warning("SP: Not found in path table: %s\n", path);
      return VMDB_E_ACCESS;
   }
   // The rules know only schema paths: for "/vm/#12/cmd/##3/op" under key "/vm/#12" the lookup is
   // made with "/cmd/##/op/".
   std::string rest = SchemaForm(path + keyLen);
   PathInfoEntry *re = PathInfoTable_Lookup(At<PathInfoTable>(p, top->rules),
                                            rest.c_str(), NULL, NULL,
                                            &p->allocator);
   if (re == NULL) {
      return VMDB_E_ACCESS;
   }
   int32 id;
   SessionRecord *sess = SessionOfUser(p, user, &id);
   if (sess == NULL) {
      Warning("SP: Couldnt find user in GetSecAccess: %d Path: %s, Action: %d\n",
              id, path, action);
      return VMDB_E_ACCESS;
   }
   uint32 rights;
   // Host objects are judged by the session's host rights, VMs by its rights at the VM's position;
   // the rule masks are written for the one or the other.
   if (top->type == OBJ_HOST) {
      rights = sess->hostRights;
   } else if (top->type == OBJ_VM) {
      // A session holds an entry for each VM it has been given rights on, even when those rights
      // are 0. No entry means that the pair was not registered.
      if (!LookupTable_Contains(&sess->vmRights, top->pos, &p->allocator)) {
         Warning("SP: Couldnt find vm in GetSecAccess: user: %d Path: %s, "
                 "Action: %d: VM pos: %d\n", id, path, action, top->pos);
         return VMDB_E_ACCESS;
      }
      rights = At<VmRightsEntry>(
         p, LookupTable_Get(&sess->vmRights, top->pos, &p->allocator)->value)->rights;
   } else {
      Panic("Unknown object type: %d\n", top->type);
   }
   return VmuSPDecide(p, At<Rule>(p, re->value), rights, action, rest, value,
                      sess);
}

// Compares two paths while ignoring one final "/" on either side, so "/a/user" and "/a/user/" are
// the same.
bool
SamePath(const char *a, const std::string &b)
{
   size_t n = strlen(a);
   size_t m = b.size();
   if (n > 0 && a[n - 1] == '/') {
      n--;
   }
   if (m > 0 && b[m - 1] == '/') {
      m--;
   }
   return n == m && strncmp(a, b.c_str(), n) == 0;
}


/*
 * Records.
 */

void
FreeVmRecord(Policy *p, uintptr_t off)
{
   VmRecord *v = At<VmRecord>(p, off);
   if (v != NULL) {
      // Strings before the record, because their offsets are stored in it. A VM without a private
      // user has offset 0 there.
      HeapFree(p, v->cfgPath);
      HeapFree(p, v->privateUser);
      HeapFree(p, off);
   }
}

void
FreeSessionRecord(Policy *p, uintptr_t off)
{
   SessionRecord *s = At<SessionRecord>(p, off);
   if (s == NULL) {
      return;
   }
   // The rights entries are heap records of their own, and LookupTable_Destroy knows only the
   // slots, so they are freed ahead of the table.
   ForEachSlot(p, &s->vmRights, [&](int32, uintptr_t v) { HeapFree(p, v); });
   LookupTable_Destroy(&s->vmRights, &p->allocator);
   HeapFree(p, s->user);
   HeapFree(p, off);
}

int32
VmPositionCount(Policy *p)
{
   return LookupTable_Count(&p->state->vms);
}

// Builds the part of a policy that belongs to this process: the object, its database context and
// the call table. The state is left for VmuSP_Create or VmuSP_Attach to fill in. Gives NULL
// without a database or when an allocation fails.
Policy *
NewObject(VmdbDb *db, const RelAllocator *allocator)
{
   if (db == NULL) {
      return NULL;
   }
   Policy *p = new (std::nothrow) Policy();
   if (p == NULL) {
      return NULL;
   }
   memset(&p->ops, 0, sizeof p->ops);
   if (allocator != NULL) {
      p->allocator = *allocator;
   } else {
      RelAllocator_InitDefault(&p->allocator);
   }
   if (Vmdb_AllocCtx(db, &p->ctx) != 0) {
      delete p;
      return NULL;
   }
   // The context's callbacks get p as their data, so the context has to be freed before the object
   // and its tables.
   Vmdb_SetCtxParam(p->ctx, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)VmuSPCallbackFn);
   Vmdb_SetCtxParam(p->ctx, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)p);
   Vmdb_SetCtxParam(p->ctx, VMDB_CTXPARAM_WAIT_FN, (uintptr_t)WaitOneSecond);
   p->db = db;
   // AddRef is also the mark by which AsPolicy knows a policy of this kind, so it must be set
   // before the pointer is handed out.
   p->ops.AddRef = VmuSP_AddRef;
   p->ops.Release = VmuSP_Release;
   p->ops.Lock = VmuSP_Lock;
   p->ops.CheckAccess = VmuSP_CheckAccess;
   p->ops.CheckChanges = VmuSP_CheckChanges;
   return p;
}

/* The database holds the policy and the policy's context holds the
 * database: one reference fewer keeps the pair from holding each other
 * alive. Releasing the object gives it back before freeing the context. */
void
DetachFromDb(Policy *p)
{
   Vmdb_ReleaseDb(p->db);
}

void
FreeObject(Policy *p)
{
   // A ctx of NULL means the caller has already freed the context, in which case no reference is
   // given back a second time.
   if (p->ctx != NULL) {
      Vmdb_AddRefDb(p->db);
      Vmdb_FreeCtx(p->ctx);
      p->ctx = NULL;
   }
   p->ops.AddRef = NULL;
   delete p;
}

// Frees what the state owns, then the state itself. It runs when the last reference of all
// attached objects is gone, so no lock is taken and the mutex can be destroyed along the way.
void
FreeState(Policy *p)
{
   State *s = p->state;
   ForEachSlot(p, &s->vms, [&](int32, uintptr_t v) { FreeVmRecord(p, v); });
   LookupTable_Destroy(&s->vms, &p->allocator);
   // A pending entry owns two strings besides its record, so it needs more than a plain HeapFree.
   ForEachSlot(p, &s->pending, [&](int32, uintptr_t v) {
      PendingUser *u = At<PendingUser>(p, v);
      HeapFree(p, u->user);
      HeapFree(p, u->cfgPath);
      HeapFree(p, v);
   });
   LookupTable_Destroy(&s->pending, &p->allocator);
   ForEachSlot(p, &s->sessions,
               [&](int32, uintptr_t v) { FreeSessionRecord(p, v); });
   LookupTable_Destroy(&s->sessions, &p->allocator);
   for (int i = 0; i < RULES_COUNT; i++) {
      DestroyTable(p, &s->rules[i]);
   }
   DestroyTable(p, &s->top);
   HeapFree(p, s->hostId);
   HeapFree(p, s->qobUser);
   HeapFree(p, s->createRightsFile);
   SyncRecMutex_Destroy(&s->mutex);
   // The state was allocated as a plain pointer and not through an offset, so it goes straight
   // back to the allocator.
   p->allocator.free(&p->allocator, s);
   p->state = NULL;
}

} // namespace


namespace vmusp {

Policy *
AsPolicy(VmdbSecPolicy *policy)
{
   // Compares the AddRef pointer to recognise this kind of policy. The cast below works only while
   // ops is the first member of Policy.
   if (policy == NULL || policy->AddRef != VmuSP_AddRef) {
      return NULL;
   }
   return reinterpret_cast<Policy *>(policy);
}

uintptr_t
HeapStrdup(Policy *p, const char *s)
{
   // NULL is stored as offset 0, which stands for "no string" in the records. Other strings are
   // copied with their ending NUL.
   if (s == NULL) {
      return 0;
   }
   size_t n = strlen(s) + 1;
   char *c = static_cast<char *>(p->allocator.alloc(&p->allocator, n));
   ASSERT_MEM_ALLOC(c);
   memcpy(c, s, n);
   return Off(p, c);
}

void
HeapFree(Policy *p, uintptr_t off)
{
   if (off != 0) {
      p->allocator.free(&p->allocator, At<void>(p, off));
   }
}

void
LockState(Policy *p)
{
   // The mutex is recursive, and the code needs that: VmuSP_AddVm holds it while it calls
   // VmuSPGetVmRights, which locks again.
   SyncRecMutex_Lock(&p->state->mutex);
}

void
UnlockState(Policy *p)
{
   SyncRecMutex_Unlock(&p->state->mutex);
}

void
StopNotImplemented(void)
{
   NOT_IMPLEMENTED();
}

Bool
ParseId(const char *text, size_t len, int32 *id)
{
   // Nine digits are the limit because 999999999 still fits an int32, while ten digits may not.
   // Signs, blanks and empty text are refused, and *id is then left untouched.
   if (text == NULL || len == 0 || len > 9) {
      return FALSE;
   }
   int32 v = 0;
   for (size_t i = 0; i < len; i++) {
      if (text[i] < '0' || text[i] > '9') {
         return FALSE;
      }
      // "42" gives 4 and then 4 * 10 + 2 = 42.
      v = v * 10 + (text[i] - '0');
   }
   *id = v;
   return TRUE;
}

SessionRecord *
FindSession(Policy *p, int32 id)
{
   LookupTable *t = &p->state->sessions;
   if (!LookupTable_Contains(t, id, &p->allocator)) {
      return NULL;
   }
   return At<SessionRecord>(p, LookupTable_Get(t, id, &p->allocator)->value);
}

// Searches the whole registry for an exact match of the configuration path. If two VMs share one,
// the lowest position wins. Gives -1 for NULL or no match; 0 is a valid position. The caller holds
// the state's lock.
int32
FindVm(Policy *p, const char *cfgPath)
{
   int32 found = -1;
   if (cfgPath == NULL) {
      return -1;
   }
   ForEachSlot(p, &p->state->vms, [&](int32 pos, uintptr_t v) {
      // ForEachSlot cannot be stopped early, so the test on found keeps the first hit.
      if (found < 0 && strcmp(Str(p, At<VmRecord>(p, v)->cfgPath), cfgPath) == 0) {
         found = pos;
      }
   });
   return found;
}

// Stores a VM at a position that the caller already knows, where VmuSP_AddVm lets the table choose
// one. Nothing is written to the database and no session rights change.
void
PutVm(Policy *p, int32 pos, const char *cfgPath, const char *privateUser,
      const char *vmPath, const char *regIndex, const char *listIndex)
{
   // Frees the old record and its top entries first; otherwise both would be left behind when the
   // slot is overwritten.
   DropVm(p, pos);
   VmRecord *v = static_cast<VmRecord *>(HeapCalloc(p, sizeof *v));
   v->cfgPath = HeapStrdup(p, cfgPath);
   v->privateUser = HeapStrdup(p, privateUser);
   LookupTable_Set(&p->state->vms, pos, Off(p, v), &p->allocator);
   AddVmTopEntries(p, pos, vmPath, regIndex, listIndex);
}

// Removes the record and its path keys. Rights that sessions hold at this position are left to the
// caller.
Bool
DropVm(Policy *p, int32 pos)
{
   LookupTable *t = &p->state->vms;
   if (!LookupTable_Contains(t, pos, &p->allocator)) {
      return FALSE;
   }
   // The record's offset is read from the slot, so it has to be freed before the slot is given up.
   FreeVmRecord(p, LookupTable_Get(t, pos, &p->allocator)->value);
   LookupTable_Remove(t, pos, &p->allocator);
   RemoveVmTopEntries(p, pos);
   return TRUE;
}

// Stores a session under a given id, replacing an old one together with its VM rights; the new one
// starts with none.
SessionRecord *
PutSession(Policy *p, int32 id, const char *user, uint32 hostRights,
           Bool local)
{
   DropSession(p, id);
   SessionRecord *s = static_cast<SessionRecord *>(HeapCalloc(p, sizeof *s));
   s->id = id;
   s->user = HeapStrdup(p, user);
   s->hostRights = hostRights;
   s->local = local ? TRUE : FALSE;
   // Room for the present VM positions and 50 more: with 10 positions the table starts at 60.
   LookupTable_Init(&s->vmRights, VmPositionCount(p) + 50, &p->allocator);
   LookupTable_Set(&p->state->sessions, id, Off(p, s), &p->allocator);
   return s;
}

Bool
DropSession(Policy *p, int32 id)
{
   LookupTable *t = &p->state->sessions;
   if (!LookupTable_Contains(t, id, &p->allocator)) {
      return FALSE;
   }
   FreeSessionRecord(p, LookupTable_Get(t, id, &p->allocator)->value);
   LookupTable_Remove(t, id, &p->allocator);
   return TRUE;
}

void
SetVmRights(Policy *p, SessionRecord *s, int32 pos, uint32 rights,
            Bool getsAdmin)
{
   // Frees an entry already at this position, so setting rights twice leaks nothing and the newer
   // values stand.
   ClearVmRights(p, s, pos);
   VmRightsEntry *e = static_cast<VmRightsEntry *>(HeapCalloc(p, sizeof *e));
   e->pos = pos;
   e->rights = rights;
   e->getsAdmin = getsAdmin ? TRUE : FALSE;
   LookupTable_Set(&s->vmRights, pos, Off(p, e), &p->allocator);
}

// Does nothing when the session has no entry at this position, so callers need not test first.
void
ClearVmRights(Policy *p, SessionRecord *s, int32 pos)
{
   if (LookupTable_Contains(&s->vmRights, pos, &p->allocator)) {
      HeapFree(p, LookupTable_Get(&s->vmRights, pos, &p->allocator)->value);
      LookupTable_Remove(&s->vmRights, pos, &p->allocator);
   }
}

void
SetPrivateUser(Policy *p, int32 pos, const char *user)
{
   LookupTable *t = &p->state->vms;
   if (!LookupTable_Contains(t, pos, &p->allocator)) {
      return;
   }
   VmRecord *v = At<VmRecord>(p, LookupTable_Get(t, pos, &p->allocator)->value);
   // The old name is freed before the new one is stored. A user of NULL becomes offset 0, which
   // leaves the VM without a private user.
   HeapFree(p, v->privateUser);
   v->privateUser = HeapStrdup(p, user);
}

} // namespace vmusp


/*
 * Life cycle.
 */

VmdbSecPolicy *
VmuSP_Create(VmdbDb *db, const RelAllocator *allocator, const char *fifoPrefix)
{
   // Makes a policy together with a new state. The state is zeroed, so the reference count starts
   // at 0 and the creator takes the first reference with VmuSP_AddRef. On failure everything made
   // so far is freed and NULL returned.
   Policy *p = NewObject(db, allocator);
   if (p == NULL) {
      Log("SP: Failed to allocate a new security policy: %s\n",
          Vmdb_GetErrorText(VMDB_E_NOMEM));
      return NULL;
   }
   State *s = static_cast<State *>(
      p->allocator.calloc(&p->allocator, 1, sizeof(State)));
   if (s == NULL || !SyncRecMutex_Init(&s->mutex, fifoPrefix)) {
      Log("SP: Failed to allocate a new security policy: %s\n",
          Vmdb_GetErrorText(s == NULL ? VMDB_E_NOMEM : VMDB_E_FAIL));
      if (s != NULL) {
         p->allocator.free(&p->allocator, s);
      }
      // The context is freed here without Vmdb_AddRefDb, because DetachFromDb has not run yet.
      // Setting ctx to NULL then keeps FreeObject from giving back a reference that was not
      // dropped.
      Vmdb_FreeCtx(p->ctx);
      p->ctx = NULL;
      FreeObject(p);
      return NULL;
   }
   p->state = s;
   s->publisher = TRUE;
   PathInfoTable_Init(&s->top, 800, &p->allocator);
   for (int i = 0; i < RULES_COUNT; i++) {
      PathInfoTable_Init(&s->rules[i], kRuleCapacity[i], &p->allocator);
   }
   LookupTable_Init(&s->vms, 200, &p->allocator);
   LookupTable_Init(&s->sessions, 50, &p->allocator);
   LookupTable_Init(&s->pending, 200, &p->allocator);
   // The host's entry has an empty key, so LookupTop falls back on it for paths outside the VMs.
   // The rules it points to come later, with the host id.
   AddTopEntry(p, "", 0, OBJ_HOST, RULES_HOST);
   // Left until nothing can fail any more, so the error path above does not have to undo it.
   DetachFromDb(p);
   Log("SP: Allocated a new security policy\n");
   return &p->ops;
}


// Makes a second object on a state that VmuSP_Create built, found by its offset from the
// allocator. The state's tables and mutex are taken as they are; initialising them again would
// wipe the registry.
VmdbSecPolicy *
VmuSP_Attach(VmdbDb *db, const RelAllocator *allocator, uintptr_t stateOffset)
{
   if (allocator == NULL || stateOffset == 0) {
      return NULL;
   }
   Policy *p = NewObject(db, allocator);
   if (p == NULL) {
      return NULL;
   }
   p->state = At<State>(p, stateOffset);
   DetachFromDb(p);
   Log("SP: Adding from MemPool\n");
   return &p->ops;
}


// The value that VmuSP_Attach expects. It is 0 for a policy of another kind, and VmuSP_Attach
// refuses 0.
uintptr_t
VmuSP_GetStateOffset(VmdbSecPolicy *policy)
{
   Policy *p = AsPolicy(policy);
   return p != NULL ? Off(p, p->state) : 0;
}


VmdbSecPolicy *
VmuSP_AddRef(VmdbSecPolicy *policy)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL) {
      return NULL;
   }
   // Two counts go up together: objectRefs for this object, and refCount in the state for all
   // objects attached to it. VmuSP_Release needs both to know what may be freed.
   LockState(p);
   p->objectRefs++;
   // n is a copy taken under the lock, so the log line does not read the shared count after
   // unlocking.
   int32 n = ++p->state->refCount;
   UnlockState(p);
   Log("SP: Ref count incremented to :%d\n", n);
   return policy;
}


void
VmuSP_Release(VmdbSecPolicy *policy)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL) {
      return;
   }
   LockState(p);
   int32 n = --p->state->refCount;
   int32 own = --p->objectRefs;
   UnlockState(p);
   Log("SP: Ref count decremented to :%d\n", n);
   // While this object still has references, nothing is freed.
   if (own > 0) {
      return;
   }
   // With two objects of one reference each, the first release leaves n at 1 and frees only its
   // own object; the second brings n to 0 and frees the state as well.
   if (n <= 0) {
      /* The context goes first: nothing may deliver into freed tables. */
      if (p->ctx != NULL) {
         // Gives back the reference that DetachFromDb dropped, which freeing the context will use
         // up. With ctx then NULL, FreeObject does not repeat this.
         Vmdb_AddRefDb(p->db);
         Vmdb_FreeCtx(p->ctx);
         p->ctx = NULL;
      }
      FreeState(p);
      Log("SP: Security policy freed\n");
   }
   FreeObject(p);
}


Bool
VmuSP_Lock(VmdbSecPolicy *policy, Bool on)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL) {
      return FALSE;
   }
   return on ? SyncRecMutex_Lock(&p->state->mutex)
             : SyncRecMutex_Unlock(&p->state->mutex);
}


// Answers 0 or VMDB_E_ACCESS for one action. The two cache arguments are not used; each call does
// the full lookup under the lock.
int
VmuSP_CheckAccess(VmdbSecPolicy *policy, const char *user, const char *path,
                  int action, const char *value, uintptr_t *userCache,
                  uintptr_t *pathCache)
{
   Policy *p = AsPolicy(policy);
   (void)userCache;
   (void)pathCache;
   if (p == NULL || path == NULL) {
      return VMDB_E_ACCESS;
   }
   LockState(p);
   int ret = Decide(p, user, path, action, value);
   UnlockState(p);
   return ret;
}


// Judges a list of changes as one unit under a single lock: the first refused entry refuses them
// all.
int
VmuSP_CheckChanges(VmdbSecPolicy *policy, const char *user,
                   uintptr_t *userCache, VmdbUpdate *changes)
{
   Policy *p = AsPolicy(policy);
   (void)userCache;
   if (p == NULL) {
      return VMDB_E_ACCESS;
   }
   if (user == NULL) {
      return 0;
   }
   LockState(p);
   int32 id;
   SessionRecord *sess = SessionOfUser(p, user, &id);
   if (sess == NULL) {
      UnlockState(p);
      return VMDB_E_ACCESS;
   }

   /* An administrator may act for another user by filling in the
    * command's user field. */
   std::string effective(user);
   std::string cmdUser;
   if ((sess->hostRights & VMUSP_HOST_ADMIN) != 0 && changes != NULL &&
       changes->path != NULL) {
      const char *first = changes->path;
      // The command element is the first name that starts with "##". From
      // "/host2/#1/vms/cmd/##4/op" the user field becomes "/host2/#1/vms/cmd/##4/user/". Only the
      // first change's path is used to find it.
      const char *cmd = strstr(first, "/##");
      const char *close = cmd != NULL ? strchr(cmd + 1, '/') : NULL;
      if (close != NULL) {
         cmdUser.assign(first, (size_t)(close - first) + 1);
         cmdUser += "user/";
         for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
            if (u->path != NULL && u->value != NULL && SamePath(u->path, cmdUser)) {
               // The value is then used like the user argument, so it has to be a session's
               // decimal id; other text finds no session and the changes are refused. If the field
               // occurs twice, the last one counts.
               effective = u->value;
            }
         }
      }
   }

   int ret = 0;
   for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
      if (u->path == NULL) {
         continue;
      }
      // The whole list, the user field included, is checked with the effective user's rights and
      // not with the administrator's.
      if (Decide(p, effective.c_str(), u->path, (int)u->action, u->value) != 0) {
         Warning("SP: Rejecting command base on path: %s: %s\n",
                 cmdUser.c_str(), effective.c_str());
         ret = VMDB_E_ACCESS;
         break;
      }
   }
   UnlockState(p);
   return ret;
}


/*
 * Settings.
 */

void
VmuSP_SetPublisher(VmdbSecPolicy *policy, Bool publisher)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL) {
      return;
   }
   LockState(p);
   // The flag decides whether changes are written under /access/vmuser/ and whether VmuSPDecide
   // looks at values. VmuSP_Create starts with it on.
   p->state->publisher = publisher ? TRUE : FALSE;
   UnlockState(p);
   Log("SP: Instance location: %d\n", publisher ? 1 : 0);
}


void
VmuSP_SetHostId(VmdbSecPolicy *policy, const char *hostId)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL || hostId == NULL) {
      return;
   }
   LockState(p);
   State *s = p->state;
   // The old id can be freed first because readers take the same lock.
   HeapFree(p, s->hostId);
   s->hostId = HeapStrdup(p, hostId);
   // The first call is what fills the rule tables; until then Decide refuses named users. Later
   // calls build the same tables again.
   BuildRuleTables(p);
   if (s->publisher) {
      Put(p, Format("%shostId", kRoot), hostId);
   }
   UnlockState(p);
   Log("SP: Host ID set to : %s\n", hostId);
}


void
VmuSP_SetQobUser(VmdbSecPolicy *policy, const char *user)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL) {
      return;
   }
   LockState(p);
   State *s = p->state;
   HeapFree(p, s->qobUser);
   // NULL clears the user in the state, and the database gets an empty value for it.
   s->qobUser = HeapStrdup(p, user);
   if (s->publisher) {
      Put(p, Format("%sqobuser", kRoot), user != NULL ? user : "");
   }
   UnlockState(p);
   Log("SP: QOB user set to : %s\n", OrNull(user));
}


void
VmuSP_EnableQobUser(VmdbSecPolicy *policy, Bool enabled)
{
   Policy *p = AsPolicy(policy);
   if (p != NULL) {
      LockState(p);
      // The flag only switches the comparison in VmuSP_GetHostRights; the stored name is kept
      // while it is off.
      p->state->qobUserEnabled = enabled ? TRUE : FALSE;
      UnlockState(p);
   }
}


void
VmuSP_SetCreateRightsFile(VmdbSecPolicy *policy, const char *path)
{
   Policy *p = AsPolicy(policy);
   if (p != NULL) {
      LockState(p);
      HeapFree(p, p->state->createRightsFile);
      // With NULL no file is set, and VmuSPCreateRights then grants creation to everybody.
      p->state->createRightsFile = HeapStrdup(p, path);
      UnlockState(p);
   }
}


void
VmuSP_SetNewSessionCallback(VmdbSecPolicy *policy, VmuSPSessionFn fn,
                            void *data)
{
   Policy *p = AsPolicy(policy);
   if (p != NULL) {
      LockState(p);
      // Function and data change under one lock, so VmuSP_NewSession cannot pick up one without
      // the other.
      p->state->newSessionFn = fn;
      p->state->newSessionData = data;
      UnlockState(p);
   }
}


void
VmuSP_SetDeleteSessionCallback(VmdbSecPolicy *policy, VmuSPSessionFn fn,
                               void *data)
{
   Policy *p = AsPolicy(policy);
   if (p != NULL) {
      LockState(p);
      p->state->deleteSessionFn = fn;
      p->state->deleteSessionData = data;
      UnlockState(p);
   }
}


/*
 * Rights.
 */

uint32
VmuSP_GetHostRights(VmdbSecPolicy *policy, const char *user)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL) {
      return 0;
   }
   LockState(p);
   State *s = p->state;
   // When enabled, the stored user is an administrator by name alone, so it needs no entry in the
   // password database.
   bool qob = s->qobUserEnabled && s->qobUser != 0 && user != NULL &&
              strcmp(Str(p, s->qobUser), user) == 0;
   UnlockState(p);
   if (qob) {
      return VMUSP_HOST_ADMIN;
   }
   struct passwd pw;
   struct passwd *res = NULL;
   char buf[8192];
   // getpwnam_r reports a missing user as 0 with res NULL, and a failure as an error number, so
   // both are tested. A NULL user takes the same path through ENOENT.
   int r = user != NULL ? getpwnam_r(user, &pw, buf, sizeof buf, &res) : ENOENT;
   if (r != 0 || res == NULL) {
      Warning("Failed to get password entry for : %s. Reason: %s\n",
              OrNull(user), r != 0 ? strerror(r) : "No such user");
      // A user who cannot be looked up still counts as an ordinary host user.
      return VMUSP_HOST_USER;
   }
   // User id 0 makes an administrator, whatever the name.
   return res->pw_uid == 0 ? VMUSP_HOST_ADMIN : VMUSP_HOST_USER;
}


uint32
VmuSPCreateRights(VmdbSecPolicy *policy, const char *user)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL) {
      return 0;
   }
   LockState(p);
   std::string file;
   bool haveFile = p->state->createRightsFile != 0;
   if (haveFile) {
      // The name is copied so that the file system calls below run without this function's hold on
      // the lock.
      file = Str(p, p->state->createRightsFile);
   }
   UnlockState(p);

   struct stat st;
   // Without a file, or with one that does not exist, everybody may create. Other stat errors do
   // not grant anything; they go on to the check as the user.
   if (!haveFile || (stat(file.c_str(), &st) != 0 &&
                     (errno == ENOENT || errno == ENOTDIR))) {
      return VMUSP_HOST_CREATE;
   }
   int bits = user != NULL ? FileAccessAs(user, file.c_str()) : -1;
   if (bits < 0) {
      Warning("SP: VmuSPCreateRights: Unable to impersonate: %s, %s\n",
              file.c_str(), OrNull(user));
      return 0;
   }
   // Write access to the file is what grants creation; reading it is not enough.
   return (bits & VMUSP_VM_WRITE) != 0 ? VMUSP_HOST_CREATE : 0;
}


uint32
VmuSPGetVmRights(VmdbSecPolicy *policy, const char *user, const char *cfgPath,
                 Bool *getsAdmin)
{
   Policy *p = AsPolicy(policy);
   if (getsAdmin != NULL) {
      *getsAdmin = TRUE;
   }
   if (p == NULL || user == NULL || cfgPath == NULL) {
      return 0;
   }
   // An administrator starts with all three bits, 1 + 2 + 4 = 7, and everyone else with none.
   uint32 rights = VmuSP_GetHostRights(policy, user) == VMUSP_HOST_ADMIN ? 7 : 0;

   LockState(p);
   int32 pos = FindVm(p, cfgPath);
   bool otherOwner = false;
   if (pos >= 0) {
      VmRecord *v = At<VmRecord>(
         p, LookupTable_Get(&p->state->vms, pos, &p->allocator)->value);
      // A VM with a private user is closed to other ordinary users, whatever the file's
      // permissions say. Without one, or for that user, the file decides.
      otherOwner = v->privateUser != 0 && strcmp(Str(p, v->privateUser), user) != 0;
   }
   UnlockState(p);
   /* An administrator has every right already. */
   if (otherOwner || rights == 7) {
      return rights;
   }
   int bits = FileAccessAs(user, cfgPath);
   if (bits < 0) {
      Warning("SP: Failed to impersonate as : %s\n", user);
      return rights;
   }
   // Reading is the condition for the other two: bits of 5 give read and write, while bits of 6,
   // which lack 1, add nothing.
   if ((bits & 1) != 0) {
      rights |= VMUSP_VM_READ;
      if ((bits & 2) != 0) {
         rights |= VMUSP_VM_STAT;
      }
      if ((bits & 4) != 0) {
         rights |= VMUSP_VM_WRITE;
      }
   }
   return rights;
}


/*
 * The registry and the sessions.
 */

int
VmuSP_AddVm(VmdbSecPolicy *policy, const char *cfgPath, const char *vmPath,
            const char *regIndex, const char *listIndex)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL || cfgPath == NULL || vmPath == NULL) {
      return VMDB_E_INVALIDARG;
   }
   LockState(p);
   State *s = p->state;
   VmRecord *v = static_cast<VmRecord *>(HeapCalloc(p, sizeof *v));
   v->cfgPath = HeapStrdup(p, cfgPath);
   // The table picks the position, which from here on links the record, its path keys and the
   // rights entries of the sessions.
   int32 pos = LookupTable_Add(&s->vms, Off(p, v), &p->allocator);

   AddVmTopEntries(p, pos, vmPath, regIndex, listIndex);
   Log("SP: Adding VM: %s, %s, %s, %s\n", cfgPath, vmPath, OrNull(regIndex),
       OrNull(listIndex));

   const PendingUser *last = NULL;
   // An owner may have been named before the VM was added; VmuSP_SetVmPrivateUser keeps such
   // requests in pending. With several for one path, the last in slot order wins.
   ForEachSlot(p, &s->pending, [&](int32, uintptr_t off) {
      const PendingUser *u = At<PendingUser>(p, off);
      if (strcmp(Str(p, u->cfgPath), cfgPath) == 0) {
         last = u;
      }
   });
   if (last != NULL) {
      v->privateUser = HeapStrdup(p, Str(p, last->user));
      Log("SP: Setting private user: %s, %s\n", cfgPath,
          OrNull(Str(p, last->user)));
   }

   // This must follow the private user: VmuSPGetVmRights finds the new record by its path and
   // reads the owner from it. A session opened earlier gets its entry here, a later one in
   // VmuSP_NewSession.
   ForEachSlot(p, &s->sessions, [&](int32 id, uintptr_t off) {
      SessionRecord *sess = At<SessionRecord>(p, off);
      Bool getsAdmin;
      uint32 rights = VmuSPGetVmRights(policy, Str(p, sess->user), cfgPath,
                                       &getsAdmin);
      SetVmRights(p, sess, pos, rights, getsAdmin);
      if (s->publisher) {
         TxnBegin(p);
         PutVmRights(p, id, pos, rights, getsAdmin);
         TxnCommit(p);
      }
   });

   // The VM's own element comes after the sessions' rights, in a transaction of its own, so its
   // fields appear together.
   if (s->publisher) {
      std::string e = VmPath(pos);
      TxnBegin(p);
      if (v->privateUser != 0) {
         Put(p, e + "privateUser", Str(p, v->privateUser));
      }
      Put(p, e + "cfg", cfgPath);
      Put(p, e + "vmPath", vmPath);
      if (regIndex != NULL) {
         Put(p, e + "regIndex", regIndex);
      }
      // The list index is written even when absent, as an empty value, whereas a missing regIndex
      // writes no field.
      Put(p, e + "listIndex", listIndex != NULL ? listIndex : "");
      PutInt(p, e + "pos", pos);
      TxnCommit(p);
   }
   UnlockState(p);
   return 0;
}


void
VmuSP_RemoveVm(VmdbSecPolicy *policy, const char *cfgPath)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL || cfgPath == NULL) {
      return;
   }
   Log("SP: Removing VM: %s\n", cfgPath);
   LockState(p);
   State *s = p->state;
   int32 pos = FindVm(p, cfgPath);
   if (pos < 0) {
      if (!s->publisher) {
         Log("SP: VM removed that was never added: %s\n", cfgPath);
      }
      UnlockState(p);
      return;
   }
   // The position is taken out of the registry and the path keys first; pos itself remains usable
   // for the clean-up below.
   DropVm(p, pos);
   if (s->publisher) {
      ForEachSlot(p, &s->sessions, [&](int32 id, uintptr_t off) {
         SessionRecord *sess = At<SessionRecord>(p, off);
         if (LookupTable_Contains(&sess->vmRights, pos, &p->allocator)) {
            // The walk is over the sessions while the deletion is in one session's rights table,
            // so the loop is not disturbed.
            ClearVmRights(p, sess, pos);
            Remove(p, Format("%svmList/#%d/", SessionPath(id).c_str(), pos));
         }
      });
      Remove(p, VmPath(pos));
   }
   UnlockState(p);
}


int32
VmuSP_NewSession(VmdbSecPolicy *policy, const char *user, Bool local)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL || user == NULL) {
      return -1;
   }
   // Both parts may go to the password database or the file system, so they are worked out before
   // the lock is taken.
   uint32 hostRights = VmuSP_GetHostRights(policy, user) |
                       VmuSPCreateRights(policy, user);
   LockState(p);
   State *s = p->state;
   SessionRecord *sess = static_cast<SessionRecord *>(HeapCalloc(p, sizeof *sess));
   sess->user = HeapStrdup(p, user);
   sess->hostRights = hostRights;
   sess->local = local ? TRUE : FALSE;
   LookupTable_Init(&sess->vmRights, VmPositionCount(p) + 50, &p->allocator);
   // The slot number is the session id, and its decimal text is what VmuSP_CheckAccess later gets
   // as user.
   int32 id = LookupTable_Add(&s->sessions, Off(p, sess), &p->allocator);
   sess->id = id;
   Log("SP: New user session for user: %s, pos: %d\n", user, id);

   if (s->publisher) {
      // The transaction stays open across the VM loop, so the session and its rights on all VMs
      // become visible together.
      TxnBegin(p);
      std::string e = SessionPath(id);
      Put(p, e + "username", user);
      PutInt(p, e + "hostRights", hostRights);
      PutInt(p, e + "userId", id);
      PutBool(p, e + "isLocalUser", sess->local);
   }
   ForEachSlot(p, &s->vms, [&](int32 pos, uintptr_t off) {
      Bool getsAdmin;
      uint32 rights = VmuSPGetVmRights(policy, user,
                                       Str(p, At<VmRecord>(p, off)->cfgPath),
                                       &getsAdmin);
      SetVmRights(p, sess, pos, rights, getsAdmin);
      if (s->publisher) {
         PutVmRights(p, id, pos, rights, getsAdmin);
      }
   });
   if (s->publisher) {
      TxnCommit(p);
   }
   // The callback is copied under the lock but called after it is given back, so it does not run
   // with the state locked. The session is complete by then.
   VmuSPSessionFn fn = s->newSessionFn;
   void *data = s->newSessionData;
   UnlockState(p);
   if (fn != NULL) {
      fn(id, data);
   }
   return id;
}


void
VmuSP_DeleteSession(VmdbSecPolicy *policy, int32 sessionId)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL) {
      return;
   }
   // Runs in two locked steps with the callback between them, so the callback can still look the
   // session up.
   LockState(p);
   State *s = p->state;
   bool exists = FindSession(p, sessionId) != NULL;
   bool publisher = s->publisher;
   VmuSPSessionFn fn = s->deleteSessionFn;
   void *data = s->deleteSessionData;
   UnlockState(p);
   if (!exists) {
      return;
   }
   if (publisher && fn != NULL) {
      fn(sessionId, data);
   }
   LockState(p);
   // Looked up again because the lock was given up in between, and the callback or another thread
   // may have removed the session.
   SessionRecord *sess = FindSession(p, sessionId);
   if (sess != NULL) {
      // The name is logged before DropSession, which frees the string.
      Log("SP: Deleting user session: %d username: %s\n", sessionId,
          OrNull(Str(p, sess->user)));
      DropSession(p, sessionId);
      if (s->publisher) {
         Remove(p, SessionPath(sessionId));
      }
   }
   UnlockState(p);
}


char *
VmuSP_GetUsername(VmdbSecPolicy *policy, const char *sessionId)
{
   Policy *p = AsPolicy(policy);
   int32 id;
   if (p == NULL || sessionId == NULL ||
       !ParseId(sessionId, strlen(sessionId), &id)) {
      return NULL;
   }
   LockState(p);
   SessionRecord *sess = FindSession(p, id);
   // The copy is made under the lock, since the session's string may be freed once it is released.
   // The caller frees the result; NULL means no such session.
   char *name = sess != NULL ? strdup(Str(p, sess->user)) : NULL;
   UnlockState(p);
   if (sess != NULL) {
      ASSERT_MEM_ALLOC(name);
      Log("SP: Retrieved username: %s\n", name);
   }
   return name;
}


Bool
VmuSP_IsHostAdmin(VmdbSecPolicy *policy, const char *user)
{
   if (AsPolicy(policy) == NULL) {
      return FALSE;
   }
   return VmuSP_GetHostRights(policy, user) == VMUSP_HOST_ADMIN;
}


char *
VmuSP_GetVmPrivateUser(VmdbSecPolicy *policy, const char *cfgPath)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL || cfgPath == NULL) {
      return NULL;
   }
   LockState(p);
   int32 pos = FindVm(p, cfgPath);
   char *user = NULL;
   // NULL comes back both for an unknown VM and for one without a private user; only the first is
   // logged. The name is a copy that the caller frees.
   if (pos < 0) {
      Log("SP: Cannot find VM info for %s\n", cfgPath);
   } else {
      VmRecord *v = At<VmRecord>(
         p, LookupTable_Get(&p->state->vms, pos, &p->allocator)->value);
      if (v->privateUser != 0) {
         user = strdup(Str(p, v->privateUser));
         ASSERT_MEM_ALLOC(user);
      }
   }
   UnlockState(p);
   return user;
}


Bool
VmuSP_SetVmPrivateUser(VmdbSecPolicy *policy, const char *cfgPath,
                       const char *user)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL || cfgPath == NULL) {
      return FALSE;
   }
   LockState(p);
   State *s = p->state;
   int32 pos = FindVm(p, cfgPath);
   if (pos >= 0) {
      SetPrivateUser(p, pos, user);
      Log("SP: Set private user for: %s to %s\n", cfgPath, OrNull(user));
      if (s->publisher) {
         std::string path = VmPath(pos) + "privateUser";
         TxnBegin(p);
         if (user != NULL) {
            Put(p, path, user);
         } else {
            // Without a user the field is removed and not left empty, to match the record, which
            // then has none.
            Remove(p, path);
         }
         TxnCommit(p);
      }
   } else {
      // The VM is not known yet, so the request is kept with copies of both strings until
      // VmuSP_AddVm meets the same path. The call still gives TRUE.
      PendingUser *u = static_cast<PendingUser *>(HeapCalloc(p, sizeof *u));
      u->user = HeapStrdup(p, user);
      u->cfgPath = HeapStrdup(p, cfgPath);
      int32 slot = LookupTable_Add(&s->pending, Off(p, u), &p->allocator);
      Log("SP: Set private user config not found, Saving: %s, %d\n", cfgPath,
          slot);
   }
   UnlockState(p);
   return TRUE;
}


RingList *
VmuSP_GetVmUsers(VmdbSecPolicy *policy, const char *cfgPath)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL || cfgPath == NULL) {
      return NULL;
   }
   LockState(p);
   int32 pos = FindVm(p, cfgPath);
   RingList *head = NULL;
   if (pos >= 0) {
      // A known VM yields a list even if no session qualifies; NULL is kept for an unknown one.
      // VmuSP_FreeSessionList frees the result.
      head = static_cast<RingList *>(malloc(sizeof *head));
      ASSERT_MEM_ALLOC(head);
      RingList_Init(head);
      ForEachSlot(p, &p->state->sessions, [&](int32 id, uintptr_t off) {
         SessionRecord *sess = At<SessionRecord>(p, off);
         if (!LookupTable_Contains(&sess->vmRights, pos, &p->allocator)) {
            return;
         }
         VmRightsEntry *e = At<VmRightsEntry>(
            p, LookupTable_Get(&sess->vmRights, pos, &p->allocator)->value);
         if ((e->rights & VMUSP_VM_READ) == 0 || e->getsAdmin) {
            return;
         }
         VmuSPSessionItem *item =
            static_cast<VmuSPSessionItem *>(malloc(sizeof *item));
         ASSERT_MEM_ALLOC(item);
         RingList_Init(&item->link);
         item->sessionId = id;
         if ((sess->hostRights & VMUSP_HOST_ADMIN) != 0) {
            // Administrators go to the front, each ahead of the one before, and others to the
            // back. If ordinary sessions 0 and 2 and administrators 1 and 3 qualify, the list
            // reads 3, 1, 0, 2.
            RingList_LinkFirst(head, &item->link);
         } else {
            RingList_LinkLast(head, &item->link);
         }
      });
   }
   UnlockState(p);
   return head;
}


RingList *
VmuSP_GetUserVms(VmdbSecPolicy *policy, int32 sessionId)
{
   Policy *p = AsPolicy(policy);
   if (p == NULL) {
      return NULL;
   }
   LockState(p);
   SessionRecord *sess = FindSession(p, sessionId);
   RingList *head = NULL;
   if (sess != NULL) {
      // As in VmuSP_GetVmUsers, an empty list and NULL differ: NULL means that the session does
      // not exist.
      head = static_cast<RingList *>(malloc(sizeof *head));
      ASSERT_MEM_ALLOC(head);
      RingList_Init(head);
      ForEachSlot(p, &p->state->vms, [&](int32 pos, uintptr_t off) {
         if (!LookupTable_Contains(&sess->vmRights, pos, &p->allocator)) {
            return;
         }
         VmRightsEntry *e = At<VmRightsEntry>(
            p, LookupTable_Get(&sess->vmRights, pos, &p->allocator)->value);
         if ((e->rights & VMUSP_VM_READ) == 0) {
            return;
         }
         VmuSPVmItem *item = static_cast<VmuSPVmItem *>(malloc(sizeof *item));
         ASSERT_MEM_ALLOC(item);
         // Each item has its own copy of the path, so the list remains usable after the lock is
         // released and the VM is gone.
         item->cfgPath = strdup(Str(p, At<VmRecord>(p, off)->cfgPath));
         ASSERT_MEM_ALLOC(item->cfgPath);
         RingList_Init(&item->link);
         RingList_LinkLast(head, &item->link);
      });
   }
   UnlockState(p);
   return head;
}


void
VmuSP_FreeSessionList(RingList *list)
{
   if (list == NULL) {
      return;
   }
   RingList *cur;
   RingList *next;
   // The SAFE form reads the next link before the item holding the current one is freed. The head
   // is no item and is freed by itself at the end.
   RINGLIST_FOR_EACH_SAFE(cur, next, list) {
      free(RINGLIST_CONTAINER(cur, VmuSPSessionItem, link));
   }
   free(list);
}


void
VmuSP_FreeVmList(RingList *list)
{
   if (list == NULL) {
      return;
   }
   RingList *cur;
   RingList *next;
   RINGLIST_FOR_EACH_SAFE(cur, next, list) {
      VmuSPVmItem *item = RINGLIST_CONTAINER(cur, VmuSPVmItem, link);
      // The path is a separate allocation made by VmuSP_GetUserVms, so it is freed ahead of the
      // item that points to it.
      free(item->cfgPath);
      free(item);
   }
   free(list);
}
