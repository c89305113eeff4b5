/* snapshot.h --
 *    cui::Snapshot: one node of a VM's snapshot tree, an ordinary
 *    snapshot read from its element at call time, or one of the tree's
 *    two pseudo nodes (the root, the current state). The tree owns every
 *    node. Main thread only.
 */
#ifndef CUI_SNAPSHOT_H
#define CUI_SNAPSHOT_H

#include <time.h>

#include <list>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "vmdbLayout/Context.h"

namespace cui {

class Snapshot : public sigc::trackable {
public:
   /* Kinds. */
   enum { ORDINARY = 0, ROOT = 1, CURRENT_STATE = 2 };
   /* Types (GetType): the power state when it was taken. */
   enum { TYPE_UNKNOWN = 0, TYPE_POWERED_OFF = 1, TYPE_POWERED_ON = 2, TYPE_SUSPENDED = 3 };

   /* A node for the element at path (absolute); a failed read of its
    * UID is thrown. */
   Snapshot(const vmdb::RefPtr<vmdb::Context> &treeCtx, const std::string &path);
   /* A pseudo node of kind ROOT or CURRENT_STATE. */
   explicit Snapshot(int kind);
   virtual ~Snapshot();

   virtual bool IsValid();
   bool IsRoot() const { return kind_ == ROOT; }
   bool IsCurrentState() const { return kind_ == CURRENT_STATE; }
   int GetUID() const { return uid_; }
   Snapshot *GetParent() const { return parent_; }
   void AddChild(Snapshot *child);
   /* Every node below this one; the caller owns the list only. */
   std::list<Snapshot *> GetDescendants();

   std::string GetDisplayName();
   std::string GetDescription();
   /* Seconds since the epoch; tm, when not NULL, gets the local time. */
   time_t GetCreateTime(struct tm *tm = NULL);
   int GetType();
   bool HasClones();
   std::vector<std::string> GetClones();
   std::string GetClonesText();
   bool HasIndependentDisks();

   /* Walks one node's children; it does not notice changes. */
   class ChildIterator : public sigc::trackable {
   public:
      explicit ChildIterator(Snapshot *node);
      bool IsValid() const;
      Snapshot *Get() const;
      void Next();
      unsigned GetCount() const;

   private:
      const std::list<Snapshot *> *children_;
      std::list<Snapshot *>::const_iterator pos_;
   };

private:
   friend class SnapshotTree;
   Snapshot(const Snapshot &) = delete;
   Snapshot &operator=(const Snapshot &) = delete;

   vmdb::RefPtr<vmdb::Context> ctx_;
   std::string path_;
   Snapshot *parent_;
   std::list<Snapshot *> children_;
   int uid_;
   int kind_;
};

} // namespace cui

#endif
