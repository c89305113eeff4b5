/* vmdbDb.cpp --
 *    The database object: creation and release, the lock with the
 *    security-policy slot, the schema store and the type check of values.
 */
#include <stdio.h>
#include <string.h>

#include <vector>

#include "cbtree.h"
#include "log.h"
#include "vm_assert.h"
#include "vmdbInt.h"
#include "vmdbPath.h"

namespace {

/* Room for a prefix and the rest of a named object's name. */
const size_t NAME_SIZE = SYNCWAITQ_PREFIX_SIZE + 64;

// The free callback of the tuple map. The map hands itself in, so the allocator comes from the
// map's header and no database handle is needed.
void
TupleFree(StrMap *map, uintptr_t value)
{
   RelAllocator *a = &map->allocator;
   VmdbTuple *t = VmdbHeapAt<VmdbTuple>(a, value);
   if (t != NULL) {
      VmdbTupleDropValue(a, t);
      // A tuple marked inNode has its value dropped but is not given back to the allocator itself,
      // as it is not treated as a separate allocation.
      if (!t->inNode) {
         a->free(a, t);
      }
   }
}

// Takes NULL, and also the half-built nodes of MakeNode: fields not reached yet are still 0 from
// calloc. Unlike TupleFree, it leaves an inNode record wholly untouched, strings included.
void
SchemaNodeFree(RelAllocator *a, VmdbSchemaNode *n)
{
   if (n == NULL || n->inNode) {
      return;
   }
   VmdbHeapFreeOffset(a, n->defaultValue);
   VmdbHeapFreeOffset(a, n->target);
   VmdbHeapFreeOffset(a, n->link);
   VmdbHeapFreeOffset(a, n->linkBase);
   uintptr_t *values = VmdbHeapAt<uintptr_t>(a, n->enumValues);
   // The strings go before the array, since their offsets are read from it. After a failed
   // MakeNode the tail of the array holds zeros.
   if (values != NULL) {
      for (uint32 i = 0; i < n->enumCount; i++) {
         VmdbHeapFreeOffset(a, values[i]);
      }
      a->free(a, values);
   }
   a->free(a, n);
}

void
SchemaValueFree(StrMap *map, uintptr_t value)
{
   SchemaNodeFree(&map->allocator,
                  VmdbHeapAt<VmdbSchemaNode>(&map->allocator, value));
}

// The value is the heap offset of a fixed target, or 0 for a target with an element pattern, as
// VmdbAddSchema stores them.
void
XrefTargetFree(PathMap *map, uintptr_t value)
{
   VmdbHeapFreeOffset(&map->allocator, value);
}

// Fills a header, usually a local of the caller, over a root record that lives in the heap.
// Changes made through it reach the shared root, so headers can be made per use and simply
// dropped. A root of 0 gives a header ready for StrMap_InitRoot.
void
StrMapHeader(StrMap *map, VmdbDb *db, uintptr_t root,
             StrMapValueFreeFnWithMap fn)
{
   memset(map, 0, sizeof *map);
   map->allocator = db->allocator;
   map->valueFreeFnWithMap = fn;
   // The header's memory is the caller's, so destroying the map must not try to free it.
   map->headerOwned = 0;
   map->root = VmdbHeapAt<StrMapRoot>(&db->allocator, root);
}

void
PathMapHeader(PathMap *map, VmdbDb *db, uintptr_t root,
              PathMapValueFreeFnWithMap fn)
{
   memset(map, 0, sizeof *map);
   map->allocator = db->allocator;
   map->valueFreeFnWithMap = fn;
   map->headerOwned = 0;
   map->root = VmdbHeapAt<PathMapRoot>(&db->allocator, root);
}

/*
 * NewStrMap / NewPathMap --
 *    Make an empty map in the heap; *root gets its root record's offset.
 *    FALSE when memory runs out.
 */
bool
NewStrMap(VmdbDb *db, uintptr_t *root)
{
   // Just the root record outlives this function. The local header supplies the allocator for
   // StrMap_InitRoot and is then forgotten. No free function is needed, because nothing is removed
   // here.
   StrMap map;
   StrMapHeader(&map, db, 0, NULL);
   if (!StrMap_InitRoot(&map)) {
      return false;
   }
   *root = VmdbHeapOff(&db->allocator, map.root);
   return true;
}

bool
NewPathMap(VmdbDb *db, uintptr_t *root)
{
   PathMap map;
   PathMapHeader(&map, db, 0, NULL);
   if (!PathMap_InitRoot(&map)) {
      return false;
   }
   *root = VmdbHeapOff(&db->allocator, map.root);
   return true;
}

void
DestroyStrMap(VmdbDb *db, uintptr_t root, StrMapValueFreeFnWithMap fn)
{
   // A root of 0 is a map that was never made. Skipping it lets HeaderDestroy run over a header
   // that HeaderInit left half done.
   if (root != 0) {
      StrMap map;
      StrMapHeader(&map, db, root, fn);
      StrMap_Destroy(&map);
   }
}

void
DestroyPathMap(VmdbDb *db, uintptr_t root, PathMapValueFreeFnWithMap fn)
{
   if (root != 0) {
      PathMap map;
      PathMapHeader(&map, db, root, fn);
      PathMap_Destroy(&map);
   }
}

/*
 * HeaderDestroy --
 *    Frees every part of the header that was made, then the header.
 *    The connection map and the subscription index are empty by now:
 *    each connection's context holds a database reference until the
 *    connection is destroyed, and the index values are only offsets of
 *    those records.
 */
void
HeaderDestroy(VmdbDb *db, bool mutexReady)
{
   RelAllocator *a = &db->allocator;
   VmdbDbHeader *h = db->header;

   CbtreeDestroy(a, h->cbtree);
   // The indexes go while their maps still stand, because StrMapIndex_Free is given the map.
   // Destroying the maps first would leave it a root that is already gone.
   if (h->tupleMap != 0) {
      StrMap tuples;
      StrMapHeader(&tuples, db, h->tupleMap, TupleFree);
      StrMapIndex_Free(&h->tupleIndex, &tuples);
   }
   if (h->schemaMap != 0) {
      StrMap schema;
      StrMapHeader(&schema, db, h->schemaMap, SchemaValueFree);
      StrMapIndex_Free(&h->schemaIndex, &schema);
   }
   DestroyStrMap(db, h->tupleMap, TupleFree);
   DestroyStrMap(db, h->schemaMap, SchemaValueFree);
   DestroyPathMap(db, h->xrefIndex, XrefTargetFree);
   DestroyPathMap(db, h->subscriptions, NULL);
   DestroyStrMap(db, h->cnxMap, NULL);
   // Still 0 when HeaderInit failed before the pool was made.
   if (h->wqPool != 0) {
      WqPoolView view;
      VmdbDbPoolView(db, &view);
      WqPool_Destroy(&view);
   }
   VmdbHeapFreeOffset(a, h->prefix);
   // The mutex lies inside the header, so it is destroyed before the header's memory is freed. The
   // flag is false on the creation paths that fail before SyncRecMutex_Init has succeeded.
   if (mutexReady) {
      SyncRecMutex_Destroy(&h->mutex);
   }
   a->free(a, h);
   db->header = NULL;
}

/*
 * HeaderInit --
 *    Makes the maps, indexes, trie, pool and prefix copy of a zeroed
 *    header. Returns 0 or -7 (the caller destroys what was made).
 */
int
HeaderInit(VmdbDb *db, const char *prefix)
{
   RelAllocator *a = &db->allocator;
   VmdbDbHeader *h = db->header;

   // The first failure stops the chain, and the offsets not reached stay 0 from the zeroed header.
   // That is how HeaderDestroy tells which parts exist.
   if (!NewStrMap(db, &h->tupleMap) || !NewStrMap(db, &h->schemaMap) ||
       !NewStrMap(db, &h->cnxMap) || !NewPathMap(db, &h->xrefIndex) ||
       !NewPathMap(db, &h->subscriptions) || !CbtreeInit(a, &h->cbtree)) {
      return VMDB_E_NOMEM;
   }
   // The pool's offset is still 0 here, so the view starts without a header. WqPool_InitHeader
   // supplies one, and its offset is stored only after success.
   WqPoolView view;
   VmdbDbPoolView(db, &view);
   int ret = WqPool_InitHeader(&view, prefix);
   if (ret != 0) {
      return ret;
   }
   h->wqPool = VmdbHeapOff(a, view.header);
   if (prefix != NULL) {
      char *copy = VmdbHeapStrdup(a, prefix);
      if (copy == NULL) {
         return VMDB_E_NOMEM;
      }
      h->prefix = VmdbHeapOff(a, copy);
   }
   return 0;
}

// Fits VmdbDb_IsDeclared to the callback that VmdbCheckValueType takes. It locks the database
// again when VmdbAddSchema already holds it, so the lock has to be recursive.
Bool
IsDeclaredFn(void *data, const char *path)
{
   return VmdbDb_IsDeclared(static_cast<VmdbDb *>(data), path);
}

/* NULL and "" are the same text here. */
bool
SameText(const RelAllocator *a, uintptr_t stored, const char *given)
{
   return VmdbValueEqual(VmdbHeapStr(a, stored), given);
}

/*
 * NodeEquals --
 *    Whether node is what info (with target, the node-relative form of
 *    its XREF target) declares; protection flags do not count.
 */
bool
NodeEquals(const RelAllocator *a, const VmdbSchemaNode *node,
           const VmdbSchemaInfo *info, const char *target)
{
   // The counts are compared first, so the loop below can index both arrays with one bound. The
   // order of enum values matters: a node with "a", "b" does not equal a declaration with "b",
   // "a".
   if (node->type != info->type || node->enumCount != info->enumCount ||
       !SameText(a, node->defaultValue, info->defaultValue) ||
       !SameText(a, node->link, info->link) ||
       !SameText(a, node->linkBase, info->linkBase) ||
       !SameText(a, node->target, target)) {
      return false;
   }
   const uintptr_t *values = VmdbHeapAt<const uintptr_t>(a, node->enumValues);
   for (uint32 i = 0; i < node->enumCount; i++) {
      if (!VmdbValueEqual(VmdbHeapStr(a, values[i]), info->enumValues[i])) {
         return false;
      }
   }
   return true;
}

/* A heap copy of s at *off (0 for NULL); FALSE when the copy fails. */
bool
CopyTo(RelAllocator *a, const char *s, uintptr_t *off)
{
   if (s == NULL) {
      *off = 0;
      return true;
   }
   char *copy = VmdbHeapStrdup(a, s);
   *off = VmdbHeapOff(a, copy);
   return copy != NULL;
}

/*
 * MakeNode --
 *    A new schema node from info and the prepared target; NULL when
 *    memory runs out (nothing left).
 */
VmdbSchemaNode *
MakeNode(RelAllocator *a, const VmdbSchemaInfo *info, const char *target)
{
   // Zeroed memory matters here: whatever is not filled in before a failure reads as 0, which
   // SchemaNodeFree passes over.
   VmdbSchemaNode *n =
      static_cast<VmdbSchemaNode *>(a->calloc(a, 1, sizeof *n));
   if (n == NULL) {
      return NULL;
   }
   n->flags = info->flags;
   n->type = info->type;
   uintptr_t def = 0, tgt = 0, link = 0, linkBase = 0;
   // The first failed copy stops the chain. The offsets are still stored in the node below,
   // whatever the outcome, so that SchemaNodeFree finds and releases the copies that did succeed.
   bool ok = CopyTo(a, info->defaultValue, &def) &&
             CopyTo(a, target, &tgt) && CopyTo(a, info->link, &link) &&
             CopyTo(a, info->linkBase, &linkBase);
   n->defaultValue = def;
   n->target = tgt;
   n->link = link;
   n->linkBase = linkBase;
   if (ok && info->enumCount > 0) {
      uintptr_t *values = static_cast<uintptr_t *>(
         a->calloc(a, info->enumCount, sizeof *values));
      if (values == NULL) {
         ok = false;
      } else {
         // Array and count are attached before the strings are copied. If the second of three
         // copies fails, SchemaNodeFree walks all three slots, frees the first and meets 0 in the
         // others.
         n->enumValues = VmdbHeapOff(a, values);
         n->enumCount = info->enumCount;
         for (uint32 i = 0; ok && i < info->enumCount; i++) {
            ok = CopyTo(a, info->enumValues[i], &values[i]);
         }
      }
   }
   if (!ok) {
      SchemaNodeFree(a, n);
      return NULL;
   }
   return n;
}

/*
 * PrepareTarget --
 *    The stored form of an XREF target: relative to path (an absolute
 *    target keeps at least its last component), without a trailing "/".
 *    Returns 0 or -16.
 */
int
PrepareTarget(const char *path, const char *target, char *buffer)
{
   // Both forms end up relative to the node, so an absolute and a relative spelling of one target
   // can match when a node is declared again.
   if (target[0] == '/') {
      const char *rel = VmdbPathMakeRelative(target, path, buffer, TRUE);
      if (rel == NULL) {
         return VMDB_E_BADPATH;
      }
      // The result need not start at buffer, and it may overlap it, hence memmove rather than
      // strcpy.
      if (rel != buffer) {
         memmove(buffer, rel, strlen(rel) + 1);
      }
   } else {
      size_t len = strlen(target);
      // The length is checked before the copy because buffer has a fixed size. The copy takes len
      // + 1 bytes to include the terminator.
      if (len > VMDB_PATH_MAX + 1) {
         return VMDB_E_BADPATH;
      }
      memcpy(buffer, target, len + 1);
   }
   size_t len = strlen(buffer);
   // With this "../b/" is stored as "../b", and NodeEquals sees no difference between the two
   // spellings. The length test keeps an empty target from reading before the buffer.
   if (len > 0 && buffer[len - 1] == '/') {
      buffer[len - 1] = '\0';
   }
   return 0;
}

// "/a/" passes, "/a" and "a/" do not. The root "/" passes as well, its one character being both
// first and last. NULL counts as empty and fails.
bool
IsNodePath(const char *path)
{
   size_t len = path == NULL ? 0 : strlen(path);
   return len > 0 && path[0] == '/' && path[len - 1] == '/';
}

} // namespace


/*
 * Map headers.
 */

void
VmdbDbTupleMap(VmdbDb *db, StrMap *map)
{
   StrMapHeader(map, db, db->header->tupleMap, TupleFree);
}


// Looks the path up through the tuple index rather than by searching the map. It takes no lock
// itself, so the node found stays valid just as long as the caller keeps others from removing it.
StrMapNode *
VmdbDbFindTuple(VmdbDb *db, const char *path)
{
   StrMap tuples;
   VmdbDbTupleMap(db, &tuples);
   return StrMapIndex_Find(&db->header->tupleIndex, &tuples, path);
}


void
VmdbDbSchemaMap(VmdbDb *db, StrMap *map)
{
   StrMapHeader(map, db, db->header->schemaMap, SchemaValueFree);
}


void
VmdbDbCnxMap(VmdbDb *db, StrMap *map)
{
   StrMapHeader(map, db, db->header->cnxMap, NULL);
}


void
VmdbDbXrefIndex(VmdbDb *db, PathMap *map)
{
   PathMapHeader(map, db, db->header->xrefIndex, XrefTargetFree);
}


void
VmdbDbSubscriptions(VmdbDb *db, PathMap *map)
{
   PathMapHeader(map, db, db->header->subscriptions, NULL);
}


// The counterpart of the map headers for the wait-queue pool: a local view over the record in the
// heap. While the pool's offset is 0 the view has no header, which is the state HeaderInit starts
// from.
void
VmdbDbPoolView(VmdbDb *db, WqPoolView *view)
{
   view->allocator = db->allocator;
   view->ownsRecord = 0;
   view->instance = db->instance;
   view->header = VmdbHeapAt<WqPoolHeader>(&db->allocator, db->header->wqPool);
}


/*
 * Creation and release.
 */

int
Vmdb_AllocDb(VmdbDb **db)
{
   RelAllocator a;
   RelAllocator_InitDefault(&a);
   return Vmdb_AllocDbEx(&a, NULL, db);
}


// The order of creation is fixed: handle, header, contents, mutex, first schema nodes, then the
// reference count. Each failure undoes what came before it, and *out stays NULL unless all of it
// worked.
int
Vmdb_AllocDbEx(const RelAllocator *allocator, const char *prefix,
               VmdbDb **out)
{
   if (out == NULL || allocator == NULL) {
      return VMDB_E_INVALIDARG;
   }
   *out = NULL;

   // The allocator is copied by value into the handle, so the caller's structure need not outlive
   // this call.
   RelAllocator a = *allocator;
   VmdbDb *db = static_cast<VmdbDb *>(a.calloc(&a, 1, sizeof *db));
   if (db == NULL) {
      return VMDB_E_NOMEM;
   }
   db->allocator = a;
   // Tells Vmdb_ReleaseDb that this handle is itself an allocation to be freed with the last
   // reference.
   db->ownsHandle = 1;
   db->header = static_cast<VmdbDbHeader *>(
      a.calloc(&a, 1, sizeof *db->header));
   if (db->header == NULL) {
      a.free(&a, db);
      return VMDB_E_NOMEM;
   }
   VmdbDbHeader *h = db->header;
   h->syncCommit = 1;

   int ret = HeaderInit(db, prefix);
   if (ret != 0) {
      HeaderDestroy(db, false);
      a.free(&a, db);
      return ret;
   }

   Bool ok;
   if (prefix != NULL) {
      // The mutex address in the name keeps databases that share a prefix within one process
      // apart.
      char name[NAME_SIZE];
      snprintf(name, sizeof name, "%s/dbMx%d.%p", prefix, (int)db->instance,
               (void *)&h->mutex);
      ok = SyncRecMutex_Init(&h->mutex, name);
   } else {
      ok = SyncRecMutex_Init(&h->mutex, NULL);
   }
   if (!ok) {
      HeaderDestroy(db, false);
      a.free(&a, db);
      return VMDB_E_FAIL;
   }

   // The root has to be the first node declared, since VmdbAddSchema refuses a node whose parent
   // is not there. It is also the one path exempt from that test.
   VmdbSchemaInfo root;
   memset(&root, 0, sizeof root);
   root.flags = VMDB_PROT_READ;
   root.type = VMDB_TYPE_NONE;
   ret = VmdbDb_AddSchema(db, "/", &root);
   if (ret >= 0) {
      ret = VmdbDbDeclareSchema(db);
   }
   if (ret < 0) {
      // From here on the mutex exists, so the cleanup has to destroy it too.
      HeaderDestroy(db, true);
      a.free(&a, db);
      return ret;
   }

   // The fetch returns the counter's old value, so the first handle on a header gets instance 0.
   db->instance = (int32)__atomic_fetch_add(&h->instanceCounter, 1,
                                            __ATOMIC_ACQ_REL);
   __atomic_store_n(&h->refCount, 1, __ATOMIC_RELEASE);
   *out = db;
   return 0;
}


uint32
Vmdb_AddRefDb(VmdbDb *db)
{
   return __atomic_add_fetch(&db->header->refCount, 1, __ATOMIC_ACQ_REL);
}


/*
 * Vmdb_ReleaseDb --
 *    The teardown runs with the count back at 1: releasing the policy may
 *    free the policy's own context, which gives back a database
 *    reference it added first.
 */
uint32
Vmdb_ReleaseDb(VmdbDb *db)
{
   // The header pointer is taken before the count drops. Callers that are not last leave at once
   // and touch nothing more, as another thread may then tear the database down.
   VmdbDbHeader *h = db->header;
   uint32 left = __atomic_sub_fetch(&h->refCount, 1, __ATOMIC_ACQ_REL);
   if (left != 0) {
      return left;
   }
   __atomic_store_n(&h->refCount, 1, __ATOMIC_RELEASE);

   VmdbDbLock(db);
   VmdbSecPolicy *policy = db->secPolicy;
   __atomic_store_n(&db->secPolicy, (VmdbSecPolicy *)NULL, __ATOMIC_RELEASE);
   // The mutex is released directly because VmdbDbUnlock would read the slot, find it NULL by now
   // and leave the policy's lock held. That lock is given back below through the saved pointer.
   SyncRecMutex_Unlock(&h->mutex);
   if (policy != NULL) {
      /* Its lock is given back before its last reference may go. */
      policy->Lock(policy, FALSE);
      policy->Release(policy);
   }

   HeaderDestroy(db, true);
   // The allocator is copied out first, because the memset wipes the one in the handle that is
   // about to be freed with it.
   if (db->ownsHandle) {
      RelAllocator a = db->allocator;
      memset(db, 0, sizeof *db);
      a.free(&a, db);
   }
   return 0;
}


/*
 * Lock and policy.
 */

void
VmdbDbLock(VmdbDb *db)
{
   for (;;) {
      VmdbSecPolicy *seen = __atomic_load_n(&db->secPolicy, __ATOMIC_ACQUIRE);
      if (seen != NULL) {
         seen->Lock(seen, TRUE);
      }
      SyncRecMutex_Lock(&db->header->mutex);
      // The slot was first read without the mutex, so it is read again now. Suppose it was NULL
      // and a policy was installed meanwhile: the values differ, the mutex is given up, and the
      // next round takes the policy's lock first.
      VmdbSecPolicy *now = __atomic_load_n(&db->secPolicy, __ATOMIC_ACQUIRE);
      if (now == seen) {
         return;
      }
      // Only the change from no policy to a policy is handled. A policy that vanished or was
      // replaced while its lock was awaited ends up here.
      if (seen != NULL) {
         NOT_IMPLEMENTED();
      }
      /* A policy came while we waited: its lock goes first. */
      SyncRecMutex_Unlock(&db->header->mutex);
   }
}


void
VmdbDbUnlock(VmdbDb *db)
{
   /* Read while the mutex is held, so an install cannot slip in between. */
   VmdbSecPolicy *policy = __atomic_load_n(&db->secPolicy, __ATOMIC_ACQUIRE);
   // The mutex goes first and the policy's lock second, the reverse of VmdbDbLock.
   SyncRecMutex_Unlock(&db->header->mutex);
   if (policy != NULL) {
      policy->Lock(policy, FALSE);
   }
}


int
VmdbDb_SetSecPolicy(VmdbDb *db, VmdbSecPolicy *policy)
{
   // NULL would mean taking the policy away, which is not supported.
   if (policy == NULL) {
      NOT_IMPLEMENTED();
   }
   // The policy's lock comes before the mutex here too, as in VmdbDbLock. With the slot still
   // empty, VmdbDbLock below takes the mutex alone, so each of the two is held once.
   policy->Lock(policy, TRUE);
   VmdbDbLock(db);
   if (db->secPolicy != NULL) {
      NOT_IMPLEMENTED();
   }
   // This is the database's own reference, which Vmdb_ReleaseDb gives back.
   policy->AddRef(policy);
   __atomic_store_n(&db->secPolicy, policy, __ATOMIC_RELEASE);
   /* Unlocking now also gives back the policy lock taken above. */
   VmdbDbUnlock(db);
   return 0;
}


// The pointer is lent without adding a reference, so a caller that keeps it has to add its own.
VmdbSecPolicy *
VmdbDb_GetSecPolicy(VmdbDb *db)
{
   return __atomic_load_n(&db->secPolicy, __ATOMIC_ACQUIRE);
}


/*
 * Options and debugging.
 */

void
VmdbDb_SetOption(VmdbDb *db, int32 value)
{
   // The one option is the header's syncCommit, which Vmdb_AllocDbEx starts at 1. It lives in the
   // header, so it holds for the database and not for a single context.
   db->header->syncCommit = value;
}


int32
VmdbDb_GetOption(VmdbDb *db)
{
   return db->header->syncCommit;
}


void
VmdbDb_SetDebugLevel(VmdbDb *db, int32 level)
{
   Log("Debug level changing: Old: %d : New: %d\n",
       (int)db->header->debugLevel, (int)level);
   db->header->debugLevel = level;
}


void
VmdbDb_SetDebugHook(VmdbDb *db, VmdbDebugHook hook)
{
   db->header->debugHook = hook;
}


// Runs the hook when the level set is at least minLevel: level 2 fires it for a minLevel of 1 or
// 2, but not for 3.
void
VmdbDbDebugHook(VmdbDb *db, int32 minLevel)
{
   VmdbDbHeader *h = db->header;
   if (h->debugLevel >= minLevel && h->debugHook != NULL) {
      h->debugHook();
   }
}


/*
 * The schema store.
 */

int
VmdbAddSchema(VmdbDb *db, const char *path, const VmdbSchemaInfo *info,
              Bool verify)
{
   // Declares a node, or with verify just compares. A matching node gives 1 when declaring and 0
   // when verifying, a different one VMDB_E_SCHEMAMISMATCH. So callers test for ret < 0 to find a
   // failure, and a fresh declaration returns 0.
   RelAllocator *a = &db->allocator;
   char target[VMDB_PATH_BUF_SIZE];
   bool haveTarget = false;
   StrMap schema;
   StrMapNode *found;
   const VmdbSchemaNode *parentNode;
   int ret;

   // These argument tests run before the lock is taken, so they leave through logOnly. Once the
   // lock is held, failures must leave through out, which unlocks.
   if (!IsNodePath(path) || info == NULL ||
       (info->enumCount > 0 && info->enumValues == NULL)) {
      ret = VMDB_E_INVALIDARG;
      goto logOnly;
   }
   if (strlen(path) > VMDB_PATH_MAX + 1) {
      ret = VMDB_E_BADPATH;
      goto logOnly;
   }
   for (uint32 i = 0; i < info->enumCount; i++) {
      if (info->enumValues[i] == NULL) {
         ret = VMDB_E_INVALIDARG;
         goto logOnly;
      }
   }

   VmdbDbLock(db);

   // A target counts for XREF nodes only. For other types haveTarget stays false, and info->target
   // is neither compared nor stored.
   if (info->type == VMDB_TYPE_XREF) {
      if (info->target == NULL) {
         ret = VMDB_E_INVALIDARG;
         goto out;
      }
      ret = PrepareTarget(path, info->target, target);
      if (ret != 0) {
         goto out;
      }
      haveTarget = true;
   }

   VmdbDbSchemaMap(db, &schema);
   found = StrMap_Find(&schema, path);
   if (found != NULL) {
      const VmdbSchemaNode *node = VmdbHeapAt<VmdbSchemaNode>(a, found->value);
      if (NodeEquals(a, node, info, haveTarget ? target : NULL)) {
         ret = verify ? 0 : 1;
      } else {
         ret = VMDB_E_SCHEMAMISMATCH;
      }
      goto out;
   }
   if (verify) {
      ret = VMDB_E_NOTFOUND;
      goto out;
   }
   parentNode = NULL;
   // "/a/b/" needs "/a/" to be declared already. The root has no parent, and its parentNode stays
   // NULL.
   if (strcmp(path, "/") != 0) {
      char parent[VMDB_PATH_BUF_SIZE];
      StrMapNode *p = NULL;
      if (!VmdbPathSplit(path, parent, NULL) ||
          (p = StrMap_Find(&schema, parent)) == NULL) {
         ret = VMDB_E_NOTFOUND;
         goto out;
      }
      parentNode = VmdbHeapAt<VmdbSchemaNode>(a, p->value);
   }

   {
      VmdbSchemaNode *node = MakeNode(a, info, haveTarget ? target : NULL);
      if (node == NULL) {
         ret = VMDB_E_NOMEM;
         goto out;
      }
      /* Parents come first, so the one-of rule's walk up the path can be
       * skipped for nodes with no one-of ancestor. */
      node->oneOfAbove = parentNode != NULL &&
                         (parentNode->oneOfAbove ||
                          parentNode->type == VMDB_TYPE_ONEOF);
      // The default is checked while the node is not yet in the map, so a bad one is undone by
      // freeing the node alone.
      ret = VmdbDbCheckDataType(db, node, path, info->defaultValue);
      if (ret != 0) {
         SchemaNodeFree(a, node);
         goto out;
      }
      StrMapNode *entry = StrMap_Insert(&schema, path, VmdbHeapOff(a, node));
      if (entry == NULL) {
         SchemaNodeFree(a, node);
         ret = VMDB_E_NOMEM;
         goto out;
      }
      if (!StrMapIndex_Add(&db->header->schemaIndex, &schema, entry)) {
         // The map owns the node since the insert, and removing the entry frees it through
         // SchemaValueFree. Calling SchemaNodeFree as well would free it twice.
         StrMap_Remove(&schema, entry);
         ret = VMDB_E_NOMEM;
         goto out;
      }
      if (info->type == VMDB_TYPE_XREF) {
         /* A target with an element pattern names no single node: the
          * node's value supplies it. */
         char *fixed = NULL;
         // When the target has a pattern, fixed stays NULL and the index value becomes 0.
         // VmdbCtxResolveXrefSchema takes that 0 as the sign to read the reference from the node's
         // own value.
         if (!VmdbPathHasPattern(info->target) &&
             (fixed = VmdbHeapStrdup(a, target)) == NULL) {
            StrMapIndex_Remove(&db->header->schemaIndex, &schema, entry);
            StrMap_Remove(&schema, entry);
            ret = VMDB_E_NOMEM;
            goto out;
         }
         PathMap index;
         VmdbDbXrefIndex(db, &index);
         if (PathMap_Insert(&index, path, VmdbHeapOff(a, fixed)) == NULL) {
            VmdbHeapFree(a, fixed);
            // The steps are undone in reverse: the entry leaves the hash index while it still
            // exists, and only then does the map free it.
            StrMapIndex_Remove(&db->header->schemaIndex, &schema, entry);
            StrMap_Remove(&schema, entry);
            ret = VMDB_E_NOMEM;
            goto out;
         }
      }
      // Told last, still under the lock, when the node can already be found in the map, the index
      // and, for an XREF, the cross-reference index.
      VmdbCnxSchemaAdded(db, path);
      ret = 0;
   }

out:
   VmdbDbUnlock(db);
logOnly:
   if (ret < 0) {
      Log("VmdbAddSchema failed: path: %s\n", path != NULL ? path : "(null)");
   }
   return ret;
}


int
VmdbDb_AddSchema(VmdbDb *db, const char *path, const VmdbSchemaInfo *info)
{
   return VmdbAddSchema(db, path, info, FALSE);
}


int
VmdbDb_VerifySchema(VmdbDb *db, const char *path, const VmdbSchemaInfo *info)
{
   return VmdbAddSchema(db, path, info, TRUE);
}


/*
 * VmdbDb_CopySchema --
 *    The source nodes are taken as they are when the copy starts, so a
 *    copy placed inside its own source ends. The source's root must be
 *    declared (-2).
 */
int
VmdbDb_CopySchema(VmdbDb *db, const char *path, const char *source)
{
   RelAllocator *a = &db->allocator;
   char src[VMDB_PATH_BUF_SIZE];
   char end[VMDB_PATH_BUF_SIZE];

   if (path == NULL || source == NULL) {
      return VMDB_E_INVALIDARG;
   }
   // The source may be given relative to path. The join can return a pointer other than src, so
   // the text is moved there for use as the lower bound of the scan.
   const char *s = VmdbPathJoin(path, source, src);
   if (s == NULL) {
      return VMDB_E_BADPATH;
   }
   if (s != src) {
      memmove(src, s, strlen(s) + 1);
   }
   VmdbPathSubtreeEnd(src, end);

   VmdbDbLock(db);

   std::vector<StrMapNode *> nodes;
   StrMap schema;
   VmdbDbSchemaMap(db, &schema);
   // Keys are sorted, so the subtree is the run from src up to, but not including, end. A parent's
   // key is a prefix of its children's keys and sorts before them, so the copies are declared
   // parents first, as VmdbAddSchema demands.
   for (StrMapNode *n = StrMap_LowerBound(&schema, src);
        n != NULL && strcmp(StrMapNode_Key(n), end) < 0;
        n = StrMap_Next(&schema, n)) {
      nodes.push_back(n);
   }

   /* A source that is not declared is a declaration error, not an empty
    * copy. */
   int ret = nodes.empty() || strcmp(StrMapNode_Key(nodes[0]), src) != 0
                 ? VMDB_E_NOTFOUND
                 : 0;
   for (StrMapNode *n : nodes) {
      if (ret != 0) {
         break;
      }
      const char *key = StrMapNode_Key(n);
      const VmdbSchemaNode *node = VmdbHeapAt<VmdbSchemaNode>(a, n->value);
      char rel[VMDB_PATH_BUF_SIZE], dest[VMDB_PATH_BUF_SIZE];
      char target[VMDB_PATH_BUF_SIZE], link[VMDB_PATH_BUF_SIZE];
      char linkBase[VMDB_PATH_BUF_SIZE];

      // With path "/b/" and source "/a/", the node "/a/x/" is copied to "/b/x/". Link and linkBase
      // record, seen from the new node, where the source and the copy begin.
      const char *r = VmdbPathMakeRelative(key, src, rel, FALSE);
      const char *d = r == NULL ? NULL : VmdbPathJoin(path, r, dest);
      const char *l = d == NULL ? NULL
                                : VmdbPathMakeRelative(src, d, link, FALSE);
      const char *lb = d == NULL ? NULL
                                 : VmdbPathMakeRelative(path, d, linkBase,
                                                        FALSE);
      const char *t = NULL;
      if (node->target != 0) {
         // The stored target is relative to the old node, so it is made absolute here.
         // VmdbAddSchema then makes it relative to the new node, and the copy still refers to the
         // place the original did.
         t = VmdbPathJoin(key, VmdbHeapStr(a, node->target), target);
      }
      if (d == NULL || l == NULL || lb == NULL ||
          (node->target != 0 && t == NULL)) {
         ret = VMDB_E_BADPATH;
         break;
      }

      // The vector holds borrowed pointers into the heap. It has to live until VmdbAddSchema
      // returns, which makes its own copies.
      std::vector<const char *> values;
      const uintptr_t *offs = VmdbHeapAt<const uintptr_t>(a, node->enumValues);
      for (uint32 i = 0; i < node->enumCount; i++) {
         values.push_back(VmdbHeapStr(a, offs[i]));
      }
      VmdbSchemaInfo info;
      info.flags = node->flags;
      info.type = node->type;
      info.defaultValue = VmdbHeapStr(a, node->defaultValue);
      info.target = t;
      info.enumValues = values.empty() ? NULL : values.data();
      info.enumCount = node->enumCount;
      info.link = l;
      info.linkBase = lb;
      ret = VmdbAddSchema(db, d, &info, FALSE);
      // An equal node already at the destination returns 1 and counts as success. After a real
      // failure, the nodes copied so far stay declared.
      if (ret < 0) {
         break;
      }
      ret = 0;
   }

   VmdbDbUnlock(db);
   return ret;
}


int
VmdbDb_SetSchemaFlags(VmdbDb *db, const char *path, uint32 flags)
{
   RelAllocator *a = &db->allocator;
   char end[VMDB_PATH_BUF_SIZE];

   if (path == NULL) {
      return VMDB_E_INVALIDARG;
   }
   // The node and everything below it get the same flags, replacing the old ones rather than
   // adding to them. A path with nothing declared under it still returns 0.
   VmdbPathSubtreeEnd(path, end);

   VmdbDbLock(db);
   StrMap schema;
   VmdbDbSchemaMap(db, &schema);
   for (StrMapNode *n = StrMap_LowerBound(&schema, path);
        n != NULL && strcmp(StrMapNode_Key(n), end) < 0;
        n = StrMap_Next(&schema, n)) {
      VmdbHeapAt<VmdbSchemaNode>(a, n->value)->flags = flags;
   }
   VmdbDbUnlock(db);
   return 0;
}


Bool
VmdbDb_IsDeclared(VmdbDb *db, const char *path)
{
   char buf[VMDB_PATH_BUF_SIZE];
   char schemaPath[VMDB_PATH_BUF_SIZE];

   // The path is joined to nothing to get its resolved form and then turned into its schema path,
   // so concrete paths can be asked about too. One that cannot be converted counts as not
   // declared.
   const char *p = path == NULL ? NULL : VmdbPathJoin(NULL, path, buf);
   if (p == NULL || VmdbPath_GetSchemaPath(p, schemaPath) != 0) {
      return FALSE;
   }
   VmdbDbLock(db);
   StrMap schema;
   VmdbDbSchemaMap(db, &schema);
   Bool found = StrMap_Find(&schema, schemaPath) != NULL;
   VmdbDbUnlock(db);
   return found;
}


// For concrete paths, which are first turned into schema paths. Callers that already have the
// schema path use VmdbDbFindSchema directly. Neither takes the lock, and the node returned points
// into the store, so it is to be used while the lock is held.
int
VmdbDbGetSchema(VmdbDb *db, const char *path, VmdbSchemaNode **node)
{
   char schemaPath[VMDB_PATH_BUF_SIZE];

   if (path == NULL || VmdbPath_GetSchemaPath(path, schemaPath) != 0) {
      return VMDB_E_BADPATH;
   }
   return VmdbDbFindSchema(db, schemaPath, node);
}


int
VmdbDbFindSchema(VmdbDb *db, const char *schemaPath, VmdbSchemaNode **node)
{
   StrMap schema;
   VmdbDbSchemaMap(db, &schema);
   StrMapNode *n = StrMapIndex_Find(&db->header->schemaIndex, &schema,
                                    schemaPath);
   if (n == NULL) {
      return VMDB_E_NOTFOUND;
   }
   *node = VmdbHeapAt<VmdbSchemaNode>(&db->allocator, n->value);
   return 0;
}


int
VmdbDb_GetSchemaInfo(VmdbDb *db, const char *path, VmdbSchemaInfo *info)
{
   RelAllocator *a = &db->allocator;
   VmdbSchemaNode *node;

   // Cleared first, so info is empty and can be passed to VmdbDb_FreeSchemaInfo even when the path
   // is not found.
   memset(info, 0, sizeof *info);
   VmdbDbLock(db);
   int ret = VmdbDbGetSchema(db, path, &node);
   if (ret == 0) {
      // The strings are copies made with the database's allocator, so they stay usable after the
      // unlock. They have to be released through VmdbDb_FreeSchemaInfo with a database that uses
      // the same allocator.
      char *def = VmdbHeapStrdup(a, VmdbHeapStr(a, node->defaultValue));
      char *target = VmdbHeapStrdup(a, VmdbHeapStr(a, node->target));
      char *link = VmdbHeapStrdup(a, VmdbHeapStr(a, node->link));
      char *linkBase = VmdbHeapStrdup(a, VmdbHeapStr(a, node->linkBase));
      info->flags = node->flags;
      info->type = node->type;
      info->defaultValue = def;
      info->target = target;
      info->link = link;
      info->linkBase = linkBase;
      // A NULL copy is a failure only if the node has a string there. An offset of 0 rightly gives
      // NULL.
      bool ok = (def != NULL || node->defaultValue == 0) &&
                (target != NULL || node->target == 0) &&
                (link != NULL || node->link == 0) &&
                (linkBase != NULL || node->linkBase == 0);
      if (ok && node->enumCount > 0) {
         const char **values = static_cast<const char **>(
            a->calloc(a, node->enumCount, sizeof *values));
         const uintptr_t *offs =
             VmdbHeapAt<const uintptr_t>(a, node->enumValues);
         // The array is attached before it is filled, so a copy failing halfway can be undone by
         // VmdbDb_FreeSchemaInfo. Slots not reached are NULL from calloc.
         info->enumValues = values;
         info->enumCount = values == NULL ? 0 : node->enumCount;
         ok = values != NULL;
         for (uint32 i = 0; ok && i < node->enumCount; i++) {
            values[i] = VmdbHeapStrdup(a, VmdbHeapStr(a, offs[i]));
            ok = values[i] != NULL;
         }
      }
      if (!ok) {
         VmdbDb_FreeSchemaInfo(db, info);
         ret = VMDB_E_NOMEM;
      }
   }
   VmdbDbUnlock(db);
   return ret;
}


int
VmdbDb_FreeSchemaInfo(VmdbDb *db, VmdbSchemaInfo *info)
{
   RelAllocator *a = &db->allocator;

   VmdbHeapFree(a, const_cast<char *>(info->defaultValue));
   VmdbHeapFree(a, const_cast<char *>(info->target));
   VmdbHeapFree(a, const_cast<char *>(info->link));
   VmdbHeapFree(a, const_cast<char *>(info->linkBase));
   if (info->enumValues != NULL) {
      for (uint32 i = 0; i < info->enumCount; i++) {
         VmdbHeapFree(a, const_cast<char *>(info->enumValues[i]));
      }
      VmdbHeapFree(a, info->enumValues);
   }
   // With the pointers cleared, a second call on the same info finds nothing to free.
   memset(info, 0, sizeof *info);
   return 0;
}


int
VmdbDbCheckProtection(VmdbDb *db, const char *path, uint32 bits)
{
   VmdbSchemaNode *node;
   int ret = VmdbDbGetSchema(db, path, &node);
   if (ret != 0) {
      return ret;
   }
   // One matching bit is enough: flags 1 asked with bits 3 pass. Flags 0 match nothing and always
   // give VMDB_E_ACCESS.
   return (node->flags & bits) != 0 ? 0 : VMDB_E_ACCESS;
}


const char *
VmdbDbLoggedValue(VmdbDb *db, const char *path, const char *value)
{
   const char *shown = VmdbLoggedValue(path, value);
   // The pointers are compared, not the texts: a different pointer means VmdbLoggedValue has
   // already put something in the value's place, and that stands.
   if (db == NULL || value == NULL || shown != value || path == NULL) {
      return shown;
   }
   VmdbSchemaNode *node;
   VmdbDbLock(db);
   // A node with no flags at all has its value hidden in logs. The node is read only when the
   // lookup succeeded, and under the lock.
   bool key = VmdbDbGetSchema(db, path, &node) == 0 && node->flags == 0;
   VmdbDbUnlock(db);
   return key ? "<hidden>" : shown;
}


int
VmdbDbCheckDataType(VmdbDb *db, const VmdbSchemaNode *node, const char *path,
                    const char *value)
{
   const RelAllocator *a = &db->allocator;
   int ret;

   if (node->type == VMDB_TYPE_ENUM) {
      // Stays a mismatch until an exact, case-sensitive match turns up. NULL skips the loop, so an
      // enum node cannot be declared without a default from its own list.
      ret = VMDB_E_TYPEMISMATCH;
      const uintptr_t *offs = VmdbHeapAt<const uintptr_t>(a, node->enumValues);
      for (uint32 i = 0; value != NULL && i < node->enumCount; i++) {
         if (strcmp(VmdbHeapStr(a, offs[i]), value) == 0) {
            ret = 0;
            break;
         }
      }
   } else {
      ret =
          VmdbCheckValueType(node->type, NULL, 0, VmdbHeapStr(a, node->target),
                             path, value, IsDeclaredFn, db);
   }
   if (ret != 0) {
      // The value is masked here by the same flags test as in VmdbDbLoggedValue, because the
      // caller already has the node at hand.
      Log("VmdbDbCheckDataType failed for path=%s and value=%s: (%d) %s\n",
          path != NULL ? path : "(null)",
          node->flags == 0 ? "<hidden>" : VmdbLoggedValue(path, value), ret,
          Vmdb_GetErrorText(ret));
   }
   return ret;
}


int
VmdbDb_WalkSubtree(VmdbDb *db, const char *path, Bool schema, VmdbWalkFn fn,
                   void *data)
{
   RelAllocator *a = &db->allocator;
   char end[VMDB_PATH_BUF_SIZE];

   if (path == NULL || fn == NULL) {
      return VMDB_E_INVALIDARG;
   }
   VmdbPathSubtreeEnd(path, end);

   VmdbDbLock(db);
   StrMap map;
   if (schema) {
      VmdbDbSchemaMap(db, &map);
   } else {
      VmdbDbTupleMap(db, &map);
   }
   int ret = 0;
   StrMapNode *n = StrMap_LowerBound(&map, path);
   while (n != NULL && strcmp(StrMapNode_Key(n), end) < 0) {
      // The successor is fetched before the callback runs, so fn may remove the entry it is given.
      // It must not remove the one after it.
      StrMapNode *next = StrMap_Next(&map, n);
      ret =
          fn(data, path, StrMapNode_Key(n), VmdbHeapAt<void>(a, n->value));
      // A negative result ends the walk and is returned. A positive one is dropped, and the walk
      // goes on. The lock is held throughout, so fn may call functions that lock again but holds
      // up other threads meanwhile.
      if (ret < 0) {
         break;
      }
      ret = 0;
      n = next;
   }
   VmdbDbUnlock(db);
   return ret;
}


uint32
VmdbDb_CountEntries(VmdbDb *db, const char *path, Bool schema)
{
   char end[VMDB_PATH_BUF_SIZE];
   uint32 count = 0;

   if (path == NULL) {
      return 0;
   }
   VmdbDbLock(db);
   StrMap map;
   if (schema) {
      VmdbDbSchemaMap(db, &map);
   } else {
      VmdbDbTupleMap(db, &map);
   }
   // The root covers the whole map, so its stored count answers without a scan. For other paths
   // the run of keys is counted, including the path's own entry if it has one.
   if (strcmp(path, "/") == 0) {
      count = (uint32)StrMap_Count(&map);
   } else {
      VmdbPathSubtreeEnd(path, end);
      for (StrMapNode *n = StrMap_LowerBound(&map, path);
           n != NULL && strcmp(StrMapNode_Key(n), end) < 0;
           n = StrMap_Next(&map, n)) {
         count++;
      }
   }
   VmdbDbUnlock(db);
   return count;
}


int
VmdbDbSignalCtx(VmdbDb *db, VmdbCtxPriv *priv)
{
   // A context with no poll registration has no waiter to wake, and that is not an error.
   if (priv->pollReg != 0) {
      WqPoolView view;
      VmdbDbPoolView(db, &view);
      WqPool_Signal(&view,
                    VmdbHeapAt<WqPoolWaiter>(&db->allocator, priv->pollReg));
   }
   return 0;
}
