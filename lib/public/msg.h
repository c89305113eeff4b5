/* msg.h --
 *    Messages for the user. A message string is MSG_MAGIC "(" id ")"
 *    followed by its English text, a printf format. Texts are queued with
 *    Msg_Append and shown together by Msg_Post; questions, hints and
 *    progress go through the same table of callbacks (console ones by
 *    default). Texts are translated through the catalogue of the locale
 *    when one is loaded, and everything shown is logged.
 */
#ifndef MSG_H
#define MSG_H

#include <stdarg.h>
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MSG_MAGIC     "@&!*@*@"
#define MSG_MAGIC_LEN 7
/* MSGID(msg.foo.bar) "English text" */
#define MSGID(id)     MSG_MAGIC "(" #id ")"
/* Ids are shorter than this. */
#define MSG_MAX_ID    128

typedef enum MsgSeverity {
   MSG_INFO = 0,
   MSG_INFO_TIMEOUT = 1,
   MSG_WARNING = 2,
   MSG_ERROR = 3,
   MSG_CONFIG_EDITOR = 4,
   MSG_WEB_LINK_HOME_PAGE_INFO = 8,
} MsgSeverity;

/* Button kinds and values of hints. */
#define MSG_HINT_OK            0
#define MSG_HINT_OK_CANCEL     1
#define MSG_HINT_RESULT_OK     0
#define MSG_HINT_RESULT_CANCEL 1
#define MSG_HINT_NOT_SHOWN     2

/* NULL-terminated button lists for Msg_Question; an answer is an index. */
extern const char *const msgYesNoButtons[];       /* Yes 0, No 1 */
extern const char *const msgOKButtons[];
extern const char *const msgRetryCancelButtons[];
extern const char *const msgOKCancelButtons[];
extern const char *const msgRetryAbortButtons[];

typedef void (*MsgPostFn)(MsgSeverity severity, const char *text,
                          const char *id);
/* Returns a new file name (freed by the caller) or NULL. */
typedef char *(*MsgChooseFileFn)(const char *title, const char *suggestion);
typedef int (*MsgQuestionFn)(int defaultIndex, const char *const *buttons,
                             const char *text, const char *id);
typedef int (*MsgProgressFn)(const char *text, int percent, Bool cancelable);
typedef int (*MsgHintFn)(const char *text, int buttonKind, Bool *showAgain);
typedef int (*MsgHookFn)(const char *text);

/* The eleven callback slots, in order. */
typedef struct MsgCallbackTable {
   MsgPostFn post;
   MsgChooseFileFn chooseFile;
   MsgQuestionFn question;
   MsgProgressFn progress;
   MsgHintFn hint;
   MsgPostFn postAlternate;
   MsgQuestionFn questionAlternate;
   MsgHintFn hintAlternate;
   MsgHookFn hook;
   void *unused9;
   void *unused10;
} MsgCallbackTable;

/* Appends the formatted message to the pending list. */
void Msg_Append(const char *fmt, ...) PRINTF_DECL(1, 2);
/* As Msg_Append; the id goes to idBuf (MSG_MAX_ID bytes) when given. */
void Msg_AppendV(const char *fmt, va_list args, char *idBuf);
/* Appends the message, logs the whole pending list, empties it and shows
 * it to the user (standard error by default). */
void Msg_Post(MsgSeverity severity, const char *fmt, ...) PRINTF_DECL(2, 3);
/* Msg_Post through the alternate post slot. */
void Msg_PostAlternate(MsgSeverity severity, const char *fmt, ...)
   PRINTF_DECL(2, 3);
/* Empties the pending list; with log, first writes it to the log. */
void Msg_Reset(Bool log);
/* TRUE when the pending list holds text. */
Bool Msg_HasPending(void);
/* The pending text ("" when empty), owned by the module. */
const char *Msg_GetMessages(void);
/* A copy of the pending text, kept by the module until the next call;
 * the list is emptied. */
const char *Msg_GetMessagesAndReset(void);

/* Asks the question (buttons NULL-terminated, at most nine used); returns
 * the index of the answer. A preference "answer.<id>" naming a button's
 * English text, or "msg.autoAnswer", answers without asking. */
int Msg_Question(const char *const *buttons, int defaultIndex,
                 const char *fmt, ...) PRINTF_DECL(3, 4);
int Msg_QuestionAlternate(const char *const *buttons, int defaultIndex,
                          const char *fmt, ...) PRINTF_DECL(3, 4);
/* Shows a hint the user can switch off (preference "hint.<id>", read with
 * defaultShow); returns the button value, or MSG_HINT_NOT_SHOWN. */
int Msg_Hint(Bool defaultShow, int buttonKind, const char *fmt, ...)
   PRINTF_DECL(3, 4);
int Msg_HintAlternate(Bool defaultShow, int buttonKind, const char *fmt, ...)
   PRINTF_DECL(3, 4);
/* Reports progress with the formatted text ("" for a NULL fmt); returns
 * the callback's result. */
int Msg_Progress(int percent, Bool cancelable, const char *fmt, ...)
   PRINTF_DECL(3, 4);
/* Reports percent of the index-th of count equal slices (count 0: percent
 * as it is); -1 and 101 are not reported then (result 0). */
int Msg_ProgressScaled(int percent, int index, int count, Bool cancelable);
/* Calls the hook slot with the formatted text; 0 when none is installed. */
int Msg_CallHook(const char *fmt, ...) PRINTF_DECL(1, 2);
/* Asks for a file name; a new string (caller frees) or NULL. */
char *Msg_ChooseFile(const char *title, const char *suggestion);
/* Installs all eleven slots. */
void Msg_SetCallbacks(const MsgCallbackTable *table);
/* Whether the console post waits for Enter (TRUE at start). */
void Msg_SetWaitForEnter(Bool wait);

/* New strings (caller frees): the translated text formatted, the
 * translated text unformatted, the same for a string that may be plain,
 * and the translated text in UTF-8. Translated texts are converted to the
 * locale's code set except by Msg_GetUtf8String. */
char *Msg_Format(const char *fmt, ...) PRINTF_DECL(1, 2);
char *Msg_VFormat(const char *fmt, va_list args);
char *Msg_GetString(const char *message);
char *Msg_GetStringSafe(const char *string);
char *Msg_GetUtf8String(const char *message);
/* The value with decimals digits and the locale's thousands grouping; a
 * new string. */
char *Msg_FormatFloat(double value, unsigned decimals);

/* Loads the catalogue of module for locale (NULL drops it); FALSE after a
 * warning when it cannot be loaded (the old catalogue stays). */
Bool Msg_SetLocale(const char *locale, const char *module);
/* Merges one more catalogue file; FALSE after a warning on failure. */
Bool Msg_LoadMessageFile(const char *locale, const char *path);
/* The catalogue's locale name (owned by the module) or NULL. */
const char *Msg_GetLocale(void);
/* "<libdir>/messages/<locale>/<module>.<ext>", a new string. */
char *Msg_FormatCatalogPath(const char *locale, const char *module,
                            const char *ext);
/* Frees the module's state. */
void Msg_Exit(void);

#ifdef __cplusplus
}
#endif

#endif
