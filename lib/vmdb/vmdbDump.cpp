/* vmdbDump.cpp --
 *    Debug dumps of the database: statistics, the tree and its schema,
 *    callback registrations, subscriptions, tuples and update lists.
 *    They have no caller in the program; they are for a developer at a
 *    debugger or in a test.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "log.h"
#include "vmdbDump.h"
#include "vmdbInt.h"
#include "vmdbNav.h"
#include "vmdbPath.h"

namespace {

size_t
Count(const StrMap *map)
{
   return map->root == NULL ? 0 : StrMap_Count(map);
}

size_t
CountPath(const PathMap *map)
{
   return map->root == NULL ? 0 : PathMap_Count(map);
}

/*
 * The tree dump.
 */

struct Dump {
   VmdbCtx *ctx;
   bool schema;
};

const char *
TypeName(uint32 type)
{
   static const char *const names[] = {"STR", "INT", "BOOL", "ENUM", "XREF",
                                       "ONEOF"};
   return type >= 1 && type <= 6 ? names[type - 1] : "<Unknown>";
}

void
Brackets(uint32 flags, const char **open, const char **close)
{
   if (flags == 1) {
      *open = "(";
      *close = ")";
   } else if (flags == 7) {
      *open = "[";
      *close = "]";
   } else {
      *open = "<";
      *close = ">";
   }
}

/* ", value" as its type shows it; hidden: a key's node. */
std::string
ValueText(uint32 type, const char *path, const char *value, bool isDefault,
          bool hidden)
{
   const char *v = value != NULL ? value : "";
   if (hidden) {
      return type == VMDB_TYPE_STR ? ", \"<hidden>\"" : ", <hidden>";
   }
   switch (type) {
   case VMDB_TYPE_STR:
      return std::string(", \"") + VmdbLoggedValue(path, v) + "\"";
   case VMDB_TYPE_INT:
      return isDefault && strcmp(v, "0") == 0 ? "" : std::string(", ") + v;
   case VMDB_TYPE_BOOL:
      return atoi(v) != 0 ? ", true" : ", false";
   default:
      return std::string(", ") + VmdbLoggedValue(path, v);
   }
}

/* The node line of path (without the ";" or " {" that follows). array:
 * the node's only child is an array pattern, whose flags and marker it
 * shows. */
std::string
NodeLine(Dump *d, const char *path, const char *pattern)
{
   VmdbDb *db = d->ctx->db;
   char leaf[VMDB_PATH_BUF_SIZE];
   std::string name = VmdbPathSplit(path, NULL, leaf) ? leaf : "/";

   VmdbSchemaInfo info;
   int ret = VmdbDb_GetSchemaInfo(db, pattern != NULL ? pattern : path,
                                  &info);
   if (ret != 0) {
      char buf[VMDB_PATH_BUF_SIZE + 64];
      snprintf(buf, sizeof buf, "(%s:error=%d[%s])", name.c_str(), ret,
               Vmdb_GetErrorText(ret));
      return buf;
   }
   const char *open, *close;
   Brackets(info.flags, &open, &close);
   std::string line = open + name;
   if (pattern != NULL) {
      char marker[VMDB_PATH_BUF_SIZE];
      VmdbPathSplit(pattern, NULL, marker);
      line += std::string("/") + marker;
   } else if (info.type != VMDB_TYPE_NONE) {
      line += std::string(", ") + TypeName(info.type);
      if (info.type > VMDB_TYPE_BINARY) {
         VmdbDb_FreeSchemaInfo(db, &info);
         return line + "<unknown type>)";
      }
      if (d->schema) {
         if (info.type == VMDB_TYPE_ENUM) {
            line += ":{";
            for (uint32 i = 0; i < info.enumCount; i++) {
               line += std::string(i > 0 ? ", " : "") + info.enumValues[i];
            }
            line += "}";
         } else if (info.type == VMDB_TYPE_XREF && info.target != NULL) {
            line += std::string(":") + info.target;
         }
         if (info.defaultValue != NULL) {
            line += ValueText(info.type, path, info.defaultValue, true,
                              info.flags == 0);
         }
      } else {
         char *value = NULL;
         ret = Vmdb_AllocGet(d->ctx, NULL, path, &value);
         if (ret < 0) {
            char buf[64];
            snprintf(buf, sizeof buf, ", error=%d[%s]", ret,
                     Vmdb_GetErrorText(ret));
            line += buf;
         } else {
            if (ret == 1 || value == NULL) {
               line += "@@";
            }
            line += ValueText(info.type, path, value, false,
                              info.flags == 0);
         }
         free(value);
      }
   }
   VmdbDb_FreeSchemaInfo(db, &info);
   return line + close;
}

bool
IsPattern(const char *path)
{
   return VmdbPathEndsWith("/#/", path) || VmdbPathEndsWith("/##/", path);
}

void DumpNode(Dump *d, const char *path, int depth, int index);

/* Prints the children of path (the pattern's when path holds an array)
 * and returns how many there were. */
int
DumpChildren(Dump *d, const char *path, const char *pattern, int depth)
{
   char child[VMDB_PATH_BUF_SIZE];
   int n = 0;

   /* The schema shows an array's pattern once, in its parent's line;
    * values list the elements that follow the pattern. */
   const char *from = pattern != NULL && d->schema ? pattern : path;
   if (VmdbNavFirstChild(d->ctx, from, child) != 0) {
      return 0;
   }

   std::string active;
   bool oneOf = false;
   if (!d->schema) {
      VmdbSchemaInfo info;
      if (VmdbDb_GetSchemaInfo(d->ctx->db, path, &info) == 0) {
         oneOf = info.type == VMDB_TYPE_ONEOF;
         VmdbDb_FreeSchemaInfo(d->ctx->db, &info);
      }
      if (oneOf) {
         char *value = NULL;
         Vmdb_AllocGet(d->ctx, NULL, path, &value);
         active = value != NULL ? value : "";
         free(value);
      }
   }
   do {
      char leaf[VMDB_PATH_BUF_SIZE];
      bool skip = IsPattern(child) ||
                  (oneOf && (!VmdbPathSplit(child, NULL, leaf) ||
                             active != leaf));
      if (!skip) {
         if (n == 0) {
            printf(" {\n");
         }
         DumpNode(d, child, depth + 1, n++);
      }
   } while (VmdbNavNextSibling(d->ctx, child, child) == 0);
   return n;
}

void
DumpNode(Dump *d, const char *path, int depth, int index)
{
   char first[VMDB_PATH_BUF_SIZE];
   const char *pattern = NULL;
   if (VmdbNavFirstChild(d->ctx, path, first) == 0 && IsPattern(first)) {
      pattern = first;
   }
   printf("(%02d/%02d)%*s%s", depth, index, depth * 2, "",
          NodeLine(d, path, pattern).c_str());
   if (DumpChildren(d, path, pattern, depth) == 0) {
      printf(";\n");
   } else {
      printf("(%02d/%02d)%*s}\n", depth, index, depth * 2, "");
   }
}

/* Lists the registrations of every context; count only when log is
 * FALSE. Lock held. */
int
ForEachRegistration(VmdbDb *db, bool log)
{
   RelAllocator *a = &db->allocator;
   int total = 0;
   for (VmdbCtxPriv *p = VmdbHeapAt<VmdbCtxPriv>(a, db->header->ctxList);
        p != NULL; p = VmdbHeapAt<VmdbCtxPriv>(a, p->next)) {
      if (log) {
         Warning("On context %p : \n", (void *)p);
      }
      int i = 0;
      for (VmdbCbReg *r = VmdbHeapAt<VmdbCbReg>(a, p->registrations); r != NULL;
           r = VmdbHeapAt<VmdbCbReg>(a, r->next), i++) {
         if (log) {
            VmdbCallback *cb = VmdbHeapAt<VmdbCallback>(a, r->callback);
            Warning("CB %d : %s (%x) \n", i, VmdbHeapStr(a, r->path),
                    (unsigned)cb->mask);
         }
         total++;
      }
   }
   return total;
}

} // namespace


void
VmdbDb_LogStats(VmdbDb *db, Bool verbose)
{
   RelAllocator *a = &db->allocator;
   StrMap tuples, schema, cnxs;
   PathMap xrefs, subs;

   VmdbDbLock(db);
   VmdbDbTupleMap(db, &tuples);
   VmdbDbSchemaMap(db, &schema);
   VmdbDbCnxMap(db, &cnxs);
   VmdbDbXrefIndex(db, &xrefs);
   VmdbDbSubscriptions(db, &subs);
   Warning("\n*********************************************************\n");
   Warning("Vmdb tuples=%d schema=%d xrefs=%d subs=%d cnxs=%d\n",
           (int)Count(&tuples), (int)Count(&schema), (int)CountPath(&xrefs),
           (int)CountPath(&subs), (int)Count(&cnxs));
   int index = 1;
   for (VmdbCtxPriv *p = VmdbHeapAt<VmdbCtxPriv>(a, db->header->ctxList);
        p != NULL; p = VmdbHeapAt<VmdbCtxPriv>(a, p->next), index++) {
      StrMap pending;
      VmdbPendingMap(a, p->pendingMap, &pending);
      const char *name = VmdbHeapStr(a, p->name);
      Warning("Context(%2d)=0x%08" PRIxPTR " stmts=%-8d name=%s\n", index,
              (uintptr_t)p, (int)Count(&pending) + (p->soloOp != 0 ? 1 : 0),
              name != NULL ? name : "(null)");
      for (VmdbCbReg *r = VmdbHeapAt<VmdbCbReg>(a, p->registrations); r != NULL;
           r = VmdbHeapAt<VmdbCbReg>(a, r->next)) {
         VmdbCallback *cb = VmdbHeapAt<VmdbCallback>(a, r->callback);
         StrMap changes;
         VmdbCbChangeMap(a, cb->changeMap, &changes);
         int updates = (int)Count(&changes);
         if (verbose || updates >= 1) {
            Warning("   updates=%-8d path=%s\n", updates,
                    VmdbHeapStr(a, r->path));
         }
      }
   }
   VmdbDbUnlock(db);
}


void
Vmdb_DumpTree(VmdbCtx *ctx, const char *path, Bool schema)
{
   char p[VMDB_PATH_BUF_SIZE];

   Vmdb_SetCurrentPath(ctx, "/");
   printf("%s", schema
                   ? "====================VMDB=SCHEMA=BEGIN======================\n"
                   : "=======================VMDB=BEGIN==========================\n");
   int ret = VmdbPath_Join("/", path, p);
   if (ret != 0) {
      printf("error = %d\n", ret);
   } else {
      Dump d = {ctx, schema != 0};
      DumpNode(&d, p, 0, 0);
   }
   printf("========================VMDB=END===========================\n");
   fflush(stdout);
}


int
VmdbDb_CountCallbacks(VmdbDb *db)
{
   VmdbDbLock(db);
   int n = ForEachRegistration(db, false);
   VmdbDbUnlock(db);
   return n;
}


void
VmdbDb_LogCallbacks(VmdbDb *db)
{
   VmdbDbLock(db);
   Warning("Call back list : \n");
   int n = ForEachRegistration(db, true);
   Warning("Total number of callbacks = %d\n", n);
   VmdbDbUnlock(db);
}


void
VmdbDb_PrintSubscriptions(FILE *stream, VmdbDb *db)
{
   RelAllocator *a = &db->allocator;
   PathMap subs;
   StrMap cnxs;

   VmdbDbLock(db);
   VmdbDbSubscriptions(db, &subs);
   VmdbDbCnxMap(db, &cnxs);
   for (PathMapNode *n = subs.root != NULL ? PathMap_First(&subs) : NULL;
        n != NULL; n = PathMap_Next(&subs, n)) {
      /* The connection's path is its key in the connection map. */
      const char *cnxPath = NULL;
      for (StrMapNode *c = cnxs.root != NULL ? StrMap_First(&cnxs) : NULL;
           c != NULL; c = StrMap_Next(&cnxs, c)) {
         if (c->value == n->value) {
            cnxPath = StrMapNode_Key(c);
            break;
         }
      }
      const char *key = VmdbHeapStr(a, n->key);
      fprintf(stream, "%s -> 0x%" PRIxPTR " (%s)\n", key != NULL ? key : "(null)",
              a->base + n->value, cnxPath != NULL ? cnxPath : "(null)");
   }
   VmdbDbUnlock(db);
}


void
VmdbDb_PrintTuples(FILE *stream, const char *path, VmdbDb *db)
{
   RelAllocator *a = &db->allocator;
   char end[VMDB_PATH_BUF_SIZE];
   StrMap tuples;

   if (path == NULL) {
      return;
   }
   VmdbDbLock(db);
   VmdbDbTupleMap(db, &tuples);
   VmdbPathSubtreeEnd(path, end);
   for (StrMapNode *n = tuples.root != NULL ? StrMap_LowerBound(&tuples, path)
                                            : NULL;
        n != NULL && strcmp(StrMapNode_Key(n), end) < 0;
        n = StrMap_Next(&tuples, n)) {
      const VmdbTuple *t = VmdbHeapAt<VmdbTuple>(a, n->value);
      const char *key = StrMapNode_Key(n);
      const char *value = VmdbTupleValue(a, t);
      fprintf(stream, "%s = %s (%lld)%s\n", key,
              VmdbDbLoggedValue(db, key, value != NULL ? value : ""),
              (long long)t->seq, t->set ? "" : " not set");
   }
   VmdbDbUnlock(db);
}


int
Vmdb_LogTuples(VmdbCtx *ctx, const char *path)
{
   RelAllocator *a = &ctx->db->allocator;
   char p[VMDB_PATH_BUF_SIZE];
   char resolved[VMDB_PATH_BUF_SIZE];
   char end[VMDB_PATH_BUF_SIZE];

   const char *r =
       path == NULL
           ? NULL
           : VmdbPathJoin(VmdbHeapStr(a, ctx->priv->currentPath), path, p);
   if (r == NULL) {
      return VMDB_E_BADPATH;
   }
   VmdbCtxLock(ctx);
   int ret = VmdbCtxResolveXref(ctx, &r, resolved);
   if (ret == 0) {
      StrMap tuples;
      VmdbDbTupleMap(ctx->db, &tuples);
      VmdbPathSubtreeEnd(r, end);
      for (StrMapNode *n = StrMap_LowerBound(&tuples, r);
           n != NULL && strcmp(StrMapNode_Key(n), end) < 0;
           n = StrMap_Next(&tuples, n)) {
         const VmdbTuple *t = VmdbHeapAt<VmdbTuple>(a, n->value);
         const char *key = StrMapNode_Key(n);
         const char *value = VmdbTupleValue(a, t);
         Warning(t->set ? "  SET(%s, %s)\n" : "UNSET(%s, %s)\n", key,
                 VmdbDbLoggedValue(ctx->db, key,
                                   value != NULL ? value : ""));
      }
   }
   VmdbCtxUnlock(ctx);
   return ret;
}


void
VmdbPrintUpdates(FILE *stream, const VmdbUpdate *list, VmdbDb *db)
{
   static const RelAllocator none = {};
   const RelAllocator *a = db != NULL ? &db->allocator : &none;

   for (const VmdbUpdate *u = list; u != NULL; u = u->next) {
      const char *action;
      switch (u->action) {
      case VMDB_ACTION_GET:
         action = "GET";
         break;
      case VMDB_ACTION_SET:
         action = "SET";
         break;
      default:
         action = u->local ? "LOCAL_UNSET" : "UNSET";
         break;
      }
      const char *path = VmdbUpdateGetPath(a, u);
      fprintf(stream, "%s %s -> %s (%lld) (%d)\n", action,
              path != NULL ? path : "(null)",
              VmdbDbLoggedValue(db, path, VmdbUpdateGetValue(a, u)),
              (long long)u->seq, (int)u->ignored);
   }
}
