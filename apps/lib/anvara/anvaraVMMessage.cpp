/* anvaraVMMessage.cpp --
 *    Messages a running VM posts under its "msg/event/#" and
 *    "mks/msg/event/#": each new event becomes a pending message of the
 *    VM handle and is told to the program through event 3; it is
 *    answered by a handler, by the platform, with its default choice when
 *    nobody listens, or later by its cookie. The state bit 0x100 follows
 *    the events that have no answer yet.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "anvara.h"
#include "anvaraInitInt.h"
#include "anvaraPropertyList.h"
#include "anvaraVMMessage.h"
#include "anvaraVMPowerInt.h"
#include "vmdb.h"
#include "vmdbPath.h"

namespace {

// Turns message events in a VM's database into a linked list of pending messages and carries
// answers back into the database. The posted-event watch reads each event, puts it on the list
// under a counter-made cookie, tells handlers and, when that yields an answer, gives it through
// the public answer call. Answering writes the choice below the event first and unlinks the entry
// afterwards. The second watch sets or clears the question state by counting unanswered events in
// the database, not entries of the list. Reads and writes go through the handle's shared context,
// whose current path they move, so the order of path changes matters.
const int TEXT_SIZE = 1024;
const int ID_SIZE = 1024;
const int WORD_SIZE = 32;
const int32 NO_CANCEL = -1;

// Owns its strings. ReadEvent makes it zeroed, so cookie and next stay null until Posted fills
// them in. The list runs from newest to oldest.
struct PendingMessage {
   char *text;
   char *type;
   char *choiceType;
   // Serves as the answer until another is given, and is what gets sent when nobody listens.
   int32 defaultChoice;
   Bool prompt;
   char *id;
   char *choices;
   // Decimal text of the VM's message counter at posting; AnvaraVM_AnswerMessage finds the entry
   // by comparing it.
   char *cookie;
   // Kept with its trailing slash so that a later answer can put the context back at this event.
   char *eventPath;
   PendingMessage *next;
};


// Gives a reference to the record's untyped field seen as a list head, so assigning through it
// changes the record, and its address can serve as the first link when an entry is removed.
PendingMessage *&
HeadOf(AnvaraVMRecord *vm)
{
   return reinterpret_cast<PendingMessage *&>(vm->pendingMessages);
}


// Does not unlink: the caller must have taken the message off the list first. A null cookie is
// fine for free.
void
FreeMessage(PendingMessage *m)
{
   free(m->text);
   free(m->type);
   free(m->choiceType);
   free(m->id);
   free(m->choices);
   free(m->cookie);
   free(m->eventPath);
   free(m);
}


struct FixedChoices {
   const char *choiceType;
   const char *text;
};

// The texts alternate a number line and a label line, the same form ChoiceLine builds and LabelsOf
// takes apart. For "yesNo", answer 0 is Yes and 1 is No.
const FixedChoices fixedChoices[] = {
   { "ok", "0\nOk\n" },
   { "yesNo", "0\nYes\n1\nNo\n" },
   { "okCancel", "0\nOk\n1\nCancel\n" },
   { "retryCancel", "0\nRetry\n1\nCancel\n" },
   { "retryAbort", "0\nRetry\n1\nAbort\n" },
};


std::string
ChoiceLine(int32 number, const char *label)
{
   // The longest number, "-2147483648", takes 11 characters, so with the newline and the
   // terminator 13 of the 16 bytes are used.
   char head[16];
   snprintf(head, sizeof head, "%d\n", number);
   return std::string(head) + label + "\n";
}


/*
 * CustomChoices --
 *    The lines of the event's "choiceType/custom/choice/#" elements in
 *    database order, ending at the first element that cannot be read,
 *    then the cancel choice when no element carries it. FALSE when the
 *    choices cannot be reached at all. The context is at the event.
 */
bool
CustomChoices(VmdbCtx *ctx, const char *eventPath, int32 cancelChoice, std::string *out)
{
   // The path is joined without a separator, so eventPath has to end in a slash.
   std::string base = std::string(eventPath) + "choiceType/custom/choice/";
   if (Vmdb_SetCurrentPath(ctx, base.c_str()) < 0) {
      return false;
   }
   bool cancelSeen = false;
   char element[VMDB_PATH_BUF_SIZE] = "#";
   // The buffer is both the position passed in and the place for the next name, so the body must
   // leave it alone and works on the copy in e.
   while (Vmdb_GetNextSibling(ctx, element, element) == 0) {
      std::string e = element;
      if (e.empty() || e.back() != '/') {
         e += '/';
      }
      int32 id = 0;
      char text[TEXT_SIZE];
      if (Vmdb_GetInt(ctx, (e + "id").c_str(), &id) < 0 ||
          Vmdb_Get(ctx, (e + "text").c_str(), text, sizeof text) < 0) {
         break;
      }
      cancelSeen = cancelSeen || id == cancelChoice;
      *out += ChoiceLine(id, text);
   }
   // With choices 0 and 1 and a cancelChoice of 2, "2\nCancel\n" is appended; with a cancelChoice
   // of 1, or of -1 for none, nothing is.
   if (cancelChoice != NO_CANCEL && !cancelSeen) {
      *out += ChoiceLine(cancelChoice, "Cancel");
   }
   // ReadEvent still reads "prompt" relative to the event, so the path has to go back there.
   Vmdb_SetCurrentPath(ctx, eventPath);
   return true;
}


/* Reads the event at eventPath into a new message; null when a read
 * fails (the event is then ignored). */
PendingMessage *
ReadEvent(VmdbCtx *ctx, const char *eventPath)
{
   if (Vmdb_SetCurrentPath(ctx, eventPath) < 0) {
      return nullptr;
   }
   char text[TEXT_SIZE], id[ID_SIZE], type[WORD_SIZE], choiceType[WORD_SIZE];
   int32 defaultChoice = 0, cancelChoice = NO_CANCEL;
   if (Vmdb_Get(ctx, "text", text, sizeof text) < 0 ||
       Vmdb_Get(ctx, "id", id, sizeof id) < 0 ||
       Vmdb_Get(ctx, "type", type, sizeof type) < 0 ||
       Vmdb_GetInt(ctx, "defaultChoice", &defaultChoice) < 0 ||
       Vmdb_GetInt(ctx, "cancelChoice", &cancelChoice) < 0 ||
       Vmdb_Get(ctx, "choiceType", choiceType, sizeof choiceType) < 0) {
      return nullptr;
   }
   std::string choices;
   if (strcmp(choiceType, "custom") == 0) {
      if (!CustomChoices(ctx, eventPath, cancelChoice, &choices)) {
         return nullptr;
      }
   } else {
      // A choice type that matches no row leaves the choices empty; the message is still made.
      for (const FixedChoices &f : fixedChoices) {
         if (strcmp(choiceType, f.choiceType) == 0) {
            choices = f.text;
         }
      }
   }
   Bool prompt = FALSE;
   if (Vmdb_GetBool(ctx, "prompt", &prompt) < 0) {
      return nullptr;
   }
   PendingMessage *m = static_cast<PendingMessage *>(calloc(1, sizeof *m));
   if (m == nullptr) {
      PANIC_MEM_FAILURE();
   }
   m->text = AnvaraVMStrdup(text);
   m->type = AnvaraVMStrdup(type);
   m->choiceType = AnvaraVMStrdup(choiceType);
   m->defaultChoice = defaultChoice;
   m->prompt = prompt != FALSE;
   m->id = AnvaraVMStrdup(id);
   m->choices = AnvaraVMStrdup(choices.c_str());
   m->eventPath = AnvaraVMStrdup(eventPath);
   return m;
}


/* A new property list of the message, unanswered; 0 when none can be
 * made. */
AnvaraHandle
PropertyListOf(const PendingMessage *m)
{
   AnvaraHandle list = 0;
   // The answer is filled in with the default beforehand, so a handler that merely marks the
   // message answered picks the default choice. The cookie must be set by now, and the final 0
   // ends the argument list.
   if (AnvaraPropertyList_CreateWith(
          &list, ANVARA_PROP_MSG_TEXT, m->text, ANVARA_PROP_MSG_TYPE, m->type,
          ANVARA_PROP_MSG_CHOICE_TYPE, m->choiceType, ANVARA_PROP_MSG_DEFAULT_CHOICE,
          m->defaultChoice, ANVARA_PROP_MSG_PROMPT, m->prompt ? 1 : 0,
          ANVARA_PROP_MSG_ANSWER, m->defaultChoice, ANVARA_PROP_MSG_ANSWERED, FALSE,
          ANVARA_PROP_MSG_ID, m->id, ANVARA_PROP_MSG_CHOICES, m->choices,
          ANVARA_PROP_MSG_COOKIE, m->cookie, 0) != ANVARA_OK) {
      return 0;
   }
   return list;
}


/* The labels of a choices text ("0\nYes\n1\nNo\n" gives "Yes", "No"). */
std::vector<std::string>
LabelsOf(const char *choices)
{
   std::vector<std::string> labels;
   std::string text = choices;
   size_t at = 0;
   // Flips on each line. The first line is a number, so it is skipped and the second is the first
   // label taken.
   bool label = false;
   while (at < text.size()) {
      size_t nl = text.find('\n', at);
      // A last line without a newline runs to the end of the text; the position then passes the
      // size and ends the loop.
      if (nl == std::string::npos) {
         nl = text.size();
      }
      if (label) {
         labels.push_back(text.substr(at, nl - at));
      }
      label = !label;
      at = nl + 1;
   }
   return labels;
}


/* The platform's answer to a message (TRUE in *answered when it gave
 * one). */
void
AskPlatform(AnvaraVMRecord *vm, const PendingMessage *m, Bool *answered, int32 *answer)
{
   std::vector<std::string> labels = LabelsOf(m->choices);
   std::vector<const char *> pointers;
   // These pointers look into the strings of labels, which must therefore stay unchanged until the
   // platform call returns.
   for (const std::string &l : labels) {
      pointers.push_back(l.c_str());
   }
   pointers.push_back(nullptr);
   AnvaraLibraryState *lib = AnvaraLibrary_GetState();
   *answered = FALSE;
   *answer = m->defaultChoice;
   AnvaraPlatformAnswerMessage(lib != nullptr ? lib->host : 0, (int32)vm->launchType,
                               (int32)vm->platformClient, m->text, pointers.data(),
                               m->defaultChoice, answered, answer);
}


/*
 * Posted --
 *    One newly posted event: a pending message, event 3, and the answer
 *    of whoever gives one.
 */
void
Posted(AnvaraVMRecord *vm, const char *typePath)
{
   AnvaraHandleRecord *rec = vm->record;
   VmdbCtx *ctx = rec->ctx;
   if (ctx == nullptr || Vmdb_SetCurrentPath(ctx, typePath) < 0) {
      return;
   }
   /* ".../event/#n/type/" -> ".../event/#n/" */
   std::string event = typePath;
   if (!event.empty() && event.back() == '/') {
      event.pop_back();
   }
   size_t slash = event.rfind('/');
   if (slash == std::string::npos) {
      return;
   }
   // Keeps the slash, which the path joining in CustomChoices needs.
   event.resize(slash + 1);
   const char *eventPath = event.c_str();
   PendingMessage *m = ReadEvent(ctx, eventPath);
   if (m == nullptr) {
      return;
   }
   char cookie[16];
   snprintf(cookie, sizeof cookie, "%d", (int)vm->messageCounter++);
   m->cookie = AnvaraVMStrdup(cookie);
   // Linked in before any handler is told, since a handler may answer by cookie from within the
   // event.
   m->next = HeadOf(vm);
   HeadOf(vm) = m;

   AnvaraHandle list = PropertyListOf(m);
   // Copied out because a handler that answers by cookie frees m during the event.
   int32 defaultChoice = m->defaultChoice;
   // When the handle's context has been given out, its holder may answer through the database, so
   // the default is not sent on its behalf.
   bool elsewhere = (__atomic_load_n(&rec->flags, __ATOMIC_ACQUIRE) &
                     ANVARA_HFLAG_CTX_HANDED_OUT) != 0;
   bool told = false;
   Bool answered = FALSE;
   int32 answer = defaultChoice;
   if (AnvaraHandleCountEventHandlers(rec, ANVARA_EVENT_VM_MESSAGE) > 0) {
      AnvaraHandleFireEvent(rec, ANVARA_EVENT_VM_MESSAGE, list);
      told = true;
      Bool set = FALSE;
      if (AnvaraPropertyList_GetProperties(list, ANVARA_PROP_MSG_ANSWERED, &set, 0) ==
             ANVARA_OK && set) {
         answered = TRUE;
         if (AnvaraPropertyList_GetProperties(list, ANVARA_PROP_MSG_ANSWER, &answer, 0) !=
             ANVARA_OK) {
            answer = defaultChoice;
         }
      }
   }
   /* A handler may have answered by cookie already; m may be gone. */
   bool platform = false;
   if (vm->platformClient != 0) {
      // Looked up afresh by cookie, as the entry may have been answered and freed in the meantime.
      PendingMessage *still = HeadOf(vm);
      while (still != nullptr && strcmp(still->cookie, cookie) != 0) {
         still = still->next;
      }
      if (still != nullptr && !answered) {
         AskPlatform(vm, still, &answered, &answer);
      }
      // Set even when the platform gave no answer: the message then stays pending instead of
      // getting the default.
      platform = true;
   }
   if (!platform && !answered && !told && !elsewhere) {
      answered = TRUE;
      answer = defaultChoice;
   }
   // If a handler has already answered by cookie, this lookup finds no entry and changes nothing,
   // so the ignored result does no harm.
   if (answered) {
      AnvaraVM_AnswerMessage(rec->handle, cookie, answer);
   }
   AnvaraHandle_Release(list);
}


/* 1 when the event element (relative to the context's path) has no
 * answer or its answer cannot be read. */
int32
Unanswered(VmdbCtx *ctx, const char *element)
{
   std::string choice = std::string(element);
   if (choice.empty() || choice.back() != '/') {
      choice += '/';
   }
   choice += "input/choice";
   return Vmdb_IsUnset(ctx, choice.c_str()) != 0 ? 1 : 0;
}

} // namespace


void
AnvaraVMOnMessagePosted(AnvaraVMRecord *vm, VmdbUpdate *changes)
{
   for (VmdbUpdate *c = changes; c != nullptr; c = c->next) {
      if (c->action == VMDB_ACTION_SET && c->path != nullptr) {
         Posted(vm, c->path);
      }
   }
}


void
AnvaraVMOnMessagesChanged(AnvaraVMRecord *vm, VmdbUpdate *)
{
   AnvaraHandleRecord *rec = vm->record;
   VmdbCtx *ctx = rec->ctx;
   if (ctx == nullptr || rec->dbPath == nullptr) {
      return;
   }
   int32 count = 0;
   // A subtree that cannot be entered adds nothing to the count, and the other one is still looked
   // at.
   for (const char *events : { "msg/event/", "mks/msg/event/" }) {
      std::string base = std::string(rec->dbPath) + events;
      if (Vmdb_SetCurrentPath(ctx, base.c_str()) < 0) {
         continue;
      }
      char element[VMDB_PATH_BUF_SIZE] = "#";
      while (Vmdb_GetNextSibling(ctx, element, element) == 0) {
         count += Unanswered(ctx, element);
      }
   }
   // Counted from zero on each change, so the bit also drops when the answer was written by
   // someone else.
   if (count > 0) {
      vm->state |= ANVARA_VMSTATE_QUESTION;
   } else {
      vm->state &= ~(uint32)ANVARA_VMSTATE_QUESTION;
   }
}


void
AnvaraVMDropMessages(AnvaraVMRecord *vm)
{
   PendingMessage *m = HeadOf(vm);
   // The list is detached before it is freed. The events themselves stay in the database.
   HeadOf(vm) = nullptr;
   while (m != nullptr) {
      PendingMessage *next = m->next;
      FreeMessage(m);
      m = next;
   }
}


// A null messages asks for the count alone. Otherwise the caller gets a calloc'ed array, newest
// message first, with one property list handle per entry, or 0 where no list could be made; with
// no messages the array stays null.
AnvaraError
AnvaraVM_GetPendingMessages(AnvaraHandle handle, AnvaraHandle **messages, int32 *count)
{
   void *object = nullptr;
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VM, &object);
   if (count == nullptr || rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   if (messages != nullptr) {
      *messages = nullptr;
   }
   AnvaraHandleLock(rec);
   AnvaraVMRecord *vm = AnvaraVMOf(rec);
   int32 n = 0;
   for (PendingMessage *m = vm != nullptr ? HeadOf(vm) : nullptr; m != nullptr;
        m = m->next) {
      n++;
   }
   if (messages != nullptr && n > 0) {
      // Counting and filling happen under one hold of the lock, so n still fits the list.
      AnvaraHandle *out = static_cast<AnvaraHandle *>(calloc((size_t)n, sizeof *out));
      if (out == nullptr) {
         PANIC_MEM_FAILURE();
      }
      int32 i = 0;
      for (PendingMessage *m = HeadOf(vm); m != nullptr; m = m->next) {
         out[i++] = PropertyListOf(m);
      }
      *messages = out;
   }
   *count = n;
   AnvaraHandleUnlock(rec);
   return ANVARA_OK;
}


AnvaraError
AnvaraVM_AnswerMessage(AnvaraHandle handle, const char *cookie, int32 choice)
{
   void *object = nullptr;
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VM, &object);
   if (rec == nullptr || cookie == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraHandleLock(rec);
   AnvaraVMRecord *vm = AnvaraVMOf(rec);
   // Points at the link that leads to the entry, so the first and later entries are removed alike.
   PendingMessage **link = vm != nullptr ? &HeadOf(vm) : nullptr;
   while (link != nullptr && *link != nullptr && strcmp((*link)->cookie, cookie) != 0) {
      link = &(*link)->next;
   }
   AnvaraError err = ANVARA_OK;
   if (link == nullptr || *link == nullptr) {
      err = ANVARA_INVALID_ARG;
   } else if (rec->ctx == nullptr || Vmdb_SetCurrentPath(rec->ctx, (*link)->eventPath) < 0) {
      err = ANVARA_VMDB_ERROR;
   } else {
      // Zero means a choice is already there, which is not overwritten; a negative value is a
      // failed read.
      int unset = Vmdb_IsUnset(rec->ctx, "input/choice");
      if (unset == 0) {
         err = ANVARA_VM_MESSAGE_ANSWERED;
      } else if (unset < 0 || Vmdb_SetInt(rec->ctx, "input/choice", choice) < 0) {
         err = ANVARA_VMDB_ERROR;
      } else {
         // Unlinked after the write has succeeded, so a failed write can be repeated with the same
         // cookie.
         PendingMessage *m = *link;
         *link = m->next;
         FreeMessage(m);
      }
   }
   AnvaraHandleUnlock(rec);
   return err;
}
