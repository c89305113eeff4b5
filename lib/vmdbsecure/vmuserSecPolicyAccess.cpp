/* vmuserSecPolicyAccess.cpp --
 *    What a user may do with a file, tried with that user's identity,
 *    and the verification of a user's password against the host's
 *    accounts.
 */

#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "vmuserSecPolicyInt.h"

namespace {

/* Exit code of a child that could not take the user's identity. */
const int kNoIdentity = 64;

struct Account {
   uid_t uid;
   gid_t gid;
   std::vector<gid_t> groups;
};

bool
LookUpAccount(const char *user, Account *out)
{
   struct passwd pw;
   struct passwd *res = NULL;
   char buf[8192];
   if (getpwnam_r(user, &pw, buf, sizeof buf, &res) != 0 || res == NULL) {
      return false;
   }
   out->uid = res->pw_uid;
   out->gid = res->pw_gid;
   int n = 32;
   for (;;) {
      out->groups.resize((size_t)n);
      int want = n;
      if (getgrouplist(user, res->pw_gid, out->groups.data(), &want) >= 0) {
         out->groups.resize((size_t)want);
         return true;
      }
      if (want <= n || want > 65536) {
         return false;
      }
      n = want;
   }
}

/* The three tries with the caller's identity. Opens never create,
 * truncate, block on a FIFO or take a terminal. */
int
TryFile(const char *path)
{
   int bits = 0;
   int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
   if (fd >= 0) {
      bits |= 1;
      close(fd);
   }
   struct stat st;
   if (stat(path, &st) == 0) {
      bits |= 2;
   }
   fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
   if (fd >= 0) {
      bits |= 4;
      close(fd);
   }
   return bits;
}

/* As root: the tries in a child that has become the user. Only system
 * calls run between fork and exit. */
int
TryFileInChild(const Account &a, const char *path)
{
   pid_t pid = fork();
   if (pid < 0) {
      return -1;
   }
   if (pid == 0) {
      if (setgroups(a.groups.size(), a.groups.data()) != 0 ||
          setgid(a.gid) != 0 || setuid(a.uid) != 0 ||
          getuid() != a.uid || geteuid() != a.uid ||
          (a.uid != 0 && setuid(0) == 0)) {
         _exit(kNoIdentity);
      }
      _exit(TryFile(path));
   }
   int status;
   while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
         return -1;
      }
   }
   if (!WIFEXITED(status) || WEXITSTATUS(status) > 7) {
      return -1;
   }
   return WEXITSTATUS(status);
}

/* Not as root, for another user: the file's mode bits for that user's
 * ids. A file we cannot examine gives nothing. */
int
ModeBits(const Account &a, const char *path)
{
   struct stat st;
   if (stat(path, &st) != 0) {
      return 0;
   }
   if (a.uid == 0) {
      return 7;
   }
   mode_t m;
   if (st.st_uid == a.uid) {
      m = (st.st_mode >> 6) & 7;
   } else {
      bool member = st.st_gid == a.gid;
      for (gid_t g : a.groups) {
         member = member || g == st.st_gid;
      }
      m = member ? (st.st_mode >> 3) & 7 : st.st_mode & 7;
   }
   int bits = 2;
   if ((m & 4) != 0) {
      bits |= 1;
   }
   if ((m & 2) != 0) {
      bits |= 4;
   }
   return bits;
}

Bool
HostAccountVerifier(const char *user, const char *password)
{
   struct spwd sp;
   struct spwd *res = NULL;
   char buf[8192];
   Bool ok = FALSE;
   if (getspnam_r(user, &sp, buf, sizeof buf, &res) == 0 && res != NULL &&
       res->sp_pwdp != NULL && res->sp_pwdp[0] != '\0' &&
       res->sp_pwdp[0] != '!' && res->sp_pwdp[0] != '*') {
      struct crypt_data *cd =
         static_cast<struct crypt_data *>(calloc(1, sizeof *cd));
      if (cd != NULL) {
         const char *out = crypt_r(password, res->sp_pwdp, cd);
         size_t n = strlen(res->sp_pwdp);
         if (out != NULL && out[0] != '*' && strlen(out) == n) {
            unsigned char diff = 0;
            for (size_t i = 0; i < n; i++) {
               diff |= (unsigned char)(out[i] ^ res->sp_pwdp[i]);
            }
            ok = diff == 0;
         }
         explicit_bzero(cd, sizeof *cd);
         free(cd);
      }
   }
   explicit_bzero(buf, sizeof buf);
   explicit_bzero(&sp, sizeof sp);
   return ok;
}

VmuSPPasswordFn verifier = HostAccountVerifier;

} // namespace


namespace vmusp {

int
FileAccessAs(const char *user, const char *path)
{
   Account a;
   if (user == NULL || path == NULL || !LookUpAccount(user, &a)) {
      return -1;
   }
   if (geteuid() == 0) {
      return TryFileInChild(a, path);
   }
   if (a.uid == geteuid()) {
      return TryFile(path);
   }
   return ModeBits(a, path);
}

Bool
VerifyPassword(const char *user, const char *password)
{
   VmuSPPasswordFn fn = __atomic_load_n(&verifier, __ATOMIC_ACQUIRE);
   return user != NULL && password != NULL && fn(user, password);
}

} // namespace vmusp


VmuSPPasswordFn
VmuSP_SetPasswordVerifier(VmuSPPasswordFn fn)
{
   return __atomic_exchange_n(&verifier, fn != NULL ? fn : HostAccountVerifier,
                              __ATOMIC_ACQ_REL);
}
