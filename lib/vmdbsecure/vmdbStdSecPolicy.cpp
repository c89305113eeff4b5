/* vmdbStdSecPolicy.cpp --
 *    The standard security policy: its object and lock, sub-policies with
 *    the group and access tables loaded from a rules subtree, path
 *    mappings, and the access decision with its denial report.
 */

#include "vmdbStdSecPolicy.h"

#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "log.h"
#include "str.h"
#include "vmdbError.h"
#include "vmdbInt.h"
#include "vmdbStdSecPolicyInt.h"
#include "vmdbStdSecPolicySELinux.h"
#include "vm_assert.h"

using namespace vmdbsecure;

namespace {

// The text goes in as an argument and not as the format, because it carries a user and a path from
// the caller, and a "%" in either would otherwise be read as a conversion.
void
DefaultSyslog(int priority, const char *text)
{
   syslog(priority, "%s", text);
}

// One function for all policies of the process. No policy lock covers it, so it is read and
// replaced with atomic operations only.
VmdbStdSecPolicySyslogFn syslogFn = DefaultSyslog;

// Indexed by the action code, so the order must follow VMDB_ACTION_GET, SET and UNSET.
// VmdbStdSecPolicy_CheckAccess checks the range before it indexes.
const char *const actionNames[] = {"read", "write", "unset"};

/* The registered function of a sub-policy's callback: the record itself,
 * which the database only hands back to the change handler. */
VmdbCbFunction
SubPolicyFn(SubPolicy *sub)
{
   return reinterpret_cast<VmdbCbFunction>(sub);
}

// Roots compare as exact strings, and slots emptied by a removal are skipped. Returns -1 when the
// root is not there.
int
FindSlot(const StdPolicy *p, const char *root)
{
   for (size_t i = 0; i < p->subPolicies.size(); i++) {
      if (p->subPolicies[i] != NULL && p->subPolicies[i]->root == root) {
         return (int)i;
      }
   }
   return -1;
}

/* Every cached sub-policy id becomes stale. */
void
RenumberSubPolicies(StdPolicy *p)
{
   // Ids in use run from the base to base + size - 1, so adding the size puts them all below the
   // new base. With base 10 and 3 slots, ids 10 to 12 are retired and the slots become 13 to 15.
   p->subPolicyIdBase += (uint32)p->subPolicies.size();
}


/*
 * Loading a sub-policy's tables.
 */

uint32
AccessValue(const std::string &text)
{
   // Only the exact texts "R" and "W" grant something. An empty, lower-case or misspelt access
   // gives no right at all.
   if (text == "R") {
      return RIGHT_READ;
   }
   if (text == "W") {
      return RIGHT_WRITE;
   }
   return RIGHT_NONE;
}

/* Sorts the path patterns, most specific first. */
void
SortPathPatterns(std::vector<SecPattern> *v)
{
   // Patterns that compare equal are identical, and the stable sort keeps those in load order, so
   // the first one loaded decides.
   std::stable_sort(v->begin(), v->end(),
                    [](const SecPattern &a, const SecPattern &b) {
                       return ComparePathPatterns(a.pattern, b.pattern) < 0;
                    });
}

// A rule is kept by group names until every name has been seen, since the matrix indices are given
// out only after that.
struct RuleEntry {
   std::string subject;
   std::string object;
   std::string access;
};

/* Reads root's secgroups and rules into t through ctx. 0 or a code. */
int
LoadTablesFrom(VmdbCtx *ctx, const std::string &root, SubTables *t)
{
   char path[VMDB_PATH_BUF_SIZE];
   int ret;

   // The root is joined without a separator, so it has to end in "/": "/r/" gives
   // "/r/secgroups/#/".
   if (Str_Snprintf(path, sizeof path, "%ssecgroups/#/", root.c_str()) < 0) {
      return VMDB_E_BADPATH;
   }
   ret = ForEachElement(ctx, path, [&](const char *elem) {
      char p[VMDB_PATH_BUF_SIZE];
      SecPattern sp;
      if (Str_Snprintf(p, sizeof p, "%srule", elem) < 0) {
         return (int)VMDB_E_BADPATH;
      }
      int r = ReadString(ctx, p, &sp.pattern);
      if (r < 0) {
         return r;
      }
      if (Str_Snprintf(p, sizeof p, "%sgroup", elem) < 0) {
         return (int)VMDB_E_BADPATH;
      }
      r = ReadString(ctx, p, &sp.group);
      if (r < 0) {
         return r;
      }
      // The 0 is a placeholder until the numbering below. A name that is already there keeps its
      // single entry.
      t->groups.emplace(sp.group, 0);
      // A leading "/" is what tells a path pattern from a user name. An empty rule counts as a
      // user name and matches a caller without a user, whom Decide looks up as "".
      if (!sp.pattern.empty() && sp.pattern[0] == '/') {
         t->pathPatterns.push_back(std::move(sp));
      } else {
         t->userPatterns.push_back(std::move(sp));
      }
      return 0;
   });
   if (ret < 0) {
      return ret;
   }
   // Only path patterns are sorted. User patterns stay in load order, and the first equal name
   // wins.
   SortPathPatterns(&t->pathPatterns);

   std::vector<RuleEntry> rules;
   if (Str_Snprintf(path, sizeof path, "%srules/#/", root.c_str()) < 0) {
      return VMDB_E_BADPATH;
   }
   ret = ForEachElement(ctx, path, [&](const char *elem) {
      char p[VMDB_PATH_BUF_SIZE];
      std::string subject;
      if (Str_Snprintf(p, sizeof p, "%sgroup", elem) < 0) {
         return (int)VMDB_E_BADPATH;
      }
      int r = ReadString(ctx, p, &subject);
      if (r < 0) {
         return r;
      }
      t->groups.emplace(subject, 0);
      if (Str_Snprintf(p, sizeof p, "%s#/", elem) < 0) {
         return (int)VMDB_E_BADPATH;
      }
      // Each rule element names one subject group and holds a list of object groups with their
      // access, so one element can yield several entries.
      return ForEachElement(ctx, p, [&](const char *sub) {
         char q[VMDB_PATH_BUF_SIZE];
         RuleEntry e;
         e.subject = subject;
         if (Str_Snprintf(q, sizeof q, "%sgroup", sub) < 0) {
            return (int)VMDB_E_BADPATH;
         }
         int r2 = ReadString(ctx, q, &e.object);
         if (r2 < 0) {
            return r2;
         }
         if (Str_Snprintf(q, sizeof q, "%saccess", sub) < 0) {
            return (int)VMDB_E_BADPATH;
         }
         r2 = ReadString(ctx, q, &e.access);
         if (r2 < 0) {
            return r2;
         }
         t->groups.emplace(e.object, 0);
         rules.push_back(std::move(e));
         return 0;
      });
   });
   if (ret < 0) {
      return ret;
   }

   uint32 index = 0;
   for (auto &g : t->groups) {
      g.second = index++;
   }
   // One index more than there are names: the last one, n - 1, is the default group for users and
   // paths that match no pattern. Two named groups get 0 and 1, n is 3 and the default group is 2.
   uint32 n = index + 1;
   t->n = n;
   // Without a rule, a group reads every other group and writes its own. This holds for the
   // default group too, so an unmatched user may write an unmatched path.
   t->matrix.assign((size_t)n * n, RIGHT_READ);
   for (uint32 i = 0; i < n; i++) {
      t->matrix[(size_t)i * n + i] = RIGHT_WRITE;
   }
   // Rules go in after the defaults and can override them, the diagonal included. If a pair of
   // groups occurs twice, the later entry stands. Rows are subjects and columns objects: with n =
   // 3, subject 1 and object 2 set entry 5.
   for (const RuleEntry &e : rules) {
      uint32 s = t->groups.at(e.subject);
      uint32 o = t->groups.at(e.object);
      t->matrix[(size_t)s * n + o] = AccessValue(e.access);
   }
   return 0;
}

// Turns an allocation failure into a code, so that no exception leaves through the change handler.
// After a failure t may be half filled, and the caller has to discard it.
int
LoadTables(StdPolicy *p, const std::string &root, SubTables *t)
{
   try {
      return LoadTablesFrom(p->ctx, root, t);
   } catch (const std::bad_alloc &) {
      return VMDB_E_NOMEM;
   }
}

/* The policy context's CALLBACK_FN: something under a sub-policy's root
 * changed, so its tables are built again. A failed load keeps the tables
 * in force. */
void
ChangeHandler(void *cbCtx, VmdbCbFunction fn, VmdbUpdate *changes)
{
   StdPolicy *p = static_cast<StdPolicy *>(cbCtx);
   (void)changes;

   VmdbStdSecPolicy_Lock(&p->ops, TRUE);
   SubPolicy *sub = NULL;
   // The callback value is only compared with the live records and not dereferenced, so a notice
   // for a sub-policy that has been removed finds nothing and is dropped.
   for (SubPolicy *s : p->subPolicies) {
      if (s != NULL && SubPolicyFn(s) == fn) {
         sub = s;
      }
   }
   if (sub != NULL) {
      SubTables fresh;
      int r = LoadTables(p, sub->root, &fresh);
      if (r == 0) {
         // The base must move by the old group count before the tables are replaced. With base 4
         // and 3 groups, cached ids 4 to 6 fall below the new base 7 and are looked up again.
         // After a failed load neither changes, and cached groups stay good.
         sub->groupIdBase += sub->tables.n;
         sub->tables = std::move(fresh);
      } else {
         Warning("VmdbStdSecPolicy: keeping the rules of %s, reloading "
                 "failed: %s\n", sub->root.c_str(), Vmdb_GetErrorText(r));
      }
   }
   VmdbStdSecPolicy_Lock(&p->ops, FALSE);
}


/*
 * The decision.
 */

inline uint32 CacheSubPolicy(uintptr_t word) { return (uint32)((uint64)word >> 32); }
inline uint32 CacheGroup(uintptr_t word) { return (uint32)word; }

// The sub-policy id takes the upper 32 bits and the group id the lower: id 5 and group 9 give
// 0x0000000500000009. The id is widened before the shift, and the word needs a 64-bit uintptr_t.
inline uintptr_t
CacheWord(uint32 subPolicyId, uint32 groupId)
{
   return (uintptr_t)(((uint64)subPolicyId << 32) | groupId);
}

/* The sub-policy of a cached id, or NULL when the id is stale. */
SubPolicy *
CachedSubPolicy(const StdPolicy *p, uint32 id)
{
   uint32 slot = id - p->subPolicyIdBase;
   // For an id below the base the unsigned subtraction has wrapped, which the first test catches.
   // A slot within range can still be empty, so callers have to check for NULL.
   if (id < p->subPolicyIdBase || slot >= p->subPolicies.size()) {
      return NULL;
   }
   return p->subPolicies[slot];
}

Bool
CachedGroupValid(const SubPolicy *sub, uint32 groupId)
{
   // Valid ids run from the base up to, but not including, base + n, which takes in the default
   // group. The first test keeps the subtraction from wrapping.
   return groupId >= sub->groupIdBase &&
          groupId - sub->groupIdBase < sub->tables.n;
}

/* The group index of name in sub; FALSE when the name is unknown. */
Bool
GroupIndex(const SubPolicy *sub, const std::string &name, uint32 *index)
{
   auto it = sub->tables.groups.find(name);
   if (it == sub->tables.groups.end()) {
      return FALSE;
   }
   *index = it->second;
   return TRUE;
}

/* The decision under the policy's lock, without the report. */
int
Decide(StdPolicy *p, const char *user, const char *path, int action,
       uintptr_t *userCache, uintptr_t *pathCache)
{
   SubPolicy *sub = NULL;
   uint32 subId = 0;
   uint32 pathGroup = 0;

   // A hit needs both a current sub-policy id and a current group id. The path itself is not
   // compared, so the caller must keep one cache word per path and use it with this policy only.
   if (pathCache != NULL) {
      uint32 id = CacheSubPolicy(*pathCache);
      SubPolicy *s = CachedSubPolicy(p, id);
      if (s != NULL && CachedGroupValid(s, CacheGroup(*pathCache))) {
         sub = s;
         subId = id;
         pathGroup = CacheGroup(*pathCache);
      }
   }
   if (sub == NULL) {
      /* The longest mapped prefix: prefixes of path sort at or below it,
       * and a longer one after a shorter one. */
      std::string key(path);
      auto it = p->pathMap.upper_bound(key);
      const std::pair<const std::string, PathMapping> *hit = NULL;
      // Walks back from the first key above the path. For "/a/b/c" with "/a/", "/a/b/" and
      // "/a/b/a" mapped, it passes "/a/b/a", which is no prefix, and stops at "/a/b/" before
      // reaching "/a/".
      while (it != p->pathMap.begin()) {
         --it;
         if (key.compare(0, it->first.size(), it->first) == 0) {
            hit = &*it;
            break;
         }
      }
      if (hit == NULL) {
         return VMDB_E_NOTFOUND;
      }
      char mapped[VMDB_PATH_BUF_SIZE];
      // Swaps the matched prefix for its replacement: with "/vm/" mapped to "/p/", "/vm/x" becomes
      // "/p/x". The patterns see only this mapped path, and a result that does not fit is refused.
      if (Str_Snprintf(mapped, VMDB_PATH_MAX + 1, "%s%s",
                       hit->second.replacement.c_str(),
                       path + hit->first.size()) < 0) {
         return VMDB_E_BADPATH;
      }
      uint32 slot = hit->second.slot;
      sub = slot < p->subPolicies.size() ? p->subPolicies[slot] : NULL;
      if (sub == NULL) {
         return VMDB_E_NOSUBPOLICY;
      }
      subId = p->subPolicyIdBase + slot;

      // Starts with the default group, which stays if no pattern matches. The patterns are sorted
      // most specific first, so the search ends at the first match.
      uint32 index = sub->tables.n - 1;
      for (const SecPattern &sp : sub->tables.pathPatterns) {
         if (PathPatternMatches(sp.pattern.c_str(), mapped)) {
            if (!GroupIndex(sub, sp.group, &index)) {
               return VMDB_E_FAIL;
            }
            break;
         }
      }
      // Adding the base turns the index into an id that a reload of the tables can make stale.
      pathGroup = sub->groupIdBase + index;
   }

   uint32 userGroup = 0;
   Bool userCached = FALSE;
   // Group ids are counted per sub-policy, so a user's cached group serves only while the path
   // falls in the same sub-policy. Otherwise the user is looked up again.
   if (userCache != NULL && CacheSubPolicy(*userCache) == subId &&
       CachedGroupValid(sub, CacheGroup(*userCache))) {
      userGroup = CacheGroup(*userCache);
      userCached = TRUE;
   }
   if (!userCached) {
      const char *name = user != NULL ? user : "";
      uint32 index = sub->tables.n - 1;
      for (const SecPattern &sp : sub->tables.userPatterns) {
         // User names match as a whole, with no wildcard and no prefix rule.
         if (sp.pattern == name) {
            if (!GroupIndex(sub, sp.group, &index)) {
               return VMDB_E_FAIL;
            }
            break;
         }
      }
      userGroup = sub->groupIdBase + index;
   }

   uint32 n = sub->tables.n;
   // Taking the base off gives the matrix position back: with base 7 and n = 3, user group 8 and
   // path group 9 are row 1, column 2, entry 5.
   uint32 right = sub->tables.matrix[(size_t)(userGroup - sub->groupIdBase) * n +
                                     (pathGroup - sub->groupIdBase)];
   if (right > RIGHT_WRITE) {
      NOT_REACHED();
   }
   // The caches hold groups and not the answer, so they are filled on a refusal as well. The error
   // returns above leave them untouched.
   if (userCache != NULL) {
      *userCache = CacheWord(subId, userGroup);
   }
   if (pathCache != NULL) {
      *pathCache = CacheWord(subId, pathGroup);
   }
   // Reading needs the read right or better, while set and unset both need the write right.
   Bool granted = action == VMDB_ACTION_GET ? right >= RIGHT_READ
                                            : right == RIGHT_WRITE;
   return granted ? 0 : VMDB_E_ACCESS;
}

} // namespace


namespace vmdbsecure {

// The AddRef pointer serves as the type tag: a policy of another kind, or NULL, gives NULL. The
// cast relies on ops being the first member of StdPolicy.
StdPolicy *
AsStdPolicy(VmdbSecPolicy *policy)
{
   if (policy == NULL || policy->AddRef != VmdbStdSecPolicy_AddRef) {
      return NULL;
   }
   return reinterpret_cast<StdPolicy *>(policy);
}


// A successful read that yields no value counts as an empty string. On an error out is left as it
// was.
int
ReadString(VmdbCtx *ctx, const char *path, std::string *out)
{
   char *value = NULL;
   int r = Vmdb_AllocGet(ctx, NULL, path, &value);
   if (r < 0) {
      return r;
   }
   out->assign(value != NULL ? value : "");
   free(value);
   return 0;
}


/*
 * A total order on path patterns. Patterns compare symbol by symbol,
 * where the end of a pattern sorts after every character and a "/" that
 * follows a "#" (the element wildcard) after the end: a longer pattern
 * goes before its own prefix, and a concrete element name before the
 * wildcard at the same place. On every two patterns that can match the
 * same path this is the order "longest first, concrete element before
 * wildcard", so the first match is the most specific one.
 */
int
ComparePathPatterns(const std::string &a, const std::string &b)
{
   // Both values lie above every character code (0 to 255), which is why sym converts through
   // unsigned char. "/vm/#1/" sorts before "/vm/#/" because '1' (49) is less than WILDCARD, and
   // "/vm/#/" before "/vm/" because '#' (35) is less than END.
   enum { END = 256, WILDCARD = 257 };
   auto sym = [](const std::string &s, size_t i) {
      if (i >= s.size()) {
         return (int)END;
      }
      if (s[i] == '/' && i > 0 && s[i - 1] == '#') {
         return (int)WILDCARD;
      }
      return (int)(unsigned char)s[i];
   };
   for (size_t i = 0;; i++) {
      int x = sym(a, i);
      int y = sym(b, i);
      if (x != y) {
         return x < y ? -1 : 1;
      }
      if (x == END) {
         return 0;
      }
   }
}


// Matches a prefix: the path may go on after the pattern ends. "#/" in the pattern stands for one
// whole element that starts with "#", so "/vm/#/" matches "/vm/#12/cpu" but not "/vm/#12", which
// has no "/" after the element. "#1/" is compared literally.
Bool
PathPatternMatches(const char *pattern, const char *path)
{
   const char *p = pattern;
   const char *s = path;
   while (*p != '\0') {
      if (p[0] == '#' && p[1] == '/') {
         if (*s != '#') {
            return FALSE;
         }
         s = strchr(s, '/');
         if (s == NULL) {
            return FALSE;
         }
         // Steps over the "#" only. The pattern's "/" is then compared with the "/" that s now
         // points to.
         p++;
         continue;
      }
      if (*p != *s) {
         return FALSE;
      }
      p++;
      s++;
   }
   return TRUE;
}

} // namespace vmdbsecure


VmdbSecPolicy *
VmdbStdSecPolicy_Create(VmdbDb *db, const char *user)
{
   if (db == NULL) {
      return NULL;
   }
   StdPolicy *p = new (std::nothrow) StdPolicy();
   if (p == NULL) {
      return NULL;
   }
   memset(&p->ops, 0, sizeof p->ops);
   RelAllocator_InitDefault(&p->allocator);
   // The sub-policies' rules are read through this context, and so as the given user.
   if (Vmdb_AllocCtxWithUser(db, user, &p->ctx) != 0) {
      delete p;
      return NULL;
   }
   /* The database holds the policy and the policy's context holds the
    * database: one reference fewer keeps the pair from holding each other
    * alive. Release gives it back before it frees the context. */
   Vmdb_ReleaseDb(db);
   p->db = db;
   if (!SyncRecMutex_Init(&p->mutex, NULL)) {
      // From here on the context again needs its reference to the database, which was dropped
      // above, so it is restored before the context is freed.
      Vmdb_AddRefDb(db);
      Vmdb_FreeCtx(p->ctx);
      delete p;
      return NULL;
   }
   // One handler serves all sub-policies of the policy. It gets p as its context and tells them
   // apart by the registered function value.
   Vmdb_SetCtxParam(p->ctx, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)ChangeHandler);
   Vmdb_SetCtxParam(p->ctx, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)p);
   p->ops.AddRef = VmdbStdSecPolicy_AddRef;
   p->ops.Release = VmdbStdSecPolicy_Release;
   p->ops.Lock = VmdbStdSecPolicy_Lock;
   p->ops.CheckAccess = VmdbStdSecPolicy_CheckAccess;
   p->ops.CheckChanges = NULL;
   return &p->ops;
}


VmdbSecPolicy *
VmdbStdSecPolicy_AddRef(VmdbSecPolicy *policy)
{
   StdPolicy *p = AsStdPolicy(policy);
   if (p != NULL) {
      p->refCount++;
   }
   return policy;
}


void
VmdbStdSecPolicy_Release(VmdbSecPolicy *policy)
{
   StdPolicy *p = AsStdPolicy(policy);
   if (p == NULL || --p->refCount > 0) {
      return;
   }
   for (SubPolicy *sub : p->subPolicies) {
      delete sub;
   }
   p->subPolicies.clear();
   p->pathMap.clear();
   if (p->ctx != NULL) {
      Vmdb_AddRefDb(p->db);
      Vmdb_FreeCtx(p->ctx);
      p->ctx = NULL;
   }
   SyncRecMutex_Destroy(&p->mutex);
   p->ops.AddRef = NULL;
   delete p;
}


Bool
VmdbStdSecPolicy_Lock(VmdbSecPolicy *policy, Bool on)
{
   StdPolicy *p = AsStdPolicy(policy);
   if (p == NULL) {
      return FALSE;
   }
   int32 self = SyncRecMutex_CurrentThread();
   if (on) {
      // Only the thread itself ever stores its own id here, so this test works without the mutex.
      // A nested call by the owner just raises the depth, and the mutex is locked once, by the
      // outermost call.
      if (__atomic_load_n(&p->lockOwner, __ATOMIC_ACQUIRE) != self) {
         if (!SyncRecMutex_Lock(&p->mutex)) {
            return FALSE;
         }
         __atomic_store_n(&p->lockOwner, self, __ATOMIC_RELEASE);
      }
      p->lockDepth++;
      return TRUE;
   }
   if (__atomic_load_n(&p->lockOwner, __ATOMIC_ACQUIRE) != self ||
       p->lockDepth <= 0) {
      return FALSE;
   }
   if (--p->lockDepth == 0) {
      // The owner is cleared before the mutex is released. Done afterwards, it could wipe out the
      // id of a thread that had just taken the lock.
      __atomic_store_n(&p->lockOwner, -1, __ATOMIC_RELEASE);
      SyncRecMutex_Unlock(&p->mutex);
   }
   return TRUE;
}


int
VmdbStdSecPolicy_CheckAccess(VmdbSecPolicy *policy, const char *user,
                             const char *path, int action, const char *value,
                             uintptr_t *userCache, uintptr_t *pathCache)
{
   StdPolicy *p = AsStdPolicy(policy);
   (void)value;

   if (action < VMDB_ACTION_GET || action > VMDB_ACTION_UNSET) {
      NOT_REACHED();
   }
   if (p == NULL || path == NULL) {
      return VMDB_E_INVALIDARG;
   }
   VmdbStdSecPolicy_Lock(policy, TRUE);
   int ret;
   try {
      ret = Decide(p, user, path, action, userCache, pathCache);
   } catch (const std::bad_alloc &) {
      ret = VMDB_E_NOMEM;
   }
   // Copied while the lock is held, because the logging below runs without it.
   Bool selinux = p->useSELinux;
   VmdbStdSecPolicy_Lock(policy, FALSE);

   if (ret != 0) {
      char line[3 * VMDB_PATH_BUF_SIZE];
      // The value being written is not part of the report. A line that is too long is cut off.
      snprintf(line, sizeof line, "VMDB: denied ( %s ) user=%s path=%s\n",
               actionNames[action], user != NULL ? user : "", path);
      Warning("%s", line);
      // Every failure is logged, but only a refusal by the rules goes to the system log. Other
      // errors, such as a path without a mapping, cannot be waived below.
      if (ret == VMDB_E_ACCESS) {
         VmdbStdSecPolicySyslogFn fn = __atomic_load_n(&syslogFn, __ATOMIC_ACQUIRE);
         fn(LOG_ERR, line);
         /* Only the SELinux variant, on a permissive host, lets it pass. */
         if (selinux && !VmdbStdSecPolicySELinux_IsEnforcing()) {
            ret = 0;
         }
      }
   }
   return ret;
}


int
VmdbStdSecPolicy_AddSubPolicy(VmdbSecPolicy *policy, const char *root)
{
   StdPolicy *p = AsStdPolicy(policy);
   if (p == NULL || root == NULL) {
      return VMDB_E_INVALIDARG;
   }
   VmdbStdSecPolicy_Lock(policy, TRUE);
   int ret = 0;
   SubPolicy *sub = NULL;
   try {
      // Adding a root that is already there succeeds and leaves its tables alone.
      if (FindSlot(p, root) >= 0) {
         VmdbStdSecPolicy_Lock(policy, FALSE);
         return 0;
      }
      size_t slot = 0;
      while (slot < p->subPolicies.size() && p->subPolicies[slot] != NULL) {
         slot++;
      }
      if (slot == p->subPolicies.size()) {
         // The slot is made before anything is registered, so storing the record at the end cannot
         // fail. If a later step fails, the slot stays empty and the next addition can use it.
         p->subPolicies.push_back(NULL);
      }
      sub = new SubPolicy();
      sub->root = root;
      // Registered before the tables are read, so that a change made during the load is still
      // reported. Loading first would leave a gap.
      ret = Vmdb_RegisterCallback(p->ctx, root, VMDB_CBMASK_SUBTREE,
                                  SubPolicyFn(sub));
      if (ret >= 0) {
         ret = LoadTables(p, sub->root, &sub->tables);
         if (ret < 0) {
            Vmdb_UnregisterCallback(p->ctx, root, SubPolicyFn(sub));
         }
      }
      if (ret >= 0) {
         // The policy owns the record from here on. Clearing sub keeps the delete below, which is
         // meant for the failed cases, from freeing it.
         p->subPolicies[slot] = sub;
         sub = NULL;
         ret = 0;
      }
   } catch (const std::bad_alloc &) {
      ret = VMDB_E_NOMEM;
   }
   delete sub;
   VmdbStdSecPolicy_Lock(policy, FALSE);
   return ret;
}


int
VmdbStdSecPolicy_RemoveSubPolicy(VmdbSecPolicy *policy, const char *root)
{
   StdPolicy *p = AsStdPolicy(policy);
   if (p == NULL || root == NULL) {
      return VMDB_E_INVALIDARG;
   }
   VmdbStdSecPolicy_Lock(policy, TRUE);
   int slot = FindSlot(p, root);
   if (slot < 0) {
      VmdbStdSecPolicy_Lock(policy, FALSE);
      return VMDB_E_NOTFOUND;
   }
   SubPolicy *sub = p->subPolicies[slot];
   Vmdb_UnregisterCallback(p->ctx, sub->root.c_str(), SubPolicyFn(sub));
   // Mappings refer to their sub-policy by slot number, so any left behind would apply to the next
   // sub-policy that takes this slot.
   for (auto it = p->pathMap.begin(); it != p->pathMap.end();) {
      if (it->second.slot == (uint32)slot) {
         it = p->pathMap.erase(it);
      } else {
         ++it;
      }
   }
   // The slot is emptied and not erased, because erasing would shift the slot numbers that other
   // mappings hold.
   p->subPolicies[slot] = NULL;
   delete sub;
   RenumberSubPolicies(p);
   VmdbStdSecPolicy_Lock(policy, FALSE);
   return 0;
}


int
VmdbStdSecPolicy_AddPath(VmdbSecPolicy *policy, const char *root,
                         const char *prefix, const char *replacement)
{
   StdPolicy *p = AsStdPolicy(policy);
   if (p == NULL || root == NULL || prefix == NULL || replacement == NULL) {
      return VMDB_E_INVALIDARG;
   }
   VmdbStdSecPolicy_Lock(policy, TRUE);
   int ret = 0;
   int slot = FindSlot(p, root);
   if (slot < 0) {
      ret = VMDB_E_NOTFOUND;
   } else {
      try {
         // A prefix has one mapping at a time: adding it again replaces the old one, even if that
         // belonged to another root.
         p->pathMap[prefix] = PathMapping{replacement, (uint32)slot};
         // A new prefix can take over paths whose group is already cached: "/a/b/x" cached through
         // "/a/" must move once "/a/b/" is mapped.
         RenumberSubPolicies(p);
      } catch (const std::bad_alloc &) {
         ret = VMDB_E_NOMEM;
      }
   }
   VmdbStdSecPolicy_Lock(policy, FALSE);
   return ret;
}


int
VmdbStdSecPolicy_RemovePath(VmdbSecPolicy *policy, const char *root,
                            const char *prefix)
{
   StdPolicy *p = AsStdPolicy(policy);
   if (p == NULL || root == NULL || prefix == NULL) {
      return VMDB_E_INVALIDARG;
   }
   VmdbStdSecPolicy_Lock(policy, TRUE);
   int ret = VMDB_E_NOTFOUND;
   int slot = FindSlot(p, root);
   if (slot >= 0) {
      auto it = p->pathMap.find(prefix);
      // The prefix is removed only if it maps to the given root. One that belongs to another root
      // stays and is reported as not found.
      if (it != p->pathMap.end() && it->second.slot == (uint32)slot) {
         p->pathMap.erase(it);
         RenumberSubPolicies(p);
         ret = 0;
      }
   }
   VmdbStdSecPolicy_Lock(policy, FALSE);
   return ret;
}


int
VmdbStdSecPolicy_PollRegister(VmdbSecPolicy *policy, VmdbPoll *poll)
{
   StdPolicy *p = AsStdPolicy(policy);
   if (p == NULL) {
      return VMDB_E_INVALIDARG;
   }
   return Vmdb_PollRegister(p->ctx, poll);
}


void
VmdbStdSecPolicy_PollUnregister(VmdbSecPolicy *policy)
{
   StdPolicy *p = AsStdPolicy(policy);
   if (p != NULL) {
      Vmdb_PollUnregister(p->ctx);
   }
}


int
VmdbStdSecPolicy_DispatchCallbacks(VmdbSecPolicy *policy)
{
   StdPolicy *p = AsStdPolicy(policy);
   if (p == NULL) {
      return VMDB_E_INVALIDARG;
   }
   // No lock is taken here, since ChangeHandler takes the policy's lock itself.
   return VmdbCtxDispatchCallbacks(p->ctx);
}


int
VmdbStdSecPolicy_UseSELinux(VmdbSecPolicy *policy, Bool on)
{
   StdPolicy *p = AsStdPolicy(policy);
   if (p == NULL) {
      return VMDB_E_INVALIDARG;
   }
   VmdbStdSecPolicy_Lock(policy, TRUE);
   p->useSELinux = on ? TRUE : FALSE;
   VmdbStdSecPolicy_Lock(policy, FALSE);
   return 0;
}


VmdbStdSecPolicySyslogFn
VmdbStdSecPolicy_SetSyslogFn(VmdbStdSecPolicySyslogFn fn)
{
   // Returns the function that was in force, so a caller can put it back later. NULL selects the
   // default again.
   return __atomic_exchange_n(&syslogFn, fn != NULL ? fn : DefaultSyslog,
                              __ATOMIC_ACQ_REL);
}
