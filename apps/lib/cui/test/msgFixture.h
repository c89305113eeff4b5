/* msgFixture.h --
 *    A dialog factory that records what the models ask of it (file
 *    browsers included) and lets the test answer, and the message schema
 *    of the message tests: a VM with a name, its "msg/" node (event
 *    types as an enumeration) and its console's "mks/msg/" node (event
 *    types as plain text).
 */
#ifndef CUI_MSG_FIXTURE_H
#define CUI_MSG_FIXTURE_H

#include <algorithm>
#include <string>
#include <vector>

#include "cui/Dlg.h"
#include "vmdb.h"

/* One dialog the factory made; the test answers through it. */
struct TDlg : public virtual cui::Dlg {
   std::string what;   /* "Kind|text|title" and the choices */
   int32 choice = 0;
   bool suppressed = false;
};

struct TInfo : TDlg, cui::DlgInfo {};
struct TWarning : TDlg, cui::DlgWarning {};
struct TError : TDlg, cui::DlgError {};
struct THint : TDlg, cui::DlgHint {
   void SetSuppressed(bool s) override { suppressed = s; }
   bool GetSuppressed() override { return suppressed; }
};
struct TQuestion : TDlg, cui::DlgQuestion {
   int32 GetChoice() override { return choice; }
};
struct TSQuestion : TDlg, cui::DlgSQuestion {
   int32 GetChoice() override { return choice; }
   void SetSuppressed(bool s) override { suppressed = s; }
   bool GetSuppressed() override { return suppressed; }
};
/* Records what the tracker shows: "cancel 0", "percent 40". */
struct TProgress : TDlg, cui::DlgProgress {
   void SetCancelable(bool e) override {
      cancelEnabled = e;
      shown.push_back("cancel " + std::to_string(e));
   }
   void SetText(const std::string &t) override { shown.push_back("text " + t); }
   void SetPercent(unsigned p) override { shown.push_back("percent " + std::to_string(p)); }
   bool cancelEnabled = true;
   std::vector<std::string> shown;
};

/* A file browser. The factory's arguments are kept as given; the test
 * answers with TDlgMgr::Pick (a path) or TDlgMgr::CancelBrowse. */
struct TFileBrowser : TDlg, cui::DlgFileBrowser {
   std::string title;
   std::string folder;
   std::string fileName;
   std::vector<cui::FileFilter> filters;
   int32 selected = -1;
   std::string path;        /* the answer: the chosen file */
   bool cancelled = false;  /* the answer: the user cancelled */
   std::string GetFileName() override { return path; }
   bool IsCancelled() override { return cancelled; }
};

class TDlgMgr : public cui::DlgMgr {
public:
   ~TDlgMgr() override {
      while (!live.empty()) {
         delete live.back();
      }
   }
   cui::DlgInfo *CreateInfoDlg(const std::string &text, const std::string &title) override {
      return Keep(new TInfo, "Info|" + text + "|" + title);
   }
   cui::DlgWarning *CreateWarningDlg(const std::string &text, const std::string &title) override {
      return Keep(new TWarning, "Warning|" + text + "|" + title);
   }
   cui::DlgError *CreateErrorDlg(const std::string &text, const std::string &title) override {
      return Keep(new TError, "Error|" + text + "|" + title);
   }
   cui::DlgHint *CreateHintDlg(const std::string &text, const std::string &title) override {
      return Keep(new THint, "Hint|" + text + "|" + title);
   }
   cui::DlgQuestion *CreateQuestionDlg(const std::string &text,
                                       const std::vector<std::string> &choices,
                                       int32 cancel, int32 def,
                                       const std::string &title) override {
      return Keep(new TQuestion, "Question|" + text + "|" + title + Choices(choices, cancel, def));
   }
   cui::DlgSQuestion *CreateSQuestionDlg(const std::string &text,
                                         const std::vector<std::string> &choices,
                                         int32 cancel, int32 def,
                                         const std::string &title) override {
      return Keep(new TSQuestion, "SQuestion|" + text + "|" + title + Choices(choices, cancel, def));
   }
   cui::DlgPassword *CreatePasswordDlg(const std::string &) override { abort(); }
   cui::DlgProgress *CreateProgressDlg(const std::string &text) override {
      return Keep(new TProgress, "Progress|" + text);
   }
   cui::DlgTip *CreateTipDlg(const std::string &, const std::vector<std::string> &,
                             int32, int32, const std::string &) override { abort(); }
   /* Recorded as "FileBrowser|title|folder|fileName|filter names joined
    * by ","|selected index". */
   cui::DlgFileBrowser *CreateFileBrowserDlg(const std::string &title,
                                             const std::string &folder,
                                             const std::string &fileName,
                                             const std::vector<cui::FileFilter> &filters,
                                             int32 selected) override {
      TFileBrowser *b = new TFileBrowser;
      b->title = title;
      b->folder = folder;
      b->fileName = fileName;
      b->filters = filters;
      b->selected = selected;
      std::vector<std::string> names;
      for (const cui::FileFilter &f : filters) {
         names.push_back(f.name);
      }
      return Keep(b, "FileBrowser|" + title + "|" + folder + "|" + fileName +
                        Choices(names, selected));
   }

   std::vector<std::string> made;   /* every dialog ever made, in order */
   std::vector<TDlg *> live;        /* those not deleted yet */

   TDlg *Last() { return live.empty() ? NULL : live.back(); }
   /* The view's side of an answer: code 2 closes the dialog, unless a
    * handler deleted it already. */
   int Answer(TDlg *d) {
      int code = d->Respond();
      if (code == 2 && std::find(live.begin(), live.end(), d) != live.end()) {
         delete d;
      }
      return code;
   }

   /* The newest open file browser, or NULL. */
   TFileBrowser *LastBrowser() {
      for (auto it = live.rbegin(); it != live.rend(); ++it) {
         if (TFileBrowser *b = dynamic_cast<TFileBrowser *>(*it)) {
            return b;
         }
      }
      return NULL;
   }
   /* The user chooses path in browser b (Open); returns the code. */
   int Pick(TFileBrowser *b, const std::string &path) {
      b->path = path;
      b->cancelled = false;
      return Answer(b);
   }
   /* The user cancels browser b; returns the code. */
   int CancelBrowse(TFileBrowser *b) {
      b->path.clear();
      b->cancelled = true;
      return Answer(b);
   }

private:
   template <class T>
   T *Keep(T *d, const std::string &what) {
      d->what = what;
      made.push_back(what);
      live.push_back(d);
      TDlg *base = d;
      d->destroyed.connect([this, base] {
         live.erase(std::remove(live.begin(), live.end(), base), live.end());
      });
      return d;
   }
   /* "|a,b" followed by "|n" for each number. */
   template <class... N>
   static std::string Choices(const std::vector<std::string> &c, N... numbers) {
      std::string s = "|";
      for (size_t i = 0; i < c.size(); i++) {
         s += (i ? "," : "") + c[i];
      }
      for (int32 n : {static_cast<int32>(numbers)...}) {
         s += "|" + std::to_string(n);
      }
      return s;
   }
};

/* The message nodes under one message path; typeEnum makes "type/" an
 * enumeration of the six event types, else plain text. */
static inline int
MsgDeclare(VmdbDb *db, const std::string &msg, bool typeEnum, uint32 flags)
{
   static const char *const types[] = {"info", "warning", "error", "question",
                                       "hint", "hintQuestion"};
   struct Row {
      std::string path;
      uint32 type;
      const char *def;
   };
   std::string e = msg + "event/#/";
   const Row rows[] = {
      {msg, VMDB_TYPE_NONE, NULL},
      {msg + "event/", VMDB_TYPE_NONE, NULL},
      {e, VMDB_TYPE_NONE, NULL},
      {e + "type/", typeEnum ? (uint32)VMDB_TYPE_ENUM : (uint32)VMDB_TYPE_STR, "info"},
      {e + "text/", VMDB_TYPE_STR, NULL},
      {e + "choiceType/", VMDB_TYPE_ONEOF, NULL},
      {e + "choiceType/yesNo/", VMDB_TYPE_NONE, NULL},
      {e + "choiceType/okCancel/", VMDB_TYPE_NONE, NULL},
      {e + "choiceType/retryCancel/", VMDB_TYPE_NONE, NULL},
      {e + "choiceType/retryAbort/", VMDB_TYPE_NONE, NULL},
      {e + "choiceType/ok/", VMDB_TYPE_NONE, NULL},
      {e + "choiceType/custom/", VMDB_TYPE_NONE, NULL},
      {e + "choiceType/custom/choice/", VMDB_TYPE_NONE, NULL},
      {e + "choiceType/custom/choice/#/", VMDB_TYPE_NONE, NULL},
      {e + "choiceType/custom/choice/#/id/", VMDB_TYPE_INT, "0"},
      {e + "choiceType/custom/choice/#/text/", VMDB_TYPE_STR, NULL},
      {e + "defaultChoice/", VMDB_TYPE_INT, "0"},
      {e + "cancelChoice/", VMDB_TYPE_INT, "-1"},
      {e + "input/", VMDB_TYPE_NONE, NULL},
      {e + "input/choice/", VMDB_TYPE_STR, NULL},
      {e + "input/suppress/", VMDB_TYPE_BOOL, "0"},
   };
   for (const Row &r : rows) {
      VmdbSchemaInfo info = {};
      info.flags = flags;
      info.type = r.type;
      info.defaultValue = r.def;
      if (r.type == VMDB_TYPE_ENUM) {
         info.enumValues = const_cast<const char **>(types);
         info.enumCount = 6;
      }
      int ret = VmdbDb_AddSchema(db, r.path.c_str(), &info);
      if (ret < 0) {
         return ret;
      }
   }
   return 0;
}

static inline int
MsgDeclareVm(VmdbDb *db, uint32 flags)
{
   const char *const dirs[] = {"/vm/", "/vm/#/", "/vm/#/vmx/", "/vm/#/vmx/cfgState/",
                               "/vm/#/vmx/cfgState/val/", "/vm/#/mks/"};
   for (const char *d : dirs) {
      VmdbSchemaInfo info = {};
      info.flags = flags;
      int ret = VmdbDb_AddSchema(db, d, &info);
      if (ret < 0) {
         return ret;
      }
   }
   VmdbSchemaInfo name = {};
   name.flags = flags;
   name.type = VMDB_TYPE_STR;
   int ret = VmdbDb_AddSchema(db, "/vm/#/vmx/cfgState/val/name/", &name);
   if (ret >= 0) {
      ret = MsgDeclare(db, "/vm/#/msg/", true, flags);
   }
   if (ret >= 0) {
      ret = MsgDeclare(db, "/vm/#/mks/msg/", false, flags);
   }
   return ret;
}

#endif
