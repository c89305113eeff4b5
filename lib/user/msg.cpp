/* msg.cpp --
 *    Messages for the user: translation through the catalogue, the
 *    pending list, posting, questions, hints and progress through the
 *    callback table.
 */
#include <ctype.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "byteBuf.h"
#include "codeset.h"
#include "commonState.h"
#include "dictionary.h"
#include "log.h"
#include "msg.h"
#include "msgInt.h"
#include "preference.h"
#include "processConfig.h"
#include "str.h"
#include "vm_assert.h"

#define MSG_LOG_RULE       "----------------------------------------\n"
// At most nine buttons go to a question callback; MsgQuestionV sizes its array one larger for the
// closing NULL.
#define MSG_MAX_BUTTONS    9
#define MSG_NUM_SEVERITIES 9
#define MSG_HINT_PREF_SIZE 129

// Each button list ends with NULL, and the position of a button in its list is the answer a
// question returns: with this list 0 means Yes and 1 means No. Reordering a list changes what
// callers get back.
const char *const msgYesNoButtons[] = {
   MSGID(button.yes) "Yes", MSGID(button.no) "No", NULL,
};
const char *const msgOKButtons[] = { MSGID(button.ok) "OK", NULL };
const char *const msgRetryCancelButtons[] = {
   MSGID(button.retry) "Retry", MSGID(button.cancel) "Cancel", NULL,
};
const char *const msgOKCancelButtons[] = {
   MSGID(button.ok) "OK", MSGID(button.cancel) "Cancel", NULL,
};
const char *const msgRetryAbortButtons[] = {
   MSGID(button.retry) "Retry", MSGID(button.abort) "Abort", NULL,
};

// Indexed by severity, so the order is fixed. The NULL entries are severities without a title, for
// which MsgTitleLocked returns an empty string.
static const char *const msgSeverityTitles[MSG_NUM_SEVERITIES] = {
   MSGID(msg.msg.info) "Information",
   MSGID(msg.msg.info) "Information",
   MSGID(msg.msg.warning) "Warning",
   MSGID(msg.msg.error) "Error",
   MSGID(msg.msg.configEditor) "Configuration editor",
   NULL, NULL, NULL,
   MSGID(msg.msg.homePageInfo) "Home page info",
};

// The table a new state starts with. The initialisers are positional and must follow the field
// order of MsgCallbackTable. Post, question and hint each have a second, alternate slot, which is
// why those console functions appear twice.
static const MsgCallbackTable msgConsoleCallbacks = {
   MsgConsolePost,
   MsgConsoleChooseFile,
   MsgConsoleQuestion,
   MsgConsoleProgress,
   MsgConsoleHint,
   MsgConsolePost,
   MsgConsoleQuestion,
   MsgConsoleHint,
   NULL,
   NULL,
   NULL,
};

// Everything the module remembers between calls, reached through MsgGetState with msgLock held.
// Public functions copy what they need out of it, release the lock, and then log, read preferences
// or run callbacks. The state owns its buffers, strings and catalogue; Msg_Exit frees them.
struct MsgState {
   MsgCallbackTable callbacks;
   // Grows and is emptied together with ids, so both describe the same messages. A non-empty
   // buffer ends in exactly one NUL, which MsgBufAppend keeps true.
   ByteBuf pending;          // translated texts, one after the other
   ByteBuf ids;              // "[id] English text" per message
   char *locale;
   Dictionary *catalogue;
   Bool noWait;
   // Set once all titles have been looked up; a NULL title alone could not tell "not looked up"
   // from "this severity has none".
   Bool titlesLooked;
   char *titles[MSG_NUM_SEVERITIES];
   char *lastMessages;       // kept for Msg_GetMessagesAndReset
   std::set<std::string> badTranslations;   // logged once each
};

/*
 * Worker threads and the panic path append too, so the state is guarded.
 * Recursive, because a failure inside the module panics and the panic
 * appends again. Nothing that logs or reads preferences runs while it is
 * held: the log appends messages under its own lock.
 */
static pthread_mutex_t msgLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
/* The state used while there is no common state. */
static MsgState *msgLocalState;


static MsgState *
MsgNewState(void)
{
   // A fresh state is usable at once: console callbacks, no catalogue, so messages come out in
   // English.
   MsgState *state = new MsgState();

   state->callbacks = msgConsoleCallbacks;
   ByteBuf_Init(&state->pending);
   ByteBuf_Init(&state->ids);
   state->locale = NULL;
   state->catalogue = NULL;
   state->noWait = FALSE;
   state->titlesLooked = FALSE;
   for (char *&t : state->titles) {
      t = NULL;
   }
   state->lastMessages = NULL;
   return state;
}


/* The state, made on first use. Call with msgLock held. */
static MsgState *
MsgGetState(void)
{
   // The choice is made anew on each call, so the local state is passed over as soon as a common
   // state exists. Settings and pending messages are not carried from one to the other.
   if (CommonState_Get() == NULL) {
      if (msgLocalState == NULL) {
         msgLocalState = MsgNewState();
      }
      return msgLocalState;
   }
   MsgState *state = static_cast<MsgState *>(CommonState_GetSlot(COMMONSTATE_MSG));
   if (state == NULL) {
      state = MsgNewState();
      CommonState_SetSlot(COMMONSTATE_MSG, state);
   }
   return state;
}


static void
MsgLock(void)
{
   pthread_mutex_lock(&msgLock);
}


static void
MsgUnlock(void)
{
   pthread_mutex_unlock(&msgLock);
}


// Gives a new string that the caller frees; NULL becomes an empty string, so the result can be
// used without a check.
static char *
MsgStrdup(const char *s)
{
   char *copy = strdup(s != NULL ? s : "");

   ASSERT_MEM_ALLOC(copy);
   return copy;
}


/*
 * MsgDirectives --
 *    fmt; *args (out): one letter per argument the format consumes, in
 *    argument order. FALSE for a format that cannot be judged or that
 *    writes through an argument (%n).
 */
static Bool
MsgDirectives(const char *fmt, std::vector<char> *args)
{
   // Positional arguments are collected here first because a translation may name them in any
   // order; the map hands them back sorted. "%2$s %1$d" gives 1:i and 2:s, so args becomes i, s,
   // the same as for "%d %s".
   std::map<int, char> byPosition;
   int mode = 0;        // 1: sequential, 2: positional

   args->clear();

   /* Reads "<digits>$" at *pp; returns the position, or 0 when absent. */
   auto position = [](const char **pp) {
      const char *q = *pp;
      int n = 0;
      // The bound on n ends the loop long before a long run of digits could overflow the int.
      while (isdigit((unsigned char)*q) && n < 10000) {
         n = n * 10 + (*q - '0');
         q++;
      }
      // Without the '$' the digits are a field width, as in "%5d". Then *pp stays where it was and
      // the caller skips the digits itself.
      if (q > *pp && *q == '$' && n > 0) {
         *pp = q + 1;
         return n;
      }
      return 0;
   };
   // Notes one consumed argument. Position 0 means the next argument in sequence. A format that
   // mixes both styles is refused, and so is one that reads the same position as two different
   // kinds; repeating a position with the same kind is fine.
   auto record = [&](int pos, char kind) {
      if (pos == 0) {
         if (mode == 2) {
            return false;
         }
         mode = 1;
         args->push_back(kind);
         return true;
      }
      if (mode == 1) {
         return false;
      }
      mode = 2;
      auto it = byPosition.find(pos);
      if (it != byPosition.end() && it->second != kind) {
         return false;
      }
      byPosition[pos] = kind;
      return true;
   };

   for (const char *p = fmt; *p != '\0'; p++) {
      if (*p != '%') {
         continue;
      }
      p++;
      if (*p == '%') {
         continue;
      }
      int argPos = position(&p);
      while (*p != '\0' && strchr("-+ #0'I", *p) != NULL) {
         p++;
      }
      // A '*' width takes an int argument of its own, ahead of the value, so "%*d" records i, i.
      // The same holds for the precision below.
      if (*p == '*') {
         p++;
         if (!record(position(&p), 'i')) {
            return FALSE;
         }
      } else {
         while (isdigit((unsigned char)*p)) {
            p++;
         }
      }
      if (*p == '.') {
         p++;
         if (*p == '*') {
            p++;
            if (!record(position(&p), 'i')) {
               return FALSE;
            }
         } else {
            while (isdigit((unsigned char)*p)) {
               p++;
            }
         }
      }

      // Sizes matter because va_arg must read the type that was passed: "%d" gives i, "%ld" gives
      // l and "%lld" gives q, and these do not match each other. The h and hh forms stay i, since
      // such arguments are promoted to int.
      char size = 'i';
      if (p[0] == 'h') {
         p += p[1] == 'h' ? 2 : 1;
      } else if (p[0] == 'l' && p[1] == 'l') {
         size = 'q';
         p += 2;
      } else if (*p == 'l') {
         size = 'l';
         p++;
      } else if (*p == 'q' || *p == 'L') {
         size = 'q';
         p++;
      } else if (*p == 'j' || *p == 'z' || *p == 'Z' || *p == 't') {
         size = *p == 'Z' ? 'z' : *p;
         p++;
      }

      char kind;
      switch (*p) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
         kind = size;
         break;
      case 'c':
      case 'C':
         kind = 'i';
         break;
      case 's':
         kind = size == 'l' ? 'S' : 's';
         break;
      case 'S':
         kind = 'S';
         break;
      case 'e': case 'E': case 'f': case 'F':
      case 'g': case 'G': case 'a': case 'A':
         // A plain l changes nothing for floating point, so "%lf" equals "%f"; L asks for a long
         // double, which has a different size.
         kind = size == 'q' ? 'D' : 'd';
         break;
      case 'p':
         kind = 'p';
         break;
      case 'm':
         // In glibc %m prints the text of errno and takes no argument, so nothing is recorded.
         continue;
      // A '%' at the very end of the format also lands here, on the NUL, so the loop does not step
      // past the string.
      default:        // %n, or not a conversion at all
         return FALSE;
      }
      if (!record(argPos, kind)) {
         return FALSE;
      }
   }

   // Positions must run from 1 without a hole. "%1$s %3$s" is refused, because the type of
   // argument 2, which has to be stepped over, is not known.
   if (mode == 2) {
      int expected = 1;
      for (const auto &it : byPosition) {
         if (it.first != expected++) {
            return FALSE;     // a gap: the arguments after it are unknown
         }
         args->push_back(it.second);
      }
   }
   return TRUE;
}


/*
 * MsgFormatsMatch --
 *    See msgInt.h.
 */
Bool
MsgFormatsMatch(const char *english, const char *translation)
{
   std::vector<char> a;
   std::vector<char> b;

   return MsgDirectives(english, &a) && MsgDirectives(translation, &b) &&
          a == b;
}


/*
 * MsgLookupLocked --
 *    message, noCatalogue, idBuf (MSG_MAX_ID bytes, or NULL), *badId (out,
 *    or NULL: set to the id of a translation refused for the first time).
 *    Returns the translation or the English text; a plain string is its
 *    own text with an empty id. Call with msgLock held.
 */
static const char *
MsgLookupLocked(MsgState *state, const char *message, Bool noCatalogue,
                char *idBuf, std::string *badId)
{
   char id[MSG_MAX_ID];
   const char *start;
   const char *end;
   const char *english;
   size_t len;

   // A marked message is the magic prefix, then the id in parentheses, then the English text.
   // Without the prefix the string counts as plain text and is not looked up.
   if (strncmp(message, MSG_MAGIC, MSG_MAGIC_LEN) != 0) {
      if (idBuf != NULL) {
         idBuf[0] = '\0';
      }
      return message;
   }
   start = message + MSG_MAGIC_LEN;
   end = start[0] == '(' ? strchr(start, ')') : NULL;
   // A marked message without a closing parenthesis is a programming error. The pointer arithmetic
   // below relies on this branch not returning.
   if (end == NULL) {
      NOT_IMPLEMENTED();
   }
   start++;
   len = (size_t)(end - start);
   // One byte of the buffer is reserved for the NUL, so the longest accepted id has MSG_MAX_ID - 1
   // characters.
   if (len >= MSG_MAX_ID) {
      NOT_IMPLEMENTED();
   }
   memcpy(id, start, len);
   id[len] = '\0';
   if (idBuf != NULL) {
      memcpy(idBuf, id, len + 1);
   }
   english = end + 1;

   // The id has been stored by now, so callers get it even when they ask for the English text.
   if (noCatalogue || state->catalogue == NULL) {
      return english;
   }
   // The default for an absent key is a NULL string, which is how a missing translation is told
   // from an empty one.
   const char *none = NULL;
   const char *translation = *static_cast<char **>(
      Dictionary_Get(state->catalogue, &none, DICT_STRING, id));
   if (translation == NULL) {
      return english;
   }
   /* A catalogue is outside input: it must not change what is formatted. */
   if (!MsgFormatsMatch(english, translation)) {
      // insert reports TRUE in second just for an id not yet in the set, which limits the report
      // to one per id until the set is cleared.
      if (state->badTranslations.insert(id).second && badId != NULL) {
         *badId = id;
      }
      return english;
   }
   // This points into the catalogue, which may be replaced once the lock is released. Callers copy
   // or format the text before they unlock.
   return translation;
}


// Call after MsgUnlock, because logging is not allowed under msgLock. An empty id means the lookup
// had nothing to report.
static void
MsgLogBadTranslation(const std::string &id)
{
   if (!id.empty()) {
      Log("Msg: the translation of %s does not take the arguments of its "
          "English text; using the English text\n", id.c_str());
   }
}


/* A new string: text converted from UTF-8 to the locale's code set. */
static char *
MsgToCurrent(const char *text)
{
   char *converted = NULL;

   if (!CodeSet_Utf8ToCurrent(text, strlen(text), &converted, NULL)) {
      NOT_IMPLEMENTED();
   }
   return converted;
}


/*
 * MsgFormatLocalized --
 *    text (UTF-8), args. A new string: text converted to the locale's code
 *    set and formatted.
 */
static char *
MsgFormatLocalized(const char *text, va_list args, size_t *length)
{
   // The format alone is converted; string arguments are inserted as they are. The call uses up
   // args, so a caller that formats twice passes a va_copy each time.
   char *converted = MsgToCurrent(text);
   char *out = Str_Vasprintf(length, converted, args);

   free(converted);
   if (out == NULL) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
   return out;
}


/* Appends text with its NUL, dropping the NUL already there. */
static void
MsgBufAppend(ByteBuf *b, const char *text)
{
   size_t size = ByteBuf_GetSize(b);

   // Cutting the old NUL joins the texts into one string. "ab" is stored with size 3; cut to 2 and
   // appended with "cd" it becomes "abcd" with size 5. No separator is added, so a message brings
   // its own newline.
   if (size > 0) {
      ByteBuf_SetSize(b, size - 1);
   }
   if (!ByteBuf_Append(b, text, strlen(text) + 1)) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
}


// An empty buffer holds not even a NUL, so it is answered with a literal instead of its contents.
static const char *
MsgBufText(const ByteBuf *b)
{
   return ByteBuf_GetSize(b) > 0 ? static_cast<const char *>(ByteBuf_Get(b))
                                 : "";
}


static void
MsgResetLocked(MsgState *state)
{
   ByteBuf_SetSize(&state->pending, 0);
   ByteBuf_SetSize(&state->ids, 0);
}


/* The severity's translated title; call with msgLock held. */
static const char *
MsgTitleLocked(MsgState *state, MsgSeverity severity)
{
   // All titles are translated together on first use and kept as copies, so they do not depend on
   // the catalogue's strings staying in place.
   if (!state->titlesLooked) {
      for (int i = 0; i < MSG_NUM_SEVERITIES; i++) {
         if (msgSeverityTitles[i] != NULL) {
            state->titles[i] = MsgStrdup(
               MsgLookupLocked(state, msgSeverityTitles[i], FALSE, NULL, NULL));
         }
      }
      state->titlesLooked = TRUE;
   }
   // The cast turns a negative severity into a large number, so one comparison rejects both ends
   // of the range.
   if ((unsigned)severity >= MSG_NUM_SEVERITIES ||
       state->titles[severity] == NULL) {
      return "";
   }
   return state->titles[severity];
}


// Returns a copy that the caller frees, in UTF-8 and not converted to the locale's code set.
char *
MsgTitle(MsgSeverity severity)
{
   char *title;

   MsgLock();
   title = MsgStrdup(MsgTitleLocked(MsgGetState(), severity));
   MsgUnlock();
   return title;
}


Bool
MsgNoWait(void)
{
   Bool noWait;

   MsgLock();
   noWait = MsgGetState()->noWait;
   MsgUnlock();
   return noWait;
}


/*
 * Msg_AppendV --
 *    Appends the translated text to the pending text and "[id] English"
 *    to the pending ids.
 */
void
Msg_AppendV(const char *fmt, va_list args, char *idBuf)
{
   char localId[MSG_MAX_ID];
   char *id = idBuf != NULL ? idBuf : localId;
   std::string badId;
   va_list copy;

   MsgLock();
   MsgState *state = MsgGetState();

   // This lookup supplies the text for the user and the id; the second one below takes the English
   // text for the log, whatever catalogue is loaded. Each formatting needs its own copy of args.
   const char *localized = MsgLookupLocked(state, fmt, FALSE, id, &badId);
   va_copy(copy, args);
   char *text = MsgFormatLocalized(localized, copy, NULL);
   va_end(copy);

   const char *english = MsgLookupLocked(state, fmt, TRUE, NULL, NULL);
   va_copy(copy, args);
   char *englishText = MsgFormatLocalized(english, copy, NULL);
   va_end(copy);

   MsgBufAppend(&state->pending, text);
   // A message with id button.ok and text OK is entered as "[button.ok] OK"; a plain string has
   // empty brackets.
   std::string entry = std::string("[") + id + "] " + englishText;
   MsgBufAppend(&state->ids, entry.c_str());
   MsgUnlock();

   free(text);
   free(englishText);
   MsgLogBadTranslation(badId);
}


void
Msg_Append(const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   Msg_AppendV(fmt, args, NULL);
   va_end(args);
}


/*
 * MsgTakePending --
 *    Copies the pending list out and empties it. *localized tells whether
 *    a catalogue is loaded.
 */
static void
MsgTakePending(std::string *pending, std::string *ids, Bool *localized)
{
   // Copying and emptying happen under one hold of the lock, so a message appended by another
   // thread is either in this copy or still pending for the next one.
   MsgLock();
   MsgState *state = MsgGetState();
   *pending = MsgBufText(&state->pending);
   *ids = MsgBufText(&state->ids);
   *localized = state->catalogue != NULL;
   MsgResetLocked(state);
   MsgUnlock();
}


/*
 * Msg_Reset --
 *    Empties the pending list; with log, first moves it to the log.
 */
void
Msg_Reset(Bool log)
{
   std::string pending;
   std::string ids;
   Bool localized;

   // The list is taken out first so that Log runs without msgLock. When log is FALSE the copies
   // are simply dropped.
   MsgTakePending(&pending, &ids, &localized);
   if (log && !pending.empty()) {
      Log("Msg_Reset:\n%s%s%s" MSG_LOG_RULE, ids.c_str(),
          localized ? "[localized] " : "", localized ? pending.c_str() : "");
   }
}


/*
 * MsgPostV --
 *    Appends the message and shows the whole pending list as one message
 *    of the severity through the post (or alternate post) slot, after
 *    logging it.
 */
static void
MsgPostV(Bool alternate, MsgSeverity severity, const char *fmt, va_list args)
{
   char id[MSG_MAX_ID];
   std::string pending;
   std::string ids;
   std::string title;
   Bool localized;
   Bool shown = FALSE;
   MsgPostFn post;

   // id receives the id of this message, while the callback is shown the whole pending text, which
   // may begin with earlier messages.
   Msg_AppendV(fmt, args, id);

   MsgLock();
   MsgState *state = MsgGetState();
   title = MsgTitleLocked(state, severity);
   // The function pointer is copied out and called after the unlock, so a callback that waits for
   // the user does not hold up threads that append messages.
   post = alternate ? state->callbacks.postAlternate : state->callbacks.post;
   MsgUnlock();
   MsgTakePending(&pending, &ids, &localized);

   Log("Msg_Post: %s\n%s%s%s" MSG_LOG_RULE, title.c_str(), ids.c_str(),
       localized ? "[localized] " : "", localized ? pending.c_str() : "");

   if (!Preference_GetBool(FALSE, "msg.autoAnswer")) {
      // msg.noOK suppresses lesser messages but not errors; msg.autoAnswer suppresses both. What
      // is suppressed goes to Warning instead, unless msg.noOKnoWarning is set.
      if (severity == MSG_ERROR || !Preference_GetBool(FALSE, "msg.noOK")) {
         if (alternate) {
            ASSERT_BUG(6601, post != NULL);
         }
         if (post != NULL) {
            post(severity, pending.c_str(), id);
         }
         shown = TRUE;
      }
   }
   if (!shown && !Preference_GetBool(FALSE, "msg.noOKnoWarning")) {
      Warning("MSG: %s\n", pending.c_str());
   }
}


void
Msg_Post(MsgSeverity severity, const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   MsgPostV(FALSE, severity, fmt, args);
   va_end(args);
}


void
Msg_PostAlternate(MsgSeverity severity, const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   MsgPostV(TRUE, severity, fmt, args);
   va_end(args);
}


Bool
Msg_HasPending(void)
{
   Bool has;

   MsgLock();
   // Tests the text and not the buffer size, so a list made up of empty messages counts as nothing
   // pending.
   has = MsgBufText(&MsgGetState()->pending)[0] != '\0';
   MsgUnlock();
   return has;
}


// The result points into the live buffer. It holds until the list is next changed, and the caller
// must not free it; Msg_GetMessagesAndReset gives a copy that outlasts later appends.
const char *
Msg_GetMessages(void)
{
   const char *text;

   MsgLock();
   text = MsgBufText(&MsgGetState()->pending);
   MsgUnlock();
   return text;
}


const char *
Msg_GetMessagesAndReset(void)
{
   const char *text;

   MsgLock();
   MsgState *state = MsgGetState();
   // The state owns the returned copy. It stays valid until the next call here or Msg_Exit, and
   // the caller must not free it.
   free(state->lastMessages);
   state->lastMessages = MsgStrdup(MsgBufText(&state->pending));
   text = state->lastMessages;
   MsgResetLocked(state);
   MsgUnlock();
   return text;
}


/*
 * MsgIsQuestionAnswered --
 *    See msgInt.h.
 */
Bool
MsgIsQuestionAnswered(Bool alternate, int defaultIndex, const char *id,
                      const char *const *buttons, int *answer)
{
   // The setting is named after the message, "answer." plus its id. Alternate questions read it
   // from the process configuration, the others from the preferences.
   char *key = Str_Asprintf(NULL, "answer.%s", id);
   char *configured;
   Bool autoAnswer;

   ASSERT_MEM_ALLOC(key);
   configured = alternate ? ProcessConfig_GetString(NULL, key)
                          : Preference_GetString(NULL, key);
   free(key);

   if (configured != NULL) {
      int found = -1;

      MsgLock();
      MsgState *state = MsgGetState();
      for (int i = 0; buttons[i] != NULL; i++) {
         // The setting is compared with the English button text, ignoring case, so it works the
         // same in any locale. With msgYesNoButtons the value "no" answers 1. A value that matches
         // no button falls through to msg.autoAnswer.
         if (strcasecmp(MsgLookupLocked(state, buttons[i], TRUE, NULL, NULL),
                        configured) == 0) {
            found = i;
            break;
         }
      }
      MsgUnlock();
      if (found >= 0) {
         Log("MsgIsQuestionAnswered: Using config default '%s' as the answer "
             "for '%s'\n", configured, id);
         free(configured);
         *answer = found;
         return TRUE;
      }
      free(configured);
   }

   autoAnswer = alternate ? ProcessConfig_GetBool(FALSE, "msg.autoAnswer")
                          : Preference_GetBool(FALSE, "msg.autoAnswer");
   if (autoAnswer) {
      std::string text;

      MsgLock();
      // Copied into a std::string because the text is logged after the unlock. defaultIndex must
      // name an entry of buttons; it is not checked here.
      text = MsgLookupLocked(MsgGetState(), buttons[defaultIndex], FALSE,
                             NULL, NULL);
      MsgUnlock();
      Log("MsgIsQuestionAnswered: Using builtin default '%s' as the answer "
          "for '%s'\n", text.c_str(), id);
      *answer = defaultIndex;
      return TRUE;
   }
   return FALSE;
}


static int
MsgQuestionV(Bool alternate, const char *const *buttons, int defaultIndex,
             const char *fmt, va_list args)
{
   char id[MSG_MAX_ID];
   std::string pending;
   std::string ids;
   Bool localized;
   int answer;

   Msg_AppendV(fmt, args, id);
   MsgLock();
   MsgState *state = MsgGetState();
   // Copied without emptying: the list is logged before it is known whether a callback has to show
   // it.
   pending = MsgBufText(&state->pending);
   ids = MsgBufText(&state->ids);
   localized = state->catalogue != NULL;
   MsgUnlock();
   Log("Msg_Question:\n%s%s%s" MSG_LOG_RULE, ids.c_str(),
       localized ? "[localized] " : "", localized ? pending.c_str() : "");

   if (MsgIsQuestionAnswered(alternate, defaultIndex, id, buttons, &answer)) {
      // The text is already in the log, so it is dropped without logging it a second time.
      Msg_Reset(FALSE);
   } else {
      char *texts[MSG_MAX_BUTTONS + 1];
      int count = 0;
      MsgQuestionFn ask;

      // Buttons past the ninth are left out. The texts are new strings, freed after the callback
      // returns.
      while (count < MSG_MAX_BUTTONS && buttons[count] != NULL) {
         texts[count] = Msg_GetString(buttons[count]);
         count++;
      }
      texts[count] = NULL;

      MsgLock();
      state = MsgGetState();
      ask = alternate ? state->callbacks.questionAlternate
                      : state->callbacks.question;
      MsgUnlock();
      // Taken afresh, so messages appended since the log entry above are shown as well. Without a
      // question callback the default button is the answer.
      MsgTakePending(&pending, &ids, &localized);
      answer = ask != NULL ? ask(defaultIndex, texts, pending.c_str(), id)
                           : defaultIndex;
      for (int i = 0; i < count; i++) {
         free(texts[i]);
      }
   }
   Log("Msg_Question: %s reply=%d\n", id, answer);
   return answer;
}


int
Msg_Question(const char *const *buttons, int defaultIndex, const char *fmt,
             ...)
{
   va_list args;
   int answer;

   va_start(args, fmt);
   answer = MsgQuestionV(FALSE, buttons, defaultIndex, fmt, args);
   va_end(args);
   return answer;
}


int
Msg_QuestionAlternate(const char *const *buttons, int defaultIndex,
                      const char *fmt, ...)
{
   va_list args;
   int answer;

   va_start(args, fmt);
   answer = MsgQuestionV(TRUE, buttons, defaultIndex, fmt, args);
   va_end(args);
   return answer;
}


static int
MsgHintV(Bool alternate, Bool defaultShow, int buttonKind, const char *fmt,
         va_list args)
{
   char id[MSG_MAX_ID];
   char prefName[MSG_HINT_PREF_SIZE];
   Bool suppressed;
   Bool show;
   std::string badId;
   char *text;
   MsgHintFn hint;
   va_list copy;

   // Read before the lock is taken, since preferences must not be read while it is held.
   suppressed = Preference_GetBool(FALSE, "hints.hideAll") ||
                Preference_GetBool(FALSE, "msg.autoAnswer");

   MsgLock();
   MsgState *state = MsgGetState();
   // A hint is looked up and formatted directly; it does not enter the pending list.
   const char *localized = MsgLookupLocked(state, fmt, FALSE, id, &badId);
   va_copy(copy, args);
   text = MsgFormatLocalized(localized, copy, NULL);
   va_end(copy);
   hint = alternate ? state->callbacks.hintAlternate : state->callbacks.hint;
   MsgUnlock();
   MsgLogBadTranslation(badId);

   if (Str_Snprintf(prefName, sizeof prefName, "hint.%s", id) < 0) {
      // A negative result means the name did not fit. It is then used cut to 128 characters, and
      // this line makes sure that it ends.
      prefName[sizeof prefName - 1] = '\0';
   }
   // The stored hint preference overrides defaultShow, and either of the two general settings read
   // above overrides both.
   show = Preference_GetBool(defaultShow, prefName) && !suppressed;
   Log("Msg_Hint: %s (%sshown)\n", id, show ? "" : "not ");
   if (!show || hint == NULL) {
      free(text);
      return MSG_HINT_NOT_SHOWN;
   }

   // Starts as TRUE so that a callback which leaves it alone keeps the hint. If it is cleared,
   // FALSE is stored under the hint's name and the next call does not show it.
   Bool showAgain = TRUE;
   int value = hint(text, buttonKind, &showAgain);
   if (!showAgain) {
      Preference_SetBool(FALSE, prefName);
   }
   free(text);
   return value;
}


int
Msg_Hint(Bool defaultShow, int buttonKind, const char *fmt, ...)
{
   va_list args;
   int value;

   va_start(args, fmt);
   value = MsgHintV(FALSE, defaultShow, buttonKind, fmt, args);
   va_end(args);
   return value;
}


int
Msg_HintAlternate(Bool defaultShow, int buttonKind, const char *fmt, ...)
{
   va_list args;
   int value;

   va_start(args, fmt);
   value = MsgHintV(TRUE, defaultShow, buttonKind, fmt, args);
   va_end(args);
   return value;
}


int
Msg_Progress(int percent, Bool cancelable, const char *fmt, ...)
{
   char *text;
   MsgProgressFn progress;
   int result;

   if (fmt != NULL) {
      va_list args;
      va_start(args, fmt);
      text = Msg_VFormat(fmt, args);
      va_end(args);
   } else {
      text = MsgStrdup("");
   }
   MsgLock();
   progress = MsgGetState()->callbacks.progress;
   MsgUnlock();
   result = progress != NULL ? progress(text, percent, cancelable) : 0;
   free(text);
   return result;
}


// Maps the progress of step index out of count onto the whole range. For index 1 of 3, low is 33
// and high is 66, so 50 percent becomes 33 * 50 / 100 + 33 = 49. Each step ends where the next
// begins, so rounding leaves no gap.
int
Msg_ProgressScaled(int percent, int index, int count, Bool cancelable)
{
   if (count == 0) {
      return Msg_Progress(percent, cancelable, NULL);
   }
   // These two values lie outside 0 to 100 and are not passed on. Scaled, -1 in step 1 of 3 would
   // turn into 33 and look like ordinary progress.
   if (percent == -1 || percent == 101) {
      return 0;
   }
   int low = index * 100 / count;
   int high = (index * 100 + 100) / count;
   return Msg_Progress((high - low) * percent / 100 + low, cancelable, NULL);
}


int
Msg_CallHook(const char *fmt, ...)
{
   MsgHookFn hook;
   char *text;
   int result;
   va_list args;

   MsgLock();
   hook = MsgGetState()->callbacks.hook;
   MsgUnlock();
   // Checked before formatting, so without a hook the call costs no lookup and returns 0.
   if (hook == NULL) {
      return 0;
   }
   va_start(args, fmt);
   text = Msg_VFormat(fmt, args);
   va_end(args);
   result = hook(text);
   free(text);
   return result;
}


char *
Msg_ChooseFile(const char *title, const char *suggestion)
{
   MsgChooseFileFn choose;

   MsgLock();
   choose = MsgGetState()->callbacks.chooseFile;
   MsgUnlock();
   return choose != NULL ? choose(title, suggestion) : NULL;
}


void
Msg_SetCallbacks(const MsgCallbackTable *table)
{
   MsgLock();
   // The table is copied by value, so the caller's need not outlive the call. A slot may be NULL,
   // except that Msg_PostAlternate asserts its own when it has to show a message.
   MsgGetState()->callbacks = *table;
   MsgUnlock();
}


void
Msg_SetWaitForEnter(Bool wait)
{
   MsgLock();
   MsgGetState()->noWait = !wait;
   MsgUnlock();
}


// Returns a new string that the caller frees. args is used up here, so no copy is made and the
// caller may only va_end it afterwards.
char *
Msg_VFormat(const char *fmt, va_list args)
{
   std::string badId;
   char *text;

   MsgLock();
   text = MsgFormatLocalized(MsgLookupLocked(MsgGetState(), fmt, FALSE, NULL,
                                             &badId), args, NULL);
   MsgUnlock();
   MsgLogBadTranslation(badId);
   return text;
}


char *
Msg_Format(const char *fmt, ...)
{
   va_list args;
   char *text;

   va_start(args, fmt);
   text = Msg_VFormat(fmt, args);
   va_end(args);
   return text;
}


// Translates and converts but does not format, so directives stay in the text. The caller frees
// the result.
char *
Msg_GetString(const char *message)
{
   std::string badId;
   char *text;

   MsgLock();
   text = MsgToCurrent(MsgLookupLocked(MsgGetState(), message, FALSE, NULL,
                                       &badId));
   MsgUnlock();
   MsgLogBadTranslation(badId);
   return text;
}


// Accepts strings that may or may not be marked. NULL stays NULL, a marked string is translated
// and converted, and a plain one is copied unchanged, so a result other than NULL is the caller's
// to free.
char *
Msg_GetStringSafe(const char *string)
{
   if (string == NULL) {
      return NULL;
   }
   if (strncmp(string, MSG_MAGIC, MSG_MAGIC_LEN) == 0) {
      return Msg_GetString(string);
   }
   return MsgStrdup(string);
}


// Unlike Msg_GetString it leaves out the conversion to the locale's code set.
char *
Msg_GetUtf8String(const char *message)
{
   std::string badId;
   char *text;

   MsgLock();
   text = MsgStrdup(MsgLookupLocked(MsgGetState(), message, FALSE, NULL,
                                    &badId));
   MsgUnlock();
   MsgLogBadTranslation(badId);
   return text;
}


char *
Msg_FormatFloat(double value, unsigned decimals)
{
   char fmt[32];
   char *text;

   // Builds the format first: decimals 2 gives "%'.2f". The quote is the POSIX flag for digit
   // grouping, so 1234567.5 prints as 1,234,567.50 in a locale that groups by commas.
   Str_Sprintf(fmt, sizeof fmt, "%%'.%uf", decimals);
   text = Str_Asprintf(NULL, fmt, value);
   ASSERT_MEM_ALLOC(text);
   return text;
}


char *
Msg_FormatCatalogPath(const char *locale, const char *module, const char *ext)
{
   char *libdir = Preference_GetPathName("/usr/lib/halvex", "libdir");
   // The parts join to libdir/messages/locale/module.ext; the caller frees the path.
   char *path = Str_Asprintf(NULL, "%s%smessages%s%s%s%s.%s",
                             libdir != NULL ? libdir : "/usr/lib/halvex", "/",
                             "/", locale, "/", module, ext);

   free(libdir);
   ASSERT_MEM_ALLOC(path);
   return path;
}


/* Replaces the catalogue and locale; call with msgLock held. */
static void
MsgInstallCatalogue(MsgState *state, Dictionary *catalogue, const char *locale)
{
   // The state takes over the catalogue passed in. Freeing the old one ends the life of all
   // strings looked up in it, which is why lookups are copied under the lock.
   if (state->catalogue != catalogue) {
      Dictionary_Free(state->catalogue);
   }
   state->catalogue = catalogue;
   free(state->locale);
   state->locale = locale != NULL ? MsgStrdup(locale) : NULL;
   // Ids refused in the old catalogue say nothing about the new one, so each may be reported
   // again.
   state->badTranslations.clear();
}


Bool
Msg_SetLocale(const char *locale, const char *module)
{
   if (locale == NULL) {
      MsgLock();
      MsgInstallCatalogue(MsgGetState(), NULL, NULL);
      MsgUnlock();
      return TRUE;
   }

   char *path = Msg_FormatCatalogPath(locale, module, "vmsg");
   Dictionary *catalogue = Dictionary_Create();
   // The file is loaded into a separate dictionary without msgLock and installed only on success.
   // On failure the previous catalogue and locale stay in force.
   if (!Dictionary_Load(catalogue, path, 0)) {
      Dictionary_Free(catalogue);
      // Moves pending messages to the log, including any the load has appended, so they do not
      // turn up in front of the next post.
      Msg_Reset(TRUE);
      Warning("Cannot load message dictionary \"%s\".\n", path);
      free(path);
      return FALSE;
   }
   free(path);
   MsgLock();
   MsgInstallCatalogue(MsgGetState(), catalogue, locale);
   MsgUnlock();
   return TRUE;
}


// Adds a file to the catalogue in use, or starts a new one when there is none. locale is recorded
// just in the second case; otherwise the current locale stays.
Bool
Msg_LoadMessageFile(const char *locale, const char *path)
{
   Dictionary *catalogue;
   Bool created = FALSE;

   if (path == NULL) {
      return FALSE;
   }
   MsgLock();
   MsgState *state = MsgGetState();
   catalogue = state->catalogue;
   MsgUnlock();
   if (catalogue == NULL) {
      catalogue = Dictionary_Create();
      created = TRUE;
   }

   if (!Dictionary_Append(catalogue, path, 0)) {
      // A dictionary that was already installed still belongs to the state and must not be freed
      // here.
      if (created) {
         Dictionary_Free(catalogue);
      }
      Msg_Reset(TRUE);
      Warning("Cannot load message dictionary \"%s\".\n", path);
      return FALSE;
   }
   MsgLock();
   state = MsgGetState();
   if (created) {
      MsgInstallCatalogue(state, catalogue, locale);
   } else {
      state->badTranslations.clear();
   }
   MsgUnlock();
   return TRUE;
}


// NULL means no locale is set. The string belongs to the state and goes away when a catalogue is
// installed or Msg_Exit runs.
const char *
Msg_GetLocale(void)
{
   const char *locale;

   MsgLock();
   locale = MsgGetState()->locale;
   MsgUnlock();
   return locale;
}


void
Msg_Exit(void)
{
   MsgLock();
   MsgState *state = MsgGetState();
   ByteBuf_Destroy(&state->pending);
   ByteBuf_Destroy(&state->ids);
   Dictionary_Free(state->catalogue);
   free(state->locale);
   free(state->lastMessages);
   for (char *t : state->titles) {
      free(t);
   }
   delete state;
   // The pointer is cleared where MsgGetState looks for it, or the next call would use freed
   // memory. As it is, a later call builds a new state with the console callbacks.
   if (CommonState_Get() != NULL) {
      CommonState_SetSlot(COMMONSTATE_MSG, NULL);
   } else {
      msgLocalState = NULL;
   }
   MsgUnlock();
}
