/* msg.cpp --
 *    Messages for the user: the pending list, posting, and the console
 *    post that shows them on standard error.
 */
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "msg.h"
#include "log.h"
#include "preference.h"
#include "vm_assert.h"

#define MSG_PRODUCT_NAME "Halvex Pevrel"
#define MSG_LOG_RULE     "----------------------------------------\n"

typedef void (*MsgPostFunc)(MsgSeverity severity, const char *text,
                            const char *id);

static void MsgConsolePost(MsgSeverity severity, const char *text,
                           const char *id);

struct MsgState {
   MsgPostFunc post = MsgConsolePost;
   std::string pending;     // translated texts, one after the other
   std::string ids;         // "[id] English text" per message
   void *catalogue = NULL;  // no catalogue is loaded yet
   Bool noWait = FALSE;
};

/*
 * The state is made once and never destroyed, so a thread that posts
 * while the process exits still finds it. The lock is recursive because
 * a failure inside the module panics, and the panic appends again.
 */
static pthread_mutex_t msgLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

static MsgState *
MsgGetState(void)
{
   static MsgState *state = new MsgState();
   return state;
}


/*
 * MsgLookup --
 *    Splits a message string into its id (copied into idBuf, MSG_MAX_ID
 *    bytes, when given) and its text. A plain string has an empty id and
 *    is its own text. Without a catalogue the text is the English one.
 */
static const char *
MsgLookup(const char *message, Bool noCatalogue, char *idBuf)
{
   const char *id;
   const char *end;
   size_t len;

   (void)noCatalogue;
   if (strncmp(message, MSG_MAGIC, MSG_MAGIC_LEN) != 0) {
      if (idBuf != NULL) {
         idBuf[0] = '\0';
      }
      return message;
   }
   id = message + MSG_MAGIC_LEN;
   end = id[0] == '(' ? strchr(id, ')') : NULL;
   if (end == NULL) {
      NOT_IMPLEMENTED();
   }
   id++;
   len = (size_t)(end - id);
   if (len >= MSG_MAX_ID) {
      NOT_IMPLEMENTED();
   }
   if (idBuf != NULL) {
      memcpy(idBuf, id, len);
      idBuf[len] = '\0';
   }
   return end + 1;
}


/*
 * MsgFormatLocalized --
 *    A new string with text formatted with args.
 */
static char *
MsgFormatLocalized(const char *text, va_list args)
{
   char *out = NULL;

   if (vasprintf(&out, text, args) < 0) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
   return out;
}


static const char *
MsgSeverityTitle(MsgSeverity severity)
{
   static const char *const titles[] = {
      MSGID(msg.msg.info) "Information",
      MSGID(msg.msg.info) "Information",
      MSGID(msg.msg.warning) "Warning",
      MSGID(msg.msg.error) "Error",
      MSGID(msg.msg.configEditor) "Configuration editor",
      NULL, NULL, NULL,
      MSGID(msg.msg.homePageInfo) "Home page info",
   };

   if ((unsigned)severity >= ARRAYSIZE(titles) || titles[severity] == NULL) {
      return "";
   }
   return MsgLookup(titles[severity], FALSE, NULL);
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
   const char *localized;
   const char *english;
   char *text;
   char *englishText;
   va_list copy;

   localized = MsgLookup(fmt, FALSE, id);
   english = MsgLookup(fmt, TRUE, NULL);

   va_copy(copy, args);
   text = MsgFormatLocalized(localized, copy);
   va_end(copy);
   va_copy(copy, args);
   englishText = MsgFormatLocalized(english, copy);
   va_end(copy);

   pthread_mutex_lock(&msgLock);
   MsgState *state = MsgGetState();
   state->pending += text;
   state->ids += "[";
   state->ids += id;
   state->ids += "] ";
   state->ids += englishText;
   pthread_mutex_unlock(&msgLock);

   free(text);
   free(englishText);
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
 *    Moves the pending list out of the state (emptying it).
 */
static void
MsgTakePending(std::string *pending, std::string *ids, Bool *localized)
{
   pthread_mutex_lock(&msgLock);
   MsgState *state = MsgGetState();
   pending->swap(state->pending);
   ids->swap(state->ids);
   state->pending.clear();
   state->ids.clear();
   *localized = state->catalogue != NULL;
   pthread_mutex_unlock(&msgLock);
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

   MsgTakePending(&pending, &ids, &localized);
   if (log && !pending.empty()) {
      Log("Msg_Reset:\n%s%s%s" MSG_LOG_RULE, ids.c_str(),
          localized ? "[localized] " : "", localized ? pending.c_str() : "");
   }
}


/*
 * Msg_Post --
 *    Appends the message and shows the whole pending list as one message
 *    of the severity, after logging it.
 */
void
Msg_Post(MsgSeverity severity, const char *fmt, ...)
{
   char id[MSG_MAX_ID];
   std::string pending;
   std::string ids;
   Bool localized;
   Bool shown = FALSE;
   MsgPostFunc post;
   va_list args;

   va_start(args, fmt);
   Msg_AppendV(fmt, args, id);
   va_end(args);

   MsgTakePending(&pending, &ids, &localized);
   Log("Msg_Post: %s\n%s%s%s" MSG_LOG_RULE, MsgSeverityTitle(severity),
       ids.c_str(), localized ? "[localized] " : "",
       localized ? pending.c_str() : "");

   pthread_mutex_lock(&msgLock);
   post = MsgGetState()->post;
   pthread_mutex_unlock(&msgLock);

   if (!Preference_GetBool(FALSE, "msg.autoAnswer")) {
      if (severity == MSG_ERROR || !Preference_GetBool(FALSE, "msg.noOK")) {
         post(severity, pending.c_str(), id);
         shown = TRUE;
      }
   }
   if (!shown && !Preference_GetBool(FALSE, "msg.noOKnoWarning")) {
      Warning("MSG: %s\n", pending.c_str());
   }
}


Bool
Msg_HasPending(void)
{
   Bool has;

   pthread_mutex_lock(&msgLock);
   has = !MsgGetState()->pending.empty();
   pthread_mutex_unlock(&msgLock);
   return has;
}


const char *
Msg_GetMessages(void)
{
   const char *text;

   pthread_mutex_lock(&msgLock);
   text = MsgGetState()->pending.c_str();
   pthread_mutex_unlock(&msgLock);
   return text;
}


void
Msg_SetWaitForEnter(Bool wait)
{
   pthread_mutex_lock(&msgLock);
   MsgGetState()->noWait = !wait;
   pthread_mutex_unlock(&msgLock);
}


/*
 * MsgConsolePost --
 *    Shows the message on standard error and, unless told not to wait,
 *    waits for a line (or end of file) on standard input.
 */
static void
MsgConsolePost(MsgSeverity severity, const char *text, const char *id)
{
   Bool noWait;

   (void)id;
   pthread_mutex_lock(&msgLock);
   noWait = MsgGetState()->noWait;
   pthread_mutex_unlock(&msgLock);

   fprintf(stderr, "\n\n%s %s:\n%s\n%s", MSG_PRODUCT_NAME,
           MsgSeverityTitle(severity), text,
           noWait ? "" : MsgLookup(MSGID(msg.msg.pressEnter)
                                   "Press \"Enter\" to continue...",
                                   FALSE, NULL));
   if (!noWait) {
      int c;
      do {
         c = getc(stdin);
      } while (c != EOF && c != '\n');
   }
   fputs("\n", stderr);
   fflush(stderr);
}
