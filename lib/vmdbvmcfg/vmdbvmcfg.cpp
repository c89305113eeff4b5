/* vmdbvmcfg.cpp --
 *    Configuration file kinds and default paths, id texts and database
 *    roots, the write lock with its retries; loading each kind of file
 *    into the database and saving it back, the hints, deleting a virtual
 *    machine's file and merging the layered files.
 */
#include "vmdbVmCfg.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "dictionary.h"
#include "file.h"
#include "fileLock.h"
#include "log.h"
#include "msg.h"
#include "rwCfgInt.h"
#include "sha1.h"
#include "util.h"
#include "vm_assert.h"
#include "vmdbError.h"
#include "vmdbPath.h"
#include "vmdbSubtreeImage.h"
#include "vmdbVmCfgInt.h"

namespace {

// Indexed by kind. The NULL slots belong to kinds without a fixed system path, so an index must be
// one of the three kinds that VmdbVmCfg_GetFilePath groups in its switch; a NULL slot would go
// straight into strdup.
const char *const kSystemFiles[] = {
   NULL, NULL, "/etc/halvex/config", NULL, NULL,
   "/usr/lib/halvex/settings", "/usr/lib/halvex/config",
};
// Both arrays share the index of kSystemFiles. The flag decides whether an override counts, not
// the text, so an empty path can be an override as well.
std::string gOverride[7];
bool gOverridden[7];

// fmt must hold exactly one %s, and out must have room for VMDB_PATH_BUF_SIZE bytes. The NULL path
// is turned away first, so a NULL id from the hash can be reported as lack of memory.
int
FormatRoot(const char *fmt, const char *path, const char *second, char *out)
{
   if (path == NULL) {
      return VMDB_E_INVALIDARG;
   }
   char *id = VmdbVmCfg_HashConfigFile(path, second);
   if (id == NULL) {
      return VMDB_E_NOMEM;
   }
   snprintf(out, VMDB_PATH_BUF_SIZE, fmt, id);
   free(id);
   return 0;
}

} // namespace


// Passing NULL as the path clears the flag and brings the built-in path back. Kinds other than
// these three are ignored, which also keeps the index within the arrays.
void
VmdbVmCfgSetSystemFileForTest(int kind, const char *path)
{
   if (kind == VMDBVMCFG_HOST_CONFIG || kind == VMDBVMCFG_LIB_SETTINGS ||
       kind == VMDBVMCFG_LIB_CONFIG) {
      gOverridden[kind] = path != NULL;
      gOverride[kind] = path != NULL ? path : "";
   }
}


// Hashes the two strings one after the other into a short text id. A NULL string adds nothing to
// the hash, so a NULL second and an empty second give the same id. The caller frees the result,
// which is NULL when memory runs out.
char *
VmdbVmCfg_HashPath(const char *first, const char *second)
{
   Sha1Context sha;
   uint8 digest[SHA1_HASH_LEN];
   Sha1_Init(&sha);
   if (first != NULL) {
      Sha1_Update(&sha, first, strlen(first));
   }
   if (second != NULL) {
      Sha1_Update(&sha, second, strlen(second));
   }
   Sha1_Final(digest, &sha);
   // Takes the first eight digest bytes with digest[0] as the lowest one. Digest bytes 01 02 03 04
   // 05 06 07 08 become 0x0807060504030201. Database roots are built from this id, so changing the
   // byte order would change the root of every machine.
   uint64 id = 0;
   for (int i = 7; i >= 0; i--) {
      id = (id << 8) | digest[i];
   }
   // Sixteen hex digits and the terminating zero. The zero padding keeps the length fixed: an id
   // of 0x1f is written as 000000000000001f.
   char *text = (char *)malloc(17);
   if (text != NULL) {
      snprintf(text, 17, "%016" PRIx64, id);
   }
   return text;
}


// Hashes the canonical form, so that different spellings of one file's path lead to the same id.
// When no canonical form can be had, the path is hashed as given, and the id then depends on its
// spelling.
char *
VmdbVmCfg_HashConfigFile(const char *path, const char *second)
{
   if (path == NULL) {
      return NULL;
   }
   char *canonical = Util_GetCanonicalPath(path);
   if (canonical == NULL) {
      Log("VmdbVmCfg_HashConfigFile: using input path in place of canonical path\n");
   }
   char *id = VmdbVmCfg_HashPath(canonical != NULL ? canonical : path, second);
   free(canonical);
   return id;
}


int
VmdbVmCfg_GetVmPath(const char *path, const char *second, char *out)
{
   return FormatRoot("/vm/#%s/", path, second, out);
}


int
VmdbVmCfg_GetProjPath(const char *path, const char *second, char *out)
{
   return FormatRoot("/proj/#%s/", path, second, out);
}


int
VmdbVmCfg_GetHotFixPath(const char *path, const char *second, char *out)
{
   return FormatRoot("/hotfix/#%s/", path, second, out);
}


// The host id is hashed as plain text, with none of the path canonicalization used for the
// file-based roots. NULL is accepted and hashes like an empty id.
int
VmdbVmCfg_GetHostPath(const char *hostId, char *out)
{
   char *id = VmdbVmCfg_HashPath(hostId, NULL);
   snprintf(out, VMDB_PATH_BUF_SIZE, "/host2/#%s/", id != NULL ? id : "");
   free(id);
   return 0;
}


// Returns a heap string that the caller frees, or NULL for a kind without a default, such as a
// virtual machine. Hints have no file of their own: they live among the entries of the preferences
// file, so both kinds give the same path.
char *
VmdbVmCfg_GetFilePath(int kind)
{
   switch (kind) {
   case VMDBVMCFG_PREFS:
   case VMDBVMCFG_HINTS:
      return Util_ExpandString("~/.halvex/preferences");
   case VMDBVMCFG_USER_CONFIG:
      return Util_ExpandString("~/.halvex/config");
   case VMDBVMCFG_HOST_CONFIG:
   case VMDBVMCFG_LIB_SETTINGS:
   case VMDBVMCFG_LIB_CONFIG:
      return strdup(gOverridden[kind] ? gOverride[kind].c_str() : kSystemFiles[kind]);
   default:
      return NULL;
   }
}


// Tries before each wait and not after the last one. The ten short waits add up to 100 ms and nine
// long ones bring the sum to 1000, which is above 999, so a lock that stays taken costs 19
// attempts and about one second. A result of zero or below, an error included, is treated as not
// locked yet and tried again.
Bool
VmdbVmCfgLockFile(const char *file, Bool readLock)
{
   unsigned waits = 0;
   unsigned slept = 0;
   for (;;) {
      if (FileLock_Lock(file, readLock) > 0) {
         return TRUE;
      }
      /* Ten short waits, then 100 ms ones, until a second has passed. */
      unsigned ms = waits < 10 ? 10 : 100;
      usleep(ms * 1000);
      waits++;
      slept += ms;
      if (slept > 999) {
         return FALSE;
      }
   }
}


Bool
VmdbVmCfgUnlockFile(const char *file, Bool readLock)
{
   return FileLock_Unlock(file, readLock);
}


/*
 * Hints.
 */

namespace {

// State carried through the dictionary walk. The callback returns void and cannot stop the walk,
// so the first failure is kept in status and makes the remaining calls return at once.
struct HintReadData {
   VmdbCtx *ctx;
   int status;
};

/* One "hint.<id>" entry becomes a new element of hint/#. */
void
VmdbVmCfgReadHintCb(const char *name, const char *value, int, void *data)
{
   HintReadData *d = static_cast<HintReadData *>(data);
   // The prefix is matched without regard to case and includes the dot. "hint.foo" passes with the
   // id "foo", while "hints.hideAll" differs at its fifth character and is left to
   // VmdbVmCfgReadHints.
   if (d->status < 0 || strncasecmp(name, "hint.", 5) != 0) {
      return;
   }
   VmdbCtx *ctx = d->ctx;
   char elem[VMDB_PATH_BUF_SIZE];
   // The new element is made current, so that "id" and "enabled" below can be set with relative
   // names.
   int ret = Vmdb_NewArrayIndex(ctx, "hint/#", elem);
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, elem);
   }
   if (ret < 0) {
      d->status = ret;
      return;
   }
   /* A hint whose id cannot be set is left out, not failed. */
   if (Vmdb_Set(ctx, "id", name + 5) >= 0) {
      // Just the word "true", in any case, enables a hint. Any other text, or no value at all,
      // stores it as disabled.
      ret = Vmdb_SetBool(ctx, "enabled", value != NULL && strcasecmp(value, "true") == 0);
   }
   // Climbs out of the element and out of hint, also when the id could not be set. The next entry
   // asks for "hint/#" relative to the current path and would otherwise be created inside this
   // element.
   int back = Vmdb_SetCurrentPath(ctx, "../..");
   d->status = ret < 0 ? ret : back;
}

} // namespace


int
VmdbVmCfgReadHints(VmdbCtx *ctx, Dictionary *dict)
{
   rwcfg::SavedPath saved(ctx);
   VmdbVmCfgAccessor acc;
   VmdbVmCfgInitAccessor(&acc, dict);
   int ret = VmdbVmCfgUtil_ReadBool(ctx, "hideAll", &acc, "hints.hideAll", FALSE);
   if (ret < 0) {
      return ret;
   }
   // The old elements go first, since the callback always appends. Without this a second load
   // would double the hints and keep those that are gone from the file.
   if ((ret = Vmdb_Unset(ctx, "hint")) < 0) {
      return ret;
   }
   // The status starts with the non-negative result of the unset, so a dictionary without hints
   // still returns success.
   HintReadData d = {ctx, ret};
   acc.iterate(dict, VmdbVmCfgReadHintCb, &d, FALSE);
   return d.status;
}


// Returns 1 on success and a negative error otherwise. *changed is raised here and not cleared, so
// the caller must start it at 0.
int
VmdbVmCfgWriteHints(VmdbCtx *ctx, Dictionary *dict, uint8 *changed)
{
   rwcfg::SavedPath saved(ctx);
   VmdbVmCfgAccessor acc;
   VmdbVmCfgInitAccessor(&acc, dict);
   int ret = VmdbVmCfgUtil_WriteBool(ctx, "hideAll", &acc, "hints.hideAll", FALSE, changed);
   if (ret < 0) {
      return ret;
   }
   ret = rwcfg::EachElement(ctx, "hint/#", [&](const std::string &elem) {
      // An unset element is passed over with 0; an error from the test itself is handed back to
      // EachElement.
      int r = Vmdb_IsUnset(ctx, elem.c_str());
      if (r != 0) {
         return r < 0 ? r : 0;
      }
      *changed = 1;
      char *id = NULL;
      Bool enabled = FALSE;
      // The id is a heap copy and is freed below whichever of the two reads fails, which is why
      // the error is carried in r instead of returned from here.
      if ((r = Vmdb_AllocGet(ctx, NULL, (elem + "id").c_str(), &id)) >= 0 &&
          (r = Vmdb_GetBool(ctx, (elem + "enabled").c_str(), &enabled)) >= 0) {
         std::string name = std::string("hint.") + (id != NULL ? id : "");
         if (rwcfg::IsKeyName(name.c_str())) {
            acc.setBool(dict, enabled, name.c_str());
         } else {
            /* It would write lines of its own into the preferences. */
            Warning("VmdbVmCfgWriteHints: hint id is not a valid name. Skipped.\n");
         }
         // Drops a positive result of the getters, so that a written or skipped hint reports plain
         // 0 to EachElement.
         r = 0;
      }
      free(id);
      return r;
   });
   return ret < 0 ? ret : 1;
}


/*
 * What each machine's file was when its record was last loaded from it or
 * saved into it. A save of the same record into a file nobody touched
 * since has nothing to write, so it is answered from here without reading
 * the file.
 */

namespace {

// Identity and state of a file at one moment. Device and inode show a file replaced by a rename,
// even one of the same size. The ctime catches an edit that keeps the size and then sets the mtime
// back, because setting the mtime moves the ctime.
struct FileStamp {
   dev_t dev;
   ino_t ino;
   off_t size;
   struct timespec mtime;
   struct timespec ctime;

   bool operator==(const FileStamp &o) const {
      return dev == o.dev && ino == o.ino && size == o.size &&
             mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
             ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
   }
};

// False when the path cannot be examined or is not a regular file; *out is then left unset and
// must not be read.
bool
StampOf(const char *file, FileStamp *out)
{
   struct stat st;
   if (stat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
      return false;
   }
   *out = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
   return true;
}

// Stored under the path text as the caller gave it, so two spellings of one path have separate
// entries. The versions are part of the match because a save writes them into the file too: the
// same record saved with another version is not a repeat.
struct KnownFile {
   FileStamp stamp;
   uint32 cfgVersion;
   uint32 hwVersion;
   std::string image;     /* the record's set values then */
};

// Guards gKnown. Remember, Forget and IsKnown take it themselves and hold it until they return, so
// none of them may be called with it held.
std::mutex gKnownLock;
std::map<std::string, KnownFile> gKnown;
// Counts the times a virtual machine's save gets as far as reading its file. Loads do not add to
// it, and a save answered from gKnown leaves it as it was.
std::atomic<unsigned> gVmFileReads{0};

// Swaps the image in rather than copying what may be a long text. The caller's string holds the
// entry's former image afterwards and is of no more use to it.
void
Remember(const char *file, const FileStamp &stamp, uint32 cfgVersion,
         uint32 hwVersion, std::string *image)
{
   std::lock_guard<std::mutex> hold(gKnownLock);
   KnownFile &k = gKnown[file];
   k.stamp = stamp;
   k.cfgVersion = cfgVersion;
   k.hwVersion = hwVersion;
   k.image.swap(*image);
}

void
Forget(const char *file)
{
   std::lock_guard<std::mutex> hold(gKnownLock);
   gKnown.erase(file);
}

// Everything must agree for a match. The image is compared last, so a changed file or version is
// found without going through the whole text.
bool
IsKnown(const char *file, const FileStamp &stamp, uint32 cfgVersion, uint32 hwVersion,
        const std::string &image)
{
   std::lock_guard<std::mutex> hold(gKnownLock);
   auto it = gKnown.find(file);
   return it != gKnown.end() && it->second.stamp == stamp &&
          it->second.cfgVersion == cfgVersion && it->second.hwVersion == hwVersion &&
          it->second.image == image;
}

} // namespace


unsigned
VmdbVmCfgVmFileReadsForTest(void)
{
   return gVmFileReads.load();
}


/*
 * Loading and saving whole files.
 */

namespace {

/* Stores a new copy of text in *msg (when asked for): 0 or -7. */
int
GiveMessage(char **msg, const char *text)
{
   // A caller that wants no text still gets 0, so its own error code goes out unchanged. When the
   // copy fails, *msg keeps its former value.
   if (msg == NULL) {
      return 0;
   }
   char *copy = strdup(text != NULL ? text : "");
   if (copy == NULL) {
      return VMDB_E_NOMEM;
   }
   *msg = copy;
   return 0;
}

/* The file to use: the one named, else the kind's default (kept in
 * *owned). -6 for kind 0 without a file, 1 when the kind has none. */
int
ChooseFile(int kind, const char *file, char **owned, const char **out)
{
   *owned = NULL;
   // A named file is used as it is for any kind, and *owned stays NULL, so the caller's holder
   // frees nothing but a default built here. Callers return every result other than 0 as it is,
   // which lets the 1 come out as a non-negative "nothing done".
   if (file == NULL) {
      if (kind == VMDBVMCFG_VM) {
         return VMDB_E_INVALIDARG;
      }
      *owned = VmdbVmCfg_GetFilePath(kind);
      if (*owned == NULL) {
         return 1;
      }
      file = *owned;
   }
   *out = file;
   return 0;
}

int
Enter(VmdbCtx *ctx, const char *path)
{
   return Vmdb_SetCurrentPath(ctx, path != NULL ? path : "");
}

/* The subtrees of one call, made absolute against the current path on
 * entry, since the call moves the current path between them. */
struct Subtrees {
   char cfgBuf[VMDB_PATH_BUF_SIZE];
   char rawBuf[VMDB_PATH_BUF_SIZE];
   // These point into the object's own buffers once resolved, so the object is passed by
   // reference: a copy would still point into the first one. They stay NULL for a subtree that was
   // not given, and later code chooses its work by that.
   const char *cfg = NULL;
   const char *raw = NULL;

   int Resolve(VmdbCtx *ctx, const char *cfgPath, const char *rawPath) {
      char cur[VMDB_PATH_BUF_SIZE];
      Vmdb_GetCurrentPath(ctx, cur);
      int ret;
      if (cfgPath != NULL) {
         if ((ret = VmdbPath_Join(cur, cfgPath, cfgBuf)) < 0) {
            return ret;
         }
         cfg = cfgBuf;
      }
      if (rawPath != NULL) {
         if ((ret = VmdbPath_Join(cur, rawPath, rawBuf)) < 0) {
            return ret;
         }
         raw = rawBuf;
      }
      return 0;
   }
};

// Owns the dictionary through the many early returns of a load or save. Creation can fail, so dict
// is tested right after the holder is made and again after Renew.
struct DictHolder {
   Dictionary *dict = Dictionary_Create();
   ~DictHolder() { Dictionary_Free(dict); }
   /* Starts again from nothing (a file that loaded only in part). */
   bool Renew() {
      Dictionary_Free(dict);
      dict = Dictionary_Create();
      return dict != NULL;
   }
};

struct OwnedPath {
   char *path = NULL;
   ~OwnedPath() { free(path); }
};

/* A virtual machine's file, its versions found, into its subtrees. */
int
LoadVmFile(VmdbCtx *ctx, const char *file, VmdbVmCfgAccessor *acc,
           const char *cfgSubtree, const char *rawSubtree, uint32 *cfgVersion,
           uint32 *hwVersion, char **msg)
{
   // The presence of config.version is what makes a dictionary a virtual machine's file. Without
   // it neither subtree is touched, and the text goes to the caller along with the error.
   if (acc->notSet(acc->dict, "config.version")) {
      char *text = Msg_Format(MSGID(msg.vmdbvmcfg.notAVM)
                              "\"%s\" is not a valid virtual machine configuration file",
                              file);
      int ret = GiveMessage(msg, text);
      free(text);
      return ret < 0 ? ret : VMDB_E_VMXCORRUPT;
   }
   int32 cfgV = acc->getInt(acc->dict, 1, "config.version");
   // Raises an old configuration version when the file has newer snapshots. A config.version of 6
   // with a snapshot.version of 2 is read as 8; with a snapshot.version of 1, or none, which
   // counts as 1, it stays 6.
   if (cfgV < 8 && acc->getInt(acc->dict, 1, "snapshot.version") > 1) {
      cfgV = 8;
   }
   int32 hwV = acc->getInt(acc->dict, 1, "virtualHW.version");
   if (cfgVersion != NULL) {
      *cfgVersion = (uint32)cfgV;
   }
   if (hwVersion != NULL) {
      *hwVersion = (uint32)hwV;
   }
   int ret = Enter(ctx, cfgSubtree);
   if (ret >= 0) {
      ret = VmdbVmCfg_CfgRead(ctx, file, acc, (uint32)cfgV, (uint32)hwV);
   }
   if (ret >= 0 && rawSubtree != NULL) {
      /* The last reader of the file's dictionary: its entries make room
       * for the nodes as they are read. */
      if ((ret = Enter(ctx, rawSubtree)) >= 0) {
         ret = rwcfg::Failed("VmdbVmCfg_CfgReadRaw failed ret = %s\n",
                             VmdbVmCfgReadRawAll(ctx, acc, TRUE));
      }
   }
   return ret;
}

/* The pending request of a state whose val/ is the subtree: makes its
 * val/ current. 1 when none is pending. */
int
EnterPendingRequest(VmdbCtx *ctx, const char *subtree)
{
   int ret = Enter(ctx, subtree);
   if (ret < 0) {
      return ret;
   }
   // From a subtree X/val this tests X/new and then makes X/new/val current. Errors and "nothing
   // pending" take the same way out, and the caller tells them apart by the sign.
   if ((ret = Vmdb_IsUnset(ctx, "../new")) != 0) {
      return ret;
   }
   return Vmdb_SetCurrentPath(ctx, "../new/val");
}

/* The kind's mapping from the database into the dictionary. */
int
WriteMapping(VmdbCtx *ctx, int kind, const char *file, VmdbVmCfgAccessor *acc,
             const char *cfgSubtree, const char *rawSubtree, uint32 cfgVersion,
             uint32 hwVersion, Bool raw, uint8 *changed)
{
   int ret;
   switch (kind) {
   case VMDBVMCFG_VM: {
      /* The versions change no entry of their own accord. */
      uint8 ignored = 0;
      // Version 0 means that the caller has none to give, and the file's entry stays as it is. A
      // version put here reaches the disk only if the mapping below reports a change of its own.
      if (cfgVersion != 0) {
         VmdbVmCfgUtil_PutInt(acc, "config.version", 0, (int32)cfgVersion, &ignored);
      }
      if (hwVersion != 0) {
         VmdbVmCfgUtil_PutInt(acc, "virtualHW.version", 0, (int32)hwVersion, &ignored);
      }
      // The raw record takes precedence: when both subtrees are given, the mapped one is not
      // written.
      if (rawSubtree != NULL) {
         ret = Enter(ctx, rawSubtree);
         return ret < 0 ? ret : VmdbVmCfg_CfgWriteRaw(ctx, acc, changed);
      }
      ret = Enter(ctx, cfgSubtree);
      return ret < 0 ? ret
                     : VmdbVmCfg_CfgWrite(ctx, file, acc, cfgVersion, hwVersion, changed);
   }
   case VMDBVMCFG_PREFS:
      ret = EnterPendingRequest(ctx, cfgSubtree);
      return ret != 0 ? ret : VmdbVmCfg_PrefWrite(ctx, acc, changed);
   case VMDBVMCFG_HOST_CONFIG:
      ret = raw ? Vmdb_SetCurrentPath(ctx, "val") : Enter(ctx, cfgSubtree);
      return ret < 0 ? ret : VmdbVmCfg_SettingsWrite(ctx, acc, changed);
   case VMDBVMCFG_USER_CONFIG:
      /* Its request would be "../../default/settingsState/new" or
       * "../../default/cfgState/new", which no schema declares. */
      return VMDB_E_NOTFOUND;
   case VMDBVMCFG_HINTS: {
      ret = EnterPendingRequest(ctx, cfgSubtree);
      if (ret != 0) {
         return ret;
      }
      Bool reset = FALSE;
      // The request's val is current here, so this reads the param/reset that lies beside it under
      // new.
      if ((ret = Vmdb_GetBool(ctx, "../param/reset", &reset)) < 0 ||
          (ret = VmdbVmCfgWriteHints(ctx, acc->dict, changed)) < 0) {
         return ret;
      }
      // Comes after the hints have been written into the dictionary, so that a reset also covers a
      // hint the same request has just disabled.
      if (reset) {
         Bool on = TRUE;
         Dictionary_SetAll(acc->dict, "hint.", DICT_BOOL, &on);
         *changed = 1;
      }
      return ret;
   }
   default:
      NOT_IMPLEMENTED();
   }
}

/* Puts the dictionary into file: kind 1 through a temporary file and one
 * rename, kinds above 1 under the file's write lock. FALSE when it
 * failed (with messages pending, or none). */
bool
WriteDictFile(int kind, const char *file, Dictionary *dict)
{
   bool locked = false;
   if (kind > VMDBVMCFG_PREFS) {
      locked = VmdbVmCfgLockFile(file, FALSE) != FALSE;
      // Gives up when VmdbVmCfgLockFile has run out of tries. The message appended here is what
      // makes the caller return the text instead of a bare failure.
      if (!locked) {
         Msg_Append(MSGID(msg.vmdbvmcfg.cantLock)
                    "Failed to obtain a write lock on the file %s", file);
         return false;
      }
   }
   bool ok;
   if (kind == VMDBVMCFG_PREFS) {
      char *temp = NULL;
      // The descriptor is closed because Dictionary_Write opens the temporary file by name. The
      // real file is replaced after a complete write; on any failure before that it keeps its old
      // content and the temporary file is removed.
      int fd = Util_MakeSafeTemp(file, &temp);
      ok = fd >= 0;
      if (ok) {
         close(fd);
         ok = Dictionary_Write(dict, temp) && File_Replace(file, temp);
         if (!ok) {
            File_UnlinkIfExists(temp);
         }
      }
      free(temp);
   } else {
      ok = Dictionary_Write(dict, file) != FALSE;
   }
   // Reached after a failed write as well, so the lock does not outlive the call.
   if (locked) {
      VmdbVmCfgUnlockFile(file, FALSE);
   }
   return ok;
}

} // namespace


int
VmdbVmCfgLoadFile(VmdbCtx *ctx, int kind, const char *file,
                  KeyLocatorState *klState, KeySafeUserRing *userRing,
                  const char *cfgSubtree, const char *rawSubtree,
                  uint32 *cfgVersion, uint32 *hwVersion, char **msg)
{
   // Declared before anything that uses file, since file may point into it until the function
   // returns.
   OwnedPath def;
   int ret = ChooseFile(kind, file, &def.path, &file);
   if (ret != 0) {
      return ret;
   }
   DictHolder h;
   if (h.dict == NULL) {
      return VMDB_E_NOMEM;
   }
   /* Taken before the read: an edit while it runs leaves a later stamp. */
   FileStamp stamp;
   bool stamped = false;
   if (kind == VMDBVMCFG_VM) {
      // Dropped before the read, so a load that fails at any later step leaves no entry behind and
      // the next save reads the file itself.
      Forget(file);
      stamped = StampOf(file, &stamp);
   }
   if (!Dictionary_Load(h.dict, file, DICT_LEVEL_TAG_DEFAULT)) {
      if (kind == VMDBVMCFG_VM) {
         const char *pending = Msg_GetMessages();
         // Without a pending message there is nothing to pass on, so *msg stays untouched and the
         // error code stands alone.
         if (pending[0] == '\0') {
            return VMDB_E_VMXCORRUPT;
         }
         ret = GiveMessage(msg, Msg_GetMessagesAndReset());
         return ret < 0 ? ret : VMDB_E_VMXCORRUPT;
      }
      /* A missing or damaged file gives the mapping's defaults. */
      if (File_Exists(file)) {
         Log("VmdbVmCfg_Load: %s does not load, using the defaults: %s\n", file,
             Msg_GetMessages());
      }
      Msg_Reset(TRUE);
      if (!h.Renew()) {
         return VMDB_E_NOMEM;
      }
   }
   if (!Dictionary_Unlock(h.dict, userRing, klState, DICT_LEVEL_TAG_DEFAULT)) {
      return VMDB_E_NOKEY;
   }
   if (kind < VMDBVMCFG_VM || kind > VMDBVMCFG_HINTS) {
      NOT_IMPLEMENTED();
   }
   VmdbVmCfgAccessor acc;
   /* A machine's dictionary is drained into the raw record: nothing reads
    * the defaults its getters would record. */
   if (kind == VMDBVMCFG_VM) {
      VmdbVmCfgInitLoadAccessor(&acc, h.dict);
   } else {
      VmdbVmCfgInitAccessor(&acc, h.dict);
   }
   Subtrees sub;
   if ((ret = sub.Resolve(ctx, cfgSubtree, rawSubtree)) < 0) {
      return ret;
   }
   rwcfg::SavedPath saved(ctx);
   switch (kind) {
   case VMDBVMCFG_VM: {
      uint32 cfgV = 0, hwV = 0;
      /* Asked first: the load may leave the dictionary empty. */
      bool encrypted = Dictionary_IsEncrypted(h.dict) != FALSE;
      ret = LoadVmFile(ctx, file, &acc, sub.cfg, sub.raw, &cfgV, &hwV, msg);
      // Handed out on failure too: 0 when the file lacks config.version, or the versions found
      // when a later step failed. The returns above this switch leave the caller's values alone.
      if (cfgVersion != NULL) {
         *cfgVersion = cfgV;
      }
      if (hwVersion != NULL) {
         *hwVersion = hwV;
      }
      /* An encrypted file's saves keep asking for its keys. */
      std::string image;
      // Remembers the file only with all of this in place. Leaving it out does no harm to the
      // result: the next save finds no match and goes through the file.
      if (ret >= 0 && stamped && sub.cfg != NULL && !encrypted &&
          Vmdb_GetSubtreeImage(ctx, sub.cfg, &image) == 0) {
         Remember(file, stamp, cfgV, hwV, &image);
      }
      return ret;
   }
   case VMDBVMCFG_PREFS:
      ret = Enter(ctx, sub.cfg);
      return ret < 0 ? ret : VmdbVmCfg_PrefRead(ctx, &acc);
   case VMDBVMCFG_HOST_CONFIG:
      ret = Enter(ctx, sub.cfg);
      return ret < 0 ? ret : VmdbVmCfg_SettingsRead(ctx, &acc);
   case VMDBVMCFG_USER_CONFIG:
      /* The user's preferences then win over the user configuration. */
      if ((ret = Enter(ctx, sub.cfg)) < 0 || (ret = VmdbVmCfg_PrefRead(ctx, &acc)) < 0) {
         return ret;
      }
      // The path is absolute by now, so the nested load lands in the same subtree although the
      // current path has moved into it.
      return VmdbVmCfg_Load(ctx, sub.cfg, klState, userRing, VMDBVMCFG_PREFS, msg);
   default:
      ret = Enter(ctx, sub.cfg);
      return ret < 0 ? ret : VmdbVmCfgReadHints(ctx, h.dict);
   }
}


namespace {

/* A save's record of its file: the file's stamp before the save, the
 * saved record's image, and what the save found. */
struct SaveNote {
   bool stamped = false;
   FileStamp before;
   bool imaged = false;
   std::string image;
   uint8 changed = 0;
   bool encrypted = false;
};


int
UpdateFileInt(VmdbCtx *ctx, int kind, const char *file, Bool mustExist,
              KeyLocatorState *klState, KeySafeUserRing *userRing, const Subtrees &sub,
              uint32 cfgVersion, uint32 hwVersion, char **msg, Bool raw, SaveNote *note)
{
   int ret;
   DictHolder h;
   if (h.dict == NULL) {
      return VMDB_E_NOMEM;
   }
   bool keepDamaged = false;
   if (kind == VMDBVMCFG_VM) {
      gVmFileReads++;
   }
   if (!Dictionary_Load(h.dict, file, DICT_LEVEL_TAG_DEFAULT)) {
      Log("VmdbVmCfg_UpdateFile: Could not load dictionary file %s: %s\n", file,
          Msg_GetMessagesAndReset());
      /* Only a missing file is made anew; one that is there but does not
       * load is never replaced. The user's preferences started from their
       * defaults then: the damaged file goes beside the new one. */
      if (mustExist) {
         return VMDB_E_FILENOTFOUND;
      }
      if (File_Exists(file)) {
         if (kind != VMDBVMCFG_PREFS && kind != VMDBVMCFG_HINTS) {
            return VMDB_E_FILENOTFOUND;
         }
         // Just a note at this point. The damaged file is moved after the mapping has reported a
         // change, so a save with nothing to write leaves it where it is.
         keepDamaged = true;
      }
      if (!h.Renew()) {
         return VMDB_E_NOMEM;
      }
   }
   if (!Dictionary_Unlock(h.dict, userRing, klState, DICT_LEVEL_TAG_DEFAULT)) {
      return VMDB_E_NOKEY;
   }
   note->encrypted = Dictionary_IsEncrypted(h.dict) != FALSE;
   VmdbVmCfgAccessor acc;
   VmdbVmCfgInitAccessor(&acc, h.dict);
   uint8 &changed = note->changed;
   ret = WriteMapping(ctx, kind, file, &acc, sub.cfg, sub.raw, cfgVersion,
                      hwVersion, raw, &changed);
   // Without a change the disk is not touched. The result passed up can be 1 here, from a
   // preferences or hints save with no pending request.
   if (ret < 0 || !changed) {
      return ret;
   }
   if (keepDamaged) {
      // Gives "preferences.bad" for "preferences" and replaces an earlier file of that name. It
      // must succeed before the write: otherwise the new content would take the place of the one
      // copy of the damaged file.
      std::string bad = std::string(file) + ".bad";
      if (rename(file, bad.c_str()) != 0) {
         Log("VmdbVmCfg_UpdateFile: cannot keep %s as %s: %s\n", file, bad.c_str(),
             strerror(errno));
         return VMDB_E_FILENOTFOUND;
      }
      Log("VmdbVmCfg_UpdateFile: the file that did not load is kept as %s\n", bad.c_str());
   }
   if (!WriteDictFile(kind, file, h.dict)) {
      // Pending messages are moved to the caller and cleared; with none there is just the general
      // failure code.
      if (!Msg_HasPending()) {
         return VMDB_E_FAIL;
      }
      int copied = GiveMessage(msg, Msg_GetMessagesAndReset());
      return copied < 0 ? copied : VMDB_E_MESSAGE;
   }
   return ret;
}

} // namespace


int
VmdbVmCfg_UpdateFile(VmdbCtx *ctx, int kind, const char *file, Bool mustExist,
                     KeyLocatorState *klState, KeySafeUserRing *userRing,
                     const char *cfgSubtree, const char *rawSubtree,
                     uint32 cfgVersion, uint32 hwVersion, char **msg, Bool raw)
{
   rwcfg::SavedPath saved(ctx);
   OwnedPath def;
   int ret = ChooseFile(kind, file, &def.path, &file);
   if (ret != 0) {
      return ret;
   }
   if (kind < VMDBVMCFG_VM || kind > VMDBVMCFG_HINTS) {
      NOT_IMPLEMENTED();
   }
   Subtrees sub;
   if ((ret = sub.Resolve(ctx, cfgSubtree, rawSubtree)) < 0) {
      return ret;
   }
   SaveNote note;
   if (kind == VMDBVMCFG_VM) {
      /* A machine's record, as it was loaded or last saved, into its
       * untouched file changes nothing. */
      note.stamped = StampOf(file, &note.before);
      // The image is taken of the mapped record alone, so a raw save is never answered from
      // memory. Stamp and image are both taken before the save, which lets the repeat test below
      // run without opening the file.
      note.imaged = note.stamped && sub.cfg != NULL && sub.raw == NULL &&
                    Vmdb_GetSubtreeImage(ctx, sub.cfg, &note.image) == 0;
      if (note.imaged && IsKnown(file, note.before, cfgVersion, hwVersion, note.image)) {
         return 0;
      }
   }
   ret = UpdateFileInt(ctx, kind, file, mustExist, klState, userRing, sub, cfgVersion,
                       hwVersion, msg, raw, &note);
   if (kind == VMDBVMCFG_VM) {
      // Starts from the stamp taken before the save. If nothing was written, that one is kept, so
      // an outside edit made during the save still shows as a difference. If the file was written,
      // its stamp is taken anew, because the write itself has altered it. A failed or encrypted
      // save, or one without an image, drops the entry.
      FileStamp after = note.before;
      if (ret >= 0 && note.imaged && !note.encrypted &&
          (!note.changed || StampOf(file, &after))) {
         Remember(file, after, cfgVersion, hwVersion, &note.image);
      } else {
         Forget(file);
      }
   }
   return ret;
}


int
VmdbVmCfgDeleteFileInt(VmdbCtx *ctx, int kind, const char *file, const char *subtree)
{
   if (kind < VMDBVMCFG_VM || kind > VMDBVMCFG_LIB_CONFIG) {
      NOT_REACHED();
   }
   if (kind != VMDBVMCFG_VM) {
      /* Only a virtual machine's file is ever deleted. */
      NOT_IMPLEMENTED();
   }
   rwcfg::SavedPath saved(ctx);
   if (file == NULL) {
      return VMDB_E_INVALIDARG;
   }
   // Done before the lock is tried, so the entry is gone even when the deletion fails; the next
   // save then reads the file again.
   Forget(file);
   if (!VmdbVmCfgLockFile(file, FALSE)) {
      return VMDB_E_FAIL;
   }
   int ret = 0;
   // The file goes first and the subtree after it, both under the lock. The unlock below is
   // reached on either outcome.
   if (File_Unlink(file) != 0) {
      /* The file is still there, so its subtree stays too. */
      ret = VMDB_E_FAIL;
   } else if (subtree != NULL) {
      ret = Vmdb_Unset(ctx, subtree);
   }
   VmdbVmCfgUnlockFile(file, FALSE);
   return ret;
}


int
VmdbVmCfg_Load(VmdbCtx *ctx, const char *subtree, KeyLocatorState *klState,
               KeySafeUserRing *userRing, int kind, char **msg)
{
   return VmdbVmCfg_LoadDict(ctx, subtree, klState, userRing, kind, NULL, msg);
}


int
VmdbVmCfg_LoadDict(VmdbCtx *ctx, const char *subtree, KeyLocatorState *klState,
                   KeySafeUserRing *userRing, int kind, const char *file, char **msg)
{
   return VmdbVmCfgLoadFile(ctx, kind, file, klState, userRing, subtree, NULL, NULL,
                            NULL, msg);
}


int
VmdbVmCfg_LoadVmCfg(VmdbCtx *ctx, const char *file, KeyLocatorState *klState,
                    KeySafeUserRing *userRing, const char *cfgSubtree,
                    const char *rawSubtree, uint32 *cfgVersion, uint32 *hwVersion,
                    char **msg)
{
   // Zeroed up front because the load can return before it has found any version, and the caller
   // would then read whatever was in its variables.
   if (cfgVersion != NULL) {
      *cfgVersion = 0;
   }
   if (hwVersion != NULL) {
      *hwVersion = 0;
   }
   return VmdbVmCfgLoadFile(ctx, VMDBVMCFG_VM, file, klState, userRing, cfgSubtree,
                            rawSubtree, cfgVersion, hwVersion, msg);
}


int
VmdbVmCfg_LoadVm(VmdbCtx *ctx, const char *vmRoot, const char *file,
                 KeyLocatorState *klState, KeySafeUserRing *userRing, char **msg)
{
   rwcfg::SavedPath saved(ctx);
   char cfg[VMDB_PATH_BUF_SIZE];
   char raw[VMDB_PATH_BUF_SIZE];
   int ret;
   if ((ret = VmdbPath_Join(vmRoot, "vmx/cfgState/val", cfg)) < 0 ||
       (ret = VmdbPath_Join(vmRoot, "vmx/rawCfgState/val", raw)) < 0) {
      return ret;
   }
   uint32 cfgVersion = 0;
   uint32 hwVersion = 0;
   int loaded = VmdbVmCfg_LoadVmCfg(ctx, file, klState, userRing, cfg, raw, &cfgVersion,
                                    &hwVersion, msg);
   // A failed load returns before the versions are stored, so the database keeps the ones it had.
   if (loaded < 0) {
      return loaded;
   }
   if ((ret = Vmdb_SetCurrentPath(ctx, vmRoot)) < 0 ||
       (ret = Vmdb_SetInt(ctx, "vmx/cfgVersion", (int32)cfgVersion)) < 0 ||
       (ret = Vmdb_SetInt(ctx, "vmx/hwVersion", (int32)hwVersion)) < 0) {
      return ret;
   }
   // The load's own result is returned rather than that of the last set, so a positive value from
   // the reading comes through.
   return loaded;
}


int
VmdbVmCfg_LoadSettings(VmdbCtx *ctx, const char *hostRoot, KeyLocatorState *klState,
                       KeySafeUserRing *userRing, char **msg)
{
   char val[VMDB_PATH_BUF_SIZE];
   int ret = VmdbPath_Join(hostRoot, "settingsState/val", val);
   if (ret < 0) {
      return ret;
   }
   return VmdbVmCfg_Load(ctx, val, klState, userRing, VMDBVMCFG_HOST_CONFIG, msg);
}


int
VmdbVmCfg_Save(VmdbCtx *ctx, const char *subtree, KeyLocatorState *klState,
               KeySafeUserRing *userRing, int kind, char **msg)
{
   return VmdbVmCfg_SaveDict(ctx, subtree, klState, userRing, kind, NULL, msg);
}


// A missing file is created, as mustExist is FALSE, and the two zero versions leave the version
// entries of a virtual machine's file alone.
int
VmdbVmCfg_SaveDict(VmdbCtx *ctx, const char *subtree, KeyLocatorState *klState,
                   KeySafeUserRing *userRing, int kind, const char *file, char **msg)
{
   return VmdbVmCfg_UpdateFile(ctx, kind, file, FALSE, klState, userRing, subtree, NULL,
                               0, 0, msg, FALSE);
}


int
VmdbVmCfg_SaveRaw(VmdbCtx *ctx, const char *subtree, KeyLocatorState *klState,
                  KeySafeUserRing *userRing, int kind, char **msg)
{
   switch (kind) {
   case VMDBVMCFG_VM:
      return VmdbVmCfg_UpdateFile(ctx, kind, NULL, FALSE, klState, userRing, NULL,
                                  subtree, 0, 0, msg, TRUE);
   case VMDBVMCFG_HOST_CONFIG:
      return VmdbVmCfg_UpdateFile(ctx, kind, NULL, FALSE, klState, userRing, subtree,
                                  NULL, 0, 0, msg, TRUE);
   default:
      return VMDB_E_INVALIDARG;
   }
}


int
VmdbVmCfg_SaveSettings(VmdbCtx *ctx, const char *hostRoot, KeyLocatorState *klState,
                       KeySafeUserRing *userRing, char **msg)
{
   // Saves from the pending request under new/val, whereas VmdbVmCfg_LoadSettings fills the
   // settled state under val.
   char req[VMDB_PATH_BUF_SIZE];
   int ret = VmdbPath_Join(hostRoot, "settingsState/new/val", req);
   if (ret < 0) {
      return ret;
   }
   return VmdbVmCfg_Save(ctx, req, klState, userRing, VMDBVMCFG_HOST_CONFIG, msg);
}


int
VmdbVmCfg_SaveVmCfg(VmdbCtx *ctx, const char *file, Bool mustExist,
                    KeyLocatorState *klState, KeySafeUserRing *userRing,
                    const char *cfgSubtree, const char *rawSubtree, uint32 cfgVersion,
                    uint32 hwVersion, char **msg)
{
   return VmdbVmCfg_UpdateFile(ctx, VMDBVMCFG_VM, file, mustExist, klState, userRing,
                               cfgSubtree, rawSubtree, cfgVersion, hwVersion, msg, FALSE);
}


// Picks the record to save from the path that changed. The versions stored by VmdbVmCfg_LoadVm
// under the same root go back into the file with it.
int
VmdbVmCfg_SaveVm(VmdbCtx *ctx, const char *vmRoot, const char *file, Bool mustExist,
                 KeyLocatorState *klState, KeySafeUserRing *userRing,
                 const char *changedPath, char **msg)
{
   static const char kCfgRequest[] = "vmx/cfgState/new";
   if (vmRoot == NULL || changedPath == NULL) {
      return VMDB_E_INVALIDARG;
   }
   rwcfg::SavedPath saved(ctx);
   int32 cfgVersion = 0;
   int32 hwVersion = 0;
   char root[VMDB_PATH_BUF_SIZE];
   int ret;
   if ((ret = Vmdb_SetCurrentPath(ctx, vmRoot)) < 0 ||
       (ret = Vmdb_GetInt(ctx, "vmx/cfgVersion", &cfgVersion)) < 0 ||
       (ret = Vmdb_GetInt(ctx, "vmx/hwVersion", &hwVersion)) < 0) {
      return ret;
   }
   // Read back from the database instead of taken from vmRoot, which may be relative; the length
   // is then measured on the absolute form that changedPath is compared with.
   Vmdb_GetCurrentPath(ctx, root);
   size_t rootLen = strlen(root);
   // The length test keeps the offset inside changedPath. What follows the root must begin with
   // vmx/cfgState/new: with the root /vm/#id/, the path /vm/#id/vmx/cfgState/new/val selects the
   // mapped request, and anything else selects the raw one.
   bool cfgRequest = strlen(changedPath) >= rootLen &&
                     strncmp(changedPath + rootLen, kCfgRequest, strlen(kCfgRequest)) == 0;
   char request[VMDB_PATH_BUF_SIZE];
   const char *rel = cfgRequest ? "vmx/cfgState/new/val" : "vmx/rawCfgState/new/val";
   if ((ret = VmdbPath_Join(root, rel, request)) < 0 ||
       (ret = Vmdb_SetCurrentPath(ctx, request)) < 0) {
      return ret;
   }
   // Exactly one of the two subtrees is given, and that choice makes WriteMapping use the mapped
   // or the raw writer.
   return VmdbVmCfg_SaveVmCfg(ctx, file, mustExist, klState, userRing,
                              cfgRequest ? request : NULL, cfgRequest ? NULL : request,
                              (uint32)cfgVersion, (uint32)hwVersion, msg);
}


int
VmdbVmCfg_DeleteFile(VmdbCtx *ctx, const char *file)
{
   return VmdbVmCfgDeleteFileInt(ctx, VMDBVMCFG_VM, file, NULL);
}


int
VmdbVmCfg_DeleteFileAndUnset(VmdbCtx *ctx, const char *file, const char *subtree)
{
   return VmdbVmCfgDeleteFileInt(ctx, VMDBVMCFG_VM, file, subtree);
}


int
VmdbVmCfg_DeleteKind(VmdbCtx *ctx, int kind)
{
   return VmdbVmCfgDeleteFileInt(ctx, kind, NULL, NULL);
}


// Builds one dictionary out of the layered files. On success the caller owns *dict; on failure it
// is NULL and the text, if asked for, is a heap copy for the caller to free. An entry set in both
// the host configuration and the preferences ends with the preferences' value, and the library
// settings win over both.
int
VmdbVmCfg_GetDictionary(KeyLocatorState *klState, Dictionary **dict, char **msg)
{
   /* Weakest first: a later file's entries replace an earlier one's. */
   static const int kOrder[] = {
      VMDBVMCFG_LIB_CONFIG, VMDBVMCFG_HOST_CONFIG, VMDBVMCFG_USER_CONFIG,
      VMDBVMCFG_PREFS, VMDBVMCFG_LIB_SETTINGS,
   };
   if (msg != NULL) {
      *msg = NULL;
   }
   *dict = NULL;
   Dictionary *result = Dictionary_Create();
   ASSERT_MEM_ALLOC(result);
   for (int kind : kOrder) {
      OwnedPath path;
      path.path = VmdbVmCfg_GetFilePath(kind);
      // A layer without a file is no error; with no files at all the result is an empty
      // dictionary.
      if (path.path == NULL || !File_Exists(path.path)) {
         continue;
      }
      Dictionary *one = Dictionary_Create();
      ASSERT_MEM_ALLOC(one);
      if (!Dictionary_LoadAndUnlock(one, path.path, NULL, klState, DICT_LEVEL_TAG_DEFAULT)) {
         Log("VmdbVmCfg_GetDictionary: could not load dictionary file %s.\n", path.path);
         if (kind == VMDBVMCFG_PREFS) {
            /* The user's preferences give their defaults then: the file is
             * kept for the first save to move aside. */
            Log("VmdbVmCfg_GetDictionary: %s", Msg_GetMessagesAndReset());
            Dictionary_Free(one);
            continue;
         }
         // Fetched even when the caller wants no text, because the fetch also clears the messages,
         // which would otherwise turn up in a later, unrelated error.
         const char *text = Msg_GetMessagesAndReset();
         if (msg != NULL) {
            *msg = strdup(text);
         }
         Dictionary_Free(one);
         // One layer that does not load, other than the preferences, discards what has been merged
         // so far, so the caller does not get a result with a layer silently left out.
         Dictionary_Free(result);
         return VMDB_E_MESSAGE;
      }
      Dictionary_Merge(result, one);
      Dictionary_Free(one);
   }
   *dict = result;
   return 0;
}
