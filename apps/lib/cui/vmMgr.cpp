/* vmMgr.cpp --
 *    The VM inventory: opening and mounting through the VM client, the
 *    configuration status check, the factory, use counts, the two
 *    indexes, releases and the end of an object while it is held.
 */
#include "cui/vmMgr.h"

#include <memory>

#include "cui/host.h"
#include "cui/vm.h"
#include "log.h"

namespace cui {

namespace {

const char kProduct[] = "Halvex Pevrel";

/* rel below the machine's path, whether or not that ends with "/". */
std::string
Below(const std::string &vmPath, const char *rel)
{
   return !vmPath.empty() && vmPath.back() == '/' ? vmPath + rel : vmPath + "/" + rel;
}

/* The client's last error, "" when it has none. */
std::string
LastError(VMClient *client)
{
   const char *text = VMClient_GetLastError(client);
   return text != NULL ? text : "";
}

} // namespace


VMMgr::Entry::Entry(Host *h)
   : host(h), vm(NULL), useCount(0)
{
   if (host != NULL) {
      host->add_destroy_notify_callback(this, &Entry::OnHostGone);
   }
}


VMMgr::Entry::~Entry()
{
   destroyedCnx.disconnect();
   if (host != NULL) {
      host->remove_destroy_notify_callback(this);
   }
}


void *
VMMgr::Entry::OnHostGone(void *entry)
{
   static_cast<Entry *>(entry)->host = NULL;
   return NULL;
}


VMMgr::VMMgr()
   : client_(NULL), dlgMgr_(NULL)
{
}


VMMgr::VMMgr(VMClient *client, DlgMgr *dlgMgr)
   : ctx_(NewContext()), client_(client), dlgMgr_(dlgMgr)
{
}


VMMgr &
VMMgr::operator=(const VMMgr &other)
{
   if (this == &other) {
      return *this;
   }
   Clear();
   vmOpened = other.vmOpened;
   ctx_ = other.ctx_;
   client_ = other.client_;
   dlgMgr_ = other.dlgMgr_;
   /* Entries are owned one by one: each held machine gets one here,
    * listening to its object for this inventory. */
   std::map<const Entry *, Entry *> copies;
   for (const auto &p : other.byPath_) {
      const Entry *from = p.second;
      Entry *to = new Entry(from->host);
      to->opened = from->opened;
      to->failed = from->failed;
      to->path = from->path;
      to->vm = from->vm;
      to->useCount = from->useCount;
      if (to->vm != NULL) {
         to->destroyedCnx =
            to->vm->closing.connect(sigc::bind(sigc::mem_fun(*this, &VMMgr::OnVMDestroyed), to));
      }
      copies[from] = to;
      byPath_[p.first] = to;
   }
   for (const auto &p : other.byCfgPath_) {
      auto copy = copies.find(p.second);
      if (copy != copies.end()) {
         byCfgPath_[p.first] = copy->second;
      }
   }
   return *this;
}


VMMgr::~VMMgr()
{
   Clear();
}


void
VMMgr::Clear()
{
   /* Every entry is in the first index; a pending one only there. */
   for (const auto &p : byPath_) {
      delete p.second;
   }
   byPath_.clear();
   byCfgPath_.clear();
   ctx_ = vmdb::RefPtr<vmdb::Context>();
}


VM *
VMMgr::CreateVM(const std::string &vmPath, Host *host)
{
   return new VM(ctx_, vmPath, dlgMgr_, host);
}


VM *
VMMgr::Reuse(Entry *entry, bool *created)
{
   if (entry->vm == NULL) {
      throw vmdb::Error(VMDB_E_INPROGRESS, "the virtual machine " + entry->path +
                                              " is still being opened");
   }
   entry->useCount++;
   if (created != NULL) {
      *created = false;
   }
   return entry->vm;
}


VM *
VMMgr::OpenVM(const std::string &cfgPath, int flags, bool *created)
{
   Entry *held = FindEntryByCfgPath(cfgPath);
   if (held != NULL) {
      return Reuse(held, created);
   }

   char buf[VMDB_PATH_BUF_SIZE] = "";
   int ret = VMClient_ManageVM(client_, cfgPath.c_str(), flags, 0, buf);
   const std::string vmPath = buf;
   std::string status;
   if (ret >= 0) {
      /* Another spelling of a held configuration names the same
       * machine. */
      held = FindEntryByPath(vmPath);
      if (held != NULL) {
         return Reuse(held, created);
      }
      try {
         status = static_cast<std::string>(ctx_[Below(vmPath, "cfgStatus")]);
      } catch (const vmdb::Error &) {
         Unmount(vmPath);
         throw;
      }
      if (status == "ok") {
         return Attach(NewEntry(GetHost(), vmPath), created);
      }
   }

   std::string text = LastError(client_);
   if (text.empty()) {
      if (status == "locked") {
         text = Format(Localize("@&!*@*@(msg.cui.VMMgr.error.obfuscatedVM)This virtual machine "
                                "is encrypted and is incompatible with this version of %s.")
                          .c_str(),
                       kProduct);
      } else if (ret >= 0) {
         /* The code's own text would read "OK". */
         text = Format(Localize("@&!*@*@(msg.cui.VMMgr.error.cfgStatus)The virtual machine "
                                "cannot be opened: its configuration is \"%s\".")
                          .c_str(),
                       status.c_str());
      }
   }
   /* A refused machine must not stay managed, its file locked. */
   if (ret >= 0) {
      Unmount(vmPath);
   }
   if (text.empty()) {
      throw vmdb::Error(ret);
   }
   throw vmdb::Error(text);
}


VM *
VMMgr::MountVM(const std::string &hostName, const std::string &vmPath, Host *host,
               bool *created)
{
   Entry *held = FindEntryByPath(vmPath);
   if (held != NULL) {
      return Reuse(held, created);
   }
   int ret = VMClient_MountVM(client_, hostName.c_str(), vmPath.c_str());
   if (ret < 0) {
      std::string text = LastError(client_);
      if (text.empty()) {
         throw vmdb::Error(ret);
      }
      throw vmdb::Error(text);
   }
   if (!ctx_->IsSet(Below(vmPath, "vmx/cfgVersion/"))) {
      ret = VMClient_UnmountVM(client_, vmPath.c_str(), TRUE);
      if (ret < 0) {
         throw vmdb::Error(ret);
      }
      throw vmdb::Error(Localize("@&!*@*@(msg.cui.VMMgr.error.notRegistered)The virtual "
                                 "machine is not in the inventory"));
   }
   return Attach(NewEntry(host, vmPath), created);
}


VMMgr::Entry *
VMMgr::NewEntry(Host *host, const std::string &vmPath)
{
   /* One entry per machine: a second would leave the first's object
    * indexed under a freed entry. */
   if (FindEntryByPath(vmPath) != NULL) {
      throw vmdb::Error(VMDB_E_INPROGRESS, "the virtual machine " + vmPath + " is held already");
   }
   Entry *entry = new Entry(host);
   entry->path = vmPath;
   byPath_[vmPath] = entry;
   return entry;
}


VM *
VMMgr::Attach(Entry *entry, bool *created)
{
   try {
      AttachVM(entry);
   } catch (...) {
      std::string vmPath = entry->path;
      Unindex(entry);
      delete entry;
      Unmount(vmPath);
      throw;
   }
   if (created != NULL) {
      *created = true;
   }
   return entry->vm;
}


void
VMMgr::AttachVM(Entry *entry)
{
   entry->vm = CreateVM(entry->path, entry->host);
   entry->useCount = 1;
   entry->destroyedCnx = entry->vm->closing.connect(
      sigc::bind(sigc::mem_fun(*this, &VMMgr::OnVMDestroyed), entry));
   byCfgPath_[entry->vm->GetCfgPath()] = entry;
   vmOpened.emit(entry->vm);
}


void
VMMgr::Unindex(Entry *entry)
{
   for (auto *index : {&byPath_, &byCfgPath_}) {
      for (auto it = index->begin(); it != index->end();) {
         it = it->second == entry ? index->erase(it) : std::next(it);
      }
   }
}


void
VMMgr::Unmount(const std::string &vmPath)
{
   int ret = VMClient_UnmountVM(client_, vmPath.c_str(), TRUE);
   if (ret < 0) {
      Warning("cui::VMMgr: unmounting %s failed: %s\n", vmPath.c_str(),
              vmdb::Error(ret).what());
   }
}


void
VMMgr::ReleaseVM(VM *vm)
{
   Entry *entry = FindEntryByVM(vm);
   if (entry == NULL) {
      Warning("cui::VMMgr::ReleaseVM: %s is not open here\n",
              vm != NULL ? vm->GetPath().c_str() : "(null)");
      return;
   }
   if (--entry->useCount > 0) {
      return;
   }
   Unindex(entry);
   entry->vm = NULL;
   entry->destroyedCnx.disconnect();
   Unmount(entry->path);
   DestroyEntry(entry);
}


void
VMMgr::RetainVM(VM *vm)
{
   Entry *entry = FindEntryByVM(vm);
   if (entry == NULL) {
      Warning("cui::VMMgr::RetainVM: %s is not open here\n",
              vm != NULL ? vm->GetPath().c_str() : "(null)");
      return;
   }
   entry->useCount++;
}


sigc::slot<void>
VMMgr::GetReleaseSlot(VM *vm)
{
   if (vm == NULL) {
      return sigc::slot<void>();
   }
   return sigc::bind(sigc::mem_fun(*this, &VMMgr::ReleaseVM), vm);
}


void
VMMgr::DestroyEntry(Entry *entry)
{
   std::unique_ptr<Entry> owned(entry);
   Unindex(entry);
   entry->opened.emit(NULL, false);
}


void
VMMgr::OnVMDestroyed(Entry *entry)
{
   /* The object is going: the use count no longer matters and the
    * client is not told. */
   Unindex(entry);
   entry->vm = NULL;
   DestroyEntry(entry);
}


void
VMMgr::CompleteEntry(Entry *entry)
{
   if (entry->host == NULL) {
      FailEntry(vmdb::Error(Localize("@&!*@*@(msg.cui.VMMgr.error.hostGone)The host of the "
                                     "virtual machine is gone")),
                entry);
      return;
   }
   try {
      ctx_->Set(Below(entry->path, "host/"), entry->host->GetPath());
      AttachVM(entry);
      entry->opened.emit(entry->vm, true);
      entry->opened.clear();
      entry->failed.clear();
   } catch (const vmdb::Error &e) {
      FailEntry(e, entry);
   }
}


void
VMMgr::FailEntry(const vmdb::Error &error, Entry *entry)
{
   std::unique_ptr<Entry> owned(entry);
   Unindex(entry);
   entry->failed.emit(error);
}


VMMgr::Entry *
VMMgr::FindEntryByPath(const std::string &vmPath)
{
   auto it = byPath_.find(vmPath);
   return it != byPath_.end() ? it->second : NULL;
}


VMMgr::Entry *
VMMgr::FindEntryByVM(VM *vm)
{
   if (vm == NULL) {
      return NULL;
   }
   Entry *entry = FindEntryByPath(vm->GetPath());
   return entry != NULL && entry->vm == vm ? entry : NULL;
}


VMMgr::Entry *
VMMgr::FindEntryByCfgPath(const std::string &cfgPath)
{
   auto it = byCfgPath_.find(cfgPath);
   return it != byCfgPath_.end() ? it->second : NULL;
}


VM *
VMMgr::GetVMByPath(const std::string &vmPath)
{
   Entry *entry = FindEntryByPath(vmPath);
   return entry != NULL ? entry->vm : NULL;
}


VM *
VMMgr::GetVMByCfgPath(const std::string &cfgPath)
{
   Entry *entry = FindEntryByCfgPath(cfgPath);
   return entry != NULL ? entry->vm : NULL;
}


std::list<VM *>
VMMgr::GetVMs()
{
   std::list<VM *> vms;
   for (const auto &p : byPath_) {
      if (p.second->vm != NULL) {
         vms.push_back(p.second->vm);
      }
   }
   return vms;
}

} // namespace cui
