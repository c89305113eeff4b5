/* dictionaryFile.cpp --
 *    Reading dictionaries from files and strings, writing them back with
 *    their lines kept, and the "#!" interpreter line of executable
 *    configuration files.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <unordered_set>

#include "dictionaryInt.h"
#include "dictll.h"
#include "dictllInt.h"
#include "log.h"
#include "msg.h"
#include "str.h"
#include "vm_assert.h"

#define DICT_PRODUCT_NAME "Halvex Pevrel"
#define DICT_MAX_LINKS    40
/* A new file is written as "<file>" DICT_NEW_TAG "XXXXXX" beside the
 * file: a name no other writer of the tree makes, so that what a killed
 * writer left can be told from anyone else's file. */
#define DICT_NEW_TAG      ".new-"
#define DICT_NEW_TRIES    8


static void
DictAppendTooLarge(const char *shownName)
{
   Msg_Append(MSGID(msg.dictionary.load.tooLarge)
              "File \"%s\" is larger than %d MB.\n", shownName,
              (int)(DICTLL_MAX_FILE >> 20));
}


/*
 * DictCheckStat --
 *    rc and st from stat or fstat (errno as it left it). Only a regular
 *    file of at most DICTLL_MAX_FILE bytes is read: a device or a FIFO may
 *    never end, and nothing this large is a configuration.
 */
static Bool
DictCheckStat(int rc, const struct stat *st, const char *path)
{
   if (rc != 0) {
      Msg_Append(MSGID(msg.dictionary.load.statFailed)
                 "Unable to get information about file \"%s\": %s.\n",
                 path, strerror(errno));
      return FALSE;
   }
   if (S_ISDIR(st->st_mode)) {
      Msg_Append(MSGID(msg.dictionary.load.isDirectory)
                 "\"%s\" is a directory.\n", path);
      return FALSE;
   }
   if (!S_ISREG(st->st_mode)) {
      Msg_Append(MSGID(msg.dictionary.load.notRegular)
                 "\"%s\" is not a regular file.\n", path);
      return FALSE;
   }
   if (st->st_size > DICTLL_MAX_FILE) {
      DictAppendTooLarge(path);
      return FALSE;
   }
   return TRUE;
}


/*
 * DictionaryLoadFile --
 *    dict, path (NULL: just empty; "-": standard input), levelTag, clear
 *    (empty first). TRUE when every line loaded.
 */
static Bool
DictionaryLoadFile(Dictionary *dict, const char *path, int levelTag,
                   Bool clear)
{
   const char *shownName;
   FILE *stream;
   Bool ok = TRUE;

   if (path == NULL) {
      if (clear) {
         DictionaryEmpty(dict, FALSE);
      }
      return TRUE;
   }

   if (strcmp(path, "-") == 0) {
      stream = stdin;
      shownName = "<stdin>";
   } else {
      struct stat st;
      int rc = stat(path, &st);

      if (!DictCheckStat(rc, &st, path)) {
         return FALSE;
      }
      /* Not blocking in the open: a FIFO would wait for a writer. What is
       * opened is checked again, as the path may have changed since. */
      int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) {
         Msg_Append(MSGID(msg.dictionary.load.openFailed)
                    "Cannot open file \"%s\": %s.\n", path, strerror(errno));
         return FALSE;
      }
      rc = fstat(fd, &st);
      if (!DictCheckStat(rc, &st, path)) {
         close(fd);
         return FALSE;
      }
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      stream = fdopen(fd, "r");
      if (stream == NULL) {
         Msg_Append(MSGID(msg.dictionary.load.openFailed)
                    "Cannot open file \"%s\": %s.\n", path, strerror(errno));
         close(fd);
         return FALSE;
      }
      shownName = path;
   }

   if (clear) {
      DictionaryEmpty(dict, FALSE);
   }
   dict->fileName = shownName;
   dict->lineNumber = 0;

   /* A file that grows while it is read, or standard input, stops at the
    * same size as one that is too large from the start. */
   size_t left = (size_t)DICTLL_MAX_FILE;
   for (;;) {
      char *text;
      char *name;
      char *value;
      Bool crlf;
      size_t bytes;
      int r = DictLLReadRawLine(stream, &text, &crlf,
                                left < DICTLL_MAX_LINE ? left : DICTLL_MAX_LINE,
                                &bytes);

      if (r == DICTLL_READ_EOF) {
         break;
      }
      dict->lineNumber++;
      if (r == DICTLL_READ_ERROR && errno == E2BIG) {
         if (left < DICTLL_MAX_LINE) {
            DictAppendTooLarge(dict->fileName);
         } else {
            Msg_Append(MSGID(msg.dictionary.read.lineTooLong)
                       "File \"%s\" line %d: The line is longer than %d MB.\n",
                       dict->fileName, dict->lineNumber,
                       (int)(DICTLL_MAX_LINE >> 20));
         }
         ok = FALSE;
         break;
      }
      if (r == DICTLL_READ_ERROR) {
         Msg_Append(MSGID(msg.dictionary.read.readError)
                    "File \"%s\" line %d: %s.\n", dict->fileName,
                    dict->lineNumber, strerror(errno));
         ok = FALSE;
         break;
      }
      left = bytes < left ? left - bytes : 0;
      switch (DictLLParse(text, strlen(text), &name, &value)) {
      case DICTLL_SYNTAX:
         Msg_Append(MSGID(msg.dictionary.read.syntaxError)
                    "File \"%s\" line %d: Syntax error.\n", dict->fileName,
                    dict->lineNumber);
         free(text);
         ok = FALSE;
         break;
      case DICTLL_PLAIN:
      case DICTLL_PAIR:
         if (!DictionaryLoadLine(dict, text, crlf, name, value, levelTag,
                                 TRUE)) {
            ok = FALSE;
         }
         continue;
      }
      break;
   }

   dict->fileName = NULL;
   dict->lineNumber = 0;
   if (stream != stdin) {
      fclose(stream);
   }
   return ok;
}


Bool
Dictionary_Load(Dictionary *dict, const char *path, int levelTag)
{
   return DictionaryLoadFile(dict, path, levelTag, TRUE);
}


Bool
Dictionary_Append(Dictionary *dict, const char *path, int levelTag)
{
   return DictionaryLoadFile(dict, path, levelTag, FALSE);
}


/*
 * Dictionary_LoadFromString --
 *    dict, text, levelTag, append. TRUE when every line was a name/value
 *    line defining a new name.
 */
Bool
Dictionary_LoadFromString(Dictionary *dict, const char *text, int levelTag,
                          Bool append)
{
   const char *p = text != NULL ? text : "";
   const char *end = p + strlen(p);
   Bool ok = TRUE;

   if (!append) {
      DictionaryEmpty(dict, FALSE);
   }
   while (p < end) {
      char *line;
      char *name;
      char *value;
      Bool crlf;

      p = DictLLCutLine(p, (size_t)(end - p), &line, &crlf);
      if (DictLLParse(line, strlen(line), &name, &value) != DICTLL_PAIR) {
         free(line);
         ok = FALSE;
         continue;
      }
      if (!DictionaryLoadLine(dict, line, crlf, name, value, levelTag,
                              FALSE)) {
         ok = FALSE;
      }
   }
   return ok;
}


/*
 * Dictionary_DefineFromString --
 *    dict, text "name=value". FALSE (after an error message) when the name
 *    is defined already.
 */
Bool
Dictionary_DefineFromString(Dictionary *dict, const char *text)
{
   const char *eq = strchr(text, '=');
   std::string name = eq != NULL ? std::string(text, (size_t)(eq - text))
                                 : std::string(text);
   const char *value = eq != NULL ? eq + 1 : "";
   DictEntry *e = DictionaryFind(dict, name.c_str());

   if (e != NULL && e->level != DICT_LEVEL_DEFAULT) {
      Msg_Post(MSG_ERROR, MSGID(msg.dictionary.alreadyDefined.string)
               "Variable `%s' is already defined.\n", name.c_str());
      return FALSE;
   }
   Dictionary_Set(dict, &value, DICT_ANY, name.c_str());
   e = DictionaryFind(dict, name.c_str());
   e->level = DICT_LEVEL_TAG_DEFAULT & 0xF;
   return TRUE;
}


/*
 * DictRender --
 *    Appends the entry as a name/value line.
 */
static void
DictRender(ByteBuf *out, const DictEntry *e, Bool crlf)
{
   char number[64];
   const char *text = DictionaryFileText(e, number, sizeof number);

   if (!DictLLMarshal(out, e->name, text != NULL ? text : "", crlf)) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
}


static void
DictRenderLine(ByteBuf *out, const DictLine *l)
{
   if (l->text == NULL) {
      DictRender(out, l->entry, l->crlf);
      return;
   }
   if (!DictLLMarshal(out, NULL, l->text, l->crlf)) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
}


/*
 * DictionaryBuildText --
 *    Builds the file's text: the leading comments, the top entries, the
 *    lines (changed entries re-rendered), then the new entries. For an
 *    encrypted dictionary plain gets the clear part and body the rest;
 *    otherwise everything goes to plain.
 */
static void
DictionaryBuildText(Dictionary *dict, Bool encrypted, ByteBuf *plain,
                    ByteBuf *body)
{
   std::unordered_set<const DictEntry *> written;
   ByteBuf *out = plain;
   DictLine *l = dict->firstLine;

   /* A line without text of its own is a name/value line. */
   while (l != NULL && l->text != NULL && l->text[0] == '#') {
      DictRenderLine(out, l);
      l = l->next;
   }

   if (l == NULL || encrypted) {
      for (DictEntry *e = dict->firstEntry; e != NULL; e = e->next) {
         if (e->top) {
            DictRender(out, e, e->line != NULL && e->line->crlf);
            written.insert(e);
         }
      }
   }
   if (encrypted) {
      for (DictEntry *e = dict->firstEntry; e != NULL; e = e->next) {
         if (e->clearText && written.count(e) == 0) {
            DictRender(out, e, e->line != NULL && e->line->crlf);
            written.insert(e);
         }
      }
      out = body;
   }

   Bool wroteLine = FALSE;
   Bool lastEmpty = FALSE;
   Bool anyEmpty = FALSE;
   for (; l != NULL; l = l->next) {
      const DictEntry *e = l->entry;

      if (e != NULL && written.count(e) != 0) {
         continue;
      }
      if (e != NULL && e->modified && e->level == DICT_LEVEL_PROGRAM) {
         DictRender(out, e, l->crlf);
         lastEmpty = FALSE;
      } else {
         DictRenderLine(out, l);
         lastEmpty = l->text != NULL && l->text[0] == '\0';
         anyEmpty = anyEmpty || lastEmpty;
      }
      wroteLine = TRUE;
   }

   /*
    * New entries. A flagged entry that the top part did not take is
    * written here too, or it would be lost. One empty line parts what
    * the file had from what the program added: a file that has one
    * already gets no other, or every write that adds keys would add
    * another.
    */
   Bool first = TRUE;
   for (DictEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (e->level != DICT_LEVEL_PROGRAM || e->line != NULL ||
          written.count(e) != 0) {
         continue;
      }
      if (first && wroteLine && !anyEmpty) {
         if (!ByteBuf_Append(out, "\n", 1)) {
            Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
         }
      }
      first = FALSE;
      DictRender(out, e, FALSE);
   }

   if (ByteBuf_GetSize(out) == 0 && !ByteBuf_Append(out, "\n", 1)) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
}


/*
 * DictResolveLinks --
 *    The file a path names after following symbolic links, so that the
 *    link stays and its target is replaced. ELOOP when links do not end.
 */
static Bool
DictResolveLinks(const char *path, std::string *target)
{
   std::string cur = path;

   for (int i = 0; i < DICT_MAX_LINKS; i++) {
      struct stat st;
      char link[PATH_MAX];
      ssize_t n;

      if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
         *target = cur;
         return TRUE;
      }
      n = readlink(cur.c_str(), link, sizeof link - 1);
      if (n < 0) {
         return FALSE;
      }
      link[n] = '\0';
      if (link[0] == '/') {
         cur = link;
      } else {
         size_t slash = cur.rfind('/');
         cur = (slash == std::string::npos ? std::string()
                                           : cur.substr(0, slash + 1)) + link;
      }
   }
   errno = ELOOP;
   return FALSE;
}


/* The process's file-creation mask, read without changing it. */
static mode_t
DictUmask(void)
{
   FILE *f = fopen("/proc/self/status", "re");
   char line[256];
   unsigned mask = 022;

   if (f == NULL) {
      return 022;
   }
   while (fgets(line, sizeof line, f) != NULL) {
      if (sscanf(line, "Umask: %o", &mask) == 1) {
         break;
      }
   }
   fclose(f);
   return (mode_t)mask;
}


static Bool
DictWriteAll(int fd, const char *data, size_t len)
{
   while (len > 0) {
      ssize_t n = write(fd, data, len);

      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         return FALSE;
      }
      data += n;
      len -= (size_t)n;
   }
   return TRUE;
}


static void
DictAppendOpenError(const char *path, int err)
{
   Msg_Append(MSGID(msg.dictionary.open)
              "Cannot open configuration file \"%s\": %s.\n", path,
              strerror(err));
}


static void
DictAppendWriteError(const char *path, int err)
{
   Msg_Append(MSGID(msg.dictionary.write)
              "Error writing to configuration file \"%s\": %s.\n", path,
              strerror(err));
}


static void
DictAppendCloseError(const char *path, int err)
{
   Msg_Append(MSGID(msg.dictionary.close)
              "Error closing configuration file \"%s\": %s.\n", path,
              strerror(err));
}


/*
 * DictWriteInPlace --
 *    Truncates and rewrites the file; the text is complete beforehand.
 */
static Bool
DictWriteInPlace(const char *path, const char *data, size_t len)
{
   int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);

   if (fd < 0) {
      DictAppendOpenError(path, errno);
      return FALSE;
   }
   if (!DictWriteAll(fd, data, len)) {
      int err = errno;
      DictAppendWriteError(path, err);
      close(fd);
      return FALSE;
   }
   if (close(fd) != 0) {
      DictAppendCloseError(path, errno);
      return FALSE;
   }
   return TRUE;
}


/* TRUE for "<file>.new-XXXXXX" as DictWriteFile names a new file. */
static Bool
DictIsNewName(const char *name, const char *file)
{
   size_t len = strlen(file);
   size_t tag = sizeof DICT_NEW_TAG - 1;

   if (strncmp(name, file, len) != 0 ||
       strncmp(name + len, DICT_NEW_TAG, tag) != 0 ||
       strlen(name + len + tag) != 6) {
      return FALSE;
   }
   for (const char *p = name + len + tag; *p != '\0'; p++) {
      if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
            (*p >= '0' && *p <= '9'))) {
         return FALSE;
      }
   }
   return TRUE;
}


/*
 * DictRemoveLeftovers --
 *    Removes the new files killed writers of target left beside it: a
 *    regular file of this user under target's new-file name that no live
 *    writer holds locked. A writer locks its new file before it writes
 *    and keeps the lock until the file has replaced target, and this
 *    removes only while it holds the lock itself. Links under such a name
 *    stay and are never followed.
 */
static void
DictRemoveLeftovers(const std::string &target)
{
   size_t slash = target.rfind('/');
   std::string dir = slash == std::string::npos ? std::string(".")
                   : slash == 0 ? std::string("/") : target.substr(0, slash);
   std::string file = slash == std::string::npos ? target
                                                 : target.substr(slash + 1);
   int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   uid_t me = geteuid();
   DIR *d;
   struct dirent *de;

   if (dirFd < 0) {
      return;
   }
   d = fdopendir(dirFd);
   if (d == NULL) {
      close(dirFd);
      return;
   }
   while ((de = readdir(d)) != NULL) {
      struct stat held;
      struct stat now;

      /* Only a regular file is opened: opening a device may act. */
      if (!DictIsNewName(de->d_name, file.c_str()) ||
          fstatat(dirFd, de->d_name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(now.st_mode)) {
         continue;
      }
      int fd = openat(dirFd, de->d_name,
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
         continue;
      }
      if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
          (held.st_uid == me || me == 0) &&
          flock(fd, LOCK_EX | LOCK_NB) == 0 &&
          fstatat(dirFd, de->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
         Log("DICT: Removing \"%s/%s\", left by a stopped writer.\n",
             dir.c_str(), de->d_name);
         unlinkat(dirFd, de->d_name, 0);
      }
      close(fd);
   }
   closedir(d);
}


/*
 * DictMakeNew --
 *    Creates and locks target's new file; its name in *tmp. A file that
 *    another writer's clean-up removed before the lock was taken is made
 *    again. -1 with errno on failure.
 */
static int
DictMakeNew(const std::string &target, std::string *tmp)
{
   for (int i = 0; i < DICT_NEW_TRIES; i++) {
      struct stat st;

      *tmp = target + DICT_NEW_TAG "XXXXXX";
      int fd = mkostemp(&(*tmp)[0], O_CLOEXEC);
      if (fd < 0) {
         return -1;
      }
      while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      if (fstat(fd, &st) != 0 || st.st_nlink > 0) {
         return fd;           /* without flock support: as before */
      }
      close(fd);
   }
   errno = EEXIST;
   return -1;
}


/*
 * DictWriteFile --
 *    path (for messages and links), data, len. Writes a new file beside
 *    the target, syncs it and renames it over the target, so that a crash
 *    leaves the old or the new file. Falls back to writing in place when
 *    the directory takes no new file.
 */
static Bool
DictWriteFile(const char *path, const char *data, size_t len)
{
   std::string target;
   struct stat st;
   Bool exists;
   int fd;

   if (path[0] == '\0') {
      DictAppendOpenError(path, ENOENT);
      return FALSE;
   }
   if (!DictResolveLinks(path, &target)) {
      DictAppendOpenError(path, errno);
      return FALSE;
   }
   exists = stat(target.c_str(), &st) == 0;
   if (exists && !S_ISREG(st.st_mode)) {
      /* A device or a FIFO is written to, never replaced. */
      return DictWriteInPlace(path, data, len);
   }
   if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      /* A rename would replace a file that we may not write. */
      DictAppendOpenError(path, errno);
      return FALSE;
   }

   DictRemoveLeftovers(target);
   std::string tmp;
   fd = DictMakeNew(target, &tmp);
   if (fd < 0) {
      if (errno == EACCES || errno == EPERM || errno == EROFS) {
         return DictWriteInPlace(path, data, len);
      }
      DictAppendOpenError(path, errno);
      return FALSE;
   }

   Bool ownerKept = TRUE;
   if (exists) {
      if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
          fchown(fd, st.st_uid, st.st_gid) != 0) {
         ownerKept = FALSE;
      }
      if (ownerKept && fchmod(fd, st.st_mode & 07777) != 0) {
         ownerKept = FALSE;
      }
   } else if (fchmod(fd, 0666 & ~DictUmask()) != 0) {
      ownerKept = FALSE;
   }
   if (!ownerKept) {
      /* The new file would not be the old one's owner's: keep the old. */
      close(fd);
      unlink(tmp.c_str());
      return DictWriteInPlace(path, data, len);
   }

   if (!DictWriteAll(fd, data, len) || fsync(fd) != 0) {
      int err = errno;
      DictAppendWriteError(path, err);
      close(fd);
      unlink(tmp.c_str());
      return FALSE;
   }
   /* Closed (and unlocked) only once it is in place; its bytes are
    * synced, so a late close error loses nothing. */
   if (rename(tmp.c_str(), target.c_str()) != 0) {
      DictAppendWriteError(path, errno);
      unlink(tmp.c_str());
      close(fd);
      return FALSE;
   }
   if (close(fd) != 0) {
      Log("DICT: Closing \"%s\" after it was replaced: %s.\n", path,
          strerror(errno));
   }

   size_t slash = target.rfind('/');
   std::string dir = slash == std::string::npos ? std::string(".")
                   : slash == 0 ? std::string("/") : target.substr(0, slash);
   int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (dirFd >= 0) {
      fsync(dirFd);
      close(dirFd);
   }
   return TRUE;
}


/*
 * DictionaryTextBound --
 *    An upper bound of the text's size (every line, every entry rendered
 *    with each value byte escaped). The clear body of an encrypted
 *    dictionary is built in a buffer this large, so it never grows and
 *    leaves no copy of itself in freed memory.
 */
static size_t
DictionaryTextBound(const Dictionary *dict)
{
   size_t bound = 2;

   for (const DictLine *l = dict->firstLine; l != NULL; l = l->next) {
      bound += l->text != NULL ? strlen(l->text) + 2
                               : strlen(l->entry->name) + strlen(l->entry->value.s) + 7;
   }
   for (const DictEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      char number[64];
      const char *text = DictionaryFileText(e, number, sizeof number);

      bound += strlen(e->name) + 4 + 3 * (text != NULL ? strlen(text) : 0) + 3;
   }
   return bound;
}


/*
 * Dictionary_Write --
 *    dict, path. TRUE when the whole file was written.
 */
Bool
Dictionary_Write(Dictionary *dict, const char *path)
{
   Bool encrypted = DictionaryHoldsKeys(dict);
   ByteBuf plain;
   ByteBuf body;
   Bool ok = TRUE;

   ByteBuf_Init(&plain);
   ByteBuf_Init(&body);
   size_t bodyRoom = encrypted ? DictionaryTextBound(dict) : 0;

   if (encrypted && !ByteBuf_Realloc(&body, bodyRoom)) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
   DictionaryBuildText(dict, encrypted, &plain, &body);
   /* A body that outgrew its room left a clear copy in freed memory. */
   ASSERT(!encrypted || ByteBuf_GetAllocated(&body) == bodyRoom);

   if (encrypted) {
      if (dictionaryCryptoOps == NULL ||
          !dictionaryCryptoOps->encrypt(dict, ByteBuf_Get(&body),
                                        ByteBuf_GetSize(&body), &plain)) {
         ok = FALSE;
      }
      /* The body is the clear text of an encrypted file. */
      if (ByteBuf_Get(&body) != NULL) {
         memset(ByteBuf_Get(&body), 0, ByteBuf_GetAllocated(&body));
      }
   }
   if (ok) {
      ok = DictWriteFile(path, static_cast<const char *>(ByteBuf_Get(&plain)),
                         ByteBuf_GetSize(&plain));
   }
   ByteBuf_Destroy(&plain);
   ByteBuf_Destroy(&body);
   return ok;
}


/*
 * Dictionary_EnsureHeader --
 *    lines (NULL-terminated), dict.
 */
void
Dictionary_EnsureHeader(const char *const *lines, Dictionary *dict)
{
   const DictLine *l;
   size_t count = 0;
   Bool same = TRUE;

   ASSERT(dict != NULL);
   l = dict->firstLine;
   for (; lines[count] != NULL; count++) {
      char *owned = NULL;
      if (l == NULL || strcmp(DictLineText(l, &owned), lines[count]) != 0) {
         same = FALSE;
      }
      DictionaryFreeText(owned);
      l = l != NULL ? l->next : NULL;
   }
   if (same) {
      return;
   }
   while (count > 0) {
      count--;
      DictionaryAddLine(dict, lines[count], FALSE, TRUE);
   }
}


/*
 * Dictionary_CheckExecLine --
 *    dict, fileName (for the messages). TRUE when the arguments did not
 *    fit (the user is told) or the user had the line emptied; FALSE when
 *    there is nothing to mend or the user declined.
 */
Bool
Dictionary_CheckExecLine(Dictionary *dict, const char *fileName)
{
   DictLine *first = dict->firstLine;
   const char *p;

   if (first == NULL || first->text == NULL || strncmp(first->text, "#!", 2) != 0) {
      return FALSE;
   }
   p = first->text + 2;
   while (*p == ' ' || *p == '\t') {
      p++;
   }
   if (*p != '/') {
      return FALSE;
   }
   const char *pathStart = p;
   while (*p != '\0' && *p != ' ' && *p != '\t') {
      p++;
   }
   std::string program(pathStart, (size_t)(p - pathStart));

   if (strlen(p) >= sizeof dict->interpArgs) {
      dict->interpArgs[0] = '\0';
      Msg_Post(MSG_INFO, MSGID(msg.dictionary.usermustpatch)
               "File \"%s\" contains an invalid path to the %s executable. "
               "You must manually edit the file and correct the path.\n",
               fileName, DICT_PRODUCT_NAME);
      return TRUE;
   }
   Str_Strcpy(dict->interpArgs, p, sizeof dict->interpArgs);

   struct stat st;
   if (stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
       (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
      return FALSE;
   }
   if (Msg_Question(msgYesNoButtons, 1, MSGID(msg.dictionary.patchexecline)
                    "File \"%s\" contains an invalid path to the %s "
                    "executable. Do you want to correct the path?\n",
                    fileName, DICT_PRODUCT_NAME) != 0) {
      return FALSE;
   }
   first->text[0] = '\0';
   dict->linesChanged = TRUE;
   return TRUE;
}


/*
 * Dictionary_AddExecLine --
 *    dict, programPath. TRUE when the line was added.
 */
Bool
Dictionary_AddExecLine(Dictionary *dict, const char *programPath)
{
   if (dict->firstLine != NULL && dict->firstLine->text != NULL &&
       strncmp(dict->firstLine->text, "#!", 2) == 0) {
      return FALSE;
   }
   std::string line = std::string("#!") + programPath + dict->interpArgs;
   DictionaryAddLine(dict, line.c_str(), FALSE, TRUE);
   return TRUE;
}


/*
 * Dictionary_MakeExecutable --
 *    path. Adds x where r is set; FALSE after a log line on failure.
 */
Bool
Dictionary_MakeExecutable(const char *path)
{
   struct stat st;
   mode_t mode;

   if (stat(path, &st) != 0) {
      Log("Cannot stat configuration file %s: %s\n", path, strerror(errno));
      return FALSE;
   }
   mode = st.st_mode & 07777;
   mode |= (mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2;
   if (chmod(path, mode) != 0) {
      Log("Cannot change mode of file %s: %s\n", path, strerror(errno));
      return FALSE;
   }
   return TRUE;
}
