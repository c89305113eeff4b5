/* sysIds.cpp --
 *    User and group id switching with the fall-back from the 32-bit-id
 *    system calls to the older ones.
 */
#include <errno.h>
#include <unistd.h>

#include <atomic>

#include "sysIds.h"

namespace {

/* x86-64 has no separate 32-bit-id entry points; the C library calls
 * reach the kernel's (32-bit) ones and apply to every thread. */
int SetUid(uid_t u) { return setuid(u); }
int SetGid(gid_t g) { return setgid(g); }
int SetResUid(uid_t r, uid_t e, uid_t s) { return setresuid(r, e, s); }
int SetResGid(gid_t r, gid_t e, gid_t s) { return setresgid(r, e, s); }
int SetReUid(uid_t r, uid_t e) { return setreuid(r, e); }
int SetReGid(gid_t r, gid_t e) { return setregid(r, e); }

const SysIdCalls systemCalls = {
   SetUid, SetUid, SetGid, SetGid, SetResUid, SetResUid,
   SetResGid, SetResGid, SetReUid, SetReUid, SetReGid, SetReGid,
};

SysIdCalls calls = systemCalls;
std::atomic<bool> have32(true);

/*
 * Call --
 *    Runs the 32-bit-id form while it is believed present; its ENOSYS
 *    switches every wrapper to the older form for good.
 */
template <typename Fn, typename... Args>
int
Call(Fn fn32, Fn fnOld, Args... args)
{
   if (have32.load(std::memory_order_relaxed)) {
      int ret = fn32(args...);
      if (ret != -1 || errno != ENOSYS) {
         return ret;
      }
      have32.store(false, std::memory_order_relaxed);
   }
   return fnOld(args...);
}

} // namespace


int
Sys_SetUid(uid_t uid)
{
   return Call(calls.setUid32, calls.setUid, uid);
}


int
Sys_SetGid(gid_t gid)
{
   return Call(calls.setGid32, calls.setGid, gid);
}


int
Sys_SetResUid(uid_t ruid, uid_t euid, uid_t suid)
{
   return Call(calls.setResUid32, calls.setResUid, ruid, euid, suid);
}


int
Sys_SetResGid(gid_t rgid, gid_t egid, gid_t sgid)
{
   return Call(calls.setResGid32, calls.setResGid, rgid, egid, sgid);
}


int
Sys_SetReUid(uid_t ruid, uid_t euid)
{
   return Call(calls.setReUid32, calls.setReUid, ruid, euid);
}


int
Sys_SetReGid(gid_t rgid, gid_t egid)
{
   return Call(calls.setReGid32, calls.setReGid, rgid, egid);
}


void
Sys_SetIdCalls(const SysIdCalls *newCalls)
{
   calls = newCalls != NULL ? *newCalls : systemCalls;
   have32.store(true);
}


Bool
Sys_Have32BitIdCalls(void)
{
   return have32.load() ? TRUE : FALSE;
}
