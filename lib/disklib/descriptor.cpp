/* descriptor.cpp --
 *    The descriptor text of a link: reading it line by line into its
 *    record, writing it back, replacing it in its file without ever
 *    leaving a half-written one, and opening the extents it names.
 */
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "descriptor.h"
#include "device.h"
#include "file.h"
#include "fileIO.h"
#include "fileLock.h"
#include "lineIO.h"
#include "log.h"
#include "replaceFile.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

// Turns descriptor text into a DiskDescriptor and back. On opening, a line source feeds the
// parser, which sorts lines into extents and keys; then the data key is looked up, the descriptor
// is locked and the extents are opened in order into one chain. On saving, the record is formatted
// into a buffer and put in place by renaming a new file over the old one or, for text embedded in
// a larger file, by writing its whole area. The record owns its strings, key safes, database and
// lock, while the extent chain belongs to the caller and is closed separately. Creation composes
// its text without a record.
#define DSCPFX "DISKLIB-DSCPTR: "

namespace {

// The index is the create type's number, so the order must follow the DISK_CREATE_ values. Slot 0
// is NULL; the lookup by name starts at 1 so that this NULL does not reach strcasecmp.
const char *const kCreateTypeNames[DISK_CREATE_MAX] = {
   NULL, "custom", "monolithicSparse", "monolithicFlat", "legacySparse",
   "legacyPlain", "legacySafeRaw", "twoGbMaxExtentSparse",
   "twoGbMaxExtentFlat", "fullDevice", "partitionedDevice", "dorrek",
   "dorrekSparse", "dorrekLegacy",
};

// The index is the access value kept in an extent: 1 RDONLY, 2 RW, 3 NOACCESS. Slot 0 has no word,
// which lets ParseExtentLine use 0 for "no keyword matched" and makes the writers print NOACCESS
// for it.
const char *const kAccessNames[] = {NULL, "RDONLY", "RW", "NOACCESS"};

// Ties a word to its kind explicitly, so the reader's table may stand in any order, whereas in
// kWriteKinds the position is the kind.
struct KindKeyword {
   const char *word;
   uint32 kind;
};

/* Keywords the reader accepts. */
const KindKeyword kReadKinds[] = {
   {"FLAT", DISKEXT_FLAT}, {"SPARSE", DISKEXT_SPARSE}, {"ZERO", DISKEXT_ZERO},
   {"DORREK", DISKEXT_DORREK}, {"DORREKSPARSE", DISKEXT_DORREKSPARSE},
   {"V2I", DISKEXT_V2I},
};

/* Keywords the writer prints, by kind 0 to 9. */
const char *const kWriteKinds[] = {
   "SPARSE", "FLAT", "ZERO", "DORREK", "VPCSPARSE", "NBD", "VPCFLAT",
   "LEGACYDORREK", "DORREKSPARSE", "EMPTY",
};

const char kDdbHeader[] = "\n# The Disk Data Base \n#DDB\n\n";
// sizeof counts the closing NUL, hence the minus one. An edit that changes the header's length
// stops the build here.
static_assert(sizeof kDdbHeader - 1 == 29, "the database header is 29 bytes");

char *
Dup(const char *s)
{
   return Util_StrdupOrPanic(-1, s, __FILE__, __LINE__);
}


Bool
IsBlank(char c)
{
   return c == ' ' || c == '\t';
}


/* Skipped lines: empty, "#", NUL, or only blanks, CR and LF. */
Bool
IsSkipped(const char *line)
{
   if (line[0] == '\0' || line[0] == '#') {
      return TRUE;
   }
   // Only a '#' in the first column makes a comment. For "  #x" this loop meets the '#' and
   // returns FALSE, so the line goes on to the parser.
   for (const char *p = line; *p != '\0'; p++) {
      if (!IsBlank(*p) && *p != '\r' && *p != '\n') {
         return FALSE;
      }
   }
   return TRUE;
}


const char *
SkipBlanks(const char *p)
{
   while (IsBlank(*p)) {
      p++;
   }
   return p;
}


/* A line source may leave its CR or LF on the line: both end it. */
Bool
IsLineEnd(char c)
{
   return c == '\0' || c == '\r' || c == '\n';
}


/* A token up to the next blank or the end of the line. */
const char *
TokenEnd(const char *p)
{
   // At the end of a line this returns p itself, so a missing token shows up as one of length 0.
   while (!IsLineEnd(*p) && !IsBlank(*p)) {
      p++;
   }
   return p;
}


// The token is not NUL-terminated, so its length is compared as well: strncasecmp over n
// characters alone would let the token "R" match the word "RW".
Bool
TokenIs(const char *start, const char *end, const char *word)
{
   size_t n = (size_t)(end - start);
   return strlen(word) == n && strncasecmp(start, word, n) == 0;
}


/* An extent line into ext; FALSE when the line is not one. */
Bool
ParseExtentLine(const char *line, DescriptorExtent *ext)
{
   // Takes access, size and kind in turn and keeps the remainder as it stands. The line RW 4192256
   // SPARSE "a.vmdk" gives access 2, size 4192256, kind DISKEXT_SPARSE and the rest "a.vmdk" with
   // its quotes. Returning FALSE is no error: the caller then tries the line as a key line.
   const char *p = SkipBlanks(line);
   const char *end = TokenEnd(p);
   uint32 access = 0;

   if (IsLineEnd(*end)) {
      return FALSE;
   }
   for (uint32 a = 1; a <= 3; a++) {
      if (TokenIs(p, end, kAccessNames[a])) {
         access = a;
      }
   }
   if (access == 0) {
      return FALSE;
   }

   p = SkipBlanks(end);
   end = TokenEnd(p);
   int64 size;
   char sizeText[32];
   size_t n = (size_t)(end - p);
   // sscanf needs a terminated string, so the number is copied out of the line. A missing number,
   // or one longer than 31 characters, means that this is no extent line.
   if (n == 0 || n >= sizeof sizeText) {
      return FALSE;
   }
   memcpy(sizeText, p, n);
   sizeText[n] = '\0';
   if (sscanf(sizeText, "%" SCNd64, &size) != 1) {
      return FALSE;
   }

   p = SkipBlanks(end);
   end = TokenEnd(p);
   Bool found = FALSE;
   for (const KindKeyword &k : kReadKinds) {
      if (TokenIs(p, end, k.word)) {
         ext->kind = k.kind;
         found = TRUE;
      }
   }
   if (!found) {
      return FALSE;
   }
   ext->access = access;
   ext->size = (uint64)size;
   // The rest stays NULL when the line ends right after the kind. Otherwise it is a new string
   // that passes to whoever takes ext.
   ext->rest = NULL;
   if (!IsLineEnd(*end)) {
      const char *r = SkipBlanks(end);
      // The buffer source leaves its CR or LF on the line; the copy must stop before it, or the
      // writer would print a broken extent line.
      size_t len = strcspn(r, "\r\n");
      ext->rest = (char *)malloc(len + 1);
      if (ext->rest == NULL) {
         PANIC_MEM_FAILURE();
      }
      memcpy(ext->rest, r, len);
      ext->rest[len] = '\0';
   }
   return TRUE;
}


void
TrimTrailing(char *s)
{
   size_t n = strlen(s);
   while (n > 0 && (IsBlank(s[n - 1]) || s[n - 1] == '\r' || s[n - 1] == '\n')) {
      s[--n] = '\0';
   }
}


/* Splits a key line; FALSE for "Wrong line format.". Both outputs are
 * new strings. */
Bool
SplitKeyLine(const char *line, char **key, char **value)
{
   // The first '=' splits the line, so a value may contain more of them but a key cannot: ddb.a =
   // "x=y" gives the key ddb.a and the value x=y. DescriptorFormat refuses database keys with '='
   // for this reason.
   const char *eq = strchr(line, '=');
   if (eq == NULL) {
      return FALSE;
   }
   const char *k = SkipBlanks(line);
   const char *kEnd = eq;
   while (kEnd > k && IsBlank(kEnd[-1])) {
      kEnd--;
   }
   const char *v = SkipBlanks(eq + 1);
   const char *vEnd = v + strlen(v);
   if (*v == '"' || *v == '\'') {
      // The last matching quote closes the value, so quotes inside it are kept and text after it
      // is dropped. The search starts behind the opening quote, which therefore cannot close
      // itself: a lone quote is a format error.
      const char *close = strrchr(v + 1, *v);
      if (close == NULL) {
         return FALSE;
      }
      v++;
      vEnd = close;
   }
   *key = Str_Asprintf(NULL, "%.*s", (int)(kEnd - k), k);
   *value = Str_Asprintf(NULL, "%.*s", (int)(vEnd - v), v);
   if (*key == NULL || *value == NULL) {
      PANIC_MEM_FAILURE();
   }
   // An unquoted value still carries its trailing blanks and line end. Blanks just before a
   // closing quote go too, so "x " is read as x.
   TrimTrailing(*value);
   return TRUE;
}


/* Which single-valued keys were met already. */
struct Seen {
   // A CID of 0 is a readable value, so the record's field cannot show whether its line was met.
   // The create type and the parent hint need no flag, as their unset state in the record tells.
   Bool cid;
   Bool parentCid;
   Bool keyId;
   Bool keys;
};


/* One key line's effect on desc; *message set on failure. */
DiskLibError
ApplyKey(DiskDescriptor *desc, Seen *seen, const char *key,
         const char *value, const char **message)
{
   const char *name = key;
   Bool alias = FALSE;

   if (strncasecmp(key, "ddb.", 4) == 0) {
      // Database entries are stored without the "ddb." prefix, which DescriptorFormat puts back.
      // Two names under the prefix are taken as the plain keys instead and do not enter the
      // database.
      const char *n = key + 4;
      if (strcasecmp(n, "createType") == 0) {
         name = "createType";
         alias = TRUE;
      } else if (strcasecmp(n, "parentFileName") == 0) {
         name = "parentFileNameHint";
         alias = TRUE;
      } else {
         // A database key that occurs twice is replaced, so its last line wins, while a repeated
         // CID or parent hint is a failure.
         DDB_Set(desc->ddb, n, value);
         return DISKLIBERR_SUCCESS;
      }
   }
   if (alias) {
      // The text in the file still uses the prefixed name. The flag records that until
      // DescriptorWriteNormal has written the plain one.
      desc->rewriteNeeded = TRUE;
   }

   if (strcasecmp(name, "version") == 0) {
      int v;
      if (desc->version != 0) {
         *message = "Multiple descriptor versions specified.";
         return DISKLIBERR_INVALIDDISK;
      }
      if (sscanf(value, "%d", &v) != 1) {
         *message = "Invalid version string.";
         return DISKLIBERR_INVALIDDISK;
      }
      // A newer format is refused with an error of its own instead of being read by old rules.
      // DescriptorCreateText writes 2 for a text with encryption keys and 1 for one without.
      if (v > 2) {
         *message = "Descriptor version too new.";
         return DISKLIBERR_UNSUPPORTEDDISKVERSION;
      }
      desc->version = v;
   } else if (strcasecmp(name, "CID") == 0) {
      unsigned int v;
      if (seen->cid) {
         *message = "Multiple CIDs specified.";
         return DISKLIBERR_INVALIDDISK;
      }
      // At most eight characters are read as a hexadecimal number, the width in which
      // DescriptorFormat prints it.
      if (sscanf(value, "%08x", &v) != 1) {
         *message = "CID invalid";
         return DISKLIBERR_INVALIDDISK;
      }
      seen->cid = TRUE;
      desc->cid = v;
   } else if (strcasecmp(name, "parentCID") == 0) {
      unsigned int v;
      if (seen->parentCid) {
         *message = "Multiple parentCIDs specified.";
         return DISKLIBERR_INVALIDDISK;
      }
      if (sscanf(value, "%08x", &v) != 1) {
         *message = "parent CID invalid";
         return DISKLIBERR_INVALIDDISK;
      }
      seen->parentCid = TRUE;
      desc->parentCid = v;
   } else if (strcasecmp(name, "createType") == 0) {
      if (desc->createType != DISK_CREATE_NONE) {
         *message = "Multiple create types specified.";
         return DISKLIBERR_INVALIDDISK;
      }
      desc->createType = Descriptor_CreateTypeFromName(value);
      if (desc->createType == DISK_CREATE_NONE) {
         Log("DISKLIB-LIB   : Unknown type of disk '%s'\n", value);
         *message = "Unknown create type.";
         return DISKLIBERR_INVALIDDISK;
      }
   } else if (strcasecmp(name, "parentFileNameHint") == 0) {
      if (desc->parentFileNameHint != NULL) {
         *message = "Multiple parents specified.";
         return DISKLIBERR_INVALIDDISK;
      }
      desc->parentFileNameHint = Dup(value);
   } else if (strcasecmp(name, "keyID") == 0) {
      unsigned int v;
      if (seen->keyId) {
         *message = "Multiple key IDs specified.";
         return DISKLIBERR_INVALIDDISK;
      }
      seen->keyId = TRUE;
      // An unreadable key ID does not fail the parse but counts as 0, the value for which
      // DescriptorFormat leaves the keyID line out.
      desc->keyId = sscanf(value, "%08x", &v) == 1 ? v : 0;
   } else if (strcasecmp(name, "encryptionKeys") == 0) {
      if (seen->keys) {
         *message = "Multiple encryption keys specified.";
         return DISKLIBERR_INVALIDDISK;
      }
      seen->keys = TRUE;
      // The keys are only imported here. Unlocking waits for UnlockDataKeys, after the last line,
      // because the keyID line may come later than this one.
      KeySafeError kerr = KeySafe_Import(value, strlen(value), &desc->keySafe);
      if (kerr != KEYSAFE_SUCCESS) {
         // Cleared so that UnlockDataKeys and DescriptorFree do not use whatever a failed import
         // left in the field.
         desc->keySafe = NULL;
         *message = "Error parsing encryption keys.";
         return DiskLib_MakeError(DISKLIBERR_KEYSAFE, kerr);
      }
   } else {
      // An unknown key does not stop the open. It is logged but not kept in the record, so the
      // next rewrite of the descriptor drops its line.
      Log(DSCPFX "Unrecognized ddb entry. ID='%s' Val='%s'\n", key, value);
   }
   return DISKLIBERR_SUCCESS;
}


// Copies the structure but not the string behind rest, which thereby passes to the record and is
// freed by DescriptorFree. The array may move when it grows, so pointers to earlier extents do not
// survive this call.
void
AddExtent(DiskDescriptor *desc, const DescriptorExtent *ext)
{
   DescriptorExtent *grown = (DescriptorExtent *)realloc(
      desc->extents, (desc->extentCount + 1) * sizeof *grown);
   if (grown == NULL) {
      PANIC_MEM_FAILURE();
   }
   desc->extents = grown;
   desc->extents[desc->extentCount++] = *ext;
}


const char *
EmbeddedWord(const DiskDescriptor *desc)
{
   return desc->descOffset != 0 && desc->descSize != 0 ? "embedded " : "";
}


/* The open's key: the one named by keyId from the ring the safe opened
 * into, or the caller's. */
DiskLibError
UnlockDataKeys(DiskDescriptor *desc, uint32 flags,
               const KeySafeUserRing *ring, DiskDataKeyRing *keyRing,
               DiskDataKey **key, const char **message)
{
   // Without encryption keys in the text the caller's *key is kept as it is.
   if (desc->keySafe == NULL) {
      return DISKLIBERR_SUCCESS;
   }
   if (ring != NULL) {
      KeySafeError kerr = KeySafe_Unlock(NULL, desc->keySafe,
                                         (KeySafeUserRing *)ring);
      if (kerr == KEYSAFE_SUCCESS) {
         const uint8 *data = NULL;
         size_t length = 0;
         // An import result of 0 means that no key came in. That is only logged, since the lookup
         // below decides whether the open can go on.
         if (KeySafe_GetData(desc->keySafe, &data, &length) == KEYSAFE_SUCCESS &&
             (keyRing == NULL ||
              DiskDataKeyRing_Import(keyRing, (const char *)data, length) == 0)) {
            Log(DSCPFX "no keys successfully imported\n");
         }
         // The key data has been copied into keyRing by now, so the key safe is locked again
         // whether or not the import found a key.
         KeySafe_Lock(desc->keySafe);
      } else if (kerr != KEYSAFE_ERROR_NEED_KEY) {
         *message = " Failed to interpret encryption keys.";
         return DiskLib_MakeError(DISKLIBERR_KEYSAFE, kerr);
      }
   }
   DiskDataKey *found =
      keyRing != NULL ? DiskDataKeyRing_Find(keyRing, desc->keyId) : NULL;
   // An open for the disk's facts goes on without a key, and *key then becomes NULL below.
   if (found == NULL && (flags & DISKLIB_FLAG_INFO_ONLY) == 0) {
      *message = " Encryption key not available.";
      return DISKLIBERR_NEEDKEY;
   }
   // The reference the caller passed in is given up before *key is overwritten; callers must read
   // *key again after this call.
   DiskDataKey_Release(*key);
   *key = found;
   return DISKLIBERR_SUCCESS;
}


Bool
AppendText(ByteBuf *out, const char *text)
{
   return ByteBuf_Append(out, text, strlen(text));
}


void
AppendFormat(ByteBuf *out, const char *fmt, ...) PRINTF_DECL(2, 3);

void
AppendFormat(ByteBuf *out, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   char *s = Str_Vasprintf(NULL, fmt, args);
   va_end(args);
   if (s == NULL || !AppendText(out, s)) {
      PANIC_MEM_FAILURE();
   }
   free(s);
}


/*
 * ReplaceFile --
 *    Writes text to a new file beside path (with path's mode and owner),
 *    syncs it and renames it over path. FALSE with errno when the
 *    directory takes no new file; other failures are returned.
 */
DiskLibError
ReplaceFile(const char *path, const char *text, size_t length,
            Bool *noTempFile)
{
   // The new file sits in the same directory because rename works only within one file system.
   // mkstemp replaces the six X characters with a unique ending.
   char *tmp = Str_Asprintf(NULL, "%s.XXXXXX", path);
   struct stat st;
   DiskLibError err = DISKLIBERR_SUCCESS;

   *noTempFile = FALSE;
   if (tmp == NULL) {
      PANIC_MEM_FAILURE();
   }
   int fd = mkstemp(tmp);
   // This is reported as success with *noTempFile set. The caller must test the flag before taking
   // the result to mean that the text was written.
   if (fd < 0) {
      *noTempFile = TRUE;
      free(tmp);
      return DISKLIBERR_SUCCESS;
   }
   // mkstemp creates its file with mode 0600, so without this step a rewrite would shut out users
   // who could read the old descriptor. When path does not exist, that mode stays.
   if (stat(path, &st) == 0) {
      (void)fchmod(fd, st.st_mode & 07777);
      /* Only root may give the file away; a user keeps their own. */
      if (fchown(fd, st.st_uid, st.st_gid) != 0) {
         (void)fchown(fd, (uid_t)-1, st.st_gid);
      }
   }
   // The text goes out in two parts with a stop point between them. For an odd length the second
   // part takes the extra byte: 1001 bytes are written as 500 and 501.
   size_t half = length / 2;
   if (!DiskLibWriteAll(fd, text, half, 0)) {
      err = DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
   }
   DiskLibStopPoint("descriptor.tempPartial");
   if (DISKLIB_SUCCEEDED(err) &&
       !DiskLibWriteAll(fd, text + half, length - half, (off_t)half)) {
      err = DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
   }
   /* Inside a sync batch the new file is synced once, at its end. */
   Bool later = DiskLibSyncLater(path);
   // The data must reach the disk before the rename does; otherwise a crash could leave the name
   // pointing at a file with missing contents.
   if (DISKLIB_SUCCEEDED(err) && !later && fsync(fd) != 0) {
      err = DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
   }
   close(fd);
   DiskLibStopPoint("descriptor.tempSynced");
   // The rename swaps the files in one step, so a reader finds either the old text or the new one.
   // Handles opened earlier still refer to the old file.
   if (DISKLIB_SUCCEEDED(err) && rename(tmp, path) != 0) {
      err = DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
   }
   if (DISKLIB_FAILED(err)) {
      Log(DSCPFX "Couldn't write descriptor file: %d\n", (int)err);
      // The old descriptor has not been touched at this point, so dropping the new file is all the
      // cleanup needed.
      unlink(tmp);
   } else {
      // Syncing the file did not cover its directory entry; this makes the rename itself last.
      DiskLibSyncDirectory(path);
      DiskLibStopPoint("descriptor.renamed");
   }
   free(tmp);
   return err;
}

} // namespace


const char *
Descriptor_CreateTypeName(uint32 type)
{
   // NULL for 0 and for numbers past the table, so callers must be ready to print something else.
   return type > 0 && type < DISK_CREATE_MAX ? kCreateTypeNames[type] : NULL;
}


uint32
Descriptor_CreateTypeFromName(const char *name)
{
   // Case does not matter. A name not in the table gives DISK_CREATE_NONE, which ApplyKey turns
   // into a parse failure.
   for (uint32 t = 1; t < DISK_CREATE_MAX; t++) {
      if (strcasecmp(kCreateTypeNames[t], name) == 0) {
         return t;
      }
   }
   return DISK_CREATE_NONE;
}


Bool
Descriptor_IsLineSafe(const char *value, const char *extra)
{
   // A CR or LF inside a value would start a new line and be read back as a key or extent of its
   // own. The caller adds characters with a meaning at its place, such as '=' in a database key or
   // a quote in a file name. NULL passes, as an optional line is then left out.
   if (value == NULL) {
      return TRUE;
   }
   return strpbrk(value, "\r\n") == NULL &&
          (extra == NULL || strpbrk(value, extra) == NULL);
}


// calloc matters here: the parser takes a version of 0, an unset create type and a NULL hint to
// mean "not met yet". A descOffset of 0 says that the text is a file of its own, any other value
// that it is embedded in path.
DiskDescriptor *
Descriptor_Alloc(const char *path, uint64 descOffset, uint64 descSize)
{
   DiskDescriptor *d = (DiskDescriptor *)calloc(1, sizeof *d);
   if (d == NULL) {
      PANIC_MEM_FAILURE();
   }
   d->path = Dup(path);
   d->descOffset = descOffset;
   d->descSize = descSize;
   d->ddb = DDB_Create();
   return d;
}


// Gives up the lock and all that the record owns. Opened extents are not part of it and need
// DescriptorCloseExtents.
void
DescriptorFree(DiskDescriptor *desc)
{
   if (desc == NULL) {
      return;
   }
   Descriptor_Unlock(desc);
   for (uint32 i = 0; i < desc->extentCount; i++) {
      free(desc->extents[i].rest);
   }
   free(desc->extents);
   KeySafe_Destroy(desc->keySafe);
   KeySafe_Destroy(desc->descriptorKeySafe);
   free(desc->parentFileNameHint);
   DDB_Free(desc->ddb);
   free(desc->path);
   free(desc);
}


// The stream stays the caller's to close. limit is a position counted from the start of the file,
// not a length, and 0 means no limit.
void
DescriptorLineSource_InitFile(DescriptorLineSource *src, FILE *stream,
                              uint64 limit)
{
   memset(src, 0, sizeof *src);
   src->stream = stream;
   src->limit = limit;
}


// The text is borrowed and must outlive the source. It is not stored in area, so
// DescriptorLineSource_Destroy does not free it.
void
DescriptorLineSource_InitBuffer(DescriptorLineSource *src, const char *buf,
                                size_t length)
{
   memset(src, 0, sizeof *src);
   src->buf = buf;
   src->length = length;
}


// Reads the area in one go and notes in goesOn whether the file continues behind it. For an area
// of 10240 bytes it asks for 10241: getting them all shows that the file goes on, and AreaLine
// then drops a last line without a line feed. FALSE comes only from the failed open, with its
// errno still set for the caller.
Bool
DescriptorLineSource_ReadArea(DescriptorLineSource *src, const char *path,
                              uint64 offset, uint64 size)
{
   memset(src, 0, sizeof *src);
   int fd = open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return FALSE;
   }
   /* The area and one byte more, never past a plain file's end (a
    * device tells no size: its reads end where it does). */
   struct stat st;
   // For the largest size, adding one would wrap round to 0.
   uint64 want = size < UINT64_MAX ? size + 1 : size;
   if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      uint64 fileBytes = (uint64)st.st_size;
      // A file of 1000 bytes with the area at offset 512 leaves 488 bytes to read. An offset at or
      // past the end gives 0 instead of a wrapped difference.
      want = std::min<uint64>(want, offset < fileBytes ? fileBytes - offset : 0);
   }
   // malloc(0) may return NULL, which would look like a lack of memory. The pointer must also be
   // set for DescriptorLineSource_Next to recognise this kind of source.
   src->area = (char *)malloc(want != 0 ? (size_t)want : 1);
   if (src->area == NULL) {
      PANIC_MEM_FAILURE();
   }
   size_t got = 0;
   while (got < want) {
      // A read may deliver less than asked for, so the loop continues from where the last one
      // ended.
      ssize_t n = pread(fd, src->area + got, (size_t)(want - got),
                        (off_t)(offset + got));
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         /* As a stream that fails: the lines end where the bytes did,
          * and a line cut there reaches no end. */
         src->goesOn = TRUE;
         break;
      }
      got += (size_t)n;
   }
   close(fd);
   src->goesOn = src->goesOn || got > size;
   src->buf = src->area;
   // The extra byte only answers whether the file goes on; it is not part of the text.
   src->length = std::min<size_t>(got, (size_t)size);
   return TRUE;
}


void
DescriptorLineSource_Destroy(DescriptorLineSource *src)
{
   // Clearing the structure afterwards makes a second call harmless and leaves a source that
   // yields no lines.
   free(src->area);
   memset(src, 0, sizeof *src);
}


namespace {

/* Embedded areas up to this size are read in one piece (they hold about
 * 10 KiB); a larger one, which only a damaged header names, as a stream. */
const uint64 kAreaReadWhole = 1 << 20;

/* The area source's next line: up to a line feed, without it or the
 * carriage return before it. */
char *
AreaLine(DescriptorLineSource *src)
{
   if (src->pos >= src->length) {
      return NULL;
   }
   size_t start = src->pos;
   const char *feed = (const char *)memchr(src->buf + start, '\n',
                                           src->length - start);
   size_t end;
   if (feed != NULL) {
      end = (size_t)(feed - src->buf);
      src->pos = end + 1;
      // Without the first test an empty line would look at the byte before its own start, which
      // belongs to the previous line.
      if (end > start && src->buf[end - 1] == '\r') {
         end--;
      }
   } else if (src->goesOn) {
      // The text was cut in the middle of this line. It is dropped and the source marked as used
      // up, so half a line does not reach the parser.
      src->pos = src->length;
      return NULL;
   } else {
      // The file ends here, so a last line without a line feed is complete and counts.
      end = src->pos = src->length;
   }
   char *line = (char *)malloc(end - start + 1);
   if (line == NULL) {
      PANIC_MEM_FAILURE();
   }
   memcpy(line, src->buf + start, end - start);
   line[end - start] = '\0';
   return line;
}

}  // namespace


char *
DescriptorLineSource_Next(DescriptorLineSource *src)
{
   // Each set-up function clears the fields of the other kinds, so the first pointer found set
   // tells the kind. The caller frees each line; NULL ends the reading.
   if (src->area != NULL) {
      return AreaLine(src);
   }
   if (src->stream != NULL) {
      char *line = NULL;
      if (LineIO_ReadLine(src->stream, &line, 0, NULL) != LINEIO_READ_LINE) {
         return NULL;
      }
      if (src->limit != 0) {
         // The position is taken after the line was read, so a line that ends exactly at the limit
         // is kept and one that crosses it is dropped: with a limit of 10752, a position of 10752
         // passes and 10753 does not.
         long pos = ftell(src->stream);
         if (pos < 0 || (uint64)pos > src->limit) {
            free(line);
            return NULL;
         }
      }
      return line;
   }
   if (src->pos >= src->length) {
      return NULL;
   }
   size_t start = src->pos;
   // CR and LF each end a line here, so "a\r\n" comes out as "a\r" followed by "\n", and IsSkipped
   // passes over the second.
   while (src->pos < src->length && src->buf[src->pos] != '\r' &&
          src->buf[src->pos] != '\n') {
      src->pos++;
   }
   if (src->pos < src->length) {
      src->pos++;                /* the terminator stays with the line */
   }
   char *line = (char *)malloc(src->pos - start + 1);
   if (line == NULL) {
      PANIC_MEM_FAILURE();
   }
   memcpy(line, src->buf + start, src->pos - start);
   line[src->pos - start] = '\0';
   return line;
}


/*
 * DescriptorParseLines --
 *    src: the lines; desc: a zeroed record. Reads every line, then fills
 *    the defaults. Returns the first failure with its text.
 */
DiskLibError
DescriptorParseLines(DescriptorLineSource *src, DiskDescriptor *desc,
                     const char **message)
{
   const char *msg = NULL;
   DiskLibError err = DISKLIBERR_SUCCESS;
   Seen seen = {};
   char *line;

   // Stops at the first failure and leaves in desc what was read so far, for the caller to release
   // with DescriptorFree.
   while (DISKLIB_SUCCEEDED(err) &&
          (line = DescriptorLineSource_Next(src)) != NULL) {
      DescriptorExtent ext;
      if (IsSkipped(line)) {
         /* nothing */
      } else if (ParseExtentLine(line, &ext)) {
         // The extent form is tried before the key form because a file name may contain '=': RW
         // 100 FLAT "a=b" must not be split into a key and a value. Adding the extent before its
         // kind is refused gives its string an owner on the failure path too.
         AddExtent(desc, &ext);
         if (ext.kind == DISKEXT_V2I) {
            msg = "V2I extents are not supported.";
            err = DISKLIBERR_INVALIDDISK;
         }
      } else {
         char *key = NULL;
         char *value = NULL;
         if (!SplitKeyLine(line, &key, &value)) {
            msg = "Wrong line format.";
            err = DISKLIBERR_INVALIDDISK;
         } else {
            err = ApplyKey(desc, &seen, key, value, &msg);
         }
         // Both are still NULL when the line had no '=' or no closing quote, and free accepts
         // that.
         free(key);
         free(value);
      }
      free(line);
   }

   if (DISKLIB_SUCCEEDED(err) && desc->extentCount == 0) {
      msg = "Descriptor file contains no extents.";
      err = DISKLIBERR_INVALIDDISK;
   }
   if (DISKLIB_SUCCEEDED(err)) {
      // A text without a create type gets one from its place: monolithic sparse when embedded, 2
      // GB sparse when in its own file. The rewrite flag gets the choice written down at the next
      // save.
      if (desc->createType == DISK_CREATE_NONE) {
         desc->createType = desc->descOffset != 0 ? DISK_CREATE_MONOLITHIC_SPARSE
                                                  : DISK_CREATE_2GB_SPARSE;
         desc->rewriteNeeded = TRUE;
      }
      if (desc->createType == DISK_CREATE_MONOLITHIC_SPARSE) {
         char *base = NULL;
         // The first extent of such a disk is the file that holds the descriptor, so its name is
         // taken from the path instead of the text. After a.vmdk was renamed to b.vmdk, the old
         // line would still name a.vmdk; this makes it "b.vmdk". The count test above ensures that
         // there is an extent 0.
         File_GetPathName(desc->path, NULL, &base);
         free(desc->extents[0].rest);
         desc->extents[0].rest = Str_Asprintf(NULL, "\"%s\"", base);
         free(base);
         if (desc->extents[0].rest == NULL) {
            PANIC_MEM_FAILURE();
         }
      }
   }
   if (message != NULL) {
      *message = msg;
   }
   return err;
}


DiskLibError
DescriptorParse(DescriptorLineSource *src, DiskDescriptor *desc, uint32 flags,
                const KeySafeUserRing *ring, DiskDataKeyRing *keyRing,
                DiskDataKey **key, DiskExtent **first)
{
   const char *msg = NULL;
   DiskLibError err = DescriptorParseLines(src, desc, &msg);

   // The key is looked up only after the last line, when both the key safe and keyId are known
   // whatever their order in the text.
   if (DISKLIB_SUCCEEDED(err)) {
      err = UnlockDataKeys(desc, flags, ring, keyRing, key, &msg);
   }
   if (DISKLIB_FAILED(err)) {
      Log(DSCPFX "Failed to parse %sdescriptor file in normal mode: %s\n",
          EmbeddedWord(desc),
          msg != NULL ? msg : "Possible invalid line in descriptor");
      return err;
   }
   // *key is read here and not earlier, because UnlockDataKeys may have exchanged it.
   return DescriptorOpenExtents(desc, flags, *key, first);
}


DiskLibError
DescriptorOpenText(DiskDescriptor *desc, uint32 flags,
                   const KeySafeUserRing *ring, DiskDataKeyRing *keyRing,
                   DiskDataKey **key, DiskExtent **first)
{
   DescriptorLineSource src;
   DiskLibError err;

   /* An embedded area is read whole, not line by line past its end into
    * the tables that follow it. */
   if (desc->descOffset != 0 && desc->descSize <= kAreaReadWhole) {
      if (!DescriptorLineSource_ReadArea(&src, desc->path, desc->descOffset,
                                         desc->descSize)) {
         // errno is still that of the failed open, the one way in which
         // DescriptorLineSource_ReadArea returns FALSE.
         return DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
      }
      err = DescriptorParse(&src, desc, flags, ring, keyRing, key, first);
      DescriptorLineSource_Destroy(&src);
      return err;
   }
   FILE *f = fopen(desc->path, "r");
   if (f == NULL) {
      return DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
   }
   if (fseeko(f, (off_t)desc->descOffset, SEEK_SET) != 0) {
      err = DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
      fclose(f);
      return err;
   }
   // ftell counts from the start of the file, so the limit is the area's end and not its size:
   // offset 512 with 10240 bytes gives 10752. A descriptor in its own file is read to its end.
   DescriptorLineSource_InitFile(&src, f,
                                 desc->descOffset != 0
                                    ? desc->descOffset + desc->descSize : 0);
   err = DescriptorParse(&src, desc, flags, ring, keyRing, key, first);
   fclose(f);
   return err;
}


// The first line that is neither empty nor a comment decides. The test is stricter than the
// parser: "version=1" must stand at the start in lower case, and "version = 1" does not count. The
// stream is left at a different position, so callers have to seek before they read on.
Bool
DescriptorIsText(FILE *stream, uint64 offset)
{
   char *line = NULL;
   Bool result = FALSE;

   if (fseeko(stream, (off_t)offset, SEEK_SET) != 0) {
      return FALSE;
   }
   while (LineIO_ReadLine(stream, &line, 1024, NULL) == LINEIO_READ_LINE) {
      int version;
      if (IsSkipped(line)) {
         free(line);
         continue;
      }
      result = sscanf(line, "version=%d", &version) == 1;
      free(line);
      break;
   }
   return result;
}


/*
 * DescriptorFormat --
 *    Appends the header, the optional key and hint lines, the extent
 *    lines and the database, newest entry first.
 */
DiskLibError
DescriptorFormat(const DiskDescriptor *desc, ByteBuf *out)
{
   char *keysText = NULL;
   size_t keysLength = 0;

   // The tests and the key export come before the first append, so a refusal leaves out as it was.
   // A line break in a value would otherwise turn into lines of its own when the text is read
   // back.
   if (!Descriptor_IsLineSafe(desc->parentFileNameHint, NULL)) {
      return DISKLIBERR_INVAL;
   }
   for (DDBEntry *e = desc->ddb->head; e != NULL; e = e->next) {
      if (!Descriptor_IsLineSafe(e->key, "=") ||
          !Descriptor_IsLineSafe(e->value, NULL)) {
         return DISKLIBERR_INVAL;
      }
   }
   if (desc->keySafe != NULL) {
      KeySafeError kerr = KeySafe_Export(desc->keySafe, &keysText, &keysLength);
      if (kerr != KEYSAFE_SUCCESS) {
         return DiskLib_MakeError(DISKLIBERR_KEYSAFE, kerr);
      }
   }
   const char *typeName = Descriptor_CreateTypeName(desc->createType);
   AppendFormat(out,
                "# Disk DescriptorFile\nversion=%d\nCID=%08x\nparentCID=%08x\n"
                "createType=\"%s\"\n",
                (int)desc->version, desc->cid, desc->parentCid,
                typeName != NULL ? typeName : "");
   // Left out for 0, the value the record has when no keyID line was read.
   if (desc->keyId != 0) {
      AppendFormat(out, "keyID=%08x\n", desc->keyId);
   }
   if (keysText != NULL) {
      AppendFormat(out, "encryptionKeys=\"%s\"\n", keysText);
      free(keysText);
   }
   if (desc->parentFileNameHint != NULL) {
      AppendFormat(out, "parentFileNameHint=\"%s\"\n", desc->parentFileNameHint);
   }
   AppendText(out, "# Extent description\n");
   for (uint32 i = 0; i < desc->extentCount; i++) {
      const DescriptorExtent *x = &desc->extents[i];
      // This is the form ParseExtentLine reads, such as RW 4192256 SPARSE "a.vmdk". The rest
      // carries its own quotes, so none are added.
      AppendFormat(out, "%s %" PRIu64 " %s %s\n",
                   x->access <= 3 && kAccessNames[x->access] != NULL
                      ? kAccessNames[x->access] : "NOACCESS",
                   x->size, x->kind < 10 ? kWriteKinds[x->kind] : "",
                   x->rest != NULL ? x->rest : "");
   }
   AppendText(out, kDdbHeader);
   // Reading puts each new key at the front of the list, so a text that is read and written again
   // has these lines in the opposite order. The parser gives their order no meaning.
   for (DDBEntry *e = desc->ddb->head; e != NULL; e = e->next) {
      AppendFormat(out, "ddb.%s = \"%s\"\n", e->key, e->value);
   }
   return DISKLIBERR_SUCCESS;
}


/*
 * DescriptorWriteText --
 *    path, descOffset, descSize: where the text lives; text, length: the
 *    new text. Never leaves an empty or partly written descriptor.
 */
DiskLibError
DescriptorWriteText(const char *path, uint64 descOffset, uint64 descSize,
                    const char *text, size_t length)
{
   FileIOHandle fd;
   FileIOResult fr;
   DiskLibError err = DISKLIBERR_SUCCESS;

   // Other contents of the file follow the area, so a text that is too long must not be written.
   // This is tested before the file is opened.
   if (descOffset != 0 && length > descSize) {
      Log(DSCPFX "Descriptor of %" PRIu64 " bytes does not fit its area of "
          "%" PRIu64 " bytes.\n", (uint64)length, descSize);
      return DISKLIBERR_INVALIDDISK;
   }
   FileIO_Invalidate(&fd);
   // Needed even when the text goes to a new file: a rename asks only for rights on the directory
   // and would replace a descriptor that the user may not write. This open fails in that case, and
   // also when the file is missing.
   fr = FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                    FILEIO_OPEN);
   if (fr != FILEIO_SUCCESS) {
      Log(DSCPFX "Couldn't open descriptor file for writing.\n");
      return DiskLib_MakeError(DISKLIBERR_FILEIO, fr);
   }

   if (descOffset == 0) {
      Bool noTempFile = FALSE;
      err = ReplaceFile(path, text, length, &noTempFile);
      // Nothing has been written so far, and err still says success.
      if (noTempFile) {
         /* A directory that takes no new file: rewrite in place. */
         if (!FileIO_Truncate(&fd, 0)) {
            err = DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)errno);
            Log(DSCPFX "Couldn't seek to write descriptor file.\n");
         } else {
            // The file was emptied first so that a shorter text leaves no old lines behind it.
            fr = FileIO_Pwrite(&fd, text, length, 0);
            if (fr != FILEIO_SUCCESS) {
               err = DiskLib_MakeError(DISKLIBERR_FILEIO, fr);
               Log(DSCPFX "Couldn't write descriptor file: %d\n", (int)fr);
            }
         }
      }
   } else {
      /* The whole area in one write: the text, then zeros. */
      char *area = (char *)calloc(1, (size_t)descSize);
      if (area == NULL) {
         PANIC_MEM_FAILURE();
      }
      // The length test at the top keeps this copy inside the buffer. The zeros after the text
      // wipe out the tail of a longer earlier one, and on reading they form a line that starts
      // with NUL, which IsSkipped passes over.
      memcpy(area, text, length);
      DiskLibStopPoint("descriptor.embeddedBefore");
      fr = FileIO_Pwrite(&fd, area, (size_t)descSize, descOffset);
      free(area);
      if (fr != FILEIO_SUCCESS) {
         err = DiskLib_MakeError(DISKLIBERR_FILEIO, fr);
         Log(DSCPFX "Couldn't write descriptor file: %d\n", (int)fr);
      } else {
         DiskLibStopPoint("descriptor.embeddedWritten");
      }
   }
   FileIO_Close(&fd);
   return err;
}


DiskLibError
DescriptorWriteNormal(DiskDescriptor *desc)
{
   ByteBuf buf;
   DiskLibError err;

   ByteBuf_Init(&buf);
   err = DescriptorFormat(desc, &buf);
   if (DISKLIB_SUCCEEDED(err)) {
      err = DescriptorWriteText(desc->path, desc->descOffset, desc->descSize,
                                (const char *)ByteBuf_Get(&buf),
                                ByteBuf_GetSize(&buf));
   }
   if (DISKLIB_SUCCEEDED(err)) {
      // Cleared only once the text has been written; after a failure the record still asks for a
      // rewrite.
      desc->rewriteNeeded = FALSE;
   }
   ByteBuf_Destroy(&buf);
   return err;
}


// ext->rest must come from malloc and is no longer the caller's to free.
void
Descriptor_AddExtent(DiskDescriptor *desc, const DescriptorExtent *ext)
{
   AddExtent(desc, ext);
}


// TRUE also means that no lock was wanted: the flag is missing, locking is switched off, or the
// record holds its lock already. lockPath doubles as the mark of a held lock. A read-only open
// takes a shared lock, others an exclusive one.
Bool
Descriptor_Lock(DiskDescriptor *desc, uint32 flags)
{
   if ((flags & DISKLIB_FLAG_LOCK) == 0 || !DiskLib_GetOptions()->locking ||
       desc->lockPath != NULL) {
      return TRUE;
   }
   Bool shared = (flags & DISKLIB_FLAG_READ_ONLY) != 0;
   if (FileLock_Lock(desc->path, shared) != 1) {
      return FALSE;
   }
   // A copy of its own, so the unlock names the file that was locked even if desc->path is changed
   // in between.
   desc->lockPath = Dup(desc->path);
   desc->lockShared = shared;
   return TRUE;
}


void
Descriptor_Unlock(DiskDescriptor *desc)
{
   // Clearing lockPath makes a second call do nothing, so an error path and DescriptorFree may
   // both come here.
   if (desc->lockPath != NULL) {
      FileLock_Unlock(desc->lockPath, desc->lockShared);
      free(desc->lockPath);
      desc->lockPath = NULL;
   }
}


DiskLibError
DescriptorCloseExtents(DiskExtent *first)
{
   DiskLibError last = DISKLIBERR_SUCCESS;

   while (first != NULL) {
      // The link is read before the close, after which the extent is not touched again.
      DiskExtent *next = DiskExtent_Priv(first)->next;
      DiskLibError err = ((const DiskExtentOps *)first->hdr.ops)->close(first);
      if (DISKLIB_FAILED(err)) {
         // A failure does not end the loop: the remaining extents are closed too, and the last
         // error is the one returned.
         last = err;
      }
      first = next;
   }
   return last;
}


/*
 * CheckExtentFile --
 *    A file extent must be a regular file in the descriptor's directory
 *    or below it (links resolved), so a descriptor someone sent cannot
 *    reach other files of the host. Device disks keep their device
 *    extents; disk.extents.allowOutside lets files elsewhere open, and
 *    an open for the disk's facts alone (no guest data moves) takes
 *    files elsewhere and devices too.
 */
static DiskLibError
CheckExtentFile(const DescriptorExtent *x, const char *dir, uint32 createType,
                uint32 flags)
{
   if (x->kind != DISKEXT_SPARSE && x->kind != DISKEXT_FLAT &&
       x->kind != DISKEXT_VPCSPARSE && x->kind != DISKEXT_VPCFLAT) {
      return DISKLIBERR_SUCCESS;
   }
   // The name stands between the first two quotes of the rest: "a-flat.vmdk" 0 gives a-flat.vmdk.
   const char *q1 = x->rest != NULL ? strchr(x->rest, '"') : NULL;
   const char *q2 = q1 != NULL ? strchr(q1 + 1, '"') : NULL;
   if (q2 == NULL) {
      /* The kind's own parser reports it. */
      return DISKLIBERR_SUCCESS;
   }
   std::string name(q1 + 1, q2 - q1 - 1);
   char *joined = DiskExtent_JoinPath(dir, name.c_str());
   std::string path = joined;
   free(joined);

   struct stat st;
   // stat follows links, so a link is judged by what it points to and not as a link.
   if (stat(path.c_str(), &st) != 0) {
      /* Missing: the open says so. */
      return DISKLIBERR_SUCCESS;
   }
   const Bool deviceDisk = createType == DISK_CREATE_FULL_DEVICE ||
                           createType == DISK_CREATE_PARTITIONED_DEVICE;
   if (S_ISBLK(st.st_mode) || DeviceIsBlockDevice(path.c_str())) {
      /* A disk being made has no type yet; its facts move no data. */
      if (x->kind == DISKEXT_FLAT &&
          (deviceDisk || (flags & DISKLIB_FLAG_INFO_ONLY) != 0)) {
         return DISKLIBERR_SUCCESS;
      }
      Log(DSCPFX "Refusing extent \"%s\": it is a device, and a disk of "
          "type \"%s\" keeps its data in files.\n", name.c_str(),
          Descriptor_CreateTypeName(createType) != NULL
             ? Descriptor_CreateTypeName(createType) : "unknown");
      return DISKLIBERR_INVALIDDEVICE;
   }
   if (!S_ISREG(st.st_mode)) {
      /* The kind's open refuses it by name. */
      return DISKLIBERR_SUCCESS;
   }
   if (!File_IsInsideDirectory(dir, path.c_str())) {
      if ((flags & DISKLIB_FLAG_INFO_ONLY) != 0) {
         /* No guest data moves: listing and deleting the disk go on,
          * and a delete keeps files outside the directory. */
         Log(DSCPFX "Extent \"%s\" lies outside the disk's directory "
             "\"%s\"; opened for its facts only.\n", name.c_str(), dir);
         return DISKLIBERR_SUCCESS;
      }
      if (DiskLib_GetOptions()->extentsAllowOutside) {
         Log(DSCPFX "Extent \"%s\" lies outside the disk's directory "
             "\"%s\"; opened as disk.extents.allowOutside is set.\n",
             name.c_str(), dir);
         return DISKLIBERR_SUCCESS;
      }
      Log(DSCPFX "Refusing extent \"%s\": it lies outside the disk's "
          "directory \"%s\" (disk.extents.allowOutside lets it open).\n",
          name.c_str(), dir);
      return DISKLIBERR_FILENOPERMISSION;
   }
   return DISKLIBERR_SUCCESS;
}


/*
 * DescriptorOpenExtents --
 *    desc: a parsed record; flags: the open flags; key: the link's data
 *    key or NULL. *first receives the chain of opened extents.
 */
DiskLibError
DescriptorOpenExtents(DiskDescriptor *desc, uint32 flags, DiskDataKey *key,
                      DiskExtent **first)
{
   DiskLibError err = DISKLIBERR_SUCCESS;
   DiskExtent *head = NULL;
   DiskExtent *tail = NULL;
   // Counts the sectors of the extents opened so far: extents of 100 and 50 sectors start at 0 and
   // 100.
   uint64 start = 0;

   *first = NULL;
   // The descriptor is locked before the first extent is opened, and the lock is given up again
   // when one of them fails.
   if (!Descriptor_Lock(desc, flags)) {
      Log(DSCPFX "Couldn't lock descriptor file: %d.\n", FILEIO_LOCK_FAILED);
      return DiskLib_MakeError(DISKLIBERR_FILEIO, FILEIO_LOCK_FAILED);
   }

   char *dir = NULL;
   File_GetPathName(desc->path, &dir, NULL);
   // A bare file name yields no directory; with "." the extent names are then looked up in the
   // working directory.
   if (dir == NULL || dir[0] == '\0' || strlen(dir) >= 4096) {
      free(dir);
      dir = Dup(".");
   }

   for (uint32 i = 0; i < desc->extentCount; i++) {
      const DescriptorExtent *x = &desc->extents[i];
      uint32 extFlags = flags;
      DiskExtent *ext = NULL;

      // Only these three kinds are handed the lock flag. The others open without it, under the
      // descriptor lock taken above.
      if (x->kind != DISKEXT_DORREK && x->kind != DISKEXT_RDM &&
          x->kind != DISKEXT_DORREKSPARSE) {
         extFlags &= ~(uint32)DISKLIB_FLAG_LOCK;
      }
      // Written as a subtraction because start + x->size could wrap round. start itself cannot
      // exceed the maximum, since each extent added to it has passed this test.
      if (x->size > DISKLIB_MAX_SECTORS - start) {
         /* The sum must stay a count of bytes that fits. */
         Log(DSCPFX "Extent %d of %" PRIu64 " sectors makes the disk too "
             "large.\n", (int)i, x->size);
         err = DISKLIBERR_INVALIDDISK;
      } else if (!DiskExtent_HasOps(x->kind)) {
         /* No table: such a disk cannot be opened here. */
         err = DISKLIBERR_INVALIDDISK;
      } else if (DISKLIB_FAILED(err = CheckExtentFile(x, dir, desc->createType,
                                                      flags))) {
         /* Logged with its reason. */
      } else {
         // The size passed here asks for room for the DiskExtentPriv that is filled in below.
         err = DiskExtent_OpsForKind(x->kind)->open(
            extFlags, x->access, x->rest != NULL ? x->rest : "", dir,
            (uint32)sizeof(DiskExtentPriv), start, x->size, key, &ext);
      }
      if (DISKLIB_FAILED(err)) {
         break;
      }
      DiskExtentPriv *priv = DiskExtent_Priv(ext);
      priv->access = x->access;
      priv->next = NULL;
      priv->firstSector = start;
      priv->length = x->size;
      // Extents are added at the tail, so the chain follows the order of the descriptor's lines,
      // which is also the order of the disk's sectors.
      if (tail == NULL) {
         head = ext;
      } else {
         DiskExtent_Priv(tail)->next = ext;
      }
      tail = ext;
      start += x->size;
      if ((flags & DISKLIB_FLAG_INFO_ONLY) == 0) {
         Log(DSCPFX "Opened [%d]: %s (%#x)\n", (int)i,
             x->rest != NULL ? x->rest : "", extFlags);
      }
   }
   free(dir);

   if (DISKLIB_FAILED(err)) {
      Log(DSCPFX "Failed to open extents for %sdescriptor file in normal mode\n",
          EmbeddedWord(desc));
      // The chain holds just the extents opened before the failure and may be empty. *first was
      // set to NULL at the start and stays so.
      DescriptorCloseExtents(head);
      Descriptor_Unlock(desc);
      return err;
   }
   *first = head;
   return DISKLIBERR_SUCCESS;
}


/*
 * DescriptorCreateText --
 *    The creation form: version, key lines, the extents' create strings
 *    and the database header. CID, parentCID and createType come with
 *    the first normal write.
 */
DiskLibError
DescriptorCreateText(const char *descriptorFile,
                     const DiskLibExtentCreateParam *extents, uint32 count,
                     DiskDataKey *key, DiskLibEncryptionParams *params)
{
   const DiskLibOptions *o = DiskLib_GetOptions();
   const char *target = descriptorFile;
   uint64 offset = 0;
   FileIOOpenAction action = FILEIO_OPEN_CREATE_SAFE;
   DiskLibError err = DISKLIBERR_SUCCESS;

   for (uint32 i = 0; i < count; i++) {
      // The name is written between quotes on a line of its own, so a quote or line break in it
      // would change how the line is read back. The marker for "no backing file" is exempt.
      if (strcmp(extents[i].backingFile, DISKLIB_NO_BACKING_FILE) != 0 &&
          !Descriptor_IsLineSafe(extents[i].backingFile, "\"")) {
         return DISKLIBERR_INVAL;
      }
   }
   // extents[0] decides below where the text goes, so an empty list is refused.
   if (count == 0) {
      return DISKLIBERR_INVAL;
   }
   // Without a descriptor file the text belongs into the first extent, which must be sparse and
   // have set an area aside. If it has not, there is nothing to write and the creation is
   // complete.
   if (target == NULL) {
      if (extents[0].type != DISKEXT_SPARSE || extents[0].embeddedDescSize == 0) {
         Log("DISKLIB-LINK  : \"%s\" : creation successful.\n",
             extents[0].backingFile);
         return DISKLIBERR_SUCCESS;
      }
      target = extents[0].backingFile;
      // The query answers in sectors while the write below wants bytes. The extent's file has to
      // exist by now, so it is opened and not created.
      offset = DiskExtent_OpsForKind(DISKEXT_SPARSE)->sparseQuery(&extents[0]) *
               DISKLIB_SECTOR_SIZE;
      action = FILEIO_OPEN;
   } else if (extents[0].type == DISKEXT_RDM) {
      Log("DISKLIB-LINK  : \"%s\" : creation successful.\n", target);
      return DISKLIBERR_SUCCESS;
   }

   /* The key lines first: nothing is created when the keys fail. */
   char *keyLines = NULL;
   int version = 1;
   if (key != NULL) {
      DiskDataKeyRing *ring =
         params != NULL ? (DiskDataKeyRing *)params->dataKeyRing : NULL;
      DiskDataKeyRing *ownRing = NULL;
      KeySafe *safe = NULL;
      char *text = NULL;
      size_t length = 0;
      // Ties the two key lines together: the ring stores the key under this number, and on opening
      // UnlockDataKeys looks it up by the number on the keyID line.
      uint32 keyId = DiskLib_GenerateContentId();

      if (ring == NULL) {
         // ownRing remembers that the ring was made here and has to be destroyed below. A ring
         // from the caller is left alive and keeps the added key.
         ring = ownRing = DiskDataKeyRing_Create();
      }
      DiskDataKeyRing_Add(ring, keyId, key);
      err = DiskDataKeyRing_Seal(params != NULL ? params->userRing : NULL, ring,
                                 &safe);
      if (DISKLIB_SUCCEEDED(err)) {
         KeySafeError kerr = KeySafe_Export(safe, &text, &length);
         if (kerr != KEYSAFE_SUCCESS) {
            err = DiskLib_MakeError(DISKLIBERR_KEYSAFE, kerr);
         }
      }
      // Both are released before the error is looked at, so the early return below has nothing
      // left to free.
      KeySafe_Destroy(safe);
      DiskDataKeyRing_Destroy(ownRing);
      if (DISKLIB_FAILED(err)) {
         return err;
      }
      keyLines = Str_Asprintf(NULL, "keyID=%08x\nencryptionKeys=\"%s\"\n",
                              keyId, text);
      free(text);
      version = 2;
   }

   char *dir = NULL;
   File_GetPathName(target, &dir, NULL);
   ByteBuf buf;
   ByteBuf_Init(&buf);
   AppendFormat(&buf, "# Disk Descriptor file\nversion=%d\n%s# Extent description\n",
                version, keyLines != NULL ? keyLines : "");
   free(keyLines);
   for (uint32 i = 0; i < count; i++) {
      const DiskLibExtentCreateParam *x = &extents[i];
      char head[2048];
      Str_Snprintf(head, sizeof head, "%s %" PRId64 " ",
                   x->perm <= 3 && kAccessNames[x->perm] != NULL
                      ? kAccessNames[x->perm] : "NOACCESS",
                   (int64)x->length);
      AppendText(&buf, head);
      // The kind supplies its keyword and all that follows, line end included, since nothing is
      // added between one extent and the next.
      char *rest = DiskExtent_OpsForKind(x->type)->createString(x, dir, NULL);
      AppendText(&buf, rest);
      free(rest);
   }
   AppendText(&buf, kDdbHeader);
   free(dir);

   FileIOHandle fd;
   FileIO_Invalidate(&fd);
   FileIOResult fr = FileIO_Open(&fd, target,
                                 FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE |
                                 (o->locking ? FILEIO_OPEN_LOCKED : 0),
                                 action);
   if (fr == FILEIO_SUCCESS) {
      fr = FileIO_Pwrite(&fd, ByteBuf_Get(&buf), ByteBuf_GetSize(&buf), offset);
      if (fr != FILEIO_SUCCESS) {
         // Failures are reported as I/O manager errors here, while DescriptorWriteText returns the
         // file error itself.
         err = DiskLib_MakeError(DISKLIBERR_IOMGR, AIOMgr_ResultFromFileIO(fr));
      }
      FileIO_Close(&fd);
      if (DISKLIB_FAILED(err)) {
         // A target that may be partly written is removed; for embedded text that is the first
         // extent's own file. A failed open removes nothing.
         File_Unlink(target);
      }
   } else {
      err = DiskLib_MakeError(DISKLIBERR_IOMGR, AIOMgr_ResultFromFileIO(fr));
   }
   ByteBuf_Destroy(&buf);
   if (DISKLIB_SUCCEEDED(err)) {
      Log("DISKLIB-LINK  : \"%s\" : creation successful.\n", target);
   }
   return err;
}
