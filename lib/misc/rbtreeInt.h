/* rbtreeInt.h --
 *    The red-black tree shared by StrMap and IntMap: nodes linked by
 *    offsets from the allocator's base, one black sentinel for every leaf
 *    and for the root's parent. Traits give the key type, its comparison
 *    and how a key is stored in a node.
 */
#ifndef RBTREEINT_H
#define RBTREEINT_H

#include <string.h>

#include "relOffsetInt.h"

namespace rbtree {

enum { BLACK = 0, RED = 1 };

/*
 * Traits<Map> provides:
 *    Node, Root, Key;
 *    int Compare(const Map *, Key key, const Node *n): <0, 0, >0 as key
 *       sorts before, equal to or after n's key;
 *    size_t NodeSize(Key key): bytes of a node holding key (a key may
 *       live right behind its node);
 *    bool StoreKey(Map *, Node *n, Key key): fills n->key (false when
 *       memory runs out);
 *    void FreeKey(Map *, Node *n).
 */
template <class Map> struct Traits;

template <class Map>
class Tree {
public:
   typedef Traits<Map> T;
   typedef typename T::Node Node;
   typedef typename T::Root Root;
   typedef typename T::Key Key;

   explicit Tree(const Map *m)
      : map(const_cast<Map *>(m)), a(&map->allocator), r(map->root),
        nilOff(r->nil)
   {
   }

   /* Bytes a new node's block has beyond the node and its key. */
   size_t extraRoom = 0;

   Node *At(uintptr_t off) const
   {
      return reinterpret_cast<Node *>(a->base + off);
   }
   uintptr_t Off(const Node *n) const { return (uintptr_t)n - a->base; }

   /* Public results use NULL where the tree uses the sentinel. */
   Node *Out(uintptr_t off) const { return off == nilOff ? NULL : At(off); }

   /* A node's colour is the low bit of its parent word: nodes are at
    * even offsets (a block that is not is refused). */
   uintptr_t ParentOf(uintptr_t x) const { return At(x)->parent & ~(uintptr_t)1; }
   int ColorOf(uintptr_t x) const { return (int)(At(x)->parent & 1); }
   void SetParent(uintptr_t x, uintptr_t p)
   {
      At(x)->parent = p | (At(x)->parent & 1);
   }
   void SetColor(uintptr_t x, int color)
   {
      At(x)->parent = (At(x)->parent & ~(uintptr_t)1) | (uintptr_t)color;
   }

   uintptr_t Min(uintptr_t x) const
   {
      while (At(x)->left != nilOff) {
         x = At(x)->left;
      }
      return x;
   }

   uintptr_t Max(uintptr_t x) const
   {
      while (At(x)->right != nilOff) {
         x = At(x)->right;
      }
      return x;
   }

   uintptr_t Successor(uintptr_t x) const
   {
      if (At(x)->right != nilOff) {
         return Min(At(x)->right);
      }
      uintptr_t y = ParentOf(x);
      while (y != nilOff && x == At(y)->right) {
         x = y;
         y = ParentOf(y);
      }
      return y;
   }

   uintptr_t Predecessor(uintptr_t x) const
   {
      if (At(x)->left != nilOff) {
         return Max(At(x)->left);
      }
      uintptr_t y = ParentOf(x);
      while (y != nilOff && x == At(y)->left) {
         x = y;
         y = ParentOf(y);
      }
      return y;
   }

   Node *First() const
   {
      return r->root == nilOff ? NULL : At(Min(r->root));
   }

   Node *Next(const Node *n) const { return Out(Successor(Off(n))); }

   Node *Prev(const Node *n) const
   {
      if (n == NULL) {
         return r->root == nilOff ? NULL : At(Max(r->root));
      }
      return Out(Predecessor(Off(n)));
   }

   Node *Find(Key key) const
   {
      uintptr_t x = r->root;
      while (x != nilOff) {
         int c = T::Compare(map, key, At(x));
         if (c == 0) {
            return At(x);
         }
         x = c < 0 ? At(x)->left : At(x)->right;
      }
      return NULL;
   }

   /*
    * Bound --
    *    key; upper: false for LowerBound (the last equal node), true for
    *    UpperBound (the node after the equal ones). Without an equal key
    *    both give the first greater node. Always inlined, so each caller
    *    gets the loop for its own constant upper.
    */
   __attribute__((always_inline)) Node *Bound(Key key, bool upper) const
   {
      uintptr_t x = r->root;
      while (x != nilOff) {
         int c = T::Compare(map, key, At(x));
         if (c == 0) {
            for (;;) {
               uintptr_t n = Successor(x);
               if (n == nilOff || T::Compare(map, key, At(n)) != 0) {
                  return upper ? Out(n) : At(x);
               }
               x = n;
            }
         }
         if (c < 0) {
            if (At(x)->left == nilOff) {
               return At(x);
            }
            x = At(x)->left;
         } else {
            if (At(x)->right == nilOff) {
               return Out(Successor(x));
            }
            x = At(x)->right;
         }
      }
      return NULL;
   }

   /*
    * Insert --
    *    key, value. Equal keys descend right, so a new key lands after its
    *    equals. Returns the node or NULL (nothing changed).
    */
   Node *Insert(Key key, uintptr_t value)
   {
      Node *z = static_cast<Node *>(RelAlloc(a, T::NodeSize(key) + extraRoom));
      if (z == NULL) {
         return NULL;
      }
      if ((Off(z) & 1) != 0) {
         RelFree(a, z);    /* no room for the colour bit */
         return NULL;
      }
      memset(z, 0, sizeof(Node));
      if (!T::StoreKey(map, z, key)) {
         RelFree(a, z);
         return NULL;
      }
      z->value = value;

      /* Each side has its own exit, so the step is a branch and not a
       * select: with a select every node's load waits for the previous
       * comparison, with a branch the processor fetches ahead on its
       * guess. Which one the compiler picks for the plain loop depends on
       * the optimization level. */
      uintptr_t zOff = Off(z);
      uintptr_t x = r->root;
      if (x == nilOff) {
         r->root = zOff;
      } else {
         for (;;) {
            Node *n = At(x);
            if (T::Compare(map, key, n) < 0) {
               if (n->left == nilOff) {
                  n->left = zOff;
                  break;
               }
               x = n->left;
            } else {
               if (n->right == nilOff) {
                  n->right = zOff;
                  break;
               }
               x = n->right;
            }
         }
      }
      z->parent = x | RED;
      z->left = nilOff;
      z->right = nilOff;
      InsertFixup(zOff);
      r->count++;
      return z;
   }

   /*
    * InsertNextTo --
    *    Insert without the descent, for a caller that knows where key
    *    goes: as the left (left TRUE) or right child of parent, whose
    *    slot there must be empty, the key ordered as Insert would put it.
    *    parent NULL: the tree must be empty. Returns the node or NULL.
    */
   Node *InsertNextTo(Key key, uintptr_t value, Node *parent, bool left)
   {
      Node *z = static_cast<Node *>(RelAlloc(a, T::NodeSize(key) + extraRoom));
      if (z == NULL) {
         return NULL;
      }
      if ((Off(z) & 1) != 0) {
         RelFree(a, z);    /* no room for the colour bit */
         return NULL;
      }
      memset(z, 0, sizeof(Node));
      if (!T::StoreKey(map, z, key)) {
         RelFree(a, z);
         return NULL;
      }
      z->value = value;
      uintptr_t zOff = Off(z);
      uintptr_t x = nilOff;
      if (parent == NULL) {
         r->root = zOff;
      } else {
         x = Off(parent);
         (left ? parent->left : parent->right) = zOff;
      }
      z->parent = x | RED;
      z->left = nilOff;
      z->right = nilOff;
      InsertFixup(zOff);
      r->count++;
      return z;
   }

   /*
    * Remove --
    *    z: a node of this tree. A node with two children is replaced by
    *    its successor node itself (relinked, not copied), so every other
    *    node keeps its address.
    */
   void Remove(Node *zNode)
   {
      uintptr_t z = Off(zNode);
      uintptr_t value = zNode->value;

      if (map->valueFreeFn != NULL) {
         map->valueFreeFn(value);
      } else if (map->valueFreeFnWithMap != NULL) {
         map->valueFreeFnWithMap(map, value);
      }

      uintptr_t y = (At(z)->left == nilOff || At(z)->right == nilOff)
                       ? z : Min(At(z)->right);
      uintptr_t x = At(y)->left != nilOff ? At(y)->left : At(y)->right;

      /* Splice y out; the sentinel's parent may be written, as x. */
      uintptr_t yp = ParentOf(y);
      SetParent(x, yp);
      if (yp == nilOff) {
         r->root = x;
      } else if (y == At(yp)->left) {
         At(yp)->left = x;
      } else {
         At(yp)->right = x;
      }
      if (ColorOf(y) == BLACK) {
         DeleteFixup(x);
      }

      if (y != z) {
         /* y takes z's place, links and colour as they are after the
          * fix-up, which may have rotated around z. */
         Node *yn = At(y);
         Node *zn = At(z);
         yn->parent = zn->parent;    /* with z's colour */
         yn->left = zn->left;
         yn->right = zn->right;
         uintptr_t zp = ParentOf(z);
         if (zp == nilOff) {
            r->root = y;
         } else if (z == At(zp)->left) {
            At(zp)->left = y;
         } else {
            At(zp)->right = y;
         }
         if (yn->left != nilOff) {
            SetParent(yn->left, y);
         }
         if (yn->right != nilOff) {
            SetParent(yn->right, y);
         }
      }

      T::FreeKey(map, zNode);
      RelFree(a, zNode);
      r->count--;
   }

   void RemoveRange(Node *first, Node *end)
   {
      Node *n = first;
      while (n != NULL && n != end) {
         Node *next = Next(n);
         Remove(n);
         n = next;
      }
   }

private:
   void RotateLeft(uintptr_t x)
   {
      Node *xn = At(x);
      uintptr_t y = xn->right;
      Node *yn = At(y);
      xn->right = yn->left;
      if (yn->left != nilOff) {
         SetParent(yn->left, x);
      }
      uintptr_t xp = ParentOf(x);
      SetParent(y, xp);
      if (xp == nilOff) {
         r->root = y;
      } else if (x == At(xp)->left) {
         At(xp)->left = y;
      } else {
         At(xp)->right = y;
      }
      yn->left = x;
      SetParent(x, y);
   }

   void RotateRight(uintptr_t x)
   {
      Node *xn = At(x);
      uintptr_t y = xn->left;
      Node *yn = At(y);
      xn->left = yn->right;
      if (yn->right != nilOff) {
         SetParent(yn->right, x);
      }
      uintptr_t xp = ParentOf(x);
      SetParent(y, xp);
      if (xp == nilOff) {
         r->root = y;
      } else if (x == At(xp)->right) {
         At(xp)->right = y;
      } else {
         At(xp)->left = y;
      }
      yn->right = x;
      SetParent(x, y);
   }

   void InsertFixup(uintptr_t z)
   {
      while (ColorOf(ParentOf(z)) == RED) {
         uintptr_t p = ParentOf(z);
         uintptr_t g = ParentOf(p);
         if (p == At(g)->left) {
            uintptr_t u = At(g)->right;
            if (ColorOf(u) == RED) {
               SetColor(p, BLACK);
               SetColor(u, BLACK);
               SetColor(g, RED);
               z = g;
            } else {
               if (z == At(p)->right) {
                  z = p;
                  RotateLeft(z);
                  p = ParentOf(z);
                  g = ParentOf(p);
               }
               SetColor(p, BLACK);
               SetColor(g, RED);
               RotateRight(g);
            }
         } else {
            uintptr_t u = At(g)->left;
            if (ColorOf(u) == RED) {
               SetColor(p, BLACK);
               SetColor(u, BLACK);
               SetColor(g, RED);
               z = g;
            } else {
               if (z == At(p)->left) {
                  z = p;
                  RotateRight(z);
                  p = ParentOf(z);
                  g = ParentOf(p);
               }
               SetColor(p, BLACK);
               SetColor(g, RED);
               RotateLeft(g);
            }
         }
      }
      SetColor(r->root, BLACK);
   }

   void DeleteFixup(uintptr_t x)
   {
      while (x != r->root && ColorOf(x) == BLACK) {
         uintptr_t p = ParentOf(x);
         if (x == At(p)->left) {
            uintptr_t w = At(p)->right;
            if (ColorOf(w) == RED) {
               SetColor(w, BLACK);
               SetColor(p, RED);
               RotateLeft(p);
               w = At(p)->right;
            }
            if (ColorOf(At(w)->left) == BLACK &&
                ColorOf(At(w)->right) == BLACK) {
               SetColor(w, RED);
               x = p;
            } else {
               if (ColorOf(At(w)->right) == BLACK) {
                  SetColor(At(w)->left, BLACK);
                  SetColor(w, RED);
                  RotateRight(w);
                  w = At(p)->right;
               }
               SetColor(w, ColorOf(p));
               SetColor(p, BLACK);
               SetColor(At(w)->right, BLACK);
               RotateLeft(p);
               x = r->root;
            }
         } else {
            uintptr_t w = At(p)->left;
            if (ColorOf(w) == RED) {
               SetColor(w, BLACK);
               SetColor(p, RED);
               RotateRight(p);
               w = At(p)->left;
            }
            if (ColorOf(At(w)->right) == BLACK &&
                ColorOf(At(w)->left) == BLACK) {
               SetColor(w, RED);
               x = p;
            } else {
               if (ColorOf(At(w)->left) == BLACK) {
                  SetColor(At(w)->right, BLACK);
                  SetColor(w, RED);
                  RotateLeft(w);
                  w = At(p)->left;
               }
               SetColor(w, ColorOf(p));
               SetColor(p, BLACK);
               SetColor(At(w)->left, BLACK);
               RotateRight(p);
               x = r->root;
            }
         }
      }
      SetColor(x, BLACK);
   }

   Map *map;
   RelAllocator *a;
   Root *r;
   uintptr_t nilOff;
};


/*
 * InitRoot --
 *    map: a header with its allocator filled. Allocates the root record
 *    and the sentinel. Returns false on failure, freeing what it
 *    allocated and an owned header.
 */
template <class Map>
bool
InitRoot(Map *map)
{
   typedef typename Traits<Map>::Node Node;
   typedef typename Traits<Map>::Root Root;
   RelAllocator *a = &map->allocator;

   Root *root = static_cast<Root *>(RelCalloc(a, 1, sizeof(Root)));
   Node *nil = root == NULL ? NULL
                            : static_cast<Node *>(RelCalloc(a, 1, sizeof(Node)));
   if (nil != NULL && (RelOff(a, nil) & 1) != 0) {
      RelFree(a, nil);    /* no room for the colour bit */
      nil = NULL;
   }
   if (nil == NULL) {
      if (root != NULL) {
         RelFree(a, root);
      }
      map->root = NULL;
      if (map->headerOwned) {
         RelFreeHeader(a);
      }
      return false;
   }
   uintptr_t nilOff = RelOff(a, nil);
   nil->parent = nilOff | BLACK;
   nil->left = nilOff;
   nil->right = nilOff;
   root->root = nilOff;
   root->nil = nilOff;
   root->count = 0;
   map->root = root;
   return true;
}

template <class Map>
Map *
CreateWithAllocator(const RelAllocator *allocator)
{
   RelAllocator a = *allocator;
   Map *map = static_cast<Map *>(RelCalloc(&a, 1, sizeof(Map)));
   if (map == NULL) {
      return NULL;
   }
   map->allocator = a;
   map->valueFreeFn = NULL;
   map->valueFreeFnWithMap = NULL;
   map->headerOwned = 1;
   map->root = NULL;
   return InitRoot(map) ? map : NULL;
}

template <class Map>
Map *
Create(void)
{
   RelAllocator a;
   RelAllocator_InitDefault(&a);
   return CreateWithAllocator<Map>(&a);
}

template <class Map>
void
Destroy(Map *map)
{
   if (map == NULL) {
      return;
   }
   RelAllocator *a = &map->allocator;
   if (map->root != NULL) {
      Tree<Map> t(map);
      t.RemoveRange(t.First(), NULL);
      RelFree(a, reinterpret_cast<void *>(a->base + map->root->nil));
      RelFree(a, map->root);
      map->root = NULL;
   }
   if (map->headerOwned) {
      RelFreeHeader(a);
   }
}

} // namespace rbtree

#endif
