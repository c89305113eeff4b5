/* vmdbSchemaImage.cpp --
 *    A recorded declaration run and its copy into another database. The
 *    copy puts each node where VmdbAddSchema puts a node (the schema map,
 *    its index, the XREF index, the connections' pending schema), with
 *    the fields the run gave it: no path parse, parent look-up, copy
 *    walk or comparison per node, and one block per node for its map
 *    node, its record and the record's strings.
 */
#include <string.h>

#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "strMapSorted.h"
#include "vmdbInt.h"
#include "vmdbSchemaImage.h"

namespace {

/* The strings of a record, each once, at offsets from 1 (0 is absent). */
struct Text {
   std::string text = std::string(1, '\0');
   std::unordered_map<std::string, uint32> at;

   uint32 Add(const char *s) {
      if (s == NULL) {
         return 0;
      }
      auto it = at.emplace(s, (uint32)text.size());
      if (it.second) {
         text.append(s, strlen(s) + 1);
      }
      return it.first->second;
   }
};

/* A record's nodes as its table holds them. */
struct Record {
   std::vector<VmdbSchemaImageNode> nodes;
   std::vector<uint32> enums;
};

/* The schema paths of db, in map order (lock held). */
std::vector<std::string>
SchemaPaths(VmdbDb *db)
{
   StrMap schema;
   VmdbDbSchemaMap(db, &schema);
   std::vector<std::string> paths;
   paths.reserve(StrMap_Count(&schema));
   for (StrMapNode *n = StrMap_First(&schema); n != NULL; n = StrMap_Next(&schema, n)) {
      paths.push_back(StrMapNode_Key(n));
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

/* The nodes db has now that base lacks, into out (lock held). */
void
RecordNodes(VmdbDb *db, const std::vector<std::string> &base, Text *text, Record *out)
{
   const RelAllocator *a = &db->allocator;
   std::set<std::string> before(base.begin(), base.end());
   StrMap schema;
   VmdbDbSchemaMap(db, &schema);
   PathMap xrefs;
   VmdbDbXrefIndex(db, &xrefs);
   for (StrMapNode *n = StrMap_First(&schema); n != NULL; n = StrMap_Next(&schema, n)) {
      const char *key = StrMapNode_Key(n);
      if (before.count(key) != 0) {
         continue;
      }
      const VmdbSchemaNode *node = VmdbHeapAt<VmdbSchemaNode>(a, n->value);
      VmdbSchemaImageNode e = {};
      e.path = text->Add(key);
      e.flags = node->flags;
      e.type = node->type;
      e.defaultValue = text->Add(VmdbHeapStr(a, node->defaultValue));
      e.target = text->Add(VmdbHeapStr(a, node->target));
      e.link = text->Add(VmdbHeapStr(a, node->link));
      e.linkBase = text->Add(VmdbHeapStr(a, node->linkBase));
      const uintptr_t *values = VmdbHeapAt<const uintptr_t>(a, node->enumValues);
      e.enumValues = (uint32)out->enums.size();
      e.enumCount = node->enumCount;
      for (uint32 i = 0; i < node->enumCount; i++) {
         out->enums.push_back(text->Add(VmdbHeapStr(a, values[i])));
      }
      e.oneOfAbove = node->oneOfAbove;
      /* Every XREF node has its entry (a lookup there may answer with
       * an entry above the path: only the node's own counts). */
      e.xref = node->type == VMDB_TYPE_XREF;
      PathMapNode *x = e.xref ? PathMap_Find(&xrefs, key) : NULL;
      if (x != NULL && strcmp(VmdbHeapStr(a, x->key), key) == 0) {
         e.fixedTarget = text->Add(VmdbHeapStr(a, x->value));
      }
      out->nodes.push_back(e);
   }
}

char *
Copy(RelAllocator *a, const char *text, uint32 off, bool *ok)
{
   if (off == 0) {
      return NULL;
   }
   char *c = VmdbHeapStrdup(a, text + off);
   *ok = *ok && c != NULL;
   return c;
}

/* The bytes the record of e and its strings take behind its map node's
 * key (PlaceRecord). */
size_t
RecordRoom(const char *text, const uint32 *enums, const VmdbSchemaImageNode &e)
{
   size_t room = sizeof(VmdbSchemaNode);
   for (uint32 off : {e.defaultValue, e.target, e.link, e.linkBase}) {
      room += off == 0 ? 0 : strlen(text + off) + 1;
   }
   if (e.enumCount != 0) {
      room += alignof(uintptr_t) - 1 + e.enumCount * sizeof(uintptr_t);
      for (uint32 i = 0; i < e.enumCount; i++) {
         room += strlen(text + enums[e.enumValues + i]) + 1;
      }
   }
   return room;
}

/* The record of e with its strings and value list laid out in room, so
 * the node's one block holds them all; its offset. */
uintptr_t
PlaceRecord(const RelAllocator *a, void *room, const char *text, const uint32 *enums,
            const VmdbSchemaImageNode &e)
{
   VmdbSchemaNode *n = static_cast<VmdbSchemaNode *>(room);
   memset(n, 0, sizeof *n);
   n->flags = e.flags;
   n->type = e.type;
   n->oneOfAbove = e.oneOfAbove;
   n->inNode = 1;
   char *p = reinterpret_cast<char *>(n + 1);
   uintptr_t *values = NULL;
   if (e.enumCount != 0) {
      /* Read as words: at a word's alignment. */
      const uintptr_t mask = alignof(uintptr_t) - 1;
      values = reinterpret_cast<uintptr_t *>(((uintptr_t)p + mask) & ~mask);
      p = reinterpret_cast<char *>(values + e.enumCount);
   }
   auto put = [&](uint32 off) -> uintptr_t {
      if (off == 0) {
         return 0;
      }
      const size_t len = strlen(text + off) + 1;
      memcpy(p, text + off, len);
      p += len;
      return VmdbHeapOff(a, p - len);
   };
   n->defaultValue = put(e.defaultValue);
   n->target = put(e.target);
   n->link = put(e.link);
   n->linkBase = put(e.linkBase);
   for (uint32 i = 0; i < e.enumCount; i++) {
      values[i] = put(enums[e.enumValues + i]);
   }
   n->enumValues = VmdbHeapOff(a, values);
   n->enumCount = e.enumCount;
   return VmdbHeapOff(a, n);
}

std::mutex imagesLock;

} // namespace


struct VmdbSchemaImage {
   std::string root;
   uint32 flags;
   std::vector<std::string> base;   /* the schema paths before the run */
   bool recorded = false;           /* the fields below hold a run's nodes */

   /* What a copy reads: a compiled table or this process's record. */
   const char *text = NULL;
   const VmdbSchemaImageNode *nodes = NULL;
   size_t nodeCount = 0;
   const uint32 *enums = NULL;

   Text ownText;
   Record own;

   /* The run's nodes db has now (lock held). */
   void RecordRun(VmdbDb *db) {
      RecordNodes(db, base, &ownText, &own);
      text = ownText.text.data();
      nodes = own.nodes.data();
      nodeCount = own.nodes.size();
      enums = own.enums.data();
      recorded = true;
   }

   /* The nodes into db, whose schema paths are base (lock held). The
    * record is in path order, so the map takes them all in one pass. */
   int Apply(VmdbDb *db) const {
      RelAllocator *a = &db->allocator;
      StrMap schema;
      VmdbDbSchemaMap(db, &schema);
      PathMap xrefs;
      VmdbDbXrefIndex(db, &xrefs);
      std::vector<const char *> paths(nodeCount);
      std::vector<uintptr_t> values(nodeCount);
      std::vector<size_t> rooms(nodeCount);
      std::vector<StrMapNode *> entries(nodeCount);
      for (size_t i = 0; i < nodeCount; i++) {
         paths[i] = text + nodes[i].path;
         rooms[i] = RecordRoom(text, enums, nodes[i]);
      }
      StrMapIndex_Reserve(&db->header->schemaIndex, &schema, nodeCount);
      if (!StrMap_InsertSorted(&schema, paths.data(), values.data(), nodeCount,
                               entries.data(), rooms.data())) {
         return VMDB_E_NOMEM;
      }
      for (size_t i = 0; i < nodeCount; i++) {
         entries[i]->value =
            PlaceRecord(a, StrMap_NodeRoom(&schema, entries[i]), text, enums, nodes[i]);
      }
      StrMapIndex_AddMany(&db->header->schemaIndex, &schema, entries.data(), nodeCount);
      for (size_t i = 0; i < nodeCount; i++) {
         const VmdbSchemaImageNode &e = nodes[i];
         if (e.xref) {
            bool ok = true;
            char *fixed = Copy(a, text, e.fixedTarget, &ok);
            if (!ok || PathMap_Insert(&xrefs, paths[i], VmdbHeapOff(a, fixed)) == NULL) {
               VmdbHeapFree(a, fixed);
               /* The rest goes again, as a node-by-node copy would have
                * stopped here. */
               for (size_t j = nodeCount; j-- > i;) {
                  StrMapIndex_Remove(&db->header->schemaIndex, &schema, entries[j]);
                  StrMap_Remove(&schema, entries[j]);
               }
               return VMDB_E_NOMEM;
            }
         }
         VmdbCnxSchemaAdded(db, paths[i]);
      }
      return 0;
   }
};


VmdbSchemaImage *
VmdbSchemaImage_FromTable(const VmdbSchemaImageTable *table)
{
   VmdbSchemaImage *image = new VmdbSchemaImage;
   image->root = table->text + table->root;
   image->flags = table->flags;
   for (uint32 i = 0; i < table->baseCount; i++) {
      image->base.push_back(table->text + table->base[i]);
   }
   image->text = table->text;
   image->nodes = table->nodes;
   image->nodeCount = table->nodeCount;
   image->enums = table->enums;
   image->recorded = true;
   return image;
}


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
      known->RecordRun(db);
      VmdbDbUnlock(db);
   }
   return ret;
}


void
VmdbSchemaImage_Free(VmdbSchemaImage *image)
{
   delete image;
}


namespace {

/* s as the body of a C string literal, cut into lines. */
std::string
Literal(const std::string &s)
{
   std::string out = "   \"";
   size_t line = 0;
   for (unsigned char c : s) {
      char buf[8];
      if (c == '"' || c == '\\') {
         buf[0] = '\\';
         buf[1] = (char)c;
         buf[2] = '\0';
      } else if (c >= 0x20 && c < 0x7f) {
         buf[0] = (char)c;
         buf[1] = '\0';
      } else {
         /* Always three digits: a digit after it stays a character. */
         snprintf(buf, sizeof buf, "\\%03o", c);
      }
      out += buf;
      line += strlen(buf);
      if (c == '\0' && line > 100) {
         out += "\"\n   \"";
         line = 0;
      }
   }
   return out + "\"";
}

std::string
Numbers(const std::vector<uint32> &v)
{
   /* A dummy last element: an array is never empty. */
   std::string out;
   for (size_t i = 0; i < v.size(); i++) {
      out += std::to_string(v[i]) + ((i + 1) % 16 == 0 ? ",\n   " : ", ");
   }
   return out + "0";
}

} // namespace


int
VmdbSchemaImage_WriteTables(FILE *out, const VmdbSchemaImageRun *runs, size_t count)
{
   Text text;
   std::vector<uint32> roots;
   std::vector<std::vector<uint32>> baseOffs(count);
   std::vector<Record> records(count);
   for (size_t r = 0; r < count; r++) {
      VmdbDb *db = NULL;
      int ret = Vmdb_AllocDb(&db);
      if (ret < 0) {
         return ret;
      }
      VmdbDbLock(db);
      std::vector<std::string> base = SchemaPaths(db);
      VmdbDbUnlock(db);
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db, runs[r].root, runs[r].flags);
      roots.push_back(text.Add(st.path));
      runs[r].declare(&st, runs[r].data);
      ret = VmdbDeclSchema_Finish(&st, __FILE__, __LINE__);
      if (ret == 0) {
         VmdbDbLock(db);
         RecordNodes(db, base, &text, &records[r]);
         VmdbDbUnlock(db);
         for (const std::string &p : base) {
            baseOffs[r].push_back(text.Add(p.c_str()));
         }
      }
      Vmdb_ReleaseDb(db);
      if (ret != 0) {
         return ret;
      }
   }

   std::string src =
      "/* Made by the build from the schema declaration: not to be edited. */\n"
      "#include \"vmdbSchemaImage.h\"\n\nnamespace {\n\nconst char kText[] =\n" +
      Literal(text.text) + ";\n";
   for (size_t r = 0; r < count; r++) {
      const std::string n = std::to_string(r);
      src += "\nconst uint32 kBase" + n + "[] = {\n   " + Numbers(baseOffs[r]) + "};\n";
      src += "const uint32 kEnums" + n + "[] = {\n   " + Numbers(records[r].enums) + "};\n";
      src += "const VmdbSchemaImageNode kNodes" + n + "[] = {\n";
      for (const VmdbSchemaImageNode &e : records[r].nodes) {
         char line[256];
         snprintf(line, sizeof line,
                  "   {%u, %u, %u, %u, %u, %u, %u, %u, %u, %u, %u, %u},\n", e.path,
                  e.flags, e.type, e.defaultValue, e.target, e.link, e.linkBase,
                  e.fixedTarget, e.enumValues, e.enumCount, e.oneOfAbove, e.xref);
         src += line;
      }
      src += "   {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},\n};\n";
   }
   src += "\n} // namespace\n";
   for (size_t r = 0; r < count; r++) {
      const std::string n = std::to_string(r);
      src += std::string("\nextern const VmdbSchemaImageTable ") + runs[r].name + ";\n" +
             "const VmdbSchemaImageTable " + runs[r].name + " = {\n   kText, " +
             std::to_string(roots[r]) + ", " + std::to_string(runs[r].flags) + ", kBase" +
             n + ", " + std::to_string(baseOffs[r].size()) + ", kNodes" + n + ", " +
             std::to_string(records[r].nodes.size()) + ", kEnums" + n + ",\n};\n";
   }
   if (fwrite(src.data(), 1, src.size(), out) != src.size() || fflush(out) != 0) {
      return VMDB_E_FAIL;
   }
   return 0;
}
