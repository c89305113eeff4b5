/* snapshot.cpp --
 *    One node of the snapshot tree: what identifies it and its place in
 *    the tree are kept, everything else is read from its element when
 *    asked, so a node never shows a stale name or time.
 */
#include "cui/snapshot.h"

#include "vmPrivate.h"

namespace cui {

namespace {

/* An element path as the database gives it, with the trailing "/" that
 * every relative name is appended to. */
std::string
AsElement(const std::string &path)
{
   if (!path.empty() && path.back() != '/') {
      return path + "/";
   }
   return path;
}

} // namespace


int
SnapshotTypeOf(const std::string &text)
{
   if (text == "poweredOff") {
      return Snapshot::TYPE_POWERED_OFF;
   }
   if (text == "poweredOn") {
      return Snapshot::TYPE_POWERED_ON;
   }
   if (text == "suspended") {
      return Snapshot::TYPE_SUSPENDED;
   }
   return Snapshot::TYPE_UNKNOWN;
}


Snapshot::Snapshot(const vmdb::RefPtr<vmdb::Context> &treeCtx, const std::string &path)
   : ctx_(treeCtx->Clone(15)), path_(path), parent_(NULL), uid_(0), kind_(ORDINARY)
{
   uid_ = ctx_[path_ + "snapshotUID/"];
}


Snapshot::Snapshot(int kind) : parent_(NULL), uid_(0), kind_(kind)
{
}


Snapshot::~Snapshot()
{
}


bool
Snapshot::IsValid()
{
   return kind_ == ORDINARY && uid_ != 0;
}


void
Snapshot::AddChild(Snapshot *child)
{
   children_.push_back(child);
}


std::list<Snapshot *>
Snapshot::GetDescendants()
{
   std::list<Snapshot *> all;
   for (Snapshot *child : children_) {
      all.push_back(child);
      all.splice(all.end(), child->GetDescendants());
   }
   return all;
}


/*
 * Pseudo nodes have no element to read; the tree never asks them, so a
 * caller that does gets an error rather than a read through no context.
 */
#define CUI_SNAPSHOT_NEEDS_ELEMENT()                                          \
   do {                                                                       \
      if (!ctx_) {                                                            \
         throw Error("cui::Snapshot: a pseudo node has no snapshot element"); \
      }                                                                       \
   } while (0)


std::string
Snapshot::GetDisplayName()
{
   CUI_SNAPSHOT_NEEDS_ELEMENT();
   return ctx_[path_ + "displayName/"];
}


std::string
Snapshot::GetDescription()
{
   CUI_SNAPSHOT_NEEDS_ELEMENT();
   return ctx_[path_ + "description/"];
}


time_t
Snapshot::GetCreateTime(struct tm *tm)
{
   CUI_SNAPSHOT_NEEDS_ELEMENT();
   int64 micros = ctx_[path_ + "createTime/"];
   /* C++ division truncates toward zero: -1.5 s is -1. */
   time_t seconds = static_cast<time_t>(micros / 1000000);
   if (tm != NULL) {
      struct tm local;
      if (localtime_r(&seconds, &local) != NULL) {
         *tm = local;
      }
   }
   return seconds;
}


int
Snapshot::GetType()
{
   CUI_SNAPSHOT_NEEDS_ELEMENT();
   return SnapshotTypeOf(ctx_[path_ + "type/"]);
}


bool
Snapshot::HasClones()
{
   CUI_SNAPSHOT_NEEDS_ELEMENT();
   return ctx_[path_ + "clones/#/"].Iterate().IsValid();
}


std::vector<std::string>
Snapshot::GetClones()
{
   CUI_SNAPSHOT_NEEDS_ELEMENT();
   std::vector<std::string> clones;
   for (vmdb::ChildIterator it = ctx_[path_ + "clones/#/"].Iterate(); it.IsValid(); it.Next()) {
      clones.push_back(ctx_[AsElement(ctx_->GetAbsPath(it.GetPath())) + "cfgFile/"]);
   }
   return clones;
}


std::string
Snapshot::GetClonesText()
{
   std::string text;
   for (const std::string &clone : GetClones()) {
      text += clone + "\n";
   }
   return text;
}


bool
Snapshot::HasIndependentDisks()
{
   CUI_SNAPSHOT_NEEDS_ELEMENT();
   return ctx_[path_ + "hasIndependentDisks/"];
}


Snapshot::ChildIterator::ChildIterator(Snapshot *node)
   : children_(&node->children_), pos_(node->children_.begin())
{
}


bool
Snapshot::ChildIterator::IsValid() const
{
   return pos_ != children_->end();
}


Snapshot *
Snapshot::ChildIterator::Get() const
{
   return IsValid() ? *pos_ : NULL;
}


void
Snapshot::ChildIterator::Next()
{
   if (IsValid()) {
      ++pos_;
   }
}


unsigned
Snapshot::ChildIterator::GetCount() const
{
   return static_cast<unsigned>(children_->size());
}

} // namespace cui
