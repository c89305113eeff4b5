/* msgConsole.cpp --
 *    The default message callbacks: posts on standard error, questions,
 *    hints, progress and file names on standard output and input.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "msg.h"
#include "msgInt.h"
#include "str.h"
#include "vm_assert.h"

#define MSG_QUESTION_LINE_SIZE 1024
#define MSG_FILE_LINE_SIZE     1050
#define MSG_PROGRESS_TEXT_SIZE 80
#define MSG_PROGRESS_SHOWN     64
#define MSG_PROGRESS_WIDTH     79

static char msgProgressText[MSG_PROGRESS_TEXT_SIZE];


/* Prints the translated, formatted prompt for the highest index. */
static void
MsgPromptNumber(int highest)
{
   char *prompt = Msg_Format(MSGID(msg.msg.chooseNumber)
                             "Please choose a number [0-%d]: ", highest);
   fputs(prompt, stdout);
   fflush(stdout);
   free(prompt);
}


/*
 * MsgParseNumber --
 *    line. The number when the line holds only blanks around decimal
 *    digits, else -1.
 */
static int
MsgParseNumber(const char *line)
{
   const char *p = line;
   long n = 0;

   while (*p == ' ' || *p == '\t' || *p == '\r') {
      p++;
   }
   if (*p < '0' || *p > '9') {
      return -1;
   }
   while (*p >= '0' && *p <= '9') {
      n = n * 10 + (*p - '0');
      if (n > 1000000) {
         return -1;
      }
      p++;
   }
   while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
      p++;
   }
   return *p == '\0' ? (int)n : -1;
}


/*
 * MsgConsolePost --
 *    Shows the message on standard error and, unless told not to wait,
 *    waits for a line (or end of file) on standard input.
 */
void
MsgConsolePost(MsgSeverity severity, const char *text, const char *id)
{
   Bool noWait = MsgNoWait();
   char *title = MsgTitle(severity);
   char *prompt = noWait ? NULL
                         : Msg_GetString(MSGID(msg.msg.pressEnter)
                                         "Press \"Enter\" to continue...");

   (void)id;
   fprintf(stderr, "\n\n%s %s:\n%s\n%s", MSG_PRODUCT_NAME, title, text,
           prompt != NULL ? prompt : "");
   fflush(stderr);
   if (!noWait) {
      int c;
      do {
         c = getc(stdin);
      } while (c != EOF && c != '\n');
   }
   fputs("\n", stderr);
   fflush(stderr);
   free(title);
   free(prompt);
}


/*
 * MsgConsoleQuestion --
 *    Lists the buttons and reads a number until one is in range. At the
 *    end of standard input the default answer is taken.
 */
int
MsgConsoleQuestion(int defaultIndex, const char *const *buttons,
                   const char *text, const char *id)
{
   char *question = Msg_GetString(MSGID(msg.msg.question) "Question");
   char line[MSG_QUESTION_LINE_SIZE];
   int count = 0;

   (void)id;
   printf("\n\n%s %s:\n%s\n", MSG_PRODUCT_NAME, question, text);
   free(question);
   for (; buttons[count] != NULL; count++) {
      printf("%d) %s\n", count, buttons[count]);
   }
   printf("\n");

   for (;;) {
      MsgPromptNumber(count - 1);
      if (fgets(line, sizeof line, stdin) == NULL) {
         printf("\n");
         fflush(stdout);
         return defaultIndex;
      }
      int n = MsgParseNumber(line);
      if (n >= 0 && n < count) {
         return n;
      }
   }
}


/*
 * MsgConsoleHint --
 *    Shows the hint, reads the button and whether to show it again. At
 *    the end of standard input: OK, and the hint stays on.
 */
int
MsgConsoleHint(const char *text, int buttonKind, Bool *showAgain)
{
   char *hint = Msg_GetString(MSGID(msg.msg.hint) "Hint");
   char *ok = Msg_GetString(MSGID(button.ok) "OK");
   char *cancel = Msg_GetString(MSGID(button.cancel) "Cancel");
   int count = buttonKind == MSG_HINT_OK_CANCEL ? 2 : 1;
   char line[MSG_QUESTION_LINE_SIZE];
   int value = MSG_HINT_RESULT_OK;

   printf("\n\n%s %s:\n%s\n", MSG_PRODUCT_NAME, hint, text);
   *showAgain = TRUE;
   printf("%d) %s\n", MSG_HINT_RESULT_OK, ok);
   if (count == 2) {
      printf("%d) %s\n", MSG_HINT_RESULT_CANCEL, cancel);
   }
   free(hint);
   free(ok);
   free(cancel);

   for (;;) {
      int n;

      MsgPromptNumber(count - 1);
      if (fgets(line, sizeof line, stdin) == NULL) {
         printf("\n");
         fflush(stdout);
         return MSG_HINT_RESULT_OK;
      }
      if (sscanf(line, "%d", &n) == 1 && n >= 0 && n < count) {
         value = n;
         break;
      }
   }

   char *refuse = Msg_GetString(MSGID(msg.msg.refuseHint)
                                "Never show this hint again [y/n]: ");
   for (;;) {
      fputs(refuse, stdout);
      fflush(stdout);
      if (fgets(line, sizeof line, stdin) == NULL) {
         printf("\n");
         break;
      }
      if (line[0] == 'y' || line[0] == 'Y') {
         *showAgain = FALSE;
         break;
      }
      if (line[0] == 'n' || line[0] == 'N') {
         break;
      }
   }
   fflush(stdout);
   free(refuse);
   return value;
}


/*
 * MsgConsoleProgress --
 *    A negative percentage starts a new progress with text; every call
 *    redraws the line; 101 or more ends it.
 */
int
MsgConsoleProgress(const char *text, int percent, Bool cancelable)
{
   char shown[MSG_PROGRESS_WIDTH + 1];

   (void)cancelable;
   if (percent < 0) {
      snprintf(msgProgressText, sizeof msgProgressText, "%s",
               text != NULL ? text : "");
   }
   snprintf(shown, sizeof shown, "%.*s (%d%%)", MSG_PROGRESS_SHOWN,
            msgProgressText, percent);
   printf("\r%-*s", MSG_PROGRESS_WIDTH, shown);
   if (percent >= 101) {
      printf("\n");
   }
   fflush(stdout);
   return 0;
}


/*
 * MsgConsoleChooseFile --
 *    Prompts until a line holds a word; a new copy of the word, or NULL
 *    at the end of standard input.
 */
char *
MsgConsoleChooseFile(const char *title, const char *suggestion)
{
   char line[MSG_FILE_LINE_SIZE];
   char word[MSG_FILE_LINE_SIZE];

   if (title != NULL && title[0] != '\0') {
      char *shown = Msg_GetStringSafe(title);
      printf("-- %s --\n", shown);
      free(shown);
   }
   for (;;) {
      if (suggestion != NULL) {
         printf("Enter a file name (suggestion: %s) > ", suggestion);
      } else {
         printf("Enter a file name > ");
      }
      fflush(stdout);
      if (fgets(line, sizeof line, stdin) == NULL) {
         printf("\n");
         fflush(stdout);
         return NULL;
      }
      if (sscanf(line, "%1049s", word) == 1) {
         char *copy = strdup(word);
         ASSERT_MEM_ALLOC(copy);
         return copy;
      }
   }
}
