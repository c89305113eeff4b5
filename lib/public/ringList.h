/* ringList.h --
 *    Intrusive circular doubly linked list. A list is a head link that is
 *    part of the ring and carries no data; elements are records that
 *    contain a link. A link pointing to itself is a ring of one (an empty
 *    list for a head). Nothing here allocates.
 */
#ifndef RINGLIST_H
#define RINGLIST_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RingList {
   struct RingList *next;
   struct RingList *prev;
} RingList;

/* Makes l a ring of one (an empty list when l is a head). */
void RingList_Init(RingList *l);

/* Exchanges the next pointers of a and b and repairs both prev pointers.
 * a and b in different rings: the rings become one, b's ring entered
 * after a. a and b in the same ring: the ring is cut in two. */
void RingList_Splice(RingList *a, RingList *b);

/* Takes l out of its ring; l becomes a ring of one. A lone link is left
 * as it is. */
void RingList_Unlink(RingList *l);

/* TRUE when l->next is not l (for a head: the list is not empty). */
Bool RingList_IsLinked(const RingList *l);

/* Puts the lone element l right after head (first in the list). */
void RingList_LinkFirst(RingList *head, RingList *l);

/* Puts the lone element l right before head (last in the list). */
void RingList_LinkLast(RingList *head, RingList *l);

/* Walks the elements of the list at head; an element may be unlinked
 * during the walk because its next is read first. */
#define RINGLIST_FOR_EACH_SAFE(cur, nxt, head)                 \
   for ((cur) = (head)->next, (nxt) = (cur)->next;              \
        (cur) != (head);                                        \
        (cur) = (nxt), (nxt) = (cur)->next)

/* The record that contains the link. */
#define RINGLIST_CONTAINER(link, type, field) \
   ((type *)((char *)(link) - offsetof(type, field)))

#ifdef __cplusplus
}
#endif

#endif
