/* msgInt.h --
 *    Pieces of the message module shared with its console callbacks and
 *    its tests.
 */
#ifndef MSGINT_H
#define MSGINT_H

#include "msg.h"

#define MSG_PRODUCT_NAME "Halvex Pevrel"

/* TRUE when translation takes the same arguments as english: the same
 * conversions in order and type (positional ones by position), no %n. */
Bool MsgFormatsMatch(const char *english, const char *translation);

/* TRUE, with *answer, when a preference (or the process configuration
 * for the alternate form) answers the question. */
Bool MsgIsQuestionAnswered(Bool alternate, int defaultIndex, const char *id,
                           const char *const *buttons, int *answer);

/* The console post waits for Enter unless this is TRUE. */
Bool MsgNoWait(void);
/* A new string: the translated title of the severity ("" if none). */
char *MsgTitle(MsgSeverity severity);

/* The console callbacks (the default table). */
void MsgConsolePost(MsgSeverity severity, const char *text, const char *id);
char *MsgConsoleChooseFile(const char *title, const char *suggestion);
int MsgConsoleQuestion(int defaultIndex, const char *const *buttons,
                       const char *text, const char *id);
int MsgConsoleProgress(const char *text, int percent, Bool cancelable);
int MsgConsoleHint(const char *text, int buttonKind, Bool *showAgain);

#endif
