/* vmdbSchemaImage.cpp --
 *    A recorded declaration run and its copy into another database. The
 *    copy puts each node where VmdbAddSchema puts a node (the schema map,
 *    its index, the XREF index, the connections' pending schema), with
 *    the fields the run gave it: no path parse, parent look-up, copy
 *    walk or comparison per node.
 */
#include <string.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vmdbInt.h"
#include "vmdbSchemaImage.h"

namespace {

/* A heap string as it may be absent. */
struct Text {
   bool has = false;
   std::string s;

   void From(const RelAllocator *a, uintptr_t off) {
      has = off != 0;
      s = has ? VmdbHeapStr(a, off) : "";
   }
   const char *Get() const { return has ? s.c_str() : NULL; }
};

struct Entry {
   std::string path;
   uint32 flags, type;
   Text defaultValue, target, link, linkBase;
   std::vector<std::string> enumValues;
   uint8 oneOfAbove;
   bool xref;          /* in the XREF index */
   Text fixedTarget;   /* its value there */
};

/* The schema paths of db, in map order (lock held). */
std::vector<std::string>
SchemaPaths(VmdbDb *db)
{
   const RelAllocator *a = &db->allocator;
   StrMap schema;
   VmdbDbSchemaMap(db, &schema);
   std::vector<std::string> paths;
   paths.reserve(StrMap_Count(&schema));
   for (StrMapNode *n = StrMap_First(&schema); n != NULL; n = StrMap_Next(&schema, n)) {
      paths.push_back(VmdbHeapStr(a, n->key));
   }
   return paths;
}

size_t
SchemaCount(VmdbDb *db)
{
   StrMap schema;
   VmdbDbSchemaMap(db, &schema);
   return StrMap_Count(&schema);
}

char *
Copy(RelAllocator *a, const Text &t, bool *ok)
{
   if (!t.has) {
      return NULL;
   }
   char *c = VmdbHeapStrdup(a, t.s.c_str());
   *ok = *ok && c != NULL;
   return c;
}

/* The heap node of e; NULL when memory runs out (nothing left). */
VmdbSchemaNode *
MakeNode(RelAllocator *a, const Entry &e)
{
   VmdbSchemaNode *n = static_cast<VmdbSchemaNode *>(a->calloc(a, 1, sizeof *n));
   if (n == NULL) {
      return NULL;
   }
   bool ok = true;
   n->flags = e.flags;
   n->type = e.type;
   n->oneOfAbove = e.oneOfAbove;
   n->defaultValue = VmdbHeapOff(a, Copy(a, e.defaultValue, &ok));
   n->target = VmdbHeapOff(a, Copy(a, e.target, &ok));
   n->link = VmdbHeapOff(a, Copy(a, e.link, &ok));
   n->linkBase = VmdbHeapOff(a, Copy(a, e.linkBase, &ok));
   uintptr_t *values = NULL;
   if (!e.enumValues.empty()) {
      values = static_cast<uintptr_t *>(a->calloc(a, e.enumValues.size(), sizeof *values));
      ok = ok && values != NULL;
      for (size_t i = 0; values != NULL && i < e.enumValues.size(); i++) {
         char *v = VmdbHeapStrdup(a, e.enumValues[i].c_str());
         ok = ok && v != NULL;
         values[i] = VmdbHeapOff(a, v);
      }
      n->enumValues = VmdbHeapOff(a, values);
      n->enumCount = values != NULL ? (uint32)e.enumValues.size() : 0;
   }
   if (!ok) {
      VmdbHeapFreeOffset(a, n->defaultValue);
      VmdbHeapFreeOffset(a, n->target);
      VmdbHeapFreeOffset(a, n->link);
      VmdbHeapFreeOffset(a, n->linkBase);
      for (uint32 i = 0; i < n->enumCount; i++) {
         VmdbHeapFreeOffset(a, values[i]);
      }
      VmdbHeapFree(a, values);
      a->free(a, n);
      return NULL;
   }
   return n;
}

std::mutex imagesLock;

} // namespace


struct VmdbSchemaImage {
   std::string root;
   uint32 flags;
   std::vector<std::string> base;   /* the schema paths before the run */
   std::vector<Entry> entries;      /* the run's nodes, in map order */
   bool recorded = false;           /* entries hold a run's nodes */

   /* The nodes db has now that base lacks (lock held). */
   void Record(VmdbDb *db) {
      const RelAllocator *a = &db->allocator;
      std::set<std::string> before(base.begin(), base.end());
      StrMap schema;
      VmdbDbSchemaMap(db, &schema);
      PathMap xrefs;
      VmdbDbXrefIndex(db, &xrefs);
      for (StrMapNode *n = StrMap_First(&schema); n != NULL; n = StrMap_Next(&schema, n)) {
         const char *key = VmdbHeapStr(a, n->key);
         if (before.count(key) != 0) {
            continue;
         }
         const VmdbSchemaNode *node = VmdbHeapAt<VmdbSchemaNode>(a, n->value);
         Entry e;
         e.path = key;
         e.flags = node->flags;
         e.type = node->type;
         e.defaultValue.From(a, node->defaultValue);
         e.target.From(a, node->target);
         e.link.From(a, node->link);
         e.linkBase.From(a, node->linkBase);
         const uintptr_t *values = VmdbHeapAt<const uintptr_t>(a, node->enumValues);
         for (uint32 i = 0; i < node->enumCount; i++) {
            e.enumValues.push_back(VmdbHeapStr(a, values[i]));
         }
         e.oneOfAbove = node->oneOfAbove;
         /* Every XREF node has its entry (a lookup there may answer with
          * an entry above the path: only the node's own counts). */
         e.xref = node->type == VMDB_TYPE_XREF;
         PathMapNode *x = e.xref ? PathMap_Find(&xrefs, key) : NULL;
         if (x != NULL && strcmp(VmdbHeapStr(a, x->key), key) == 0) {
            e.fixedTarget.From(a, x->value);
         }
         entries.push_back(std::move(e));
      }
   }

   /* The entries into db, whose schema paths are base (lock held). */
   int Apply(VmdbDb *db) const {
      RelAllocator *a = &db->allocator;
      StrMap schema;
      VmdbDbSchemaMap(db, &schema);
      PathMap xrefs;
      VmdbDbXrefIndex(db, &xrefs);
      for (const Entry &e : entries) {
         VmdbSchemaNode *node = MakeNode(a, e);
         if (node == NULL) {
            return VMDB_E_NOMEM;
         }
         StrMapNode *entry = StrMap_Insert(&schema, e.path.c_str(), VmdbHeapOff(a, node));
         if (entry == NULL) {
            schema.valueFreeFnWithMap(&schema, VmdbHeapOff(a, node));
            return VMDB_E_NOMEM;
         }
         if (!StrMapIndex_Add(&db->header->schemaIndex, &schema, entry)) {
            StrMap_Remove(&schema, entry);
            return VMDB_E_NOMEM;
         }
         if (e.xref) {
            bool ok = true;
            char *fixed = Copy(a, e.fixedTarget, &ok);
            if (!ok || PathMap_Insert(&xrefs, e.path.c_str(), VmdbHeapOff(a, fixed)) == NULL) {
               VmdbHeapFree(a, fixed);
               StrMapIndex_Remove(&db->header->schemaIndex, &schema, entry);
               StrMap_Remove(&schema, entry);
               return VMDB_E_NOMEM;
            }
         }
         VmdbCnxSchemaAdded(db, e.path.c_str());
      }
      return 0;
   }
};


int
VmdbSchemaImage_Declare(VmdbSchemaImage **image, VmdbDb *db, const char *root,
                        uint32 flags, VmdbSchemaImageFn declare, void *data,
                        const char *file, int line)
{
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, root, flags);
   const std::string start = st.path;

   std::lock_guard<std::mutex> hold(imagesLock);
   VmdbSchemaImage *known = *image;
   VmdbDbLock(db);
   bool same = known != NULL && known->root == start && known->flags == flags &&
               SchemaCount(db) == known->base.size() && SchemaPaths(db) == known->base;
   bool copy = same && known->recorded;
   std::vector<std::string> base;
   if (known == NULL) {
      base = SchemaPaths(db);
   }
   int ret = copy ? known->Apply(db) : 0;
   VmdbDbUnlock(db);
   if (copy) {
      return ret;
   }

   declare(&st, data);
   ret = VmdbDeclSchema_Finish(&st, file, line);
   if (ret != 0) {
      return ret;
   }
   /* A process that declares once (the program's client) pays nothing
    * for a record: the first run notes where it started, the second one
    * like it is recorded, and the later ones copy. */
   if (known == NULL) {
      VmdbSchemaImage *made = new VmdbSchemaImage;
      made->root = start;
      made->flags = flags;
      made->base = std::move(base);
      *image = made;
   } else if (same) {
      VmdbDbLock(db);
      known->Record(db);
      VmdbDbUnlock(db);
      known->recorded = true;
   }
   return ret;
}
