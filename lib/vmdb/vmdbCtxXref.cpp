/* vmdbCtxXref.cpp --
 *    Resolution of cross-references on the way to a path: every XREF
 *    node whose subtree the path enters redirects it to its target.
 */
#include <string.h>

#include "vmdbInt.h"
#include "vmdbPath.h"

namespace {

/* More passes than this is a loop of cross-references. */
const int XREF_MAX_PASSES = 1000;

/*
 * XrefValue --
 *    The value of the XREF node at path (concrete, lock held), read as
 *    any value is (transaction, tuple, default); absolute, in buffer or
 *    the heap. NULL when there is none or the read fails.
 */
const char *
XrefValue(VmdbCtx *ctx, const char *path, char *buffer)
{
   const char *value = NULL;
   if (VmdbCtxAccess(ctx, VMDB_ACTION_GET, FALSE, path, NULL, &value,
                     buffer) < 0) {
      return NULL;
   }
   return value;
}

/* The length of path's first count components ("/"-terminated). */
size_t
PrefixLength(const char *path, int count)
{
   size_t len = 0;
   int seen = 0;
   while (path[len] != '\0' && seen < count) {
      if (path[len++] == '/') {
         seen++;
      }
   }
   return len;
}

int
CountSlashes(const char *s)
{
   int n = 0;
   for (; *s != '\0'; s++) {
      n += *s == '/';
   }
   return n;
}

} // namespace


int
VmdbCtxResolveXref(VmdbCtx *ctx, const char **pathInOut, char *buffer)
{
   char schemaPath[VMDB_PATH_BUF_SIZE];
   return VmdbCtxResolveXrefSchema(ctx, pathInOut, buffer, schemaPath);
}


int
VmdbCtxResolveXrefSchema(VmdbCtx *ctx, const char **pathInOut, char *buffer,
                         char *schemaPath, VmdbSchemaNode **nodeOut)
{
   RelAllocator *a = &ctx->db->allocator;
   /* The caller's path is read in place until a reference moves it. */
   char curBuf[VMDB_PATH_BUF_SIZE];
   const char *cur = *pathInOut;
   bool changed = false;
   if (nodeOut != NULL) {
      *nodeOut = NULL;
   }

   size_t len = strlen(cur);
   if (len > VMDB_PATH_MAX + 1) {
      return VMDB_E_BADPATH;
   }

   /* The index's header is made only when it is searched. */
   PathMap index;
   bool haveIndex = false;
   const uint64 stamp =
      (uint64)VmdbHeapAt<const PathMapRoot>(a, ctx->db->header->xrefIndex)
         ->count + 1;

   for (int pass = 0;; pass++) {
      if (pass == XREF_MAX_PASSES) {
         return VMDB_E_CIRCULARXREF;
      }
      if (VmdbPath_GetSchemaPath(cur, schemaPath) != 0) {
         return VMDB_E_BADPATH;
      }
      /* A context mostly writes below one schema node after another:
       * the last one's answer stands while no XREF node was declared. */
      const StrMapNode *last =
         pass == 0 ? VmdbHeapAt<StrMapNode>(a, ctx->priv->lastSchema) : NULL;
      bool same = last != NULL && strcmp(StrMapNode_Key(last), schemaPath) == 0;
      PathMapNode *hit = NULL;
      if (!same || ctx->priv->lastSchemaXrefs != stamp) {
         if (!haveIndex) {
            VmdbDbXrefIndex(ctx->db, &index);
            haveIndex = true;
         }
         hit = VmdbPathMapCover(&index, schemaPath);
      }
      if (hit == NULL) {
         if (same) {
            ctx->priv->lastSchemaXrefs = stamp;
            if (nodeOut != NULL) {
               *nodeOut = VmdbHeapAt<VmdbSchemaNode>(a, last->value);
            }
         }
         break;
      }

      /* The concrete path of the XREF node, and what lies below it. */
      size_t coverLen =
          PrefixLength(cur, CountSlashes(VmdbHeapStr(a, hit->key)));
      char cover[VMDB_PATH_BUF_SIZE];
      char rest[VMDB_PATH_BUF_SIZE];
      memcpy(cover, cur, coverLen);
      cover[coverLen] = '\0';
      strcpy(rest, cur + coverLen);

      char joined[VMDB_PATH_BUF_SIZE];
      char valueBuf[VMDB_PATH_BUF_SIZE];
      const char *target;
      if (hit->value != 0) {
         target = VmdbHeapStr(a, hit->value);
      } else {
         if (rest[0] == '\0') {
            /* The node itself: it holds the reference. */
            break;
         }
         const char *value = XrefValue(ctx, cover, valueBuf);
         if (value == NULL || value[0] == '\0') {
            return VMDB_E_NULLXREF;
         }
         /* Stored relative to the node. */
         target = VmdbPathJoin(cover, value, joined);
         if (target == NULL) {
            return VMDB_E_BADPATH;
         }
      }

      char step[VMDB_PATH_BUF_SIZE];
      char next[VMDB_PATH_BUF_SIZE];
      const char *s = VmdbPathJoin(cover, target, step);
      const char *n = s == NULL ? NULL : VmdbPathJoin(s, rest, next);
      if (n == NULL) {
         return VMDB_E_BADPATH;
      }
      memmove(curBuf, n, strlen(n) + 1);
      cur = curBuf;
      changed = true;
   }

   if (changed) {
      strcpy(buffer, cur);
      *pathInOut = buffer;
   }
   return 0;
}
