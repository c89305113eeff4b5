/* vmMgr.h --
 *    cui::VMMgr: the inventory of the virtual machines this process has
 *    open. It opens a configuration through the VM client, builds the one
 *    cui::VM of each machine through its factory, counts the uses and
 *    unmounts the machine at the last release. It never deletes a
 *    cui::VM: the model deletes itself once host services release its
 *    subtree, and the inventory forgets a model that goes while it is
 *    held. Main thread only.
 */
#ifndef CUI_VMMGR_H
#define CUI_VMMGR_H

#include <list>
#include <map>
#include <string>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "vmclient.h"
#include "vmdbLayout/Context.h"

namespace cui {

class DlgMgr;
class Host;
class VM;

class VMMgr : public sigc::trackable {
public:
   /* One open machine, or one whose object is still to come. */
   struct Entry {
      explicit Entry(Host *h);
      ~Entry();
      Entry(const Entry &) = delete;
      Entry &operator=(const Entry &) = delete;

      /* Null once the host is destroyed. */
      Host *host;
      sigc::signal<void, VM *, bool> opened;
      sigc::signal<void, const vmdb::Error &> failed;
      std::string path;
      VM *vm;
      int useCount;
      sigc::connection destroyedCnx;

   private:
      static void *OnHostGone(void *entry);
   };

   /* The application's placeholder: no context, client or dialogs. */
   VMMgr();
   /* On a new context (cui::NewContext); neither is owned. */
   VMMgr(VMClient *client, DlgMgr *dlgMgr);
   /* Takes over every field; the machines the other holds are held here
    * too, with their own entries. */
   VMMgr &operator=(const VMMgr &other);
   /* Forgets everything; releases, unmounts and deletes nothing. */
   virtual ~VMMgr();

   /* The factory: a cui::VM on (context, vmPath, dialogs, host). */
   virtual VM *CreateVM(const std::string &vmPath, Host *host);

   /* Emitted once per new object, after both indexes hold it. */
   sigc::signal<void, VM *> vmOpened;

   /* The object of the configuration, with one more use; *created (may
    * be NULL) tells whether it was built now. Throws vmdb::Error, with
    * nothing left managed. */
   VM *OpenVM(const std::string &cfgPath, int flags, bool *created);
   /* The same by database path for a machine of another host, mounted
    * through the client's host key hostName. */
   VM *MountVM(const std::string &hostName, const std::string &vmPath, Host *host,
               bool *created);
   /* One use less; the last unmounts the machine. An object the
    * inventory does not hold costs a warning and nothing else. */
   void ReleaseVM(VM *vm);
   void RetainVM(VM *vm);
   /* ReleaseVM of vm; empty for NULL. */
   sigc::slot<void> GetReleaseSlot(VM *vm);

   VM *GetVMByPath(const std::string &vmPath);
   VM *GetVMByCfgPath(const std::string &cfgPath);
   /* In byte order of their database paths. */
   std::list<VM *> GetVMs();

   /* Finish an entry made before its object: build it and emit opened
    * (object, true), or emit failed and free the entry. */
   void CompleteEntry(Entry *entry);
   void FailEntry(const vmdb::Error &error, Entry *entry);

protected:
   /* A new entry on (host, vmPath), entered by database path. */
   Entry *NewEntry(Host *host, const std::string &vmPath);
   void AttachVM(Entry *entry);
   void DestroyEntry(Entry *entry);
   void OnVMDestroyed(Entry *entry);
   Entry *FindEntryByPath(const std::string &vmPath);
   Entry *FindEntryByVM(VM *vm);
   Entry *FindEntryByCfgPath(const std::string &cfgPath);
   /* What a factory builds its objects on. */
   const vmdb::RefPtr<vmdb::Context> &GetContext() const { return ctx_; }
   VMClient *GetClient() const { return client_; }
   DlgMgr *GetDlgMgr() const { return dlgMgr_; }

private:
   VMMgr(const VMMgr &) = delete;

   /* The entry's object, built and attached, with the first use; on a
    * failure the entry is gone and the machine unmounted. */
   VM *Attach(Entry *entry, bool *created);
   /* The held entry of a path gets one more use. */
   VM *Reuse(Entry *entry, bool *created);
   /* Forgets the entry in both indexes. */
   void Unindex(Entry *entry);
   void Unmount(const std::string &vmPath);
   void Clear();

   vmdb::RefPtr<vmdb::Context> ctx_;
   VMClient *client_;
   DlgMgr *dlgMgr_;
   std::map<std::string, Entry *> byPath_;
   std::map<std::string, Entry *> byCfgPath_;
};

} // namespace cui

#endif
