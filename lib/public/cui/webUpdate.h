/* webUpdate.h --
 *    cui::WebUpdate: one check whether a newer version of the program
 *    exists. A worker thread fetches a short "name = value" document over
 *    HTTP into a private temporary file and reports through the status of
 *    an "httpDownload" command under "/user/cmd/##/"; the main thread then
 *    reads the document, records the time and outcome of the check in the
 *    preferences (cui::GetPrefs) and calls one of the caller's handlers.
 *    A check runs only when the period kept in the preferences has passed,
 *    unless forced.
 *
 *    The address read comes from the setting "webUpdate.url.info", the
 *    address handed to the user from "webUpdate.url.download"; an unset or
 *    empty setting gives way to the product-information link of the
 *    product code. Main thread only, but for the worker.
 */
#ifndef CUI_WEBUPDATE_H
#define CUI_WEBUPDATE_H

#include <stdio.h>

#include <memory>
#include <string>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "vmdbLayout/Context.h"

struct WebUpdateWorker;

namespace cui {

class WebUpdate : public sigc::trackable {
public:
   /* (update available, info, message, download address). */
   typedef sigc::slot<void, bool, const std::string &, const std::string &, const std::string &>
      DoneSlot;

   /* productCode selects the built-in links: 0, 4 and 6, 1 to 3, or 5
    * (this program's); any other is a fatal stop once a link is needed. */
   explicit WebUpdate(int productCode);
   virtual ~WebUpdate();

   /*
    * Runs one check. Exactly one handler is called, once, and then the
    * object deletes itself: at once (onAbort with cancelled true and "No
    * check due" when the check is not due and not forced, nothing
    * recorded; onAbort with "An error occurred" when the check cannot
    * start), otherwise later from the main loop. A server that answers
    * with an error counts as a check without update; no answer at all
    * reports "Unable to contact the update web server. ...". The object
    * must be made with new; it must not be used after Check returned.
    */
   void Check(bool force, const AbortSlot &onAbort, const DoneSlot &onDone);

   /* A new object on the heap and Check on it. */
   static void Run(int productCode, bool force, const AbortSlot &onAbort,
                   const DoneSlot &onDone);

   /* Whether the period since the last check has passed; a clock set
    * back by a day or more makes every timed period due. */
   bool IsCheckDue();

private:
   WebUpdate(const WebUpdate &) = delete;
   WebUpdate &operator=(const WebUpdate &) = delete;

   void OnCmdStatus(const AbortSlot &onAbort, const DoneSlot &onDone);
   void OnDone(const DoneSlot &onDone, bool update, const std::string &info,
               const std::string &message, const std::string &url);
   void OnError(const AbortSlot &onAbort, bool notDue, int status);

   vmdb::RefPtr<vmdb::Context> ctx_;
   int productCode_;
   /* The running download: its command element, and the stream and
    * temporary file the worker fills. These are ours: the copies the
    * command holds in the database are never used. */
   std::string element_;
   FILE *stream_ = NULL;
   std::string filePath_;
   std::shared_ptr<WebUpdateWorker> worker_;
   bool finished_ = false;
};

} // namespace cui

/* What a download that started leaves to its caller. */
struct WebUpdateDownload {
   std::string cmdPath;    /* the command's "op/httpDownload/" node */
   FILE *stream;           /* receives the body; the caller closes it */
   std::string filePath;   /* the stream's file; the caller removes it */
   /* The worker thread; the caller ends it with WebUpdate_EndWorker. */
   std::shared_ptr<WebUpdateWorker> worker;
};

/*
 * Makes a private temporary file, writes the "httpDownload" command for
 * the information address of productCode below "/user/cmd/##/" and
 * starts the worker, which fetches the address into the file
 * and sets the command's status ("done", or "error" with errCode 1 when
 * the server answered and 0 when it did not) in a transaction of its
 * own context. False, with nothing left behind, when any step fails.
 */
bool WebUpdate_DoAsyncUpdateCheck(VmdbCtx *ctx, int productCode, WebUpdateDownload *download);

/*
 * Lets go of a download's worker once its status is in. A worker that
 * wrote the status itself is waited for (it only has its own context
 * left to free, so the database holds no reference of the check when
 * this returns); one whose status came from elsewhere is left to end on
 * its own.
 */
void WebUpdate_EndWorker(const std::shared_ptr<WebUpdateWorker> &worker);

/* What a reply document says. */
struct WebUpdateReply {
   bool update = false;
   std::string info;
   std::string message;
   /* The download address; only when update is set. */
   std::string url;
   /* A non-empty "period" line: days of a custom period. */
   bool hasPeriod = false;
   int periodDays = 0;
};

/* Reply documents are a few short lines: reading stops after this many
 * bytes, and a longer line ends the document. */
#define WEBUPDATE_MAX_REPLY_BYTES  (64 * 1024)
#define WEBUPDATE_MAX_LINE_BYTES   4096

/*
 * Reads the reply document in stream from its start: lines "name =
 * value", names without regard to case, the last of a name winning;
 * "update" is set when its value begins with "1" or is "true" in any
 * case; "period" is a decimal number clamped to the range of int, text
 * that is not one counting as 0. Lines of another form, and other names,
 * are skipped. Without a stream nothing is set.
 */
void WebUpdateParseReply(FILE *stream, int productCode, WebUpdateReply *reply);

#endif
