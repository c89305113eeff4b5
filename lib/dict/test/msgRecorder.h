/* msgRecorder.h --
 *    Message callbacks for tests: posts are recorded, questions answered
 *    with a chosen index.
 */
#ifndef MSGRECORDER_H
#define MSGRECORDER_H

#include <string>
#include <vector>

#include "msg.h"

struct MsgRecord {
   int severity;
   std::string text;
   std::string id;
};

static std::vector<MsgRecord> recordedPosts;
static std::vector<std::string> recordedQuestions;
static int questionAnswer = 1;

static void
RecordPost(MsgSeverity severity, const char *text, const char *id)
{
   recordedPosts.push_back({ severity, text, id });
}

static int
RecordQuestion(int defaultIndex, const char *const *buttons, const char *text,
               const char *id)
{
   (void)defaultIndex;
   (void)buttons;
   (void)text;
   recordedQuestions.push_back(id);
   return questionAnswer;
}

/* Installs the recorder (and forgets what was recorded). */
static inline void
StartRecordingMessages(void)
{
   MsgCallbackTable table = {};
   table.post = RecordPost;
   table.postAlternate = RecordPost;
   table.question = RecordQuestion;
   table.questionAlternate = RecordQuestion;
   Msg_SetCallbacks(&table);
   recordedPosts.clear();
   recordedQuestions.clear();
   questionAnswer = 1;
}

/* Drops the module's state, so the console callbacks are back. */
static inline void
StopRecordingMessages(void)
{
   Msg_Exit();
}

#endif
