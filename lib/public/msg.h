/* msg.h --
 *    Messages for the user. A message string is MSG_MAGIC "(" id ")"
 *    followed by its English text, a printf format. Texts are queued with
 *    Msg_Append and shown together by Msg_Post.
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

/* Appends the formatted message to the pending list. */
void Msg_Append(const char *fmt, ...) PRINTF_DECL(1, 2);
/* As Msg_Append; the id goes to idBuf (MSG_MAX_ID bytes) when given. */
void Msg_AppendV(const char *fmt, va_list args, char *idBuf);
/* Appends the message, logs the whole pending list, empties it and shows
 * it to the user (standard error by default). */
void Msg_Post(MsgSeverity severity, const char *fmt, ...) PRINTF_DECL(2, 3);
/* Empties the pending list; with log, first writes it to the log. */
void Msg_Reset(Bool log);
/* TRUE when the pending list holds text. */
Bool Msg_HasPending(void);
/* The pending text ("" when empty), owned by the module. */
const char *Msg_GetMessages(void);
/* Whether the console post waits for Enter (TRUE at start). */
void Msg_SetWaitForEnter(Bool wait);

#ifdef __cplusplus
}
#endif

#endif
