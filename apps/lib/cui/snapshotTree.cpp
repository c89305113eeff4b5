/* snapshotTree.cpp --
 *    The snapshot tree of a VM as its host services publish it: loaded
 *    whole into nodes and loaded again on every change, looked up by UID
 *    and path, walked flat and by MRU, and the questions and checks of a
 *    snapshot manager. The commands live beside it.
 */
#include "cui/snapshotTree.h"

#include <limits.h>
#include <stdio.h>

#include <algorithm>

#include "cui/Guarded.h"
#include "cui/host.h"
#include "cui/vm.h"
#include "log.h"
#include "vmPrivate.h"

namespace cui {

namespace {

// Paths without a leading slash are resolved against the VM path that the constructor sets on the
// context. Each constant ends in a slash because child names such as "maxItems/" are appended
// straight to it.
const char kCfgVersion[] = "vmx/cfgVersion/";
const char kSnapshot[] = "snapshot/";
const char kTree[] = "snapshot/tree/#/";
const char kCurrent[] = "snapshot/current/";
const char kMRU[] = "snapshot/mru/";
const char kUndoPointDisabled[] = "vmx/cfgState/val/undopoint/disabled/";
// The leading slash makes this path absolute, so the saved geometry does not depend on which VM
// the tree belongs to.
const char kGeometry[] = "/user/prefState/val/diri/snapshotManager/";

const char kNameEmpty[] =
   "@&!*@*@(msg.cui.SnapshotTree.NameEmpty)Please enter a name for the snapshot.";
const char kNameTooLong[] =
   "@&!*@*@(msg.cui.SnapshotTree.NameTooLong)The snapshot name is too long.";
const char kDescriptionTooLong[] =
   "@&!*@*@(msg.cui.SnapshotTree.DescriptionTooLong)The snapshot description is too long.";
// The same text goes to Format and to sscanf in GetNewSnapshotName, so a translation must keep
// exactly one %d.
const char kNewName[] = "@&!*@*@(msg.cui.SnapshotTree.NewName)Snapshot %d";

// Both limits count bytes, not characters, so text in a multibyte encoding reaches them with fewer
// characters.
const size_t kMaxNameBytes = 80;
const size_t kMaxDescriptionBytes = 1024;

// The keys of paths_ are built with this, so a lookup must use the closing slash too. "a/b"
// becomes "a/b/", while "a/b/" and an empty path stay as they are.
std::string
AsElement(const std::string &path)
{
   if (!path.empty() && path.back() != '/') {
      return path + "/";
   }
   return path;
}

/* 0, or 1 or 2 when the trimmed text is empty or longer than max bytes;
 * message (when given) gets the text of the result. */
int
CheckText(const std::string &text, size_t max, bool emptyRefused, const char *tooLong,
          std::string *message)
{
   // Blanks at either end do not count: 80 letters with four spaces around them still pass a limit
   // of 80, and 81 letters do not. The caller's text itself is not trimmed.
   size_t bytes = TrimWhitespace(text).size();
   int result = 0;
   const char *literal = NULL;
   if (emptyRefused && bytes == 0) {
      result = 1;
      literal = kNameEmpty;
   } else if (bytes > max) {
      result = 2;
      literal = tooLong;
   }
   if (message != NULL) {
      *message = literal != NULL ? Localize(literal) : std::string();
   }
   return result;
}

} // namespace


// support_ starts at 2, a value Load never sets, and IsEnabled answers false while it lasts. The
// first load happens before any watch is registered, and it needs the current path because its
// reads are relative to the VM.
SnapshotTree::SnapshotTree(VM *vm)
   : ctx_(NewContext()),
     vm_(vm),
     support_(2),
     current_(NULL),
     root_(NULL),
     currentState_(NULL),
     cfgVersionWatch_(NULL),
     treeWatch_(NULL)
{
   ctx_->SetCurrentPath(vm_->GetPath());
   Load();

   // One slot serves the configuration version, the tree and the current link, since a change to
   // any of them means a complete reload. The MRU list has its own, as its iterator reads the
   // items afresh and no node depends on them.
   sigc::slot<void> reload = Guarded("cui::SnapshotTree::OnTreeChanged",
                                     sigc::mem_fun(*this, &SnapshotTree::OnTreeChanged));
   vmdb::Context::RegisterBelow below(ctx_.Get());
   cfgVersionWatch_ = ctx_->RegisterCallback(kCfgVersion, reload, false);
   treeWatch_ = ctx_->RegisterCallback(kTree, reload, true);
   ctx_->RegisterCallback(kCurrent, reload, true);
   ctx_->RegisterCallback(kMRU,
                          sigc::slot<void>(Guarded("cui::SnapshotTree::OnMRUChanged",
                                                   sigc::mem_fun(*this,
                                                                 &SnapshotTree::OnMRUChanged))),
                          true);
   below.Flush();
}


/*
 * The two watches that name the tree go explicitly; the other two end
 * with the context.
 */
SnapshotTree::~SnapshotTree()
{
   ctx_->UnregisterCallback(kCfgVersion, cfgVersionWatch_);
   ctx_->UnregisterCallback(kTree, treeWatch_);
   Clear();
}


// paths_ owns the snapshot nodes, while uids_ and current_ merely point at them. Any Snapshot
// pointer a caller kept from before this call is dangling afterwards.
void
SnapshotTree::Clear()
{
   // Flat iterators hear this first and drop their position while the map entries they point at
   // still exist.
   cleared_.emit();
   uids_.clear();
   for (auto &entry : paths_) {
      delete entry.second;
   }
   paths_.clear();
   current_ = NULL;
   delete root_;
   root_ = NULL;
   delete currentState_;
   currentState_ = NULL;
}


/*
 * A failed read leaves the tree as far as it got; the next change loads
 * it again.
 */
void
SnapshotTree::Load()
{
   Clear();
   int version = ctx_[kCfgVersion];
   // Version 8 gives 1 and version 7 gives 0. In the second case root_, currentState_ and current_
   // stay NULL and both maps stay empty, so callers of the getters must expect NULL.
   support_ = version >= 8 ? 1 : 0;
   if (support_ == 0) {
      return;
   }
   root_ = new Snapshot(Snapshot::ROOT);
   currentState_ = new Snapshot(Snapshot::CURRENT_STATE);
   std::string currentPath = ctx_[kCurrent];

   // All nodes are created before any link is followed, because a link is resolved by looking its
   // target up in paths_.
   for (vmdb::ChildIterator it = ctx_[kTree].Iterate(); it.IsValid(); it.Next()) {
      std::string path = AsElement(ctx_->GetAbsPath(it.GetPath()));
      Snapshot *node = new Snapshot(ctx_, path);
      auto placed = paths_.insert(std::make_pair(path, node));
      // A path seen twice keeps its first node. The second was not stored anywhere, so it is
      // deleted here or it would leak.
      if (!placed.second) {
         delete node;
         continue;
      }
      // If two nodes report the same UID, the later one replaces the earlier in this index; both
      // remain reachable by path.
      uids_[node->GetUID()] = node;
   }

   // Top-level snapshots hang below root_ instead of having no parent, which lets LinkChildren
   // read a NULL parent as "not linked yet".
   LinkChildren(root_, ctx_[std::string(kSnapshot) + "top/"], "top");
   for (auto &entry : paths_) {
      LinkChildren(entry.second, ctx_[entry.first + "firstChild/"], "firstChild");
   }

   // With no current snapshot the current state sits directly below the root. A current path that
   // names no loaded node leaves both current_ and this parent NULL.
   if (currentPath.empty()) {
      currentState_->parent_ = root_;
   } else {
      current_ = FindByPath(currentPath);
      currentState_->parent_ = current_;
   }
}


/*
 * The published tree links every snapshot once. A link that names no
 * snapshot, or one that would make a node its own ancestor or give it a
 * second parent, ends the chain with a warning: nothing missing is used
 * and no walk of the tree loops.
 */
void
SnapshotTree::LinkChildren(Snapshot *parent, const std::string &firstPath, const char *link)
{
   std::string path = firstPath;
   while (!path.empty()) {
      Snapshot *node = FindByPath(path);
      if (node == NULL) {
         Warning("SnapshotTree: %s link to %s names no snapshot\n", link, path.c_str());
         return;
      }
      // Two tests are needed. A set parent catches a sibling link that returns to a linked node;
      // the walk upwards catches a node that has no parent yet but is an ancestor. If A's first
      // child is B and B's first child is A, the second link finds A above B and stops.
      bool looped = node->parent_ != NULL;
      for (Snapshot *up = parent; up != NULL && !looped; up = up->parent_) {
         looped = up == node;
      }
      if (looped) {
         Warning("SnapshotTree: %s link to %s comes back to a linked snapshot\n", link,
                 path.c_str());
         return;
      }
      // The parent must be set before the sibling link is read, so that a node naming itself as
      // its sibling is caught on the next round.
      node->parent_ = parent;
      parent->AddChild(node);
      path = static_cast<std::string>(ctx_[node->path_ + "sibling/"]);
      link = "sibling";
   }
}


void
SnapshotTree::OnTreeChanged()
{
   // While the VM's entry is not present the old tree is kept and nobody is signalled.
   if (!ctx_["present/"]) {
      return;
   }
   Load();
   // The signals follow the load so that listeners see the new nodes. They must fetch them again,
   // because the load deleted the old ones. The VM's actions are signalled as well, since CanDo
   // depends on current_ and on whether there are snapshots.
   treeChanged.emit();
   vm_->actionsChanged.emit();
}


void
SnapshotTree::OnMRUChanged()
{
   mruChanged.emit();
}


SnapshotTree::FlatIterator::FlatIterator(SnapshotTree *tree)
   : tree_(tree), pos_(tree->paths_.begin()), valid_(true)
{
   Follow();
}


// Copying a sigc::trackable does not copy its connections, so the copy has to subscribe to
// cleared_ itself or it would miss the next reload.
SnapshotTree::FlatIterator::FlatIterator(const FlatIterator &other)
   : sigc::trackable(other), tree_(other.tree_), pos_(other.pos_), valid_(other.valid_)
{
   Follow();
}


SnapshotTree::FlatIterator &
SnapshotTree::FlatIterator::operator=(const FlatIterator &other)
{
   if (this != &other) {
      // This drops the subscription to the former tree. Otherwise a reload of that tree would
      // invalidate an iterator that now walks another one.
      notify_callbacks();
      tree_ = other.tree_;
      pos_ = other.pos_;
      valid_ = other.valid_;
      Follow();
   }
   return *this;
}


void
SnapshotTree::FlatIterator::Follow()
{
   if (valid_) {
      tree_->cleared_.connect(sigc::mem_fun(*this, &FlatIterator::Invalidate));
   }
}


bool
SnapshotTree::FlatIterator::IsValid() const
{
   // valid_ is tested first because after a clear pos_ points at an erased entry, and the tree
   // itself may be gone: its destructor clears too.
   return valid_ && pos_ != tree_->paths_.end();
}


Snapshot *
SnapshotTree::FlatIterator::operator*() const
{
   if (!IsValid()) {
      throw InvalidatedError();
   }
   return pos_->second;
}


SnapshotTree::FlatIterator &
SnapshotTree::FlatIterator::operator++()
{
   // Stepping past the end throws just as stepping after a reload does, so test IsValid before
   // each step.
   if (!IsValid()) {
      throw InvalidatedError();
   }
   ++pos_;
   return *this;
}


SnapshotTree::FlatIterator
SnapshotTree::FlatIterator::operator++(int)
{
   FlatIterator before(*this);
   ++*this;
   return before;
}


void
SnapshotTree::FlatIterator::Invalidate()
{
   valid_ = false;
}


/*
 * Only the filled slots up to the highest are kept: the walk stops at the
 * first empty one, so a large maxItems costs nothing.
 */
SnapshotTree::MRUIterator::MRUIterator(SnapshotTree *tree)
   : tree_(tree), ctx_(tree->ctx_->Clone(15)), pos_(0)
{
   int max = tree_->GetMRUMaxItems();
   if (tree_->support_ != 1 || max <= 0) {
      return;
   }
   ctx_->SetCurrentPath(kMRU);
   for (vmdb::ChildIterator it = ctx_["item/#/"].Iterate(); it.IsValid(); it.Next()) {
      std::string element = AsElement(ctx_->GetRelPath(ctx_->GetAbsPath(it.GetPath())));
      unsigned index = ctx_[element + "index/"];
      if (index >= static_cast<unsigned>(max)) {
         continue;
      }
      // Slots grow on demand and gaps stay empty. With a maximum of 4 and items at 0, 1 and 3,
      // four slots exist, slot 2 is empty, and the walk yields the first two items.
      if (index >= slots_.size()) {
         slots_.resize(index + 1);
      }
      slots_[index] = element;
   }
}


bool
SnapshotTree::MRUIterator::IsValid() const
{
   return pos_ < slots_.size() && !slots_[pos_].empty();
}


int
SnapshotTree::MRUIterator::GetUID()
{
   // The UID is read from the context at the time of the call. at() throws std::out_of_range
   // beyond the last slot, so check IsValid first.
   return ctx_[slots_.at(pos_) + "snapshotUID/"];
}


std::string
SnapshotTree::MRUIterator::GetPath()
{
   return ctx_->GetCurrentPath() + slots_.at(pos_);
}


SnapshotTree::MRUIterator &
SnapshotTree::MRUIterator::operator++()
{
   pos_++;
   return *this;
}


SnapshotTree::MRUIterator
SnapshotTree::MRUIterator::operator++(int)
{
   MRUIterator before(*this);
   pos_++;
   return before;
}


Snapshot *
SnapshotTree::FindByUID(int uid)
{
   auto found = uids_.find(uid);
   return found != uids_.end() ? found->second : NULL;
}


Snapshot *
SnapshotTree::FindByPath(const std::string &path)
{
   auto found = paths_.find(path);
   return found != paths_.end() ? found->second : NULL;
}


Snapshot *SnapshotTree::GetCurrent() { return current_; }
Snapshot *SnapshotTree::GetRoot() { return root_; }
Snapshot *SnapshotTree::GetCurrentState() { return currentState_; }
unsigned SnapshotTree::GetCount() { return static_cast<unsigned>(paths_.size()); }
bool SnapshotTree::IsSupported() { return support_ == 1; }
SnapshotTree::FlatIterator SnapshotTree::GetFlat() { return FlatIterator(this); }
SnapshotTree::MRUIterator SnapshotTree::GetMRU() { return MRUIterator(this); }


int
SnapshotTree::GetMRUMaxItems()
{
   if (support_ != 1) {
      return 0;
   }
   return ctx_[std::string(kMRU) + "maxItems/"];
}


bool
SnapshotTree::IsEnabled()
{
   // A tree with support_ 0 can still be enabled here; the actions that need the published tree
   // test for 1 themselves in CanDo.
   if (support_ == 2) {
      return false;
   }
   return vm_->GetHost()->CanSnapshot() && !ctx_[kUndoPointDisabled];
}


bool
SnapshotTree::CanDo(int action)
{
   if (!IsEnabled() || vm_->IsBusy(VM::BUSY_STATUS | VM::BUSY_HOST | VM::BUSY_POWER)) {
      return false;
   }
   switch (action) {
   // Taking a snapshot does not ask for support_ to be 1; the VM decides. Action 5 has no case and
   // is refused by the default.
   case 0:
      return vm_->CanTakeSnapshot(NULL);
   case 1:
      return !vm_->IsReadOnlyCfg() && current_ != NULL;
   case 2:
   case 4:
      return support_ == 1 && !paths_.empty();
   case 3:
      // Nodes exist only after Load has set support_ to 1, so a filled paths_ already implies
      // support.
      return !paths_.empty();
   case 6:
   case 7:
      return support_ == 1;
   default:
      return false;
   }
}


int
SnapshotTree::CheckName(const std::string &name, std::string *message)
{
   return CheckText(name, kMaxNameBytes, true, kNameTooLong, message);
}


int
SnapshotTree::CheckDescription(const std::string &description, std::string *message)
{
   return CheckText(description, kMaxDescriptionBytes, false, kDescriptionTooLong, message);
}


/*
 * The localized format doubles as the scan pattern, so names the program
 * made in another language count as well.
 */
std::string
SnapshotTree::GetNewSnapshotName()
{
   std::string format = Localize(kNewName);
   int highest = 0;
   for (FlatIterator it = GetFlat(); it.IsValid(); ++it) {
      int n = 0;
      std::string name = (*it)->GetDisplayName();
      // Gaps are not filled: "Snapshot 2", "Snapshot 7" and "Before update" lead to "Snapshot 8",
      // and no match at all leads to 1. Text after the number is ignored, so "Snapshot 7 copy"
      // counts as 7.
      if (sscanf(name.c_str(), format.c_str(), &n) != 1) {
         n = 0;
      }
      highest = std::max(highest, n);
   }
   /* The largest number leaves no next one; it is offered again. */
   return Format(format.c_str(), highest < INT_MAX ? highest + 1 : highest);
}


bool
SnapshotTree::GetManagerGeometry(Rect *rect, int *splitterY)
{
   std::string base = kGeometry;
   Rect read;
   read.left = ctx_[base + "left/"];
   read.top = ctx_[base + "top/"];
   read.right = ctx_[base + "right/"];
   read.bottom = ctx_[base + "bottom/"];
   if (rect != NULL) {
      *rect = read;
   }
   // All zeros is taken as nothing saved. *rect is filled in either way, and the splitter counts
   // towards the answer only when the caller asks for it.
   bool saved = read.left != 0 || read.top != 0 || read.right != 0 || read.bottom != 0;
   if (splitterY != NULL) {
      *splitterY = ctx_[base + "splitterY/"];
      saved = saved || *splitterY != 0;
   }
   return saved;
}


/*
 * A failed commit is dropped; a write that throws discards the
 * transaction, or every later save would find it still open.
 */
void
SnapshotTree::SetManagerGeometry(const Rect &rect, int splitterY)
{
   std::string base = kGeometry;
   ctx_->BeginTransaction();
   try {
      ctx_[base + "left/"] = Value(rect.left);
      ctx_[base + "top/"] = Value(rect.top);
      ctx_[base + "right/"] = Value(rect.right);
      ctx_[base + "bottom/"] = Value(rect.bottom);
      ctx_[base + "splitterY/"] = Value(splitterY);
   } catch (...) {
      ctx_->EndTransaction(false);
      throw;
   }
   ctx_->EndTransaction(true);
}


// The slot binds the label and the next handler but not the tree, so it can still be called after
// the tree is destroyed.
AbortSlot
SnapshotTree::WrapErrorHandler(const std::string &label, const AbortSlot &next)
{
   return sigc::bind(sigc::ptr_fun(&SnapshotTree::OnCommandError), label, next);
}


void
SnapshotTree::OnCommandError(bool cancelled, const Error &error, const std::string &label,
                             const AbortSlot &next)
{
   // A cancelled command is not logged, yet it is still passed on so the caller learns that it
   // ended.
   if (!cancelled) {
      Log("SnapshotTree: %s failed: %s\n", label.c_str(), error.what());
   }
   if (!next.empty() && !next.blocked()) {
      next(cancelled, error);
   }
}

} // namespace cui
