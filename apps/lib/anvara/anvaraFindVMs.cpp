/* anvaraFindVMs.cpp --
 *    The search for VM configuration files below a directory, by guest
 *    OS and capability mask, and the guest-OS tables it uses.
 */
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "anvara.h"
#include "anvaraAsyncOp.h"
#include "anvaraCallback.h"
#include "dictionary.h"
#include "file.h"
#include "vm_assert.h"

namespace {

struct GuestKey {
   const char *key;
   int32 id;
};

const GuestKey guestKeys[] = {
   { "dos", 0x5001 }, { "win31", 0x5002 }, { "win95", 0x5003 }, { "win98", 0x5004 },
   { "winMe", 0x5005 }, { "winNT", 0x5006 }, { "nt4", 0x5006 },
   { "win2000Pro", 0x5007 }, { "win2000", 0x5007 }, { "win2000Serv", 0x5018 },
   { "win2000AdvServ", 0x5019 }, { "winXPHome", 0x5016 }, { "whistler", 0x5016 },
   { "winXPPro", 0x501a }, { "winXPPro-64", 0x502d }, { "winNetWeb", 0x501e },
   { "winNetStandard", 0x501f }, { "winNetEnterprise", 0x5020 },
   { "winNetBusiness", 0x5028 }, { "winNetStandard-64", 0x5034 },
   { "winNetEnterprise-64", 0x5035 }, { "longhorn", 0x5026 }, { "longhorn-64", 0x5037 },
   { "winVista", 0x5027 }, { "winVista-64", 0x5038 }, { "freebsd", 0x5015 },
   { "freebsd-64", 0x5031 }, { "redhat", 0x5008 }, { "rhel2", 0x5009 },
   { "rhel3", 0x500a }, { "rhel3-64", 0x502e }, { "rhel4", 0x502a }, { "rhel4-64", 0x502f },
   { "suse", 0x500b }, { "suse-64", 0x5032 }, { "sles", 0x500c }, { "sles-64", 0x5033 },
   { "nld9", 0x502b }, { "oes", 0x502c }, { "sjds", 0x500d }, { "mandrake", 0x500e },
   { "mandrake-64", 0x5036 }, { "turbolinux", 0x500f }, { "ubuntu", 0x503e },
   { "ubuntu-64", 0x503f }, { "other24xlinux", 0x5010 }, { "other26xlinux", 0x5011 },
   { "otherlinux", 0x5012 }, { "other24xlinux-64", 0x503a },
   { "other26xlinux-64", 0x503b }, { "otherlinux-64", 0x503c }, { "linux", 0x5012 },
   { "solaris6", 0x5021 }, { "solaris7", 0x5022 }, { "solaris8", 0x5023 },
   { "solaris9", 0x5024 }, { "solaris10", 0x5025 }, { "solaris10-64", 0x5030 },
   { "os2", 0x5013 }, { "os2experimental", 0x5013 }, { "netware4", 0x501b },
   { "netware5", 0x501c }, { "netware6", 0x501d }, { "darwin", 0x503d },
   { "other", 0x5014 }, { "other-64", 0x5039 }, { "morvane", 0x5029 },
};
static_assert(sizeof guestKeys / sizeof guestKeys[0] == 67, "67 guest-OS keys");

struct GuestMask {
   int32 id;
   int32 mask;
};

const GuestMask guestMasks[] = {
   { 0x5001, 0 }, { 0x5013, 0 }, { 0x5014, 0 }, { 0x5015, 0 }, { 0x5021, 0 },
   { 0x5022, 0 }, { 0x5023, 0 }, { 0x5024, 0 }, { 0x5025, 0 }, { 0x5030, 0 },
   { 0x5031, 0 }, { 0x5039, 0 }, { 0x503d, 0 },
   { 0x5008, 1 }, { 0x5009, 1 }, { 0x500a, 1 }, { 0x500b, 1 }, { 0x500c, 1 },
   { 0x500d, 1 }, { 0x500e, 1 }, { 0x500f, 1 }, { 0x5010, 1 }, { 0x5011, 1 },
   { 0x5012, 1 }, { 0x502a, 1 }, { 0x502b, 1 }, { 0x502c, 1 }, { 0x502e, 1 },
   { 0x502f, 1 }, { 0x5032, 1 }, { 0x5033, 1 }, { 0x5036, 1 }, { 0x503a, 1 },
   { 0x503b, 1 }, { 0x503c, 1 }, { 0x503e, 1 }, { 0x503f, 1 }, { 0x5029, 1 },
   { 0x5002, 2 }, { 0x5017, 2 },
   { 0x5003, 6 }, { 0x5004, 6 }, { 0x5005, 6 },
   { 0x5006, 10 }, { 0x5026, 10 }, { 0x5027, 10 }, { 0x5037, 10 }, { 0x5038, 10 },
   { 0x5007, 26 }, { 0x5018, 26 }, { 0x5019, 26 },
   { 0x5016, 42 }, { 0x501a, 42 }, { 0x502d, 42 },
   { 0x501e, 74 }, { 0x501f, 74 }, { 0x5020, 74 }, { 0x5028, 74 }, { 0x5034, 74 },
   { 0x5035, 74 },
   { 0x501b, 128 }, { 0x501c, 128 }, { 0x501d, 128 },
};

#define FIND_PATH_MAX 512
#define PROP_FOUND_PATH 63006

bool
EndsInHvx(const char *name)
{
   size_t n = strlen(name);
   return n >= 4 && strcasecmp(name + n - 4, ".hvx") == 0;
}


bool
Matches(const std::string &path, int32 id, int32 mask)
{
   if (id == ANVARA_GUEST_ANY && mask == 0) {
      return true;
   }
   Dictionary *dict = Dictionary_Create();
   bool match = false;
   if (Dictionary_Load(dict, path.c_str(), 0)) {
      char *key = Dict_GetString(dict, nullptr, "guestOS");
      int32 found = key != nullptr ? AnvaraGuestOS_IdOfKey(key) : 0;
      free(key);
      if (found != 0 && (id == ANVARA_GUEST_ANY || found == id)) {
         match = mask == 0 || (AnvaraGuestOS_MaskOfId(found) & mask) != 0;
      }
   }
   Dictionary_Free(dict);
   return match;
}


AnvaraError
ListError(int err)
{
   switch (err) {
   case ENOENT:
   case ENOTDIR:
      return ANVARA_FILE_NOT_FOUND;
   case EACCES:
   case EPERM:
      return ANVARA_FILE_ACCESS_ERROR;
   default:
      return ANVARA_FILE_ERROR;
   }
}


/* Depth first; a link to a directory is not followed, so a link to a
 * parent cannot make the walk endless. */
AnvaraError
Walk(const std::string &dir, int32 id, int32 mask, AnvaraHandle callback)
{
   char **names = nullptr;
   errno = 0;
   int n = File_ListDirectory(dir.c_str(), &names);
   if (n < 0) {
      return ListError(errno);
   }
   AnvaraError result = ANVARA_OK;
   for (int i = 0; i < n; i++) {
      std::string path = dir + "/" + names[i];
      if (result != ANVARA_OK || path.size() > FIND_PATH_MAX) {
         continue;
      }
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) {
         continue;
      }
      if (S_ISDIR(st.st_mode)) {
         result = Walk(path, id, mask, callback);
         continue;
      }
      if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
         continue;
      }
      if (EndsInHvx(names[i]) && Matches(path, id, mask)) {
         AnvaraCallback_AddExpected(callback);
         AnvaraCallback_SignalString(callback, 0, ANVARA_OK, PROP_FOUND_PATH, path.c_str());
      }
   }
   for (int i = 0; i < n; i++) {
      free(names[i]);
   }
   free(names);
   return result;
}


void
StartFind(AnvaraAsyncOp *op)
{
   AnvaraError result = Walk(op->strings[0], (int32)op->words[0], (int32)op->words[1],
                             op->callback);
   AnvaraCallback_EndGroup(op->callback);
   AnvaraAsyncOp_Finish(result, op);
}

} // namespace


int32
AnvaraGuestOS_IdOfKey(const char *key)
{
   if (key == nullptr) {
      return 0;
   }
   for (const GuestKey &k : guestKeys) {
      if (strcasecmp(k.key, key) == 0) {
         return k.id;
      }
   }
   return 0;
}


int32
AnvaraGuestOS_MaskOfId(int32 id)
{
   for (const GuestMask &m : guestMasks) {
      if (m.id == id) {
         return m.mask;
      }
   }
   return 0;
}


AnvaraError
AnvaraHost_FindVMs(AnvaraHandle host, int32 mode, const char *directory,
                   int32 guestOS, int32 mask, AnvaraHandle callback, ...)
{
   void *state = nullptr;
   if (AnvaraHandleLookup(host, ANVARA_HANDLETYPE_HOST, &state) == nullptr ||
       directory == nullptr || callback == 0 || mode != 0) {
      AnvaraCallback_Signal(callback, 0, ANVARA_INVALID_ARG);
      return ANVARA_INVALID_ARG;
   }
   AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(ANVARA_OP_FIND_VMS, StartFind,
                                           AnvaraAsyncOp_SignalCallback, nullptr,
                                           callback);
   op->strings[0] = strdup(directory);
   if (op->strings[0] == nullptr) {
      PANIC_MEM_FAILURE();
   }
   op->words[0] = (uintptr_t)(uint32)guestOS;
   op->words[1] = (uintptr_t)(uint32)mask;
   AnvaraCallback_BeginGroup(callback);
   AnvaraAsyncOp_Queue(op);
   return ANVARA_OK;
}
