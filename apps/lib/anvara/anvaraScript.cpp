/* anvaraScript.cpp --
 *    Script handles on script object files and plain code files, the
 *    script lists of VMs and teams, and the removal of a scripts
 *    directory. Scripts are stored here, never run.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

#include "anvaraClientMetaDataInt.h"
#include "anvaraScriptInt.h"
#include "file.h"
#include "log.h"
#include "vm_assert.h"

namespace {

const char KIND[] = "VMScript";
// AnvaraScriptList_Load takes only entries whose full path is shorter than this: 511 characters
// pass, 512 do not.
const size_t PATH_LIMIT = 512;

/* Scripts on code files, found again by path (they have no file path
 * the handle table could compare). */
std::mutex codeFilesLock;
// Guarded by codeFilesLock. NewScript adds an entry and DestroyObject removes it. Working copies
// are in here too, so FindCodeFile has to pass over them.
std::set<AnvaraScriptRecord *> codeFiles;

struct NewValue {
   const char *name;
   const char *value;
};
// The values a script starts with. Load writes them again for a code file before it sets the real
// code.
const NewValue newScript[] = {
   { "Code", "" }, { "ErrorResponse", "exit" }, { "Language", "vmRun" },
   { "Description", "" },
};


// The name must be longer than the extension: "a.xml" is 5 against 4 and compares from index 1,
// while a file called just ".xml" does not count. Case is ignored.
bool
HasExtension(const char *name, const char *ext)
{
   size_t n = strlen(name);
   size_t e = strlen(ext);
   return n > e && strcasecmp(name + n - e, ext) == 0;
}


AnvaraScriptRecord *
ScriptOf(AnvaraHandleRecord *rec)
{
   return static_cast<AnvaraScriptRecord *>(rec->object);
}


AnvaraError
WriteValues(AnvaraHandleRecord *rec)
{
   for (const NewValue &v : newScript) {
      AnvaraError err = AnvaraFile_SetString(rec->file, rec->element, v.name, 0, v.value);
      if (err != ANVARA_OK) {
         return err;
      }
   }
   return ANVARA_OK;
}


/* The whole code file as text; 9 when it cannot be opened or read. */
AnvaraError
ReadCode(const char *path, std::string &code)
{
   int fd = open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return ANVARA_FILE_ERROR;
   }
   // The size is taken from the open descriptor, so it belongs to the file that is read.
   // Directories and devices are refused because their size says nothing about what can be read.
   struct stat st;
   AnvaraError err = ANVARA_OK;
   if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      err = ANVARA_FILE_ERROR;
   } else {
      code.assign((size_t)st.st_size, '\0');
      size_t done = 0;
      // read may return fewer bytes than asked for, so it is repeated until the buffer is full. An
      // interrupted call is tried again. A result of 0 means that the file became shorter than its
      // size said, which is an error and not a short script.
      while (done < code.size()) {
         ssize_t n = read(fd, &code[done], code.size() - done);
         if (n < 0 && errno == EINTR) {
            continue;
         }
         if (n <= 0) {
            err = ANVARA_FILE_ERROR;
            break;
         }
         done += (size_t)n;
      }
   }
   close(fd);
   return err;
}


/* The code goes into a new file beside the code file, renamed over it:
 * a failed write leaves the old code whole. */
AnvaraError
WriteCode(const char *path, const char *code)
{
   // The temporary file has to be in the same directory, because rename replaces a file in one
   // step only within a file system.
   std::string temp = std::string(path) + ".XXXXXX";
   int fd = mkstemp(&temp[0]);
   if (fd < 0) {
      return ANVARA_FILE_ERROR;
   }
   struct stat st;
   // mkstemp creates the file for its owner alone, so the old file's permissions are carried over;
   // the mask drops the file type bits. If there is no old file, the mkstemp mode stays.
   if (stat(path, &st) == 0) {
      fchmod(fd, st.st_mode & 07777);
   }
   size_t size = strlen(code);
   size_t done = 0;
   bool ok = true;
   while (ok && done < size) {
      ssize_t n = write(fd, code + done, size - done);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      ok = n > 0;
      done += ok ? (size_t)n : 0;
   }
   // The data must be on disk before the rename, or a crash could leave the new name with
   // incomplete contents.
   ok = ok && fsync(fd) == 0;
   // close stands first in the expression so that the descriptor is closed even when an earlier
   // step failed.
   ok = close(fd) == 0 && ok;
   if (!ok || rename(temp.c_str(), path) != 0) {
      unlink(temp.c_str());
      return ANVARA_FILE_ERROR;
   }
   return ANVARA_OK;
}


/* Finds the script group, takes a code file's code, and binds the
 * script's client metadata. */
AnvaraError
Load(AnvaraHandleRecord *rec)
{
   AnvaraScriptRecord *script = ScriptOf(rec);
   AnvaraFileNode *group = rec->element;
   AnvaraError err = AnvaraFile_GetGroup(rec->file, nullptr, KIND, 0, &group);
   // The group is looked up again on every load because a node belongs to one document, and the
   // record's document may have been replaced since.
   rec->element = group;
   if (err != ANVARA_OK) {
      return err;
   }
   // A code file stores nothing but the code, so each load sets the other values to their defaults
   // and then puts the file's text over the empty "Code".
   if (script->codeFile) {
      std::string code;
      err = ReadCode(script->codePath, code);
      if (err != ANVARA_OK) {
         return err;
      }
      err = WriteValues(rec);
      if (err == ANVARA_OK) {
         err = AnvaraFile_SetString(rec->file, rec->element, "Code", 0, code.c_str());
      }
      if (err != ANVARA_OK) {
         return err;
      }
   }
   // On a repeated load the metadata handle already exists and is bound to the current document,
   // so handles that callers hold stay in use. Only the first load opens a new one.
   if (script->metadata != 0) {
      return AnvaraClientMetaData_Rebind(script->metadata, rec->file, rec->element);
   }
   return AnvaraClientMetaData_Open(rec->file, rec->element, rec, &script->metadata);
}


AnvaraScriptRecord *
NewScript(AnvaraHandleRecord *rec, const char *codePath)
{
   AnvaraScriptRecord *script =
      static_cast<AnvaraScriptRecord *>(calloc(1, sizeof *script));
   if (script == nullptr) {
      PANIC_MEM_FAILURE();
   }
   // record and codePath are filled in before the script enters codeFiles, because FindCodeFile
   // reads both as soon as it can get the lock.
   script->record = rec;
   if (codePath != nullptr) {
      script->codeFile = 1;
      script->codePath = strdup(codePath);
      if (script->codePath == nullptr) {
         PANIC_MEM_FAILURE();
      }
      std::lock_guard<std::mutex> guard(codeFilesLock);
      codeFiles.insert(script);
   }
   rec->object = script;
   return script;
}


/* A new record on file (whose reference the caller keeps). */
AnvaraHandleRecord *
NewRecord(AnvaraObjectFile *file, const char *codePath)
{
   AnvaraHandleRecord *rec =
      AnvaraHandle_Create(ANVARA_HANDLETYPE_SCRIPT, file, nullptr, nullptr);
   if (rec != nullptr) {
      NewScript(rec, codePath);
   }
   return rec;
}


/* The "VMScript" group with an empty store and the new-script values. */
AnvaraError
BuildNew(AnvaraHandleRecord *rec)
{
   AnvaraScriptRecord *script = ScriptOf(rec);
   AnvaraFileNode *group = rec->element;
   AnvaraError err = AnvaraFile_AddGroup(rec->file, nullptr, KIND, -1, &group);
   // The record must point at the new group before the metadata and the values are written, since
   // both go into rec->element.
   rec->element = group;
   if (err == ANVARA_OK) {
      err = AnvaraClientMetaData_Create(rec->file, rec->element, rec, &script->metadata);
   }
   return err == ANVARA_OK ? WriteValues(rec) : err;
}


/* A script on file (the caller's reference on it is taken over): the
 * new-script elements when fresh, then loaded and saved when asked. */
AnvaraError
MakeScript(AnvaraObjectFile *file, const char *codePath, bool fresh, bool load, bool save,
           AnvaraHandle *out)
{
   AnvaraHandleRecord *rec = NewRecord(file, codePath);
   // The record keeps its own reference, so the one handed in is dropped here whether or not a
   // record was made. Callers must not use or release file afterwards.
   AnvaraFile_Release(file);
   if (rec == nullptr) {
      return ANVARA_TOO_MANY_HANDLES;
   }
   AnvaraHandleLock(rec);
   AnvaraError err = fresh ? BuildNew(rec) : (AnvaraError)ANVARA_OK;
   if (err == ANVARA_OK && load) {
      err = Load(rec);
   }
   if (err == ANVARA_OK && save) {
      err = AnvaraFile_Save(rec->file);
   }
   AnvaraHandleUnlock(rec);
   if (err != ANVARA_OK) {
      // Releasing the handle gives up the half-made script, and *out is left as the caller set it.
      AnvaraHandle_Release(rec->handle);
      return err;
   }
   *out = rec->handle;
   return ANVARA_OK;
}


AnvaraError
CreateScript(const char *path, int32 options, AnvaraHandle *out)
{
   *out = 0;
   bool codeFile = (options & ANVARA_SCRIPT_CODE_FILE) != 0;
   // A code file is read when the script is made, so it needs a path, and the file must already be
   // there.
   if (codeFile && path == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraObjectFile *file = nullptr;
   // For a code file the document has no path of its own: it lives in memory, and the path goes to
   // the script record instead.
   AnvaraError err = AnvaraFile_Create(nullptr, codeFile ? nullptr : path,
                                       ANVARA_FILE_TYPE_SCRIPT, &file);
   if (err != ANVARA_OK) {
      return err;
   }
   // A code-file script is loaded and not saved. A script with an object file path is saved at
   // once and not loaded. With a null path the new script stays in memory, neither loaded nor
   // saved.
   return MakeScript(file, codeFile ? path : nullptr, true, codeFile,
                     !codeFile && path != nullptr, out);
}


/* A live code-file script of path, with a new reference. No record lock
 * is taken here: a destruction takes codeFilesLock under one. */
AnvaraHandle
FindCodeFile(const char *path)
{
   std::lock_guard<std::mutex> guard(codeFilesLock);
   for (AnvaraScriptRecord *script : codeFiles) {
      AnvaraHandleRecord *rec = script->record;
      // The set can still hold a script whose handle is on its way out, because DestroyObject
      // removes it late. So the handle must still lead to this very record, and a reference must
      // be won, before the handle is given out.
      if (File_IsSameFile(script->codePath, path) && !rec->isWorkingCopy &&
          AnvaraHandleLookup(rec->handle, ANVARA_HANDLETYPE_SCRIPT, nullptr) == rec &&
          AnvaraHandleTryAddRef(rec)) {
         return rec->handle;
      }
   }
   return 0;
}


AnvaraError
OpenScript(const char *path, AnvaraHandle *out)
{
   *out = 0;
   // A script that is already open is shared. Object files are found by the handle table and code
   // files by their own set, and only then is the file opened.
   if (AnvaraHandle_FindByPath(path, 0, ANVARA_HANDLETYPE_SCRIPT, out)) {
      return ANVARA_OK;
   }
   if ((*out = FindCodeFile(path)) != 0) {
      return ANVARA_OK;
   }
   AnvaraObjectFile *file = nullptr;
   int type = 0;
   AnvaraError err = AnvaraFile_Open(nullptr, path, &file, &type);
   bool codeFile = false;
   if (err == ANVARA_OK && type != ANVARA_FILE_TYPE_SCRIPT) {
      AnvaraFile_Release(file);
      return ANVARA_ERROR_INCORRECT_FILE_TYPE;
   }
   /* A script object file that does not parse is damaged, not code. */
   if (err == ANVARA_INVALID_XML && !HasExtension(path, ".xml")) {
      codeFile = true;
      err = AnvaraFile_Create(nullptr, nullptr, ANVARA_FILE_TYPE_SCRIPT, &file);
   }
   if (err != ANVARA_OK) {
      return err;
   }
   return MakeScript(file, codeFile ? path : nullptr, codeFile, true, false, out);
}


bool
ValidHost(AnvaraHandle host)
{
   void *state = nullptr;
   return AnvaraHandleLookup(host, ANVARA_HANDLETYPE_HOST, &state) != nullptr;
}


/* Type operations. */

AnvaraError
BeforeCopyBack(AnvaraHandleRecord *source, AnvaraHandle *)
{
   // Finds the group again in the source's document and rebinds the metadata to it. For a code
   // file it also reads the code from disk again.
   return source->object != nullptr ? Load(source) : (AnvaraError)ANVARA_INVALID_ARG;
}


AnvaraError
BeginEdit(AnvaraHandleRecord *source, AnvaraHandleRecord *copy)
{
   AnvaraScriptRecord *from = ScriptOf(source);
   if (from == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   // The copy gets a script record of its own with its own copy of the code path. Its metadata
   // handle starts at 0, so Load opens new metadata on the copy's document.
   AnvaraScriptRecord *script = NewScript(copy, from->codeFile ? from->codePath : nullptr);
   AnvaraError err = Load(copy);
   /* The copy's metadata is changed with the copy and goes back with its
    * document. */
   if (err == ANVARA_OK) {
      err = AnvaraHandle_SetEditCopy(0, script->metadata);
   }
   return err;
}


void
EndEdit(AnvaraHandleRecord *)
{
}


void
DestroyObject(void *object)
{
   AnvaraScriptRecord *script = static_cast<AnvaraScriptRecord *>(object);
   // The script leaves the set before its path is freed, because FindCodeFile compares that path
   // under the lock.
   if (script->codeFile) {
      std::lock_guard<std::mutex> guard(codeFilesLock);
      codeFiles.erase(script);
   }
   free(script->codePath);
   AnvaraHandle_Delete(script->metadata);
   AnvaraHandle_Release(script->metadata);
   free(script);
}


AnvaraError
PreCommit(AnvaraHandleRecord *copy, int32, Bool *async)
{
   AnvaraScriptRecord *script = ScriptOf(copy);
   *async = FALSE;
   // A script with an object file has nothing to write at this point; only a code file's text is
   // stored outside the document.
   if (script == nullptr || !script->codeFile) {
      return ANVARA_OK;
   }
   char *code = nullptr;
   AnvaraError err = AnvaraFile_GetString(copy->file, copy->element, "Code", 0, &code);
   if (err == ANVARA_OK) {
      err = WriteCode(script->codePath, code);
   } else {
      err = ANVARA_FILE_ERROR;
   }
   free(code);
   return err;
}


AnvaraError
GetClientMetadata(AnvaraHandleRecord *rec, AnvaraHandle *out)
{
   AnvaraScriptRecord *script = ScriptOf(rec);
   if (script == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   // The caller gets a reference of its own and has to release it.
   AnvaraHandle_AddRef(script->metadata);
   *out = script->metadata;
   return ANVARA_OK;
}


void
ReleaseAll(AnvaraScriptList *list, bool markDeleted)
{
   for (int32 i = 0; i < list->count; i++) {
      // With markDeleted the handles are marked deleted as well as released. The list's reference
      // goes in both cases, and the list ends empty and can be filled again.
      if (markDeleted) {
         AnvaraHandle_Delete(list->scripts[i]);
      }
      AnvaraHandle_Release(list->scripts[i]);
   }
   free(list->scripts);
   list->scripts = nullptr;
   list->count = 0;
}


// Takes over the caller's reference on script; ReleaseAll gives it back later.
void
Append(AnvaraScriptList *list, AnvaraHandle script)
{
   AnvaraHandle *grown = static_cast<AnvaraHandle *>(
      realloc(list->scripts, (list->count + 1) * sizeof *grown));
   if (grown == nullptr) {
      PANIC_MEM_FAILURE();
   }
   list->scripts = grown;
   list->scripts[list->count++] = script;
}


/* The locked owner's list, or the error for that owner. */
template <typename F>
AnvaraError
WithOwner(AnvaraHandle owner, F fn)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(owner, ANVARA_HANDLETYPE_NONE, nullptr);
   if (rec == nullptr) {
      return ANVARA_OK;
   }
   if (rec->type != ANVARA_HANDLETYPE_VM && rec->type != ANVARA_HANDLETYPE_VMTEAM) {
      return ANVARA_NOT_SUPPORTED_ON_HANDLE_TYPE;
   }
   AnvaraHandleLock(rec);
   AnvaraError err = ANVARA_NOT_SUPPORTED_ON_HANDLE_TYPE;
   // Only VMs and teams get this far, and one without a script list gives the same error as a
   // wrong handle type. fn runs under the owner's lock, so the list cannot change under it through
   // this path.
   if (rec->scriptList != nullptr) {
      err = fn(rec->scriptList);
   }
   AnvaraHandleUnlock(rec);
   return err;
}

} // namespace


const AnvaraTypeOps anvaraScriptOps = [] {
   // Operations that are not set here stay null, so callers such as AnvaraScriptList_SaveAll test
   // the pointer before they call.
   AnvaraTypeOps ops = {};
   ops.beforeCopyBack = BeforeCopyBack;
   ops.beginEdit = BeginEdit;
   ops.endEdit = EndEdit;
   ops.destroyObject = DestroyObject;
   ops.preCommit = PreCommit;
   ops.getClientMetadata = GetClientMetadata;
   return ops;
}();


AnvaraError
AnvaraScript_Create(AnvaraHandle host, const char *path, int32 options,
                    AnvaraHandle *script)
{
   if (script == nullptr || !ValidHost(host)) {
      return ANVARA_INVALID_ARG;
   }
   return CreateScript(path, options, script);
}


AnvaraError
AnvaraScript_Open(AnvaraHandle host, const char *path, AnvaraHandle *script)
{
   if (path == nullptr || script == nullptr || !ValidHost(host)) {
      return ANVARA_INVALID_ARG;
   }
   return OpenScript(path, script);
}


AnvaraError
AnvaraScript_Delete(AnvaraHandle handle)
{
   void *object = nullptr;
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_SCRIPT, &object);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   AnvaraScriptRecord *script = ScriptOf(rec);
   AnvaraError err = ANVARA_OK;
   // The code file goes first. One that is already gone is as good as removed, but with any other
   // failure the document and the handle stay usable.
   if (script->codeFile && unlink(script->codePath) != 0 && errno != ENOENT) {
      err = ANVARA_FILE_ERROR;
   }
   if (err == ANVARA_OK) {
      err = AnvaraFile_Delete(rec->file);
   }
   if (err == ANVARA_OK) {
      // The record outlives its file, so both pointers are cleared to keep later calls from
      // reaching a released document. The caller's reference on the handle is not dropped here;
      // AnvaraScriptList_DeleteAll does that through ReleaseAll.
      AnvaraFile_Release(rec->file);
      rec->file = nullptr;
      rec->element = nullptr;
      AnvaraHandle_Delete(handle);
   }
   AnvaraHandleUnlock(rec);
   return err;
}


AnvaraError
AnvaraScriptList_Load(AnvaraHandleRecord *owner, AnvaraScriptList *list)
{
   free(list->directory);
   list->directory = nullptr;
   const char *path = AnvaraFile_GetPath(owner->file);
   // An owner whose file has no path has no scripts directory. directory stays null, which makes
   // AnvaraScriptList_AddScript refuse new scripts.
   if (path == nullptr) {
      return ANVARA_OK;
   }
   // The directory lies beside the owner's file: "/vms/a/a.vmx" keeps the 7 characters "/vms/a/"
   // and gives "/vms/a/scripts". A path without a slash gives just "scripts", relative to the
   // current directory.
   const char *slash = strrchr(path, '/');
   std::string directory =
      (slash != nullptr ? std::string(path, slash + 1 - path) : std::string()) + "scripts";
   list->directory = strdup(directory.c_str());
   if (list->directory == nullptr) {
      PANIC_MEM_FAILURE();
   }
   // The result is not tested because the directory usually exists already. If it cannot be made,
   // the listing below finds nothing.
   mkdir(list->directory, 0755);

   /* The old handles go first, so a file opened again gets a new one. */
   ReleaseAll(list, true);
   AnvaraScriptList loaded = {};
   char **names = nullptr;
   int n = File_ListDirectory(list->directory, &names);
   for (int i = 0; i < n; i++) {
      std::string entry = directory + "/" + names[i];
      struct stat st;
      AnvaraHandle script = 0;
      // Entries that are too long, are directories or cannot be opened as scripts are passed over,
      // so one bad file does not keep the others from loading.
      if (entry.size() < PATH_LIMIT && lstat(entry.c_str(), &st) == 0 &&
          !S_ISDIR(st.st_mode) && OpenScript(entry.c_str(), &script) == ANVARA_OK) {
         Append(&loaded, script);
      }
      free(names[i]);
   }
   free(names);
   list->scripts = loaded.scripts;
   list->count = loaded.count;
   return ANVARA_OK;
}


AnvaraError
AnvaraScriptList_AddScript(AnvaraHandle owner, const char *file, int32 options,
                           AnvaraHandle *out)
{
   // Cleared first because WithOwner can return without running the function, even with ANVARA_OK
   // when the handle is unknown. The caller should test *out as well as the result.
   if (out != nullptr) {
      *out = 0;
   }
   return WithOwner(owner, [&](AnvaraScriptList *list) {
      if (file == nullptr || list->directory == nullptr) {
         return (AnvaraError)ANVARA_INVALID_ARG;
      }
      std::string path = std::string(list->directory) + "/" + file;
      AnvaraHandle script = 0;
      AnvaraError err = CreateScript(path.c_str(), options, &script);
      if (err == ANVARA_OK) {
         // The reference from CreateScript goes to the list, so a caller that wants the handle
         // gets a second one.
         Append(list, script);
         if (out != nullptr) {
            AnvaraHandle_AddRef(script);
            *out = script;
         }
      }
      return err;
   });
}


AnvaraError
AnvaraScriptList_GetScript(AnvaraHandle owner, int32 index, AnvaraHandle *out)
{
   if (out != nullptr) {
      *out = 0;
   }
   return WithOwner(owner, [&](AnvaraScriptList *list) {
      // Valid indexes run from 0 to count - 1. A null out turns the call into a plain test of
      // whether the index exists.
      if (index < 0 || index >= list->count) {
         return (AnvaraError)ANVARA_NOT_FOUND;
      }
      if (out != nullptr) {
         AnvaraHandle_AddRef(list->scripts[index]);
         *out = list->scripts[index];
      }
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraScriptList_SaveAll(AnvaraScriptList *list)
{
   for (int32 i = 0; i < list->count; i++) {
      AnvaraHandleRecord *rec =
         AnvaraHandleLookup(list->scripts[i], ANVARA_HANDLETYPE_SCRIPT, nullptr);
      if (rec == nullptr || rec->ops->preCommit == nullptr) {
         continue;
      }
      AnvaraHandleLock(rec);
      Bool async = FALSE;
      // For a script this writes the code file and does nothing for object files. The first
      // failure ends the loop, and scripts handled before it stay written.
      AnvaraError err = rec->ops->preCommit(rec, 1, &async);
      AnvaraHandleUnlock(rec);
      if (err != ANVARA_OK) {
         return err;
      }
   }
   return ANVARA_OK;
}


AnvaraError
AnvaraScriptList_Copy(const AnvaraScriptList *src, AnvaraScriptList *dst)
{
   // dst must hold no scripts on entry: copies are appended to what is there, and a failure
   // cancels and releases everything in dst.
   free(dst->directory);
   dst->directory = src->directory != nullptr ? strdup(src->directory) : nullptr;
   for (int32 i = 0; i < src->count; i++) {
      AnvaraHandle copy = 0;
      AnvaraError err = AnvaraHandle_BeginEdit(src->scripts[i], 0, &copy);
      if (err != ANVARA_OK) {
         // The copies made so far are cancelled before their references go, so that the source
         // scripts are not left with edits in progress.
         for (int32 j = 0; j < dst->count; j++) {
            AnvaraHandle_CancelEdit(dst->scripts[j]);
         }
         ReleaseAll(dst, false);
         return err;
      }
      Append(dst, copy);
   }
   return ANVARA_OK;
}


void
AnvaraScriptList_CloseAll(AnvaraScriptList *list)
{
   for (int32 i = 0; i < list->count; i++) {
      AnvaraHandleRecord *rec =
         AnvaraHandleLookup(list->scripts[i], ANVARA_HANDLETYPE_SCRIPT, nullptr);
      if (rec != nullptr && rec->ops->endEdit != nullptr) {
         AnvaraHandleLock(rec);
         rec->ops->endEdit(rec);
         AnvaraHandleUnlock(rec);
      }
   }
   // The handles are released without being marked deleted, so a script that someone else still
   // holds stays usable.
   ReleaseAll(list, false);
}


void
AnvaraScriptList_DeleteAll(AnvaraScriptList *list)
{
   /* Through a linked directory the files are not ours: only the link
    * goes. */
   struct stat st;
   bool linked = list->directory != nullptr && lstat(list->directory, &st) == 0 &&
                 S_ISLNK(st.st_mode);
   for (int32 i = 0; i < list->count && !linked; i++) {
      AnvaraScript_Delete(list->scripts[i]);
   }
   // Runs for a linked directory too, and also for scripts whose deletion failed, so the list ends
   // empty in each case.
   ReleaseAll(list, true);
   if (list->directory != nullptr) {
      File_DeleteDirectoryTree(list->directory);
   }
}


void
AnvaraScriptList_Free(AnvaraScriptList *list)
{
   ReleaseAll(list, true);
   free(list->directory);
   list->directory = nullptr;
}


void
AnvaraScript_RemoveScriptsDirectory(const char *directory)
{
   if (directory == nullptr) {
      return;
   }
   std::string scripts = std::string(directory) + "/scripts";
   struct stat st;
   // lstat looks at the name itself, so a link is seen as a link. Having no such directory is not
   // worth a warning.
   if (lstat(scripts.c_str(), &st) != 0) {
      return;
   }
   if (S_ISLNK(st.st_mode)) {
      /* Never walked: only the link goes. */
      if (unlink(scripts.c_str()) != 0) {
         Warning("Couldn't remove directory `%s'.\n", scripts.c_str());
      }
      return;
   }
   char **names = nullptr;
   int n = File_ListDirectory(scripts.c_str(), &names);
   for (int i = 0; i < n; i++) {
      // Only these two extensions are removed, in upper or lower case. Other files are left alone,
      // and they then keep the directory from being removed.
      if (HasExtension(names[i], ".xml") || HasExtension(names[i], ".hvac")) {
         /* unlink removes a link itself; a directory of that name stays. */
         unlink((scripts + "/" + names[i]).c_str());
      }
      free(names[i]);
   }
   free(names);
   // rmdir removes only an empty directory, so a file that was passed over or could not be
   // unlinked shows up here as the warning.
   if (rmdir(scripts.c_str()) != 0) {
      Warning("Couldn't remove directory `%s'.\n", scripts.c_str());
   }
}
