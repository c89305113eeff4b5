/* vmdbPath.cpp --
 *    String functions over VM database paths; they work in caller buffers
 *    of VMDB_PATH_BUF_SIZE bytes and allocate nothing (but the heap
 *    string helpers at the end).
 */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "vmdbError.h"
#include "vmdbPath.h"

namespace {

/*
 * LengthOk --
 *    path, len: a path and its length. A path may hold VMDB_PATH_MAX
 *    characters plus one trailing "/", which is what a join produces.
 */
bool
LengthOk(const char *path, size_t len)
{
   return len <= VMDB_PATH_MAX ||
          (len == VMDB_PATH_MAX + 1 && path[len - 1] == '/');
}

/* A leading ".." that climbs: followed by "/" or the end. */
bool
StartsWithClimb(const char *p)
{
   return p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == '\0');
}

/*
 * CopyOut --
 *    src, buffer: a result that may be an input; copied into buffer when
 *    it is elsewhere. Returns 0, or -16 when it is too long.
 */
int
CopyOut(const char *src, char *buffer)
{
   if (src != buffer) {
      size_t len = strlen(src);
      if (!LengthOk(src, len)) {
         return VMDB_E_BADPATH;
      }
      memmove(buffer, src, len + 1);
   }
   return 0;
}

/* Start of the last component of path[0..len), len without a trailing "/". */
size_t
LastComponent(const char *path, size_t *len)
{
   size_t n = strlen(path);
   if (n > 0 && path[n - 1] == '/') {
      n--;
   }
   size_t start = n;
   while (start > 0 && path[start - 1] != '/') {
      start--;
   }
   *len = n;
   return start;
}

} // namespace


/*
 * VmdbPathJoin --
 *    base: the path to resolve against (NULL or "" for none); path: an
 *    absolute or relative path; buffer: where the result is formed.
 *    Returns path itself when it is absolute and ends in "/", else
 *    buffer; NULL when climbing passes the root or the result is too
 *    long.
 */
const char *
VmdbPathJoin(const char *base, const char *path, char *buffer)
{
   if (path == NULL) {
      return NULL;
   }

   if (path[0] == '/') {
      size_t len = strlen(path);
      if (!LengthOk(path, len)) {
         return NULL;
      }
      if (path[len - 1] == '/') {
         return path;
      }
      memmove(buffer, path, len);
      buffer[len] = '/';
      buffer[len + 1] = '\0';
      return buffer;
   }

   char parent[VMDB_PATH_BUF_SIZE];
   const char *b = base;
   const char *rest = path;

   while (StartsWithClimb(rest)) {
      if (b == NULL || b[0] == '\0' || strcmp(b, "/") == 0 ||
          !VmdbPathSplit(b, parent, NULL)) {
         return NULL;
      }
      b = parent;
      rest += rest[2] == '/' ? 3 : 2;
   }

   size_t bl = b == NULL ? 0 : strlen(b);
   size_t rl = strlen(rest);
   if (bl + rl > VMDB_PATH_MAX) {
      return NULL;
   }
   bool sep = bl > 0 && b[bl - 1] != '/';
   size_t len = bl + (sep ? 1 : 0) + rl;
   bool trail = rl > 0 && rest[rl - 1] != '/';
   if (len + (trail ? 1 : 0) > VMDB_PATH_MAX + 1) {
      return NULL;
   }

   /* Either input may be the buffer. */
   char restCopy[VMDB_PATH_BUF_SIZE];
   memcpy(restCopy, rest, rl + 1);
   if (bl > 0 && b != buffer) {
      memmove(buffer, b, bl);
   }
   size_t pos = bl;
   if (sep) {
      buffer[pos++] = '/';
   }
   memcpy(buffer + pos, restCopy, rl);
   pos += rl;
   if (trail) {
      buffer[pos++] = '/';
   }
   buffer[pos] = '\0';
   return buffer;
}


/*
 * VmdbPathMakeRelative --
 *    path: the path to express; base: the path it is to be relative to;
 *    buffer: the result; keepLast: never consume path's last component.
 *    Returns path itself when base is NULL or either is relative, buffer
 *    with the "../" steps and the rest of path otherwise, NULL for a NULL
 *    path or a result longer than 253 characters.
 */
const char *
VmdbPathMakeRelative(const char *path, const char *base, char *buffer,
                     Bool keepLast)
{
   if (path == NULL) {
      return NULL;
   }
   if (base == NULL || path[0] != '/' || base[0] != '/') {
      return path;
   }

   size_t pi = 1;
   size_t bi = 1;
   while (base[bi] != '\0') {
      const char *slash = strchr(base + bi, '/');
      size_t clen = slash != NULL ? (size_t)(slash - (base + bi))
                                  : strlen(base + bi);
      if (strncmp(base + bi, path + pi, clen) != 0 ||
          path[pi + clen] != '/') {
         break;
      }
      if (keepLast && path[pi + clen + 1] == '\0') {
         break;
      }
      pi += clen + 1;
      bi += clen + (slash != NULL ? 1 : 0);
   }

   size_t steps = 0;
   for (const char *q = base + bi; *q != '\0';) {
      steps++;
      const char *slash = strchr(q, '/');
      if (slash == NULL) {
         break;
      }
      q = slash + 1;
   }

   const char *rest = path + pi;
   size_t rl = strlen(rest);
   if (steps * 3 + rl > VMDB_PATH_MAX - 1) {
      return NULL;
   }
   char restCopy[VMDB_PATH_BUF_SIZE];
   memcpy(restCopy, rest, rl + 1);
   size_t pos = 0;
   for (size_t i = 0; i < steps; i++) {
      memcpy(buffer + pos, "../", 3);
      pos += 3;
   }
   memcpy(buffer + pos, restCopy, rl + 1);
   return buffer;
}


/*
 * VmdbPathSplit --
 *    path: the path; parent, leaf: buffers for its parent (with the "/")
 *    and its last component, either may be NULL. Returns FALSE for NULL,
 *    "/" and over-long paths.
 */
Bool
VmdbPathSplit(const char *path, char *parent, char *leaf)
{
   if (path == NULL || strcmp(path, "/") == 0) {
      return FALSE;
   }
   size_t len = strlen(path);
   if (!LengthOk(path, len)) {
      return FALSE;
   }
   char tmp[VMDB_PATH_BUF_SIZE];
   memcpy(tmp, path, len + 1);
   if (len > 0 && tmp[len - 1] == '/') {
      tmp[--len] = '\0';
   }
   char *last = strrchr(tmp, '/');
   size_t plen = last == NULL ? 0 : (size_t)(last - tmp) + 1;
   if (leaf != NULL) {
      memmove(leaf, tmp + plen, len - plen + 1);
   }
   if (parent != NULL) {
      memmove(parent, tmp, plen);
      parent[plen] = '\0';
   }
   return TRUE;
}


const char *
VmdbPathCmdElementName(const char *path)
{
   const char *p = path == NULL ? NULL : strstr(path, "/##");
   return p == NULL ? NULL : p + 3;
}


Bool
VmdbPathHasPattern(const char *path)
{
   if (path == NULL) {
      return FALSE;
   }
   return path[0] == '#' || strstr(path, "/#") != NULL;
}


Bool
VmdbPathIsConcrete(const char *path)
{
   if (path == NULL) {
      return TRUE;
   }
   const char *p = path;
   for (;;) {
      const char *slash = strchr(p, '/');
      size_t clen = slash != NULL ? (size_t)(slash - p) : strlen(p);
      if ((clen == 1 && p[0] == '#') ||
          (clen == 2 && p[0] == '#' && p[1] == '#')) {
         return FALSE;
      }
      if (slash == NULL) {
         return TRUE;
      }
      p = slash + 1;
   }
}


Bool
VmdbPathIsPrefix(const char *prefix, const char *path)
{
   if (prefix == NULL || path == NULL) {
      return FALSE;
   }
   size_t len = strlen(prefix);
   return len == 0 || strncmp(prefix, path, len - 1) == 0;
}


Bool
VmdbPathEndsWith(const char *suffix, const char *path)
{
   if (suffix == NULL || path == NULL) {
      return FALSE;
   }
   size_t sl = strlen(suffix);
   size_t pl = strlen(path);
   return sl <= pl && memcmp(path + pl - sl, suffix, sl) == 0;
}


/*
 * VmdbPathMatchElements --
 *    path, pattern: the paths; whole: out, path ends with pattern.
 *    Returns TRUE when path begins with pattern, each marker "#/" or
 *    "##/" of pattern standing for one element of that kind.
 */
Bool
VmdbPathMatchElements(const char *path, const char *pattern, Bool *whole)
{
   if (path == NULL || pattern == NULL) {
      return FALSE;
   }
   size_t i = 0;
   size_t k = 0;
   while (pattern[k] != '\0') {
      if (path[i] == '\0') {
         return FALSE;
      }
      if (pattern[k] == '#') {
         bool cmd = pattern[k + 1] == '#';
         size_t mlen = cmd ? 2 : 1;
         if (pattern[k + mlen] == '/') {
            if (path[i] != '#' || (path[i + 1] == '#') != cmd) {
               return FALSE;
            }
            while (path[i] != '\0' && path[i] != '/') {
               i++;
            }
            k += mlen;
            continue;
         }
      }
      if (path[i] != pattern[k]) {
         return FALSE;
      }
      i++;
      k++;
   }
   if (whole != NULL) {
      *whole = path[i] == '\0';
   }
   return TRUE;
}


Bool
VmdbPathPatternEqual(const char *pattern, const char *schemaPath)
{
   if (pattern == NULL || schemaPath == NULL) {
      return FALSE;
   }
   size_t a = strlen(pattern);
   size_t b = strlen(schemaPath);
   if (a > 0 && pattern[a - 1] == '/') {
      a--;
   }
   if (b > 0 && schemaPath[b - 1] == '/') {
      b--;
   }
   return a == b && memcmp(pattern, schemaPath, a) == 0;
}


char *
VmdbPathSubtreeEnd(const char *path, char *buffer)
{
   size_t len = path == NULL ? 0 : strlen(path);
   if (len == 0 || !LengthOk(path, len)) {
      buffer[0] = '\0';
      return buffer;
   }
   memmove(buffer, path, len + 1);
   buffer[len - 1] = '0';
   return buffer;
}


/*
 * VmdbPathLinkTarget --
 *    link: from path to the source root; linkBase: from path to the
 *    copied root; path: a node under the copied root; buffer: result.
 *    Returns buffer holding the matching node under the source root, or
 *    NULL when a join or relative form fails.
 */
const char *
VmdbPathLinkTarget(const char *link, const char *linkBase, const char *path,
                   char *buffer)
{
   char aBuf[VMDB_PATH_BUF_SIZE];
   char bBuf[VMDB_PATH_BUF_SIZE];
   char rBuf[VMDB_PATH_BUF_SIZE];

   const char *a = VmdbPathJoin(path, link, aBuf);
   const char *b = a == NULL ? NULL : VmdbPathJoin(path, linkBase, bBuf);
   const char *r = b == NULL ? NULL
                             : VmdbPathMakeRelative(path, b, rBuf, FALSE);
   const char *res = r == NULL ? NULL : VmdbPathJoin(a, r, buffer);
   if (res == NULL || CopyOut(res, buffer) != 0) {
      return NULL;
   }
   return buffer;
}


Bool
VmdbValueEqual(const char *a, const char *b)
{
   return strcmp(a == NULL ? "" : a, b == NULL ? "" : b) == 0;
}


char *
VmdbIndexFormat(uint64 index, char *buffer)
{
   snprintf(buffer, VMDB_INDEX_BUF_SIZE, "%" PRIx64, index);
   return buffer;
}


Bool
VmdbIndexParse(const char *text, uint64 *index)
{
   return text != NULL && sscanf(text, "%" SCNx64, index) == 1;
}


char *
VmdbHeapStrdup(RelAllocator *allocator, const char *s)
{
   if (s == NULL) {
      return NULL;
   }
   size_t len = strlen(s) + 1;
   char *copy = static_cast<char *>(allocator->alloc(allocator, len));
   if (copy != NULL) {
      memcpy(copy, s, len);
   }
   return copy;
}


void
VmdbHeapFree(RelAllocator *allocator, void *p)
{
   if (p != NULL) {
      allocator->free(allocator, p);
   }
}


void
VmdbHeapFreeOffset(RelAllocator *allocator, uintptr_t off)
{
   if (off != 0) {
      allocator->free(allocator,
                      reinterpret_cast<void *>(allocator->base + off));
   }
}


PathMapNode *
VmdbPathMapCover(const PathMap *map, const char *path)
{
   if (PathMap_Count(map) == 0) {
      return NULL;
   }
   PathMapNode *node = PathMap_Find(map, path);
   if (node == NULL) {
      return NULL;
   }
   uintptr_t keyOff = node->key;
   const char *key = reinterpret_cast<const char *>(map->allocator.base +
                                                    keyOff);
   return strlen(key) <= strlen(path) ? node : NULL;
}


/*
 * Public functions.
 */

int
VmdbPath_Join(const char *base, const char *path, char *buffer)
{
   const char *r = VmdbPathJoin(base, path, buffer);
   return r == NULL ? VMDB_E_BADPATH : CopyOut(r, buffer);
}


int
VmdbPath_MakeRelative(const char *path, const char *base, char *buffer)
{
   const char *r = VmdbPathMakeRelative(path, base, buffer, FALSE);
   return r == NULL ? VMDB_E_BADPATH : CopyOut(r, buffer);
}


int
VmdbPath_GetParent(const char *path, char *buffer)
{
   return VmdbPathSplit(path, buffer, NULL) ? 0 : VMDB_E_BADPATH;
}


int
VmdbPath_GetLeaf(const char *path, char *buffer)
{
   return VmdbPathSplit(path, NULL, buffer) ? 0 : VMDB_E_BADPATH;
}


/*
 * VmdbPath_GetSchemaPath --
 *    path, buffer. At every "#" (or "##") keeps the marker and drops what
 *    follows up to the next "/". Returns 0, or -16 for a NULL or
 *    over-long path.
 */
int
VmdbPath_GetSchemaPath(const char *path, char *buffer)
{
   size_t len = path == NULL ? 0 : strlen(path);
   if (path == NULL || !LengthOk(path, len)) {
      return VMDB_E_BADPATH;
   }
   /* Byte by byte: paths are short, and a call a run costs more than
    * the run. The output never overtakes the input, so buffer may be
    * path itself. */
   const char *p = path;
   char *out = buffer;
   while (*p != '\0') {
      char c = *p++;
      *out++ = c;
      if (c == '#') {
         if (*p == '#') {
            *out++ = *p++;
         }
         while (*p != '\0' && *p != '/') {
            p++;
         }
      }
   }
   *out = '\0';
   return 0;
}


/*
 * VmdbPath_MatchPattern --
 *    path: a concrete path; pattern: a schema pattern; buffer: the part
 *    of path the pattern covers. Returns 0, -6 on a mismatch, -16 for an
 *    over-long path.
 */
int
VmdbPath_MatchPattern(const char *path, const char *pattern, char *buffer)
{
   if (path == NULL || pattern == NULL) {
      return VMDB_E_INVALIDARG;
   }
   size_t len = strlen(path);
   if (!LengthOk(path, len)) {
      return VMDB_E_BADPATH;
   }
   char out[VMDB_PATH_BUF_SIZE];
   size_t i = 0;
   size_t k = 0;
   size_t j = 0;
   while (path[i] != '\0' && pattern[k] != '\0') {
      if (path[i] == '#') {
         if (pattern[k] != '#') {
            return VMDB_E_INVALIDARG;
         }
         /* An element only matches a marker of its own kind. */
         bool cmd = pattern[k + 1] == '#';
         if ((path[i + 1] == '#') != cmd) {
            return VMDB_E_INVALIDARG;
         }
         k += cmd ? 2 : 1;
         while (path[i] != '\0' && path[i] != '/') {
            out[j++] = path[i++];
         }
      } else if (path[i] == pattern[k]) {
         out[j++] = path[i++];
         k++;
      } else {
         return VMDB_E_INVALIDARG;
      }
   }
   out[j] = '\0';
   memcpy(buffer, out, j + 1);
   return 0;
}


Bool
VmdbPath_IsArrayElement(const char *path)
{
   if (path == NULL) {
      return FALSE;
   }
   size_t len;
   size_t start = LastComponent(path, &len);
   return start < len && path[start] == '#';
}


Bool
VmdbPath_IsCmdElement(const char *path)
{
   if (path == NULL) {
      return FALSE;
   }
   size_t len;
   size_t start = LastComponent(path, &len);
   return start + 1 < len && path[start] == '#' && path[start + 1] == '#';
}
