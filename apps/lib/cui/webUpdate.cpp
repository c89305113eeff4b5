/* webUpdate.cpp --
 *    The update check: when it is due, the "httpDownload" command and its
 *    worker thread, the reply document, and the record of the outcome in
 *    the preferences.
 */
#include "cui/webUpdate.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "cui/Guarded.h"
#include "cui/prefs.h"
#include "dictll.h"
#include "file.h"
#include "http.h"
#include "lineIO.h"
#include "log.h"
#include "panic.h"
#include "preference.h"
#include "productLink.h"
#include "util.h"
#include "vmdbError.h"
#include "vmdbPath.h"

/* A download's worker thread; the main thread joins or detaches it. */
struct WebUpdateWorker {
   pthread_t thread;
   /* Set by the worker before it writes the status. */
   std::atomic<bool> reporting{false};
   /* Joined or detached (main thread only). */
   bool ended = false;
};

namespace {

const char kSource[] = "apps/lib/cui/webUpdate";

const char kCmdArray[] = "/user/cmd/";
const char kCmdOp[] = "op/httpDownload/";
const char kInfoSetting[] = "webUpdate.url.info";
const char kDownloadSetting[] = "webUpdate.url.download";
const int kSecondsPerDay = 86400;

/* The product-information links of a product code. */
struct Links {
   int info;
   int download;
};

Links
LinksOf(int productCode)
{
   switch (productCode) {
   case 0:
   case 4:
   case 6:
      return {230, 231};
   case 1:
   case 2:
   case 3:
      return {131, 132};
   case 5:
      return {235, 236};
   default:
      Panic("NOT_IMPLEMENTED %s:%d\n", kSource, __LINE__);
   }
}

/* The setting's address, else the link; "" when neither gives one. */
std::string
Address(const char *setting, int linkId)
{
   char *value = Preference_GetPathName(NULL, setting);
   std::string url = value != NULL ? value : "";
   free(value);
   if (url.empty()) {
      char *link = ProductLink_BuildUrl(linkId, TRUE);
      url = link != NULL ? link : "";
      free(link);
   }
   return url;
}

/* What the worker owns once it runs. */
struct WorkerRecord {
   VmdbCtx *ctx;
   std::string cmdPath;
   std::string url;
   FILE *stream;
   std::shared_ptr<WebUpdateWorker> worker;
};

/*
 * Fetches the address into the stream and reports the outcome in the
 * command's status, in one transaction of the worker's own context. The
 * stream stays open for the main thread.
 */
void *
WebUpdateThread(void *data)
{
   WorkerRecord *record = static_cast<WorkerRecord *>(data);
   int errorFlag = 0;
   bool fetched = Http_GetData(record->url.c_str(), record->stream, &errorFlag);

   VmdbCtx *ctx = record->ctx;
   /* From here on the worker does nothing that waits. */
   record->worker->reporting.store(true);
   if (Vmdb_SetCurrentPath(ctx, record->cmdPath.c_str()) >= 0 &&
       Vmdb_BeginTransaction(ctx) >= 0) {
      int ret;
      if (fetched) {
         ret = Vmdb_Set(ctx, "../../status", "done");
      } else {
         ret = Vmdb_Set(ctx, "../../status", "error");
         if (ret >= 0) {
            ret = Vmdb_SetInt(ctx, "../../status/error/errCode", errorFlag);
         }
      }
      ret = Vmdb_EndTransaction(ctx, ret >= 0);
      if (ret < 0) {
         Warning("WebUpdateThread: the status of %s was not written (%s)\n",
                 record->cmdPath.c_str(), Vmdb_GetErrorText(ret));
      }
   }
   Vmdb_FreeCtx(ctx);
   delete record;
   return NULL;
}

/*
 * Writes the command element below "/user/cmd/##/" in one transaction
 * of a context of its own; *cmdPath gets its "op/httpDownload/" node.
 * 0, or the database's code (nothing committed then).
 */
int
WebUpdateStartDownloadCmd(VmdbCtx *ctx, const std::string &url, const std::string &filePath,
                          FILE *stream, std::string *cmdPath)
{
   VmdbCtx *cmd = NULL;
   int ret = Vmdb_CloneCtx(ctx, 0, &cmd);
   if (ret < 0) {
      return ret;
   }
   char element[VMDB_PATH_BUF_SIZE];
   char path[VMDB_PATH_BUF_SIZE];
   char handle[32];
   snprintf(handle, sizeof handle, "%p", static_cast<void *>(stream));
   ret = Vmdb_SetCurrentPath(cmd, "/user");
   if (ret >= 0) {
      ret = Vmdb_NewArrayIndex(cmd, "cmd/##/", element);
   }
   if (ret >= 0) {
      ret = Vmdb_GetAbsPath(cmd, element, path);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(cmd, path);
   }
   bool open = false;
   if (ret >= 0) {
      ret = Vmdb_BeginTransaction(cmd);
      open = ret >= 0;
   }
   if (ret >= 0) {
      ret = Vmdb_Set(cmd, "op", "httpDownload");
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(cmd, "op/httpDownload");
   }
   if (ret >= 0) {
      ret = Vmdb_Set(cmd, "in/url", url.c_str());
   }
   if (ret >= 0) {
      ret = Vmdb_Set(cmd, "in/filePath", filePath.c_str());
   }
   if (ret >= 0) {
      ret = Vmdb_Set(cmd, "in/file", handle);
   }
   if (open) {
      int end = Vmdb_EndTransaction(cmd, ret >= 0);
      if (ret >= 0) {
         ret = end;
      }
   }
   if (ret >= 0) {
      ret = Vmdb_GetCurrentPath(cmd, path);
   }
   if (ret >= 0) {
      *cmdPath = path;
      ret = 0;
   }
   Vmdb_FreeCtx(cmd);
   return ret;
}

/* The element of a command's "op/httpDownload/" node. */
std::string
ElementOf(const std::string &cmdPath)
{
   std::string suffix = kCmdOp;
   if (cmdPath.size() > suffix.size() &&
       cmdPath.compare(cmdPath.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return cmdPath.substr(0, cmdPath.size() - suffix.size());
   }
   return cmdPath;
}

/* Drops a command element of this process; a failure is only logged.
 * A plain unset: the database's local drop of an element leaves its
 * name listed in the array. */
void
UnsetElement(VmdbCtx *ctx, const std::string &element)
{
   int ret = Vmdb_Unset(ctx, element.c_str());
   if (ret < 0) {
      Warning("cui::WebUpdate: %s was not removed (%s)\n", element.c_str(),
              Vmdb_GetErrorText(ret));
   }
}

/* A decimal number of days, held in 64 bits and clamped to int; text
 * that is not a number gives 0. */
int
PeriodDays(const std::string &text)
{
   const char *start = text.c_str();
   char *end = NULL;
   errno = 0;
   long long days = strtoll(start, &end, 10);
   if (end == start || *end != '\0') {
      return 0;
   }
   if (days > INT_MAX) {
      return INT_MAX;
   }
   if (days < INT_MIN) {
      return INT_MIN;
   }
   return static_cast<int>(days);
}

cui::Prefs &
ThePrefs()
{
   cui::Prefs *prefs = cui::GetPrefs();
   if (prefs == NULL) {
      Panic("NOT_REACHED %s:%d\n", kSource, __LINE__);
   }
   return *prefs;
}

} // namespace


bool
WebUpdate_DoAsyncUpdateCheck(VmdbCtx *ctx, int productCode, WebUpdateDownload *download)
{
   download->cmdPath.clear();
   download->stream = NULL;
   download->filePath.clear();

   /* The links are chosen first, so that a code outside the table stops
    * whatever the settings say. */
   Links links = LinksOf(productCode);
   char *tmp = NULL;
   int fd = Util_MakeSafeTemp(NULL, &tmp);
   std::string filePath = tmp != NULL ? tmp : "";
   free(tmp);
   FILE *stream = NULL;
   if (fd < 0) {
      Warning("WebUpdate_DoAsyncUpdateCheck: no temporary file\n");
   } else {
      stream = fdopen(fd, "r+");
      if (stream == NULL) {
         Warning("WebUpdate_DoAsyncUpdateCheck: fdopen failed: %s\n", strerror(errno));
         close(fd);
         File_UnlinkIfExists(filePath.c_str());
         return false;
      }
   }

   std::string url;
   std::string cmdPath;
   VmdbCtx *workerCtx = NULL;
   bool started = false;
   if (stream != NULL) {
      url = Address(kInfoSetting, links.info);
      if (url.empty()) {
         Warning("WebUpdate_DoAsyncUpdateCheck: no address to check\n");
      }
   }
   if (!url.empty()) {
      int ret = WebUpdateStartDownloadCmd(ctx, url, filePath, stream, &cmdPath);
      if (ret < 0) {
         Warning("WebUpdate_DoAsyncUpdateCheck: the command was not written (%s)\n",
                 Vmdb_GetErrorText(ret));
      } else if ((ret = Vmdb_CloneCtx(ctx, VMDB_CLONE_USER, &workerCtx)) < 0) {
         Warning("WebUpdate_DoAsyncUpdateCheck: no context for the worker (%s)\n",
                 Vmdb_GetErrorText(ret));
      }
   }
   std::shared_ptr<WebUpdateWorker> worker;
   if (workerCtx != NULL) {
      worker = std::make_shared<WebUpdateWorker>();
      WorkerRecord *record = new WorkerRecord{workerCtx, cmdPath, url, stream, worker};
      started = pthread_create(&worker->thread, NULL, WebUpdateThread, record) == 0;
      if (!started) {
         Warning("WebUpdate_DoAsyncUpdateCheck: pthread_create failed\n");
         Vmdb_FreeCtx(workerCtx);
         delete record;
      }
   }

   if (!started) {
      /* Nothing of a start that failed stays behind. */
      if (!cmdPath.empty()) {
         UnsetElement(ctx, ElementOf(cmdPath));
      }
      if (stream != NULL) {
         fclose(stream);
         File_UnlinkIfExists(filePath.c_str());
      }
      return false;
   }
   download->cmdPath = cmdPath;
   download->stream = stream;
   download->filePath = filePath;
   download->worker = worker;
   return true;
}


void
WebUpdate_EndWorker(const std::shared_ptr<WebUpdateWorker> &worker)
{
   if (worker == NULL || worker->ended) {
      return;
   }
   worker->ended = true;
   if (worker->reporting.load()) {
      pthread_join(worker->thread, NULL);
   } else {
      pthread_detach(worker->thread);
   }
}


void
WebUpdateParseReply(FILE *stream, int productCode, WebUpdateReply *reply)
{
   *reply = WebUpdateReply();
   if (stream == NULL) {
      return;
   }
   rewind(stream);

   std::string update;
   std::string period;
   size_t total = 0;
   while (total < WEBUPDATE_MAX_REPLY_BYTES) {
      char *text = NULL;
      size_t count = 0;
      /* An over-long line is a failed read, which ends the document. */
      if (LineIO_ReadLine(stream, &text, WEBUPDATE_MAX_LINE_BYTES, &count) !=
          LINEIO_READ_LINE) {
         break;
      }
      if (count > WEBUPDATE_MAX_LINE_BYTES) {
         free(text);
         break;
      }
      total += count + 1;
      char *line = NULL;
      char *name = NULL;
      char *value = NULL;
      DictLL_UnmarshalLine(text, strlen(text), &line, &name, &value);
      if (name != NULL && value != NULL) {
         if (strcasecmp(name, "update") == 0) {
            update = value;
         } else if (strcasecmp(name, "info") == 0) {
            reply->info = value;
         } else if (strcasecmp(name, "message") == 0) {
            reply->message = value;
         } else if (strcasecmp(name, "period") == 0) {
            period = value;
         }
      }
      free(text);
      free(line);
      free(name);
      free(value);
   }

   reply->update = (!update.empty() && update[0] == '1') ||
                   strcasecmp(update.c_str(), "true") == 0;
   if (reply->update) {
      reply->url = Address(kDownloadSetting, LinksOf(productCode).download);
   }
   if (!period.empty()) {
      reply->hasPeriod = true;
      reply->periodDays = PeriodDays(period);
   }
}


namespace cui {

WebUpdate::WebUpdate(int productCode)
   : ctx_(NewContext()),
     productCode_(productCode)
{
}


/* A check deleted before its end leaves the stream and file to the
 * worker that may still write them. */
WebUpdate::~WebUpdate()
{
   if (worker_ != NULL && !worker_->ended) {
      worker_->ended = true;
      pthread_detach(worker_->thread);
   }
}


void
WebUpdate::Run(int productCode, bool force, const AbortSlot &onAbort, const DoneSlot &onDone)
{
   (new WebUpdate(productCode))->Check(force, onAbort, onDone);
}


bool
WebUpdate::IsCheckDue()
{
   Prefs &prefs = ThePrefs();
   time_t last = 0;
   std::string text;
   prefs.GetWebUpdateLastCheck(last, text);
   Prefs::CheckPeriod period = Prefs::CHECK_WEEKLY;
   unsigned int customDays = 0;
   prefs.GetWebUpdateCheckPeriod(period, customDays);

   int64 days = (static_cast<int64>(time(NULL)) - static_cast<int64>(last)) / kSecondsPerDay;
   /* Taken unsigned, a clock set back makes the check due. */
   uint32 elapsed = static_cast<uint32>(days);
   switch (period) {
   case Prefs::CHECK_MONTHLY: return elapsed > 29;
   case Prefs::CHECK_WEEKLY:  return elapsed > 6;
   case Prefs::CHECK_DAILY:   return days != 0;
   case Prefs::CHECK_CUSTOM:  return elapsed >= customDays;
   case Prefs::CHECK_MANUAL:  return false;
   default: Panic("NOT_IMPLEMENTED %s:%d\n", kSource, __LINE__);
   }
}


void
WebUpdate::Check(bool force, const AbortSlot &onAbort, const DoneSlot &onDone)
{
   if (!force && !IsCheckDue()) {
      OnError(onAbort, true, Prefs::CHECK_DONE_NONE);
      return;
   }

   /*
    * The status is watched on the whole array before the worker starts:
    * it may write before this call learns the element's name, and the
    * main loop delivers the change only after this call returned.
    */
   AbortSlot abortCopy = onAbort;
   DoneSlot doneCopy = onDone;
   bool watching = RunGuarded("cui::WebUpdate::Check", [&] {
      ctx_->RegisterCallback(
         kCmdArray,
         vmdb::Context::Slot(Guarded(
            "cui::WebUpdate::OnCmdStatus",
            sigc::bind(sigc::mem_fun(*this, &WebUpdate::OnCmdStatus), abortCopy, doneCopy))),
         true);
   });
   WebUpdateDownload download;
   if (!watching || !WebUpdate_DoAsyncUpdateCheck(ctx_->GetCtx(), productCode_, &download)) {
      if (watching) {
         ctx_->UnregisterCallback(kCmdArray);
      }
      OnError(abortCopy, false, Prefs::CHECK_ERR_GENERAL);
      return;
   }
   element_ = ElementOf(download.cmdPath);
   stream_ = download.stream;
   filePath_ = download.filePath;
   worker_ = download.worker;
}


/*
 * A change below the command array; once this check's status is in,
 * the result is read and reported and the element and file removed. The
 * copies of the stream and file the command holds are not used: a peer
 * may have rewritten them.
 */
void
WebUpdate::OnCmdStatus(const AbortSlot &onAbort, const DoneSlot &onDone)
{
   if (finished_ || element_.empty()) {
      return;
   }
   std::string status;
   int errCode = 0;
   std::string filePath;
   std::string file;
   bool read = RunGuarded("cui::WebUpdate::OnCmdStatus", [&] {
      status = std::string(ctx_[element_ + "status/"]);
      if (status == "error") {
         errCode = ctx_[element_ + "status/error/errCode/"];
      }
      filePath = std::string(ctx_[element_ + kCmdOp + "in/filePath/"]);
      file = std::string(ctx_[element_ + kCmdOp + "in/file/"]);
   });
   if (read && status.empty()) {
      return;
   }
   if (read && status != "done" && status != "error") {
      Panic("NOT_IMPLEMENTED %s:%d\n", kSource, __LINE__);
   }

   /* The handlers may go with the registration: keep copies. */
   AbortSlot abortCopy = onAbort;
   DoneSlot doneCopy = onDone;
   finished_ = true;
   /* Before anybody hears of the end, the worker has let go of the
    * database. */
   WebUpdate_EndWorker(worker_);
   ctx_->UnregisterCallback(kCmdArray);
   UnsetElement(ctx_->GetCtx(), element_);
   if (read && (filePath != filePath_ || file != Format("%p", static_cast<void *>(stream_)))) {
      Warning("cui::WebUpdate: the inputs of %s were changed; the check's own file is read\n",
              element_.c_str());
   }

   WebUpdateReply reply;
   if (read && status == "done") {
      WebUpdateParseReply(stream_, productCode_, &reply);
   }
   fclose(stream_);
   stream_ = NULL;
   File_UnlinkIfExists(filePath_.c_str());

   if (!read) {
      OnError(abortCopy, false, Prefs::CHECK_ERR_GENERAL);
   } else if (status == "done") {
      if (reply.hasPeriod) {
         ThePrefs().SetWebUpdateCheckPeriod(Prefs::CHECK_CUSTOM, reply.periodDays);
      }
      if (reply.update) {
         OnDone(doneCopy, true, reply.info, reply.message, reply.url);
      } else {
         OnDone(doneCopy, false, "", "", "");
      }
   } else if (errCode == 1) {
      /* The server answered with an error: a check without update. */
      OnDone(doneCopy, false, "", "", "");
   } else {
      OnError(abortCopy, false, Prefs::CHECK_ERR_CONNECT);
   }
}


void
WebUpdate::OnDone(const DoneSlot &onDone, bool update, const std::string &info,
                  const std::string &message, const std::string &url)
{
   ThePrefs().SetWebUpdateLastCheck(time(NULL),
                                    update ? Prefs::CHECK_DONE_UPDATES : Prefs::CHECK_DONE_NONE);
   RunGuarded("cui::WebUpdate::OnDone", [&] { onDone(update, info, message, url); });
   delete this;
}


void
WebUpdate::OnError(const AbortSlot &onAbort, bool notDue, int status)
{
   if (notDue) {
      Error error(Localize("@&!*@*@(msg.cui.webUpdate.nocheck)No check due"));
      RunGuarded("cui::WebUpdate::OnError", [&] { onAbort(true, error); });
   } else {
      Prefs::CheckStatus checkStatus = static_cast<Prefs::CheckStatus>(status);
      ThePrefs().SetWebUpdateLastCheck(time(NULL), checkStatus);
      Error error(Prefs::GetWebUpdateStatusText(checkStatus));
      RunGuarded("cui::WebUpdate::OnError", [&] { onAbort(false, error); });
   }
   delete this;
}

} // namespace cui
