/* ringList.cpp --
 *    Intrusive circular doubly linked list: every operation is a splice
 *    of two links.
 */
#include "ringList.h"


/*
 * RingList_Init --
 *    l: the link. Makes it a ring of one.
 */
void
RingList_Init(RingList *l)
{
   l->next = l;
   l->prev = l;
}


/*
 * RingList_Splice --
 *    a, b: two links. Swaps their next pointers and repairs the prevs:
 *    joins two rings (b's ring after a), or cuts one ring in two.
 */
void
RingList_Splice(RingList *a, RingList *b)
{
   RingList *aNext = a->next;
   RingList *bNext = b->next;

   a->next = bNext;
   b->next = aNext;
   bNext->prev = a;
   aNext->prev = b;
}


/*
 * RingList_Unlink --
 *    l: an element. Splicing it with its prev cuts it out as a ring of
 *    one; a lone link stays as it is.
 */
void
RingList_Unlink(RingList *l)
{
   if (l->next != l) {
      RingList_Splice(l->prev, l);
   }
}


/*
 * RingList_IsLinked --
 *    Returns TRUE when l is in a ring with other links.
 */
Bool
RingList_IsLinked(const RingList *l)
{
   return l->next != l;
}


/*
 * RingList_LinkFirst --
 *    head: the list; l: a lone element, put right after head.
 */
void
RingList_LinkFirst(RingList *head, RingList *l)
{
   RingList_Splice(head, l);
}


/*
 * RingList_LinkLast --
 *    head: the list; l: a lone element, put right before head.
 */
void
RingList_LinkLast(RingList *head, RingList *l)
{
   RingList_Splice(head->prev, l);
}
