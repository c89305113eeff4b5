/* vmdbNav.cpp --
 *    Navigation through a context: children from the schema, array
 *    elements from the values (the open transaction's pending sets and
 *    unsets included), whole-subtree walks, copies and comparisons of
 *    subtrees, and the text of a message's chosen answer.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "log.h"
#include "vmdbInt.h"
#include "vmdbNav.h"
#include "vmdbPath.h"

namespace {

const char *
CurPath(VmdbCtx *ctx)
{
   // The path is stored as a reference into the database heap and turned into a pointer on each
   // call.
   return VmdbHeapStr(&ctx->db->allocator, ctx->priv->currentPath);
}

bool
StartsWith(const char *s, const char *prefix)
{
   return strncmp(s, prefix, strlen(prefix)) == 0;
}

/* Copies a path (at most VMDB_PATH_MAX + 1 characters) into out. */
int
CopyPath(const char *path, char *out)
{
   size_t len = strlen(path);
   if (len > VMDB_PATH_MAX + 1) {
      return VMDB_E_BADPATH;
   }
   // Source and target may overlap, since JoinCur hands over a result that can lie in the very
   // buffer it is copied to.
   memmove(out, path, len + 1);
   return 0;
}

/* base followed by the first component of rest and its "/". */
int
AppendComponent(const char *base, const char *rest, char *out)
{
   size_t bl = strlen(base);
   size_t cl = strcspn(rest, "/");
   // The limit covers base, the component and the closing slash together; "/vm/" with "#3/name/"
   // gives "/vm/#3/".
   if (bl + cl + 1 > VMDB_PATH_MAX + 1) {
      return VMDB_E_BADPATH;
   }
   // Assembling in a local buffer lets out be the same memory as base or rest.
   char buf[VMDB_PATH_BUF_SIZE];
   memcpy(buf, base, bl);
   memcpy(buf + bl, rest, cl);
   buf[bl + cl] = '/';
   buf[bl + cl + 1] = '\0';
   return CopyPath(buf, out);
}

/* path joined to the context's current path, into buffer. */
int
JoinCur(VmdbCtx *ctx, const char *path, char *buffer)
{
   if (path == NULL) {
      return VMDB_E_BADPATH;
   }
   const char *p = VmdbPathJoin(CurPath(ctx), path, buffer);
   return p == NULL ? VMDB_E_BADPATH : CopyPath(p, buffer);
}

/* abs relative to the current path, into out. */
int
OutRel(VmdbCtx *ctx, const char *abs, char *out)
{
   char buf[VMDB_PATH_BUF_SIZE];
   const char *r = VmdbPathMakeRelative(abs, CurPath(ctx), buf, FALSE);
   return r == NULL ? VMDB_E_BADPATH : CopyPath(r, out);
}

/* The element of key under array parent R: key cut after the first "/"
 * that follows R. */
int
ElementOf(const char *key, const char *r, char *out)
{
   // The key must start with r, otherwise the offset is meaningless; NextElement tests the prefix
   // before it calls this.
   return AppendComponent(r, key + strlen(r), out);
}

/*
 * NextElement --
 *    The element after p (an element or the pattern) of the array whose
 *    parent is r, absolute, into out. Lock held. 0, 1 when none, or a
 *    code. depth bounds the walk through linked sources.
 */
int
NextElement(VmdbCtx *ctx, const char *p, const char *r, char *out, int depth)
{
   RelAllocator *a = &ctx->db->allocator;
   VmdbCtxPriv *priv = ctx->priv;
   char k[VMDB_PATH_BUF_SIZE];
   char elem[VMDB_PATH_BUF_SIZE];
   char end[VMDB_PATH_BUF_SIZE];

   // The end key sorts behind everything below p, so a lower-bound search from it steps over the
   // whole subtree of p at once instead of key by key.
   VmdbPathSubtreeEnd(p, k);
   if (k[0] == '\0') {
      return VMDB_E_BADPATH;
   }
   if (VmdbCtxSettlePending(a, priv) != 0) {
      return VMDB_E_NOMEM;
   }

   StrMap pending;
   VmdbPendingMap(a, priv->pendingMap, &pending);
   const char *fromPending = NULL;
   // Pending operations count only while a transaction is open, and only those that carry a value
   // make an element exist. Keys come in ascending order, so the first such operation is the
   // nearest one.
   if (priv->inTransaction) {
      for (StrMapNode *n = StrMap_LowerBound(&pending, k); n != NULL;
           n = StrMap_Next(&pending, n)) {
         if (VmdbHeapAt<VmdbPendingOp>(a, n->value)->hasValue) {
            fromPending = StrMapNode_Key(n);
            break;
         }
      }
   }

   /* Tuples of an element unset in the open transaction do not count. */
   StrMap tuples;
   VmdbDbTupleMap(ctx->db, &tuples);
   const char *fromTuples = NULL;
   StrMapNode *n = StrMap_LowerBound(&tuples, k);
   while (n != NULL) {
      const char *key = StrMapNode_Key(n);
      // A key outside r, or any key when no transaction is open, is accepted without looking at
      // pending operations; whether it belongs to the array is decided further down by the prefix
      // test on best.
      if (!StartsWith(key, r) || !priv->inTransaction ||
          ElementOf(key, r, elem) != 0) {
         fromTuples = key;
         break;
      }
      StrMapNode *op = StrMap_Find(&pending, elem);
      const VmdbPendingOp *o =
          op != NULL ? VmdbHeapAt<VmdbPendingOp>(a, op->value) : NULL;
      // The element is dropped only if the operation on the element's own path is an UNSET without
      // a value; any other state leaves its tuples in force.
      if (o == NULL || o->action != VMDB_ACTION_UNSET || o->hasValue) {
         fromTuples = key;
         break;
      }
      // Jumps behind the removed element. If #2 is unset and has tuples #2/a/ and #2/b/, one
      // search reaches the first key of #3.
      n = StrMap_LowerBound(&tuples, VmdbPathSubtreeEnd(elem, end));
   }

   const char *best = fromTuples;
   // The nearer of the two candidates wins by string comparison, so elements come in text order:
   // "#10/" precedes "#2/".
   if (fromPending != NULL &&
       (best == NULL || strcmp(fromPending, best) < 0)) {
      best = fromPending;
   }
   int ret = 1;
   // A candidate that lies outside r means the array has ended, and ret stays 1.
   if (best != NULL && StartsWith(best, r)) {
      ret = ElementOf(best, r, out);
   }
   if (ret < 0) {
      return ret;
   }

   /* A copied array also lists the elements of its source. */
   VmdbSchemaNode *node;
   // The source array is asked for its own next element by recursion, so a source that is itself
   // linked is followed too; the depth test ends a chain that loops.
   if (depth < 16 && VmdbDbGetSchema(ctx->db, p, &node) == 0 &&
       node->link != 0) {
      char src[VMDB_PATH_BUF_SIZE];
      char srcParent[VMDB_PATH_BUF_SIZE];
      char srcNext[VMDB_PATH_BUF_SIZE];
      char leaf[VMDB_PATH_BUF_SIZE];
      char mapped[VMDB_PATH_BUF_SIZE];
      // The name of the source's element is moved under r and taken only if it sorts before the
      // own candidate. With #5 as own next and #3 in the source the result is #3, and the
      // following call goes on from there. Equal names leave the own result in place, so an
      // element present in both is listed once. A source that yields nothing leaves ret unchanged.
      if (VmdbPathLinkTarget(VmdbHeapStr(a, node->link),
                             VmdbHeapStr(a, node->linkBase), p, src) != NULL &&
          VmdbPathSplit(src, srcParent, NULL) &&
          NextElement(ctx, src, srcParent, srcNext, depth + 1) == 0 &&
          VmdbPathSplit(srcNext, NULL, leaf) && leaf[0] == '#' &&
          AppendComponent(r, leaf, mapped) == 0 &&
          (ret == 1 || strcmp(mapped, out) < 0)) {
         ret = CopyPath(mapped, out);
      }
   }
   return ret;
}

/* The node of path's schema, NULL when undeclared. Lock held. */
VmdbSchemaNode *
SchemaOf(VmdbCtx *ctx, const char *path)
{
   VmdbSchemaNode *node;
   return VmdbDbGetSchema(ctx->db, path, &node) == 0 ? node : NULL;
}

/* The schema type of path, -1 when undeclared. */
int
TypeOf(VmdbCtx *ctx, const char *path)
{
   // Takes the lock itself and copies the type out before releasing it, as the node pointer is
   // only to be used under the lock.
   VmdbCtxLock(ctx);
   VmdbSchemaNode *node = SchemaOf(ctx, path);
   int type = node != NULL ? (int)node->type : -1;
   VmdbCtxUnlock(ctx);
   return type;
}

bool
IsPattern(const char *path)
{
   // "/vm/#/" is a pattern, "/vm/#3/" is not: the "#" or "##" has to be the entire last component.
   return VmdbPathEndsWith("/#/", path) || VmdbPathEndsWith("/##/", path);
}

/*
 * Tree walks.
 */

struct Walk {
   VmdbCtx *ctx;
   VmdbTreeVisitFn visit;
   void *data;
   // Any value other than VMDB_WALK_PREORDER visits a node after its children.
   int order;
};

// Declared ahead because WalkNode and WalkChildren call each other, one level of the tree per pair
// of calls.
int WalkNode(Walk *w, const char *node);

/* Visits the visible children of node. */
int
WalkChildren(Walk *w, const char *node)
{
   char child[VMDB_PATH_BUF_SIZE];
   int ret = VmdbNavFirstChild(w->ctx, node, child);
   if (ret != 0) {
      // A result of 1 means that the node has no children, which is a normal end for the walk.
      return ret < 0 ? ret : 0;
   }

   /* Only the branch a one-of node names is active. */
   bool oneOf = TypeOf(w->ctx, node) == VMDB_TYPE_ONEOF;
   std::string active;
   if (oneOf) {
      char *value = NULL;
      ret = Vmdb_AllocGet(w->ctx, NULL, node, &value);
      if (ret < 0) {
         return ret;
      }
      active = value != NULL ? value : "";
      free(value);
   }

   for (;;) {
      // The first child of an array's parent comes from the schema and can be the "#" pattern. It
      // is not shown, but the walk must still step on from it, because its next sibling is the
      // first real element.
      bool hidden = IsPattern(child);
      if (!hidden && oneOf) {
         char leaf[VMDB_PATH_BUF_SIZE];
         hidden = !VmdbPathSplit(child, NULL, leaf) || active != leaf;
      }
      if (!hidden) {
         ret = WalkNode(w, child);
         if (ret < 0) {
            return ret;
         }
      }
      // child serves as input and output, which VmdbNavNextSibling allows. These functions hold no
      // lock across a visit, so each step searches afresh from the path and sees changes a visitor
      // has made.
      ret = VmdbNavNextSibling(w->ctx, child, child);
      if (ret != 0) {
         return ret < 0 ? ret : 0;
      }
   }
}

int
WalkNode(Walk *w, const char *node)
{
   int ret;
   if (w->order == VMDB_WALK_PREORDER) {
      ret = w->visit(w->ctx, node, w->data);
      // Only a negative result of the visitor ends the walk, and it is passed up unchanged through
      // all levels; positive results are ignored.
      if (ret < 0) {
         return ret;
      }
   }
   ret = WalkChildren(w, node);
   if (ret < 0) {
      return ret;
   }
   if (w->order != VMDB_WALK_PREORDER) {
      ret = w->visit(w->ctx, node, w->data);
      if (ret < 0) {
         return ret;
      }
   }
   return 0;
}

/* TRUE when the walk starting at path shows it: not a pattern, and not
 * in a branch its one-of parent does not name. */
int
StartVisible(VmdbCtx *ctx, const char *path, bool *visible)
{
   *visible = !IsPattern(path);
   char parent[VMDB_PATH_BUF_SIZE];
   char leaf[VMDB_PATH_BUF_SIZE];
   // WalkChildren filters the children it finds, but nobody has filtered the node a walk starts
   // from, so the same tests are made here. Only the direct parent is looked at.
   if (*visible && VmdbPathSplit(path, parent, leaf) &&
       TypeOf(ctx, parent) == VMDB_TYPE_ONEOF) {
      char *value = NULL;
      int ret = Vmdb_AllocGet(ctx, NULL, parent, &value);
      if (ret < 0) {
         return ret;
      }
      *visible = value != NULL && strcmp(value, leaf) == 0;
      free(value);
   }
   return 0;
}

/* What a copy or comparison walk carries. */
struct TreePair {
   VmdbCtx *dst;
   // Both roots are absolute, each joined to the current path of its own context.
   std::string srcRoot;
   std::string dstRoot;
   // Selects the mode: true compares the values, false writes them to dst.
   bool compare;
   bool differ;
};

/* Stops a comparison walk at the first difference. */
const int kDiffer = -1000;

int
PairVisit(VmdbCtx *src, const char *path, void *data)
{
   TreePair *pair = static_cast<TreePair *>(data);
   int type = TypeOf(src, path);
   // Undeclared nodes and nodes without a type have no value to transfer; the walk still goes on
   // to their children.
   if (type <= VMDB_TYPE_NONE) {
      return 0;
   }
   // Swaps the root: with srcRoot "/vm/a/" and dstRoot "/vm/b/", "/vm/a/x/" becomes "/vm/b/x/".
   // This relies on the walk delivering absolute paths that start with srcRoot.
   std::string dstPath = pair->dstRoot + (path + pair->srcRoot.size());
   if (dstPath.size() > VMDB_PATH_MAX + 1) {
      return VMDB_E_BADPATH;
   }
   char *value = NULL;
   int ret = Vmdb_AllocGet(src, NULL, path, &value);
   if (ret >= 0) {
      if (pair->compare) {
         ret = Vmdb_TestEqual(pair->dst, dstPath.c_str(), value);
         // A result of 1 means that the values differ. The flag keeps the finding, while the
         // negative code makes WalkNode stop.
         if (ret == 1) {
            pair->differ = true;
            ret = kDiffer;
         }
      } else {
         ret = Vmdb_SetIfChanged(pair->dst, dstPath.c_str(), value, NULL);
      }
   }
   // Reached after a failed read as well, which is why value starts out as NULL.
   free(value);
   return ret < 0 ? ret : 0;
}

int
PairWalk(VmdbCtx *src, VmdbCtx *dst, const char *srcPath, const char *dstPath,
         bool compare, bool *differ)
{
   char s[VMDB_PATH_BUF_SIZE];
   char d[VMDB_PATH_BUF_SIZE];
   if (src == NULL || dst == NULL) {
      return VMDB_E_INVALIDARG;
   }
   int ret = JoinCur(src, srcPath, s);
   if (ret == 0) {
      ret = JoinCur(dst, dstPath, d);
   }
   if (ret != 0) {
      return ret;
   }
   TreePair pair = {dst, s, d, compare, false};
   // Preorder writes the value of a parent before those of its children. The nodes of the source
   // alone drive the walk, so array elements that exist only below dstPath are not visited by a
   // copy or a comparison.
   ret = Vmdb_WalkTree(src, s, PairVisit, &pair, VMDB_WALK_PREORDER);
   if (differ != NULL) {
      *differ = pair.differ;
   }
   // kDiffer is a stop signal and not an error, so it must not reach the caller; the answer is in
   // pair.differ.
   return ret == kDiffer ? 0 : ret;
}

/* Logs a failing call's line; returns ret. */
int
Failed(const char *fn, const char *path, int ret)
{
   // Results of 0 and 1 pass without a log line, since 1 is a regular answer such as "no further
   // sibling".
   if (ret < 0) {
      Warning("%s failed: %s (%s)\n", fn, path != NULL ? path : "(null)",
              Vmdb_GetErrorText(ret));
   }
   return ret;
}

} // namespace


/*
 * Internal forms: absolute paths in and out, lock taken here.
 */

int
VmdbNavFirstChild(VmdbCtx *ctx, const char *path, char *out)
{
   char s[VMDB_PATH_BUF_SIZE];

   if (VmdbPath_GetSchemaPath(path, s) != 0) {
      return VMDB_E_BADPATH;
   }
   int ret = 1;
   VmdbCtxLock(ctx);
   StrMap schema;
   VmdbDbSchemaMap(ctx->db, &schema);
   // The upper bound skips the node itself. The first key behind it that still starts with s lies
   // in the subtree, and its next component names the first child.
   StrMapNode *n = StrMap_UpperBound(&schema, s);
   if (n != NULL && StartsWith(StrMapNode_Key(n), s)) {
      // The component is appended to path and not to s, so element numbers survive: if "/vm/#3/"
      // has the schema path "/vm/#/", the key "/vm/#/name/" gives "/vm/#3/name/".
      ret = AppendComponent(path, StrMapNode_Key(n) + strlen(s), out);
   }
   VmdbCtxUnlock(ctx);
   return ret;
}


int
VmdbNavNextSibling(VmdbCtx *ctx, const char *path, char *out)
{
   char parent[VMDB_PATH_BUF_SIZE];
   char leaf[VMDB_PATH_BUF_SIZE];
   int ret;

   if (path == NULL) {
      return VMDB_E_BADPATH;
   }
   // The root has no siblings and cannot be split, so it is answered before the split.
   if (strcmp(path, "/") == 0) {
      return 1;
   }
   if (!VmdbPathSplit(path, parent, leaf)) {
      return VMDB_E_BADPATH;
   }
   /* path may be out itself. */
   std::string p(path);

   VmdbCtxLock(ctx);
   // Array members are found from the values, as the schema knows only their pattern; named
   // children are found from the schema, whether or not they have a value.
   if (leaf[0] == '#') {
      ret = NextElement(ctx, p.c_str(), parent, out, 0);
   } else {
      char s[VMDB_PATH_BUF_SIZE];
      char sParent[VMDB_PATH_BUF_SIZE];
      char end[VMDB_PATH_BUF_SIZE];
      ret = 1;
      if (VmdbPath_GetSchemaPath(p.c_str(), s) != 0 ||
          !VmdbPathSplit(s, sParent, NULL)) {
         ret = VMDB_E_BADPATH;
      } else {
         StrMap schema;
         VmdbDbSchemaMap(ctx->db, &schema);
         // Searching from the end of the subtree passes over all descendants of the node. The hit
         // is a sibling only if it still starts with the schema path of the parent.
         StrMapNode *n = StrMap_LowerBound(&schema,
                                           VmdbPathSubtreeEnd(s, end));
         if (n != NULL && StartsWith(StrMapNode_Key(n), sParent)) {
            // The name comes from the schema key, the front part from the real parent, so the
            // sibling stays in the same array element.
            ret = AppendComponent(
                parent, StrMapNode_Key(n) + strlen(sParent), out);
         }
      }
   }
   VmdbCtxUnlock(ctx);
   return ret;
}


/*
 * Navigation.
 */

int
Vmdb_GetFirstChild(VmdbCtx *ctx, const char *path, char *out)
{
   char p[VMDB_PATH_BUF_SIZE];
   char child[VMDB_PATH_BUF_SIZE];
   int ret = JoinCur(ctx, path, p);
   if (ret == 0) {
      ret = VmdbNavFirstChild(ctx, p, child);
   }
   // With a result of 1 out is left untouched.
   if (ret == 0) {
      ret = OutRel(ctx, child, out);
   }
   return Failed("Vmdb_GetFirstChild", path, ret);
}


int
Vmdb_GetNextSibling(VmdbCtx *ctx, const char *path, char *out)
{
   char p[VMDB_PATH_BUF_SIZE];
   char next[VMDB_PATH_BUF_SIZE];
   int ret = JoinCur(ctx, path, p);
   if (ret == 0) {
      ret = VmdbNavNextSibling(ctx, p, next);
   }
   if (ret == 0) {
      // out is written only after path has been used for the search, so a caller may pass one
      // buffer for both, as VmdbMsg_GetChoiceText does.
      ret = OutRel(ctx, next, out);
   }
   return Failed("Vmdb_GetNextSibling", path, ret);
}


int
Vmdb_GetParent(VmdbCtx *ctx, const char *path, char *out)
{
   char p[VMDB_PATH_BUF_SIZE];
   char parent[VMDB_PATH_BUF_SIZE];
   int ret = JoinCur(ctx, path, p);
   if (ret == 0 && (strcmp(p, "/") == 0 || !VmdbPathSplit(p, parent, NULL))) {
      ret = VMDB_E_BADPATH;
   }
   if (ret == 0) {
      ret = OutRel(ctx, parent, out);
   }
   // Returned without a log line, unlike the two functions above, so asking for the parent of the
   // root is quiet.
   return ret;
}


int
Vmdb_GetAbsPath(VmdbCtx *ctx, const char *path, char *out)
{
   char p[VMDB_PATH_BUF_SIZE];
   char resolved[VMDB_PATH_BUF_SIZE];
   int ret = JoinCur(ctx, path, p);
   if (ret == 0) {
      const char *r = p;
      VmdbCtxLock(ctx);
      ret = VmdbCtxResolveXref(ctx, &r, resolved);
      VmdbCtxUnlock(ctx);
      if (ret == 0) {
         // The resolver may point r at another path, so r is copied here and not p.
         ret = CopyPath(r, out);
      }
   }
   return Failed("Vmdb_GetAbsPath", path, ret);
}


int
Vmdb_GetRelPath(VmdbCtx *ctx, const char *path, char *out)
{
   char p[VMDB_PATH_BUF_SIZE];
   int ret = JoinCur(ctx, path, p);
   return ret == 0 ? OutRel(ctx, p, out) : ret;
}


/* The array path, absolute, with the check that it names an array. */
static int
ArrayPath(VmdbCtx *ctx, const char *arrayPath, char *p)
{
   char leaf[VMDB_PATH_BUF_SIZE];
   int ret = JoinCur(ctx, arrayPath, p);
   // An element such as "/vm/#3/" passes this test as well as the pattern; the callers then look
   // only at what follows it.
   if (ret == 0 && (!VmdbPathSplit(p, NULL, leaf) || leaf[0] != '#')) {
      ret = VMDB_E_INVALIDARG;
   }
   return ret;
}


int
Vmdb_IsArrayEmpty(VmdbCtx *ctx, const char *arrayPath, Bool *empty)
{
   char p[VMDB_PATH_BUF_SIZE];
   char next[VMDB_PATH_BUF_SIZE];
   int ret = ArrayPath(ctx, arrayPath, p);
   if (ret == 0) {
      // One step from the pattern is enough: 0 means an element was found, 1 that there is none.
      ret = VmdbNavNextSibling(ctx, p, next);
      if (ret >= 0) {
         *empty = ret == 1;
         ret = 0;
      }
   }
   return Failed("Vmdb_IsArrayEmpty", arrayPath, ret);
}


int
Vmdb_GetArrayCount(VmdbCtx *ctx, const char *arrayPath, int32 *count)
{
   char p[VMDB_PATH_BUF_SIZE];
   char leaf[VMDB_PATH_BUF_SIZE];
   int ret = ArrayPath(ctx, arrayPath, p);
   int32 n = 0;
   while (ret == 0) {
      ret = VmdbNavNextSibling(ctx, p, p);
      // The step can also land on a named sibling of the elements, which is walked over but not
      // counted.
      if (ret == 0 && VmdbPathSplit(p, NULL, leaf) && leaf[0] == '#') {
         n++;
      }
   }
   // 1 is the regular end of the loop; after an error the caller's count is not written.
   if (ret == 1) {
      *count = n;
      ret = 0;
   }
   return Failed("Vmdb_GetArrayCount", arrayPath, ret);
}


int
Vmdb_CheckSchemaPath(VmdbCtx *ctx, const char *path)
{
   char p[VMDB_PATH_BUF_SIZE];
   if (path == NULL) {
      return VMDB_E_BADPATH;
   }
   // An absolute path is only normalised, whereas a relative one goes through Vmdb_GetAbsPath and
   // so has its references resolved before the check.
   if (path[0] == '/') {
      const char *j = VmdbPathJoin(NULL, path, p);
      if (j == NULL || CopyPath(j, p) != 0) {
         return VMDB_E_BADPATH;
      }
   } else {
      int ret = Vmdb_GetAbsPath(ctx, path, p);
      if (ret != 0) {
         return ret;
      }
   }
   // 0 means declared, 1 undeclared and a negative value an error, so the result cannot be used as
   // a truth value.
   return VmdbDb_IsDeclared(ctx->db, p) ? 0 : 1;
}


Bool
Vmdb_PathMatchesSchema(VmdbCtx *ctx, const char *path, const char *pattern)
{
   char p[VMDB_PATH_BUF_SIZE];
   char s[VMDB_PATH_BUF_SIZE];

   if (path == NULL || pattern == NULL ||
       !VmdbPathEndsWith("/", pattern)) {
      return FALSE;
   }
   // Without a context there is no current path to join, and path is taken as it stands.
   if (ctx != NULL) {
      if (!VmdbPathEndsWith("/", path) || JoinCur(ctx, path, p) != 0) {
         return FALSE;
      }
      path = p;
   } else if (path[0] != '\0' && !VmdbPathEndsWith("/", path)) {
      return FALSE;
   }
   // The path is reduced to its schema form first, so a pattern like "/vm/#/" can match every
   // element of the array.
   return VmdbPath_GetSchemaPath(path, s) == 0 && strcmp(s, pattern) == 0;
}


Bool
Vmdb_IsValidPath(VmdbCtx *ctx, const char *path)
{
   char p[VMDB_PATH_BUF_SIZE];

   if (path == NULL || (path[0] != '\0' && !VmdbPathEndsWith("/", path)) ||
       JoinCur(ctx, path, p) != 0) {
      return FALSE;
   }
   int type = TypeOf(ctx, p);
   if (type < 0) {
      return FALSE;
   }
   // A reference counts as valid only if reading it returns exactly 0; a positive result makes it
   // invalid too.
   if (type == VMDB_TYPE_XREF) {
      char *value = NULL;
      int ret = Vmdb_AllocGet(ctx, NULL, p, &value);
      free(value);
      return ret == 0;
   }
   return TRUE;
}


int
Vmdb_IsCmdOnlySubtree(VmdbCtx *ctx, const char *path)
{
   char p[VMDB_PATH_BUF_SIZE];
   char resolved[VMDB_PATH_BUF_SIZE];
   char end[VMDB_PATH_BUF_SIZE];

   int ret = JoinCur(ctx, path, p);
   if (ret != 0) {
      return ret;
   }
   // A path without a pattern is answered with 0 before any tuple is looked at.
   if (!VmdbPathHasPattern(p)) {
      return 0;
   }
   const char *r = p;
   VmdbCtxLock(ctx);
   ret = VmdbCtxResolveXref(ctx, &r, resolved);
   if (ret == 0) {
      // Starts from 1 and looks for a counterexample, so a subtree without tuples also gives 1.
      // One key without "/##" settles the answer as 0.
      ret = 1;
      StrMap tuples;
      VmdbDbTupleMap(ctx->db, &tuples);
      VmdbPathSubtreeEnd(r, end);
      for (StrMapNode *n = StrMap_LowerBound(&tuples, r);
           n != NULL && strcmp(StrMapNode_Key(n), end) < 0;
           n = StrMap_Next(&tuples, n)) {
         if (strstr(StrMapNode_Key(n), "/##") == NULL) {
            ret = 0;
            break;
         }
      }
   }
   VmdbCtxUnlock(ctx);
   return ret;
}


/*
 * Subtree walks and copies.
 */

int
Vmdb_WalkTree(VmdbCtx *ctx, const char *path, VmdbTreeVisitFn visit,
              void *data, int order)
{
   char p[VMDB_PATH_BUF_SIZE];

   if (ctx == NULL || path == NULL || visit == NULL) {
      return VMDB_E_INVALIDARG;
   }
   int ret = JoinCur(ctx, path, p);
   if (ret != 0) {
      return ret;
   }
   // An undeclared start is an error, while a start that is declared but hidden ends with 0 and no
   // visits.
   if (!VmdbDb_IsDeclared(ctx->db, p)) {
      return VMDB_E_INVALIDARG;
   }
   bool visible;
   ret = StartVisible(ctx, p, &visible);
   if (ret < 0 || !visible) {
      return ret;
   }
   Walk w = {ctx, visit, data, order};
   return WalkNode(&w, p);
}


int
Vmdb_CopyTree(VmdbCtx *src, VmdbCtx *dst, const char *srcPath,
              const char *dstPath)
{
   return PairWalk(src, dst, srcPath, dstPath, false, NULL);
}


int
Vmdb_CompareTree(VmdbCtx *src, VmdbCtx *dst, const char *srcPath,
                 const char *dstPath)
{
   bool differ = false;
   int ret = PairWalk(src, dst, srcPath, dstPath, true, &differ);
   return ret < 0 ? ret : (differ ? 1 : 0);
}


/* The set tuples of root's subtree (or every tuple), as paths relative
 * to root with their values and set flags. */
struct TupleCopy {
   // The strings are copies, so they remain usable after the lock is released and while tuples are
   // being written.
   std::string rest;
   std::string value;
   // Keeps a missing value apart from an empty one, as both have an empty string in value.
   bool hasValue;
   bool set;
};

static void
CollectTuples(VmdbCtx *ctx, const char *root, bool setOnly,
              std::vector<TupleCopy> *out)
{
   RelAllocator *a = &ctx->db->allocator;
   char end[VMDB_PATH_BUF_SIZE];
   size_t rl = strlen(root);

   VmdbCtxLock(ctx);
   StrMap tuples;
   VmdbDbTupleMap(ctx->db, &tuples);
   VmdbPathSubtreeEnd(root, end);
   // The keys of a subtree are contiguous, from root itself up to but not including end. The tuple
   // of root gets an empty rest; below "/a/", the key "/a/b/" gives "b/".
   for (StrMapNode *n = StrMap_LowerBound(&tuples, root);
        n != NULL && strcmp(StrMapNode_Key(n), end) < 0;
        n = StrMap_Next(&tuples, n)) {
      const VmdbTuple *t = VmdbHeapAt<VmdbTuple>(a, n->value);
      // Tombstones are tuples whose set flag is 0; callers that want only real values leave them
      // out.
      if (setOnly && !t->set) {
         continue;
      }
      const char *v = VmdbTupleValue(a, t);
      out->push_back({StrMapNode_Key(n) + rl, v != NULL ? v : "",
                      v != NULL, t->set != 0});
   }
   VmdbCtxUnlock(ctx);
}


/*
 * Vmdb_CopyTreeToTransaction --
 *    Each copied value becomes a SET of the destination's transaction as
 *    if written there: an existing pending operation of the path is
 *    updated, its number is that of a first touch, and the transaction
 *    holds writes, so that it commits.
 */
int
Vmdb_CopyTreeToTransaction(VmdbCtx *src, VmdbCtx *dst, const char *srcPath,
                           const char *dstPath)
{
   char s[VMDB_PATH_BUF_SIZE];
   char d[VMDB_PATH_BUF_SIZE];
   char scratch[VMDB_PATH_BUF_SIZE];

   if (src == NULL || dst == NULL) {
      return VMDB_E_INVALIDARG;
   }
   int ret = JoinCur(src, srcPath, s);
   if (ret == 0) {
      ret = JoinCur(dst, dstPath, d);
   }
   if (ret != 0) {
      return Failed("Vmdb_CopyTreeToTransaction", srcPath, ret);
   }
   // The check comes before anything is collected, because without an open transaction there is
   // nowhere to put the SETs.
   if (!dst->priv->inTransaction) {
      return Failed("Vmdb_CopyTreeToTransaction", dstPath,
                    VMDB_E_NOTINTRANSACTION);
   }
   std::vector<TupleCopy> copies;
   // The source is read completely before dst is locked, so the two locks are not held together
   // here, and writing cannot disturb the iteration if both contexts share a database. Only tuples
   // are read; operations still pending in src are not included.
   CollectTuples(src, s, true, &copies);

   VmdbCtxLock(dst);
   for (const TupleCopy &c : copies) {
      std::string path = std::string(d) + c.rest;
      if (path.size() > VMDB_PATH_MAX + 1) {
         ret = VMDB_E_BADPATH;
         break;
      }
      const char *value = c.hasValue ? c.value.c_str() : NULL;
      ret = VmdbCtxAccess(dst, VMDB_ACTION_SET, FALSE, path.c_str(), NULL,
                          &value, scratch);
      if (ret < 0) {
         // Stops at the first failure without undoing the SETs already made in this loop; the
         // transaction stays open for the caller to decide.
         break;
      }
      ret = 0;
   }
   VmdbCtxUnlock(dst);
   return Failed("Vmdb_CopyTreeToTransaction", dstPath, ret);
}


/*
 * Vmdb_CopyTreeDirect --
 *    A tombstone is copied as an UNSET, so the copy keeps "not set"
 *    (a SET without value would fail the type check of most types).
 */
int
Vmdb_CopyTreeDirect(VmdbCtx *ctx, const char *srcPath, const char *dstPath)
{
   RelAllocator *a = &ctx->db->allocator;
   char s[VMDB_PATH_BUF_SIZE];
   char d[VMDB_PATH_BUF_SIZE];

   // Commits on its own, past any transaction of the context, and therefore refuses to run while
   // one is open.
   if (ctx->priv->inTransaction) {
      return Failed("Vmdb_CopyTreeDirect", srcPath, VMDB_E_INTRANSACTION);
   }
   int ret = JoinCur(ctx, srcPath, s);
   if (ret == 0) {
      ret = JoinCur(ctx, dstPath, d);
   }
   if (ret != 0) {
      return Failed("Vmdb_CopyTreeDirect", srcPath, ret);
   }

   // Held from reading the tuples until the commit is done, so the sequence numbers computed below
   // still fit the tuples when they are committed.
   VmdbDbLock(ctx->db);
   std::vector<TupleCopy> copies;
   CollectTuples(ctx, s, false, &copies);
   std::vector<std::string> paths;
   paths.reserve(copies.size());
   for (const TupleCopy &c : copies) {
      paths.push_back(std::string(d) + c.rest);
      if (paths.back().size() > VMDB_PATH_MAX + 1) {
         // The loop carries on, but ret keeps the error, and both the building of the records and
         // the commit are skipped.
         ret = VMDB_E_BADPATH;
      }
   }
   /* In commit order: UNSETs of non-elements, of elements, then SETs. */
   std::vector<size_t> order;
   // Three passes keep the original order within each group. With a SET, an unset element and an
   // unset plain node at 0, 1 and 2, order becomes 2, 1, 0.
   for (int group = 0; group < 3; group++) {
      for (size_t i = 0; i < copies.size(); i++) {
         int g = copies[i].set ? 2
                               : (VmdbPath_IsArrayElement(paths[i].c_str())
                                     ? 1 : 0);
         if (g == group) {
            order.push_back(i);
         }
      }
   }
   // Sized once and never grown, because the records point at each other through next. They also
   // borrow their strings from paths and copies, which must stay unchanged until the commit
   // returns.
   std::vector<VmdbUpdate> records(copies.size());
   StrMap tuples;
   VmdbDbTupleMap(ctx->db, &tuples);
   for (size_t k = 0; k < order.size() && ret == 0; k++) {
      size_t i = order[k];
      VmdbUpdate *u = &records[k];
      memset(u, 0, sizeof *u);
      u->action = copies[i].set ? VMDB_ACTION_SET : VMDB_ACTION_UNSET;
      u->path = const_cast<char *>(paths[i].c_str());
      u->value = copies[i].set && copies[i].hasValue
                    ? const_cast<char *>(copies[i].value.c_str())
                    : NULL;
      StrMapNode *n = StrMap_Find(&tuples, u->path);
      // One above the existing tuple's number, so 7 becomes 8; a path without a tuple starts at 1.
      u->seq = n != NULL ? VmdbHeapAt<VmdbTuple>(a, n->value)->seq + 1 : 1;
      u->next = k + 1 < order.size() ? &records[k + 1] : NULL;
   }
   // An empty source subtree commits nothing and counts as success.
   if (ret == 0 && !records.empty()) {
      ret = VmdbDbCommit(ctx->db, &records[0], ctx, NULL, FALSE, NULL);
   }
   VmdbDbUnlock(ctx->db);
   return Failed("Vmdb_CopyTreeDirect", dstPath, ret);
}


/*
 * Messages.
 */

namespace {

struct ChoiceRow {
   const char *type;
   // Indexed by the choice number; NULL marks a choice that the type does not offer.
   const char *text[2];
};

const ChoiceRow kChoices[] = {
   {"ok", {"OK", NULL}},
   {"yesNo", {"Yes", "No"}},
   {"okCancel", {"OK", "Cancel"}},
   {"retryCancel", {"Retry", "Cancel"}},
   {"retryAbort", {"Retry", "Abort"}},
};

// The text is allocated with strdup, so the caller has to free it.
int
NewText(const char *s, char **text)
{
   *text = strdup(s);
   return *text == NULL ? VMDB_E_NOMEM : 0;
}

} // namespace


int
VmdbMsg_GetChoiceText(VmdbCtx *ctx, char **text)
{
   *text = NULL;
   int32 choice;
   int ret = Vmdb_GetInt(ctx, "input/choice", &choice);
   if (ret < 0) {
      return ret;
   }
   char *type = NULL;
   ret = Vmdb_AllocGet(ctx, NULL, "choiceType", &type);
   if (ret < 0) {
      return ret;
   }
   std::string kind = type != NULL ? type : "";
   free(type);
   // A negative choice leaves the text NULL and returns 0. It also keeps negative numbers away
   // from the index into kChoices below.
   if (choice < 0) {
      return 0;
   }

   if (strcasecmp(kind.c_str(), "custom") == 0) {
      char elem[VMDB_PATH_BUF_SIZE];
      char leaf[VMDB_PATH_BUF_SIZE];
      // Starting at the pattern makes the first sibling step deliver the first element.
      snprintf(elem, sizeof elem, "%s", "choiceType/custom/choice/#");
      for (;;) {
         ret = Vmdb_GetNextSibling(ctx, elem, elem);
         if (ret < 0) {
            return ret;
         }
         if (ret == 1 || !VmdbPathSplit(elem, NULL, leaf) || leaf[0] != '#') {
            break;
         }
         std::string base(elem);
         int32 id;
         ret = Vmdb_GetInt(ctx, (base + "id").c_str(), &id);
         if (ret < 0) {
            return ret;
         }
         // Custom choices are matched by their id and not by position, so choice 7 finds the
         // element whose id is 7 wherever it stands.
         if (id == choice) {
            ret = Vmdb_AllocGet(ctx, NULL, (base + "text").c_str(), text);
            return ret < 0 ? ret : 0;
         }
      }
      // No element has this id: the caller gets "Cancel" together with a result of 1, which tells
      // the substitute from a real match.
      ret = NewText("Cancel", text);
      return ret < 0 ? ret : 1;
   }

   for (const ChoiceRow &row : kChoices) {
      if (strcasecmp(kind.c_str(), row.type) == 0) {
         // The range test must come before the lookup, as each row has two entries. For "yesNo"
         // choice 1 gives "No"; for "ok" it meets NULL, so the text stays NULL and the result is
         // 0, the same as for an unknown type.
         if (choice <= 1 && row.text[choice] != NULL) {
            return NewText(row.text[choice], text);
         }
         break;
      }
   }
   return 0;
}
