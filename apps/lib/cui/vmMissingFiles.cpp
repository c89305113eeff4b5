/* vmMissingFiles.cpp --
 *    The missing-file loop: the host services name the first file of the
 *    VM that is not where its records say, the user is asked to locate
 *    it in a file browser, the new place is handed back, and the check
 *    runs again until nothing is missing. Every step is bound to the VM
 *    as a tracked receiver: once the VM is gone, a pending step and the
 *    caller's handlers are dropped without a call.
 */
#include "cui/vm.h"

#include <sigc++/adaptors/track_obj.h>

#include "cui/Guarded.h"
#include "log.h"
#include "vmPrivate.h"
#include "vmdbLayout/rpc.h"

namespace cui {

namespace {

/* The type filters the browser offers for a file of each reported type,
 * in the order offered. */
std::vector<FileFilter>
FiltersFor(const std::string &fileType)
{
   static const struct {
      const char *type;
      std::vector<const FileFilter *> filters;
   } kTable[] = {
      {"config", {&filter::VMs, &filter::LegacyVMs}},
      {"snapshot", {&filter::Snapshots}},
      {"disk", {&filter::Disks, &filter::LegacyDisks}},
      {"unknown", {}},
   };
   for (const auto &row : kTable) {
      if (fileType == row.type) {
         std::vector<FileFilter> filters;
         for (const FileFilter *f : row.filters) {
            filters.push_back(*f);
         }
         return filters;
      }
   }
   CUI_NOT_IMPLEMENTED(kVmSource);
}

/* The first filter with a pattern "*<extension of base>", compared
 * exactly; -1 for none or for a name without a ".". */
int32
PreselectedFilter(const std::vector<FileFilter> &filters, const std::string &base)
{
   size_t dot = base.rfind('.');
   if (dot == std::string::npos) {
      return -1;
   }
   std::string pattern = "*" + base.substr(dot);
   for (size_t i = 0; i < filters.size(); i++) {
      for (const std::string &p : filters[i].patterns) {
         if (p == pattern) {
            return static_cast<int32>(i);
         }
      }
   }
   return -1;
}

} // namespace


void
VM::CheckMissingFiles(const std::string &reason, bool disksRW, const AbortSlot &onAbort,
                      const DoneSlot &onDone)
{
   try {
      vmdbLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(path_ + "cmd/##/", "checkMissingFiles");
      cmd->done.connect(Guarded("cui::VM::OnMissingFilesChecked",
                                sigc::bind(sigc::mem_fun(*this, &VM::OnMissingFilesChecked),
                                           reason, disksRW, onAbort, onDone),
                                onAbort));
      cmd->error.connect(sigc::track_obj(AdaptVmdbError(onAbort), *this));
      cmd.In("disksRW/") = disksRW;
      cmd->Submit();
   } catch (const vmdb::Error &e) {
      RunGuarded("cui::VM::CheckMissingFiles", [&] { onAbort(false, e); });
   }
}


void
VM::OnMissingFilesChecked(vmdbLayout::rpc::Cmd cmd, const std::string &reason, bool disksRW,
                          const AbortSlot &onAbort, const DoneSlot &onDone)
{
   std::string filename = cmd.Out("filename/");
   if (filename.empty()) {
      onDone();
      return;
   }
   Warning("Missing VM file: %s\n", filename.c_str());
   std::string fileType = cmd.Out("fileType/");
   std::string text = Format(Localize("@&!*@*@(msg.cui.VM.missingFile.prompt)File not found: "
                                      "%s\n\n%s").c_str(),
                             filename.c_str(), reason.c_str());
   Confirm *confirm = new Confirm("", dlgMgr_, text,
                                  MakeChoices(Localize("@&!*@*@(button.browse)Browse..."),
                                              Localize("@&!*@*@(button.cancel)Cancel")),
                                  0);
   confirm->no.connect(sigc::track_obj(AdaptCancel(onAbort), *this));
   confirm->yes.connect(sigc::bind(sigc::mem_fun(*this, &VM::BrowseForMissingFile), filename,
                                   fileType, reason, disksRW, onAbort, onDone));
   confirm->Ask();
}


void
VM::BrowseForMissingFile(const std::string &filename, const std::string &fileType,
                         const std::string &reason, bool disksRW, const AbortSlot &onAbort,
                         const DoneSlot &onDone)
{
   std::vector<FileFilter> filters = FiltersFor(fileType);
   std::string base = GetBaseName(filename, false);
   std::string title = Format(Localize("@&!*@*@(msg.cui.VM.missingFile.browse.title)Locate "
                                       "missing file: %s").c_str(),
                              base.c_str());
   DlgFileBrowser *browser =
      dlgMgr_->CreateFileBrowserDlg(title, GetDirName(cfgPath_), base, filters,
                                    PreselectedFilter(filters, base));
   browser->response.connect(sigc::bind(sigc::mem_fun(*this, &VM::OnMissingFileBrowsed),
                                        browser, filename, fileType, reason, disksRW, onAbort,
                                        onDone));
}


int
VM::OnMissingFileBrowsed(DlgFileBrowser *browser, const std::string &filename,
                         const std::string &fileType, const std::string &reason,
                         bool disksRW, const AbortSlot &onAbort, const DoneSlot &onDone)
{
   if (browser->IsCancelled()) {
      OnCancelled(onAbort);
      return 2;
   }
   /* The user's choice goes to the host services as it is; a wrong file
    * is named again by the next check. */
   std::string path = browser->GetFileName();
   Log("Supplied new VM file: %s\n", path.c_str());
   try {
      vmdbLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(path_ + "cmd/##/", "supplyMissingFile");
      cmd.In("filename/") = filename;
      cmd.In("fileType/") = fileType;
      cmd.In("newFilename/") = path;
      cmd->done.connect(Guarded("cui::VM::CheckMissingFiles",
                                sigc::hide(sigc::bind(sigc::mem_fun(*this,
                                                                    &VM::CheckMissingFiles),
                                                      reason, disksRW, onAbort, onDone)),
                                onAbort));
      cmd->error.connect(sigc::track_obj(AdaptVmdbError(onAbort), *this));
      cmd->Submit();
   } catch (const vmdb::Error &e) {
      RunGuarded("cui::VM::OnMissingFileBrowsed", [&] { onAbort(false, e); });
   }
   return 2;
}

} // namespace cui
