/* snapshotTree.h --
 *    cui::SnapshotTree: the snapshot tree of one VM as its host services
 *    publish it below "snapshot/", with the MRU list, the questions a
 *    snapshot manager asks, and the snapshot commands. The VM owns its
 *    tree. Main thread only.
 */
#ifndef CUI_SNAPSHOTTREE_H
#define CUI_SNAPSHOTTREE_H

#include <list>
#include <map>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "cui/snapshot.h"
#include "vmdbLayout/Context.h"
#include "vmdbLayout/rpc.h"

namespace cui {

class VM;

/* The text without the Unicode white space at both ends. */
std::string TrimWhitespace(const std::string &utf8);

class SnapshotTree : public sigc::trackable {
public:
   typedef sigc::slot<void> DoneSlot;
   typedef sigc::slot<void, int> IntSlot;   /* a UID, a type or a percentage */
   typedef sigc::slot<void, const std::list<std::string> &> PathsSlot;
   typedef sigc::slot<void, const std::string &> BytesSlot;

   /* The manager's window: left, top, right, bottom. */
   struct Rect {
      int left, top, right, bottom;
   };

   typedef std::map<std::string, Snapshot *> PathMap;

   /* Walks every snapshot in path order; a reload invalidates it. */
   class FlatIterator : public sigc::trackable {
   public:
      class InvalidatedError {};

      explicit FlatIterator(SnapshotTree *tree);
      /* A copy is invalidated with the tree as the original is. */
      FlatIterator(const FlatIterator &other);
      FlatIterator &operator=(const FlatIterator &other);
      /* Not past the end, and no reload since it was made. */
      bool IsValid() const;
      /* Both throw InvalidatedError when IsValid is false. */
      Snapshot *operator*() const;
      FlatIterator &operator++();
      FlatIterator operator++(int);
      void Invalidate();

   private:
      void Follow();

      SnapshotTree *tree_;
      PathMap::const_iterator pos_;
      bool valid_;
   };

   /* The MRU list as it was when made; it ends at the first slot no
    * entry fills. */
   class MRUIterator : public sigc::trackable {
   public:
      explicit MRUIterator(SnapshotTree *tree);
      bool IsValid() const;
      int GetUID();
      std::string GetPath();
      MRUIterator &operator++();
      MRUIterator operator++(int);

   private:
      SnapshotTree *tree_;
      vmdb::RefPtr<vmdb::Context> ctx_;
      std::vector<std::string> slots_;
      size_t pos_;
   };

   /* Made by the VM's constructor only. */
   explicit SnapshotTree(VM *vm);
   virtual ~SnapshotTree();

   sigc::signal<void> treeChanged;
   sigc::signal<void> mruChanged;

   Snapshot *FindByUID(int uid);
   Snapshot *FindByPath(const std::string &path);
   Snapshot *GetCurrent();
   Snapshot *GetRoot();
   Snapshot *GetCurrentState();
   unsigned GetCount();
   bool IsSupported();
   FlatIterator GetFlat();

   MRUIterator GetMRU();
   int GetMRUMaxItems();

   bool IsEnabled();
   /* action 0 to 7. */
   bool CanDo(int action);
   /* 0 acceptable, 1 empty, 2 too long. */
   int CheckName(const std::string &name, std::string *message);
   int CheckDescription(const std::string &description, std::string *message);
   std::string GetNewSnapshotName();
   bool GetManagerGeometry(Rect *rect, int *splitterY);
   void SetManagerGeometry(const Rect &rect, int splitterY);

   /* Error reporting of every snapshot command. */
   static AbortSlot WrapErrorHandler(const std::string &label, const AbortSlot &next);
   static void OnCommandError(bool cancelled, const Error &error, const std::string &label,
                              const AbortSlot &next);

   /* Take, revert and fork. */
   void BeginCreateSnapshot(const AbortSlot &onAbort, const DoneSlot &onDone);
   void CreateSnapshot(const std::string &name, const std::string &description,
                       const AbortSlot &onAbort, const IntSlot &onDone,
                       const IntSlot &onProgress);
   void CancelCreateSnapshot(const AbortSlot &onAbort, const DoneSlot &onDone);
   void RevertToSnapshot(int uid, bool suppressPowerOn, bool confirm, const AbortSlot &onAbort,
                         const IntSlot &onDone, const IntSlot &onProgress);
   void Fork(unsigned count, const AbortSlot &onAbort, const PathsSlot &onDone,
             const IntSlot &onProgress);

   /* Delete, rename, screenshot, consolidation and MRU. */
   void DeleteSnapshots(const std::list<int> &uids, bool recursive, bool confirm,
                        const AbortSlot &onAbort, const DoneSlot &onDone,
                        const IntSlot &onProgress);
   void DeleteSnapshot(int uid, bool recursive, bool confirm, const AbortSlot &onAbort,
                       const DoneSlot &onDone, const IntSlot &onProgress);
   void RemoveSnapshots(const std::list<int> &uids, bool recursive, const AbortSlot &onAbort,
                        const DoneSlot &onDone, const IntSlot &onProgress);
   void Consolidate(bool showProgress, const AbortSlot &onAbort, const DoneSlot &onDone,
                    const IntSlot &onProgress, bool suppressCompletionMessage);
   /* Throws cui::Error for a name of white space only. */
   void SetSnapshotInfo(int uid, const std::string &name, const std::string &description,
                        const AbortSlot &onAbort, const DoneSlot &onDone);
   void GetScreenshot(int uid, const AbortSlot &onAbort, const BytesSlot &onScreenshot);
   void SetMRU(int uid);

protected:
   void OnSnapshotCreated(vmdbLayout::rpc::Cmd cmd, const IntSlot &onDone);
   void DoRevertToSnapshot(int uid, bool suppressPowerOn, const AbortSlot &onAbort,
                           const IntSlot &onDone, const IntSlot &onProgress);
   void OnSnapshotReverted(vmdbLayout::rpc::Cmd cmd, int uid, const IntSlot &onDone);
   void DoFork(const std::list<std::string> &listing, unsigned count, const AbortSlot &onAbort,
               const PathsSlot &onDone, const IntSlot &onProgress);
   void OnForked(vmdbLayout::rpc::Cmd cmd, const PathsSlot &onDone,
                 const std::list<std::string> &paths);
   void OnConsolidated(bool showCompletionMessage, const DoneSlot &onDone);
   void OnScreenshotDone(vmdbLayout::rpc::Cmd cmd, const BytesSlot &onScreenshot);

private:
   SnapshotTree(const SnapshotTree &) = delete;
   SnapshotTree &operator=(const SnapshotTree &) = delete;

   /* Loading: every node is made again from the published subtree. */
   void Load();
   void Clear();
   void LinkChildren(Snapshot *parent, const std::string &firstPath, const char *link);
   void OnTreeChanged();
   void OnMRUChanged();

   vmdb::RefPtr<vmdb::Context> ctx_;
   VM *vm_;
   int support_;
   Snapshot *current_;
   Snapshot *root_;
   Snapshot *currentState_;
   PathMap paths_;
   std::map<int, Snapshot *> uids_;
   /* Emitted by every clearing: the live flat iterators point into the
    * nodes it deletes. */
   sigc::signal<void> cleared_;
   vmdb::Context::CallData *cfgVersionWatch_;
   vmdb::Context::CallData *treeWatch_;
};

} // namespace cui

#endif
