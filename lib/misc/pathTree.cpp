/* pathTree.cpp --
 *    Path tree with "#"/"##" templates: registration with propagation to
 *    instances, instance copies made on demand, template fall-back on
 *    lookup, reference counts per subtree.
 */
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "pathTree.h"
#include "relOffsetInt.h"
#include "sortedStrArray.h"
#include "vm_assert.h"

namespace {

typedef PathTreeNode Node;

/*
 * A private copy of a path split into its components; the first
 * character is never looked at.
 */
class PathParts {
public:
   /* With room (bytes at room, 0 for none) the parts go there when they
    * fit. */
   PathParts(const char *path, char sep, void *room = NULL, size_t roomSize = 0)
   {
      const char *rest = path[0] == '\0' ? path : path + 1;
      size_t len = strlen(rest);
      if (len == 0) {
         ok = true;
         return;
      }
      size_t n = 1;
      for (size_t i = 0; i < len; i++) {
         n += rest[i] == sep;
      }
      if (rest[len - 1] == sep) {
         n--;   /* a trailing separator ends the path */
      }
      size_t need = n * sizeof(char *) + len + 1;
      if (need <= roomSize) {
         buf = static_cast<char **>(room);
      } else {
         buf = static_cast<char **>(malloc(need));
         if (buf == NULL) {
            return;
         }
         owned = true;
      }
      char *text = reinterpret_cast<char *>(buf + n);
      memcpy(text, rest, len + 1);
      for (size_t i = 0; i < n; i++) {
         buf[i] = text;
         char *end = strchr(text, sep);
         if (end != NULL) {
            *end = '\0';
            text = end + 1;
         }
      }
      count = (int)n;
      ok = true;
   }
   ~PathParts()
   {
      if (owned) {
         free(buf);
      }
   }
   PathParts(const PathParts &) = delete;
   PathParts &operator=(const PathParts &) = delete;

   bool ok = false;
   int count = 0;
   char **buf = NULL;
   bool owned = false;
};

inline bool
IsTemplate(const char *name)
{
   return strcmp(name, "#") == 0 || strcmp(name, "##") == 0;
}

/* "#x" belongs to "#", "##x" to "##"; the templates themselves are no
 * instances. */
inline bool
IsInstance(const char *name)
{
   return name[0] == '#' && name[1] != '\0' && strcmp(name, "##") != 0;
}

inline const char *
TemplateOf(const char *instance)
{
   return instance[1] == '#' ? "##" : "#";
}

inline bool
IsInstanceOf(const char *name, const char *templ)
{
   return IsInstance(name) && strcmp(TemplateOf(name), templ) == 0;
}


/*
 * The hash index of a node's children, kept beside the sorted array once
 * there are kIndexFrom of them, so a lookup compares one name instead of
 * a binary search's worth: open addressing with linear probing, at most
 * half full, each slot with the name's hash (0: empty slot) and node.
 */
const int32 kIndexFrom = 8;

typedef struct REL_PACKED IndexSlot {
   uint32 hash;
   uintptr_t node;
} IndexSlot;

typedef struct REL_PACKED ChildIndex {
   uint32 mask;    /* slots - 1, slots a power of two */
   uint32 used;
} ChildIndex;

inline IndexSlot *
Slots(ChildIndex *ix)
{
   return reinterpret_cast<IndexSlot *>(ix + 1);
}

/* FNV-1a of len bytes, never 0 (0 marks an empty slot). */
inline uint32
NameHash(const char *name, size_t len)
{
   uint32 h = 2166136261u;
   for (size_t i = 0; i < len; i++) {
      h = (h ^ (unsigned char)name[i]) * 16777619u;
   }
   return h == 0 ? 1 : h;
}

/* The tree's operations on one tree header. */
class Tree {
public:
   explicit Tree(const PathTree *t)
      : tree(const_cast<PathTree *>(t)), a(&tree->allocator), r(tree->root)
   {
   }

   Node *At(uintptr_t off) const { return RelPtr<Node>(a, off); }
   uintptr_t Off(const Node *n) const { return RelOff(a, n); }
   Node *Root() const { return At(r->rootNode); }
   const char *Name(const Node *n) const
   {
      return RelPtr<const char>(a, n->name);
   }

   /*
    * Children --
    *    node. A temporary array header over the node's child array (no
    *    value-free function, not owned).
    */
   SortedStrArray Children(const Node *n) const
   {
      SortedStrArray s;
      s.allocator = *a;
      s.valueFreeFn = NULL;
      s.valueFreeFnWithArray = NULL;
      s.headerOwned = 0;
      s.root = RelPtr<SortedStrArrayRoot>(a, n->children);
      return s;
   }

   int32 ChildCount(const Node *n) const
   {
      return n->children == 0 ? 0 : Children(n).root->count;
   }

   Node *ChildAt(const Node *n, int32 i) const
   {
      if (n->children == 0) {
         return NULL;
      }
      SortedStrArray s = Children(n);
      if (i < 0 || i >= s.root->count) {
         return NULL;
      }
      return At(SortedStrArray_GetValue(&s, i));
   }

   /* The child named by len bytes at name (no NUL needed), or NULL. */
   Node *FindChildN(const Node *n, const char *name, size_t len) const
   {
      ChildIndex *ix = RelPtr<ChildIndex>(a, n->childIndex);
      if (ix == NULL) {
         /* Few children: a scan of their names beats any search. */
         if (n->children == 0) {
            return NULL;
         }
         SortedStrArray s = Children(n);
         const SortedStrArrayEntry *e =
            RelPtr<const SortedStrArrayEntry>(a, s.root->entries);
         for (int32 i = 0; i < s.root->count; i++) {
            const char *key = RelPtr<const char>(a, e[i].key);
            /* strncmp stops at the end of a shorter name. */
            if (strncmp(key, name, len) == 0 && key[len] == '\0') {
               return At(e[i].value);
            }
         }
         return NULL;
      }
      uint32 h = NameHash(name, len);
      IndexSlot *slots = Slots(ix);
      for (uint32 i = h & ix->mask;; i = (i + 1) & ix->mask) {
         if (slots[i].hash == 0) {
            return NULL;
         }
         if (slots[i].hash == h) {
            Node *c = At(slots[i].node);
            const char *cn = Name(c);
            if (strncmp(cn, name, len) == 0 && cn[len] == '\0') {
               return c;
            }
         }
      }
   }

   /* Enters child into ix (which has room). */
   void IndexPut(ChildIndex *ix, Node *child)
   {
      const char *name = Name(child);
      uint32 h = NameHash(name, strlen(name));
      IndexSlot *slots = Slots(ix);
      uint32 i = h & ix->mask;
      while (slots[i].hash != 0) {
         i = (i + 1) & ix->mask;
      }
      slots[i].hash = h;
      slots[i].node = Off(child);
      ix->used++;
   }

   /*
    * Reindex --
    *    Makes n's index anew for want children at least (all of its
    *    current ones entered). False when memory runs out; the old index
    *    is kept then, so only an index that still has room is used.
    */
   bool Reindex(Node *n, int32 want)
   {
      uint32 slots = 16;
      while (slots < (uint32)want * 2) {
         slots *= 2;
      }
      ChildIndex *ix = static_cast<ChildIndex *>(
         RelCalloc(a, 1, sizeof(ChildIndex) + slots * sizeof(IndexSlot)));
      if (ix == NULL) {
         return false;
      }
      ix->mask = slots - 1;
      int32 count = ChildCount(n);
      for (int32 i = 0; i < count; i++) {
         IndexPut(ix, ChildAt(n, i));
      }
      if (n->childIndex != 0) {
         RelFree(a, RelPtr<ChildIndex>(a, n->childIndex));
      }
      n->childIndex = RelOff(a, ix);
      return true;
   }

   /* Takes child out of parent's index (backward shift, no tombstones). */
   void IndexRemove(Node *parent, const Node *child)
   {
      ChildIndex *ix = RelPtr<ChildIndex>(a, parent->childIndex);
      if (ix == NULL) {
         return;
      }
      IndexSlot *slots = Slots(ix);
      uintptr_t off = Off(child);
      uint32 i = 0;
      for (i = 0; i <= ix->mask && slots[i].node != off; i++) {
      }
      if (i > ix->mask || slots[i].hash == 0) {
         return;
      }
      uint32 hole = i;
      for (uint32 j = (hole + 1) & ix->mask; slots[j].hash != 0;
           j = (j + 1) & ix->mask) {
         uint32 home = slots[j].hash & ix->mask;
         /* j's entry may fill the hole unless its home lies in (hole, j]. */
         bool stays = hole <= j ? (home > hole && home <= j)
                                : (home > hole || home <= j);
         if (!stays) {
            slots[hole] = slots[j];
            hole = j;
         }
      }
      slots[hole].hash = 0;
      slots[hole].node = 0;
      ix->used--;
   }

   Node *FindChild(const Node *n, const char *name, int32 *index = NULL) const
   {
      if (index == NULL && n->childIndex != 0) {
         return FindChildN(n, name, strlen(name));
      }
      if (n->children == 0) {
         return NULL;
      }
      SortedStrArray s = Children(n);
      int32 i;
      if (!SortedStrArray_Find(&s, name, &i)) {
         return NULL;
      }
      if (index != NULL) {
         *index = i;
      }
      return At(SortedStrArray_GetValue(&s, i));
   }

   void FreeValue(uintptr_t value)
   {
      if (tree->valueFreeFn != NULL) {
         tree->valueFreeFn(value);
      } else if (tree->valueFreeFnWithTree != NULL) {
         tree->valueFreeFnWithTree(tree, value);
      }
   }

   /*
    * NewNode --
    *    name, value. An unlinked node with count 0. NULL when memory runs
    *    out.
    */
   Node *NewNode(const char *name, uintptr_t value)
   {
      size_t len = strlen(name) + 1;
      Node *n = static_cast<Node *>(RelCalloc(a, 1, sizeof *n));
      if (n == NULL) {
         return NULL;
      }
      char *copy = static_cast<char *>(RelAlloc(a, len));
      if (copy == NULL) {
         RelFree(a, n);
         return NULL;
      }
      memcpy(copy, name, len);
      n->name = RelOff(a, copy);
      n->value = value;
      n->refCount = 0;
      r->nodeCount++;
      return n;
   }

   /*
    * Attach --
    *    parent, child: an unlinked node. Enters the child into the
    *    parent's child array (made on first use). False when memory runs
    *    out.
    */
   bool Attach(Node *parent, Node *child)
   {
      if (parent->children == 0) {
         SortedStrArray s = Children(parent);
         if (!SortedStrArray_InitRoot(&s, r->childCapacity, r->childGrowth)) {
            return false;
         }
         parent->children = RelOff(a, s.root);
      }
      SortedStrArray s = Children(parent);
      if (!SortedStrArray_Insert(&s, Name(child), Off(child))) {
         return false;
      }
      child->parent = Off(parent);
      ChildIndex *ix = RelPtr<ChildIndex>(a, parent->childIndex);
      int32 count = s.root->count;
      if (ix != NULL && (ix->used + 1) * 2 <= ix->mask + 1) {
         IndexPut(ix, child);
      } else if ((ix != NULL || count >= kIndexFrom) &&
                 !Reindex(parent, count)) {
         /* Without room in an index the array alone answers. */
         if (ix != NULL) {
            RelFree(a, ix);
            parent->childIndex = 0;
         }
      }
      return true;
   }

   /* Takes a node out of its parent's child array. */
   void Detach(Node *child)
   {
      Node *parent = At(child->parent);
      int32 i;
      if (parent != NULL && FindChild(parent, Name(child), &i) != NULL) {
         SortedStrArray s = Children(parent);
         SortedStrArray_RemoveAt(&s, i);
         IndexRemove(parent, child);
      }
      child->parent = 0;
   }

   /* A new linked child with the interior value; NULL on failure. */
   Node *NewChild(Node *parent, const char *name)
   {
      Node *n = NewNode(name, r->interiorValue);
      if (n != NULL && !Attach(parent, n)) {
         FreeSubtree(n);
         return NULL;
      }
      return n;
   }

   /*
    * FreeNode --
    *    n: its children already freed. Frees its child array (the keys),
    *    its name and the record.
    */
   void FreeNode(Node *n)
   {
      if (n->children != 0) {
         SortedStrArray s = Children(n);
         SortedStrArray_Destroy(&s);
      }
      if (n->childIndex != 0) {
         RelFree(a, RelPtr<ChildIndex>(a, n->childIndex));
      }
      RelFree(a, RelPtr<char>(a, n->name));
      RelFree(a, n);
      r->nodeCount--;
   }

   /* Frees an unlinked node and everything below it, children first. */
   void FreeSubtree(Node *n)
   {
      int32 count = ChildCount(n);
      for (int32 i = 0; i < count; i++) {
         FreeSubtree(ChildAt(n, i));
      }
      FreeValue(n->value);
      FreeNode(n);
   }

   /* Unlinks a node and frees its subtree. */
   void Drop(Node *n)
   {
      Detach(n);
      FreeSubtree(n);
   }

   void AddRefUp(Node *n, int32 delta)
   {
      for (; n != NULL; n = At(n->parent)) {
         n->refCount += delta;
      }
   }

   /*
    * CopySubtree --
    *    src, name (NULL: src's), parent. Copies src and its subtree under
    *    parent, reference counts included; values through the copy
    *    callback except the interior value. Returns the copy, or NULL
    *    with nothing left behind.
    */
   Node *CopySubtree(const Node *src, const char *name, Node *parent)
   {
      uintptr_t value = r->interiorValue;
      if (src->value != r->interiorValue) {
         ASSERT(tree->copy != NULL);
         if (!tree->copy(tree, src->value, &value)) {
            return NULL;
         }
      }
      Node *n = NewNode(name != NULL ? name : Name(src), value);
      if (n == NULL) {
         if (value != r->interiorValue) {
            FreeValue(value);
         }
         return NULL;
      }
      n->refCount = src->refCount;
      int32 count = ChildCount(src);
      for (int32 i = 0; i < count; i++) {
         if (CopySubtree(ChildAt(src, i), NULL, n) == NULL) {
            FreeSubtree(n);
            return NULL;
         }
      }
      if (!Attach(parent, n)) {
         FreeSubtree(n);
         return NULL;
      }
      return n;
   }

   bool Merge(Node *n, uintptr_t value)
   {
      uintptr_t merged;
      if (!tree->merge(tree, n->value, value, &merged)) {
         return false;
      }
      n->value = merged;
      AddRefUp(n, 1);
      return true;
   }

   /*
    * AddFrom --
    *    node, comp/n: the components still to walk, value. Registers value
    *    below node. On failure the topmost node this walk made is taken
    *    out again (with what it passed to its ancestors' counts);
    *    registrations that propagation made elsewhere stay.
    */
   Node *AddFrom(Node *node, char **comp, int n, uintptr_t value)
   {
      Node *made = NULL;
      for (int i = 0; i < n; i++) {
         const char *c = comp[i];
         Node *child = FindChild(node, c);
         if (child == NULL && IsInstance(c)) {
            Node *templ = FindChild(node, TemplateOf(c));
            if (templ != NULL) {
               child = CopySubtree(templ, c, node);
               if (child == NULL) {
                  return Undo(made);
               }
               AddRefUp(node, child->refCount);
               if (made == NULL) {
                  made = child;
               }
            }
         }
         if (child == NULL) {
            child = NewChild(node, c);
            if (child == NULL) {
               return Undo(made);
            }
            if (made == NULL) {
               made = child;
            }
         }
         if (IsTemplate(c)) {
            Propagate(node, c, comp + i + 1, n - i - 1, value);
         }
         node = child;
      }
      if (!Merge(node, value)) {
         return Undo(made);
      }
      return node;
   }

   Node *Undo(Node *made)
   {
      if (made != NULL) {
         AddRefUp(At(made->parent), -made->refCount);
         Drop(made);
      }
      return NULL;
   }

   /*
    * Propagate --
    *    parent, templ: the template child's name, rest/n: the components
    *    after it, value. Registers the rest at every instance of the
    *    template, which follow it in name order; the first failure ends
    *    the walk.
    */
   void Propagate(Node *parent, const char *templ, char **rest, int n,
                  uintptr_t value)
   {
      int32 i;
      if (FindChild(parent, templ, &i) == NULL) {
         return;
      }
      for (i++; i < ChildCount(parent); i++) {
         Node *inst = ChildAt(parent, i);
         if (!IsInstanceOf(Name(inst), templ)) {
            break;
         }
         bool ok = n > 0 ? AddFrom(inst, rest, n, value) != NULL
                         : Merge(inst, value);
         if (!ok) {
            break;
         }
      }
   }

   /*
    * RemoveFrom --
    *    node, comp/n, value. Undoes one registration of value below node
    *    and frees the nodes left without registrations, and instances
    *    that hold no more than their template.
    */
   void RemoveFrom(Node *node, char **comp, int n, uintptr_t value)
   {
      if (n == 0) {
         uintptr_t result;
         if (tree->unmerge(tree, node->value, value, &result)) {
            node->value = result;
            AddRefUp(node, -1);
         }
         return;
      }
      const char *c = comp[0];
      int32 i;
      Node *child = FindChild(node, c, &i);
      if (child == NULL) {
         return;
      }
      if (IsTemplate(c)) {
         for (i++; i < ChildCount(node);) {
            Node *inst = ChildAt(node, i);
            if (!IsInstanceOf(Name(inst), c)) {
               break;
            }
            RemoveFrom(inst, comp + 1, n - 1, value);
            if (inst->refCount == 0) {
               Drop(inst);   /* the next instance moves to index i */
            } else {
               i++;
            }
         }
      }
      RemoveFrom(child, comp + 1, n - 1, value);

      int32 left = child->refCount;
      if (left == 0) {
         Drop(child);
      } else if (IsInstance(c)) {
         Node *templ = FindChild(node, TemplateOf(c));
         if (templ != NULL && templ->refCount == left) {
            AddRefUp(node, -left);
            Drop(child);
         }
      }
   }

   /*
    * Walk --
    *    path, create, fallBack, found (may be NULL). Follows path from the
    *    root: making missing nodes (create), or falling back to templates
    *    (fallBack). Returns the last node reached, or NULL when the path
    *    cannot be copied or a node cannot be made; *found tells whether
    *    the whole path was walked.
    */
   Node *Walk(const char *path, bool create, bool fallBack, bool *found)
   {
      /* Components are looked up where they lie in path: no copy. */
      const char sep = (char)r->separator;
      const char *c = path[0] == '\0' ? path : path + 1;
      Node *node = Root();
      while (*c != '\0') {
         const char *end = strchr(c, sep);
         size_t len = end != NULL ? (size_t)(end - c) : strlen(c);
         Node *child = FindChildN(node, c, len);
         if (child == NULL && (fallBack || create)) {
            std::string name(c, len);
            if (fallBack && IsInstance(name.c_str())) {
               child = FindChild(node, TemplateOf(name.c_str()));
            }
            if (child == NULL && create) {
               child = NewChild(node, name.c_str());
               if (child == NULL) {
                  return NULL;
               }
            }
         }
         c = end != NULL ? end + 1 : c + len;
         if (child == NULL) {
            *found = false;
            return node;
         }
         node = child;
      }
      *found = true;
      return node;
   }

   PathTree *tree;
   RelAllocator *a;
   PathTreeRoot *r;
};

} // namespace


PathTree *
PathTree_Create(char separator, uintptr_t interiorValue, int32 childCapacity,
                int32 childGrowth)
{
   RelAllocator a;
   RelAllocator_InitDefault(&a);
   return PathTree_CreateWithAllocator(&a, separator, interiorValue,
                                       childCapacity, childGrowth);
}


PathTree *
PathTree_CreateWithAllocator(const RelAllocator *allocator, char separator,
                             uintptr_t interiorValue, int32 childCapacity,
                             int32 childGrowth)
{
   RelAllocator a = *allocator;
   PathTree *tree = static_cast<PathTree *>(RelCalloc(&a, 1, sizeof *tree));
   if (tree == NULL) {
      return NULL;
   }
   tree->allocator = a;
   tree->headerOwned = 1;
   if (!PathTree_InitRoot(tree, separator, interiorValue, childCapacity,
                          childGrowth)) {
      return NULL;
   }
   return tree;
}


Bool
PathTree_InitRoot(PathTree *tree, char separator, uintptr_t interiorValue,
                  int32 childCapacity, int32 childGrowth)
{
   RelAllocator *a = &tree->allocator;
   PathTreeRoot *r = static_cast<PathTreeRoot *>(RelCalloc(a, 1, sizeof *r));
   if (r != NULL) {
      r->nodeCount = 0;
      r->separator = (unsigned char)separator;
      r->interiorValue = interiorValue;
      r->childCapacity = childCapacity;
      r->childGrowth = childGrowth;
      tree->root = r;
      Node *root = Tree(tree).NewNode("", interiorValue);
      if (root != NULL) {
         r->rootNode = RelOff(a, root);
         return TRUE;
      }
      RelFree(a, r);
   }
   tree->root = NULL;
   if (tree->headerOwned) {
      RelFreeHeader(a);
   }
   return FALSE;
}


void
PathTree_Destroy(PathTree *tree)
{
   if (tree == NULL) {
      return;
   }
   RelAllocator *a = &tree->allocator;
   if (tree->root != NULL) {
      Tree t(tree);
      t.FreeSubtree(t.Root());
      RelFree(a, tree->root);
      tree->root = NULL;
   }
   if (tree->headerOwned) {
      RelFreeHeader(a);
   }
}


PathTreeValueFreeFn
PathTree_SetValueFreeFn(PathTree *tree, PathTreeValueFreeFn fn)
{
   PathTreeValueFreeFn old = tree->valueFreeFn;
   tree->valueFreeFn = fn;
   tree->valueFreeFnWithTree = NULL;
   return old;
}


PathTreeValueFreeFnWithTree
PathTree_SetValueFreeFnWithTree(PathTree *tree, PathTreeValueFreeFnWithTree fn)
{
   PathTreeValueFreeFnWithTree old = tree->valueFreeFnWithTree;
   tree->valueFreeFnWithTree = fn;
   tree->valueFreeFn = NULL;
   return old;
}


size_t
PathTree_GetNodeCount(const PathTree *tree)
{
   return tree->root->nodeCount;
}


PathTreeNode *
PathTree_GetRootNode(const PathTree *tree)
{
   return Tree(tree).Root();
}


PathTreeNode *
PathTree_GetParentNode(const PathTree *tree, const PathTreeNode *node)
{
   return Tree(tree).At(node->parent);
}


const char *
PathTree_GetNodeName(const PathTree *tree, const PathTreeNode *node)
{
   return Tree(tree).Name(node);
}


uintptr_t
PathTree_GetNodeValue(const PathTree *, const PathTreeNode *node)
{
   return node->value;
}


void
PathTree_SetNodeValue(PathTree *, PathTreeNode *node, uintptr_t value)
{
   node->value = value;
}


int32
PathTree_GetNodeRefCount(const PathTree *, const PathTreeNode *node)
{
   return node->refCount;
}


int32
PathTree_GetChildCount(const PathTree *tree, const PathTreeNode *node)
{
   return Tree(tree).ChildCount(node);
}


PathTreeNode *
PathTree_GetChild(const PathTree *tree, const PathTreeNode *node, int32 index)
{
   return Tree(tree).ChildAt(node, index);
}


PathTreeNode *
PathTree_FindChild(const PathTree *tree, const PathTreeNode *node,
                   const char *name)
{
   return Tree(tree).FindChild(node, name);
}


PathTreeNode *
PathTree_AddPath(PathTree *tree, const char *path, uintptr_t value)
{
   ASSERT(tree->merge != NULL);
   Tree t(tree);
   PathParts parts(path, (char)tree->root->separator);
   if (!parts.ok) {
      return NULL;
   }
   return t.AddFrom(t.Root(), parts.buf, parts.count, value);
}


/*
 * PathTree_AddPaths --
 *    A walk starts at the node where the previous path's walk passed
 *    with the same leading components: until the first template, which
 *    must see each path to hand it on to its instances. A walk that
 *    succeeded leaves every node it passed in place, so the node is
 *    there, found through its parents from where that walk ended.
 */
size_t
PathTree_AddPaths(PathTree *tree, const char *const *paths,
                  const uintptr_t *values, size_t n)
{
   ASSERT(tree->merge != NULL);
   Tree t(tree);
   const char sep = (char)tree->root->separator;
   /* The parts of this path and the previous one, in turn, with room
    * for paths of common length. */
   alignas(PathParts) unsigned char slot[2][sizeof(PathParts)];
   alignas(char *) char room[2][1024];
   PathParts *prev = NULL;
   Node *prevEnd = NULL;
   size_t i = 0;
   for (; i < n; i++) {
      PathParts *parts =
         new (slot[i % 2]) PathParts(paths[i], sep, room[i % 2], sizeof room[i % 2]);
      Node *end = NULL;
      if (parts->ok) {
         int shared = 0;
         if (prev != NULL) {
            int most = prev->count < parts->count ? prev->count : parts->count;
            while (shared < most && !IsTemplate(parts->buf[shared]) &&
                   strcmp(parts->buf[shared], prev->buf[shared]) == 0) {
               shared++;
            }
         }
         Node *from = prevEnd;
         for (int up = prev != NULL ? prev->count : 0; up > shared; up--) {
            from = t.At(from->parent);
         }
         if (prev == NULL) {
            from = t.Root();
         }
         end = t.AddFrom(from, parts->buf + shared, parts->count - shared, values[i]);
      }
      if (prev != NULL) {
         prev->~PathParts();
      }
      prev = parts;
      prevEnd = end;
      if (end == NULL) {
         break;
      }
   }
   if (prev != NULL) {
      prev->~PathParts();
   }
   return i;
}


Bool
PathTree_RemovePath(PathTree *tree, const char *path, uintptr_t value)
{
   ASSERT(tree->unmerge != NULL);
   Tree t(tree);
   PathParts parts(path, (char)tree->root->separator);
   if (!parts.ok) {
      return FALSE;
   }
   t.RemoveFrom(t.Root(), parts.buf, parts.count, value);
   return TRUE;
}


PathTreeNode *
PathTree_LookupPath(PathTree *tree, const char *path, Bool *found)
{
   bool walked = false;
   Node *n = Tree(tree).Walk(path, false, true, &walked);
   if (found != NULL) {
      *found = walked;
   }
   return n;
}


PathTreeNode *
PathTree_SetPath(PathTree *tree, const char *path, uintptr_t value)
{
   bool walked = false;
   Node *n = Tree(tree).Walk(path, true, false, &walked);
   if (n != NULL) {
      n->value = value;
   }
   return n;
}


PathTreeNode *
PathTree_FindPath(PathTree *tree, const char *path)
{
   bool walked = false;
   Node *n = Tree(tree).Walk(path, false, false, &walked);
   return walked ? n : NULL;
}
