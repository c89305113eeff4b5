/* vmdbStdSecPolicySELinux.cpp --
 *    The SELinux variant of the standard policy: the rules subtree filled
 *    from the kernel's decisions on the path groups of a policy file, the
 *    enforcement switch, and the SID-based calls over libselinux.
 */

#include "vmdbStdSecPolicySELinux.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <selinux/selinux.h>

#include <mutex>
#include <string>
#include <vector>

#include "dictll.h"
#include "log.h"
#include "panic.h"
#include "str.h"
#include "vmdbError.h"
#include "vmdbPath.h"
#include "vmdbStdSecPolicy.h"
#include "vmdbStdSecPolicyInt.h"
#include "vm_assert.h"

using namespace vmdbsecure;

namespace {

/*
 * The SID-based calls on the host's libselinux. The library speaks in
 * context strings, so SIDs are numbers this process gives to the
 * contexts it has seen (the kernel's own SIDs are not reachable).
 */

std::mutex sidLock;
// Entries are only appended, so a SID keeps its meaning for as long as the process runs. Access
// goes through sidLock, because an append may move the strings.
std::vector<std::string> sidContexts;   /* SID n is entry n - 1 */

bool
SELinuxOn()
{
   return is_selinux_enabled() > 0;
}

// Gives a known context its old number and a new one the next: the first context becomes 1, the
// second 2, and asking for the first again gives 1. SID 0 is not handed out.
VmdbSELinuxSid
InternContext(const char *context)
{
   std::lock_guard<std::mutex> hold(sidLock);
   for (size_t i = 0; i < sidContexts.size(); i++) {
      if (sidContexts[i] == context) {
         return (VmdbSELinuxSid)(i + 1);
      }
   }
   sidContexts.emplace_back(context);
   return (VmdbSELinuxSid)sidContexts.size();
}

// Copies the string out under the lock, so the caller holds no reference into a vector that
// another thread may grow. SID 0 and numbers above the size are unknown.
bool
ContextOf(VmdbSELinuxSid sid, std::string *out)
{
   std::lock_guard<std::mutex> hold(sidLock);
   if (sid == 0 || sid > sidContexts.size()) {
      return false;
   }
   *out = sidContexts[sid - 1];
   return true;
}

// Keeps the library's convention of 0 for success and -1 with errno set, since the callers in this
// file report errors through errno.
int
SysContextToSid(const char *context, uint32 length, VmdbSELinuxSid *sid)
{
   (void)length;
   if (context == NULL || sid == NULL) {
      errno = EINVAL;
      return -1;
   }
   // Cleared so that a refusal which sets no errno can be told apart and reported as EINVAL.
   errno = 0;
   if (security_check_context(context) != 0) {
      if (errno == 0) {
         errno = EINVAL;
      }
      return -1;
   }
   *sid = InternContext(context);
   return 0;
}

/* The subjects are the contexts this process knows, its own first. */
int
SysGetSids(VmdbSELinuxSid *sids, uint32 *count)
{
   if (!SELinuxOn()) {
      errno = ENOSYS;
      return -1;
   }
   char *self = NULL;
   // The own context is entered before the list is counted, so on a fresh process the list already
   // holds it.
   if (getcon(&self) == 0 && self != NULL) {
      VmdbSELinuxSid sid;
      SysContextToSid(self, (uint32)strlen(self) + 1, &sid);
      freecon(self);
   }
   // Taken only now: SysContextToSid above ends in InternContext, which locks the same
   // non-recursive mutex, so an earlier lock would hang the thread.
   std::lock_guard<std::mutex> hold(sidLock);
   uint32 n = (uint32)sidContexts.size();
   // A NULL or short buffer yields the needed count with ENOSPC.
   // VmdbStdSecPolicySELinux_ParseSecPolicy relies on this to ask for the size first.
   if (sids == NULL || *count < n) {
      *count = n;
      errno = ENOSPC;
      return -1;
   }
   // SIDs are handed out without gaps, so the list is simply 1 to n.
   for (uint32 i = 0; i < n; i++) {
      sids[i] = i + 1;
   }
   *count = n;
   return 0;
}

int
SysSidToContext(VmdbSELinuxSid sid, char *buffer, uint32 *length)
{
   std::string context;
   if (!ContextOf(sid, &context)) {
      errno = EINVAL;
      return -1;
   }
   // The length counts the ending NUL: a context of 20 characters needs 21 bytes, and a shorter
   // buffer gets ENOSPC and that number.
   uint32 need = (uint32)context.size() + 1;
   if (buffer == NULL || *length < need) {
      *length = need;
      errno = ENOSPC;
      return -1;
   }
   memcpy(buffer, context.c_str(), need);
   *length = need;
   return 0;
}

/* Class 6 with the bits 2 (read) and 4 (write) is the old fixed
 * numbering of "file"; the loaded policy numbers them its own way. */
int
SysComputeAv(VmdbSELinuxSid subject, VmdbSELinuxSid object, uint16 tclass,
             uint32 requested, uint32 *allowed)
{
   std::string scon;
   std::string tcon;
   (void)requested;
   if (tclass != VMDB_SELINUX_CLASS_FILE || !ContextOf(subject, &scon) ||
       !ContextOf(object, &tcon)) {
      errno = EINVAL;
      return -1;
   }
   // The numbers of the class and its permissions are looked up by name at each call, as they
   // depend on the loaded policy.
   security_class_t cls = string_to_security_class("file");
   if (cls == 0) {
      errno = ENOSYS;
      return -1;
   }
   access_vector_t readBit = string_to_av_perm(cls, "read");
   access_vector_t writeBit = string_to_av_perm(cls, "write");
   struct av_decision avd;
   memset(&avd, 0, sizeof avd);
   // The library's answer uses the loaded policy's bits; the lines below translate them to the
   // fixed ones. A permission that the policy does not know has bit 0 and counts as not granted.
   if (security_compute_av(scon.c_str(), tcon.c_str(), cls, 0, &avd) != 0) {
      return -1;
   }
   *allowed = ((readBit != 0 && (avd.allowed & readBit) != 0) ? VMDB_SELINUX_AV_READ : 0) |
              ((writeBit != 0 && (avd.allowed & writeBit) != 0) ? VMDB_SELINUX_AV_WRITE : 0);
   return 0;
}

int
SysGetEnforce(void)
{
   if (!SELinuxOn()) {
      return -1;
   }
   return security_getenforce();
}

const VmdbSELinuxOps systemOps = {
   SysGetSids, SysContextToSid, SysSidToContext, SysComputeAv, SysGetEnforce,
};

// The table in use. It is swapped and read atomically, so it should be reached through Ops() and
// not directly.
const VmdbSELinuxOps *ops = &systemOps;

const VmdbSELinuxOps *
Ops()
{
   return __atomic_load_n(&ops, __ATOMIC_ACQUIRE);
}

/* The type of a context "user:role:type[:level]". */
std::string
ContextType(const char *context)
{
   // "system_u:system_r:init_t:s0" gives "init_t", and without a level the type runs to the end.
   // With a single colon the part after it is taken; with none the process stops.
   const char *first = strchr(context, ':');
   if (first == NULL) {
      NOT_IMPLEMENTED();
   }
   const char *second = strchr(first + 1, ':');
   if (second == NULL) {
      return std::string(first + 1);
   }
   const char *third = strchr(second + 1, ':');
   return third == NULL ? std::string(second + 1)
                        : std::string(second + 1, third - second - 1);
}

bool
UsableGroupName(const char *name)
{
   return name[0] != '\0' && strchr(name, '/') == NULL;
}

// Adds a secgroup for each path group of the file, then asks the kernel what each subject may do
// with it and writes the matching rules. Returns the first negative code, or the last result that
// was not negative.
int
ParseLines(VmdbCtx *ctx, FILE *file, const char *root,
           const std::vector<VmdbSELinuxSid> &sids)
{
   int status = 0;
   for (;;) {
      char *line = NULL;
      char *name = NULL;
      char *value = NULL;
      if (DictLL_ReadLine(file, &line, &name, &value) != DICTLL_READ_LINE) {
         break;
      }
      int ret = 0;
      // The file's allow lines and "U:" user patterns are passed over, because here both come from
      // the kernel's decisions in VmdbSPSELinuxCheckAccessRule.
      bool skip = name == NULL || value == NULL || strcmp(name, "allow") == 0 ||
                  strncmp(value, "U:", 2) == 0 || !UsableGroupName(name);
      if (!skip) {
         ret = VmdbSPSELinuxAddSecGroup(ctx, name, value, root);
         if (ret >= 0) {
            status = ret;
            char context[VMDB_PATH_BUF_SIZE * 2];
            VmdbSELinuxSid object = 0;
            // The group name serves as the type of the object: "vm_t" becomes
            // "system_u:object_r:vm_t". A context that the policy refuses costs only a warning;
            // the secgroup stays, without rules.
            Str_Snprintf(context, sizeof context, "system_u:object_r:%s", name);
            if (Ops()->contextToSid(context, (uint32)strlen(context) + 1,
                                    &object) != 0) {
               Warning("SELinux: security_context_to_sid(%s) fail: %s\n",
                       context, strerror(errno));
            } else {
               Log("SELinux: VMDB path context '%s' sid %d\n", context,
                   (int)object);
               for (VmdbSELinuxSid subject : sids) {
                  ret = VmdbSPSELinuxCheckAccessRule(ctx, subject, object,
                                                     name, root);
                  if (ret < 0) {
                     break;
                  }
                  status = ret;
               }
            }
         }
      }
      free(line);
      free(name);
      free(value);
      // Tested after the frees, so that an early return leaks none of the line's strings.
      if (ret < 0) {
         return ret;
      }
   }
   return status;
}

} // namespace


// Installs another table of calls and returns the one it replaces, so a caller can put that back.
// NULL selects the system's own.
const VmdbSELinuxOps *
VmdbStdSecPolicySELinux_SetOps(const VmdbSELinuxOps *newOps)
{
   return __atomic_exchange_n(&ops, newOps != NULL ? newOps : &systemOps,
                              __ATOMIC_ACQ_REL);
}


Bool
VmdbStdSecPolicySELinux_IsEnforcing(void)
{
   return Ops()->getEnforce() != 0;
}


// The result is heap memory that the caller frees. A SID that cannot be translated stops the
// process.
char *
SidToContext(VmdbSELinuxSid sid)
{
   uint32 length = 0;
   // The sizing call has no buffer, so ENOSPC is its good outcome; success or another errno means
   // the length cannot be relied on.
   if (Ops()->sidToContext(sid, NULL, &length) == 0 || errno != ENOSPC) {
      Panic("SidToContext: security_sid_to_context size failed: %s\n",
            strerror(errno));
   }
   // The extra zeroed byte keeps the text terminated even if a table reports a length without the
   // NUL.
   char *context = static_cast<char *>(calloc(1, length + 1));
   ASSERT_MEM_ALLOC(context);
   if (Ops()->sidToContext(sid, context, &length) != 0) {
      Panic("SidToContext: security_sid_to_context failed: %s\n",
            strerror(errno));
   }
   return context;
}


// Adds the secgroup unless an element already has the same rule text. The name is not compared, so
// a second name for an existing rule adds nothing and gives 0.
int
VmdbSPSELinuxAddSecGroup(VmdbCtx *ctx, const char *name, const char *rule,
                         const char *root)
{
   char array[VMDB_PATH_BUF_SIZE];
   if (Str_Snprintf(array, VMDB_PATH_MAX + 1, "%ssecgroups/#/", root) < 0) {
      return VMDB_E_BADPATH;
   }
   bool found = false;
   int ret;
   try {
      ret = ForEachElement(ctx, array, [&](const char *elem) {
         char path[VMDB_PATH_BUF_SIZE];
         std::string existing;
         if (Str_Snprintf(path, VMDB_PATH_MAX + 1, "%srule", elem) < 0) {
            return (int)VMDB_E_BADPATH;
         }
         int r = ReadString(ctx, path, &existing);
         if (r < 0) {
            return r;
         }
         if (existing == rule) {
            found = true;
            // The value only has to be negative to end ForEachElement. It comes back in ret, so
            // found must be tested before ret is taken for an error.
            return -1000;   /* stops the walk */
         }
         return 0;
      });
   } catch (const std::bad_alloc &) {
      return VMDB_E_NOMEM;
   }
   if (found) {
      return 0;
   }
   if (ret < 0) {
      return ret;
   }
   Log("SELinux secGroup: '%s', '%s'\n", name, rule);
   return VmdbStdSecPolicyFileParseLine(ctx, name, rule, root);
}


int
VmdbSPSELinuxCheckAccessRule(VmdbCtx *ctx, VmdbSELinuxSid subject,
                             VmdbSELinuxSid object, const char *name,
                             const char *root)
{
   uint32 allowed = 0;
   // A failed query counts as no access: it returns 0, and ParseLines goes on with the next
   // subject.
   if (Ops()->computeAv(subject, object, VMDB_SELINUX_CLASS_FILE, 0,
                        &allowed) != 0) {
      Warning("VmdbSPSELinuxCheckAccessRule: security_compute_av() ERROR: %s\n",
              strerror(errno));
      return 0;
   }
   if ((allowed & (VMDB_SELINUX_AV_READ | VMDB_SELINUX_AV_WRITE)) == 0) {
      return 0;
   }
   char *context = SidToContext(subject);
   std::string type = ContextType(context);
   free(context);

   // The subject's type becomes a user group of its own, with the pattern "U:" and the type.
   // Several objects lead here for one subject, and the duplicate test keeps it to one element.
   std::string userRule = "U:" + type;
   VmdbSPSELinuxAddSecGroup(ctx, type.c_str(), userRule.c_str(), root);

   char rule[VMDB_PATH_BUF_SIZE * 2];
   // Write outranks read: a subject with both gets one "W" rule. Subject type init_t and object
   // vm_t give "init_t, vm_t, W", the form that the allow parser splits.
   Str_Snprintf(rule, sizeof rule,
                (allowed & VMDB_SELINUX_AV_WRITE) != 0 ? "%s, %s, W" : "%s, %s, R",
                type.c_str(), name);
   Log("SELinux rules: '%s'(allowed 0x%X)\n", rule, allowed);
   return VmdbStdSecPolicyFileParseLine(ctx, NULL, rule, root);
}


int
VmdbStdSecPolicySELinux_ParseSecPolicy(VmdbCtx *ctx, FILE *file,
                                       const char *root)
{
   Warning("SELinux: VmdbStdSecPolicySELinux_ParseSecPolicy() using the "
           "SELinux policy\n");

   uint32 count = 0;
   errno = 0;
   // As in SidToContext, the sizing call has to fail with ENOSPC to be of use.
   if (Ops()->getSids(NULL, &count) == 0 || errno != ENOSPC) {
      Warning("SELinux_ParseSecPolicy: security_get_sids size failed: %s\n",
              strerror(errno));
      return VMDB_E_FAIL;
   }
   std::vector<VmdbSELinuxSid> sids;
   try {
      // At least one entry, so that data() is not NULL; a NULL buffer would turn the second call
      // into another sizing call.
      sids.resize(count > 0 ? count : 1);
   } catch (const std::bad_alloc &) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
   if (Ops()->getSids(sids.data(), &count) != 0) {
      Warning("SELinux_ParseSecPolicy: security_get_sids alloc failed: %s\n",
              strerror(errno));
      return VMDB_E_FAIL;
   }
   // The second call may report fewer SIDs than the first, and the surplus entries must not be
   // queried as subjects.
   sids.resize(count);
   try {
      return ParseLines(ctx, file, root, sids);
   } catch (const std::bad_alloc &) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
}
