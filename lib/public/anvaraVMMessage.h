/* anvaraVMMessage.h --
 *    Messages and questions a running VM posts, as the API keeps them:
 *    each new event of a VM handle becomes a pending message, told to the
 *    program through event 3 of the VM handle with a property list of the
 *    message, and answered by a handler, at once with its default choice
 *    when nobody listens, or later by its cookie.
 */
#ifndef ANVARA_VM_MESSAGE_H
#define ANVARA_VM_MESSAGE_H

#include "anvaraHandle.h"

/* Event 3 of a VM handle: a message was posted; the argument is its
 * property list, valid while the handler runs. */
#define ANVARA_EVENT_VM_MESSAGE ANVARA_EVENT_SYNCHRONOUS

/* Properties of a message's property list (these ids belong to property
 * lists only). A handler answers by setting 64006 true and 64005 to the
 * chosen choice. */
enum {
   ANVARA_PROP_MSG_TEXT = 64000,          /* string */
   ANVARA_PROP_MSG_TYPE = 64001,          /* string: "info", "question", ... */
   ANVARA_PROP_MSG_CHOICE_TYPE = 64002,   /* string: "yesNo", "custom", ... */
   ANVARA_PROP_MSG_DEFAULT_CHOICE = 64003,
   ANVARA_PROP_MSG_PROMPT = 64004,        /* int, 0 or 1 */
   ANVARA_PROP_MSG_ANSWER = 64005,        /* int; starts as the default choice */
   ANVARA_PROP_MSG_ANSWERED = 64006,      /* bool; starts false */
   ANVARA_PROP_MSG_ID = 64007,            /* string: the message id */
   ANVARA_PROP_MSG_CHOICES = 64008,       /* string: "<n>\n<label>\n" per choice */
   ANVARA_PROP_MSG_COOKIE = 64009,        /* string: names the message */
};

/* The error of an answer to an event that has one already (it has no
 * text of its own). */
#define ANVARA_VM_MESSAGE_ANSWERED 4004

#ifdef __cplusplus
extern "C" {
#endif

/* *count := the number of pending messages; with messages non-null
 * *messages := a new array of that many new property-list handles,
 * newest first (the caller releases each and frees the array; null for
 * none). 3 for a null count or an invalid handle. */
AnvaraError AnvaraVM_GetPendingMessages(AnvaraHandle vm, AnvaraHandle **messages,
                                        int32 *count);
/* Writes choice as the answer of the pending message named by cookie
 * and forgets the message. 3 invalid handle or unknown cookie, 4004 the
 * event was answered already (by another client), 4 database failure. */
AnvaraError AnvaraVM_AnswerMessage(AnvaraHandle vm, const char *cookie, int32 choice);

#ifdef __cplusplus
}
#endif

#endif
