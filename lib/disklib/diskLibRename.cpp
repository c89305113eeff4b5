/* diskLibRename.cpp --
 *    Renaming a disk: its files get their new names as hard links, the
 *    descriptor naming them is put under its new name, and only then do
 *    the old names go, so a descriptor never names a missing file. Where
 *    the file system takes no hard links, the files are renamed one by
 *    one and a failure renames them back.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "chain.h"
#include "create.h"
#include "descriptor.h"
#include "diskLibInt.h"
#include "file.h"
#include "link.h"
#include "log.h"
#include "replaceFile.h"
#include "util.h"

namespace {

struct Pair {
   std::string from;
   std::string to;
   bool same = false;       /* one directory entry: nothing to do */
   bool done = false;       /* linked or moved */
};

struct RenamePlan {
   std::vector<Pair> files;      /* extents (and the partition table) */
   bool ownDescriptor = false;   /* a descriptor file beside the extents */
   Pair descriptor;
   bool rewrite = false;         /* the descriptor's text changes */
   std::vector<uint32> restIndex;
   std::vector<std::string> newRest;
   std::vector<std::string> oldRest;
};


std::string
BaseName(const std::string &path)
{
   char *base = NULL;
   File_GetPathName(path.c_str(), NULL, &base);
   std::string s = base != NULL ? base : "";
   free(base);
   return s;
}


/* TRUE when a and b are one directory entry, however they are spelt. */
bool
SameEntry(const std::string &a, const std::string &b)
{
   char *da = NULL, *ba = NULL, *db = NULL, *bb = NULL;
   File_GetPathName(a.c_str(), &da, &ba);
   File_GetPathName(b.c_str(), &db, &bb);
   char ra[PATH_MAX], rb[PATH_MAX];
   bool same = ba != NULL && bb != NULL && strcmp(ba, bb) == 0 &&
               realpath(da != NULL && da[0] != '\0' ? da : ".", ra) != NULL &&
               realpath(db != NULL && db[0] != '\0' ? db : ".", rb) != NULL &&
               strcmp(ra, rb) == 0;
   free(da);
   free(ba);
   free(db);
   free(bb);
   return same;
}


bool
SameInode(const std::string &a, const std::string &b)
{
   struct stat sa, sb;
   return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
          sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}


/* The rest of an extent line with its quoted file name replaced. */
std::string
RenamedRest(const char *rest, const std::string &base)
{
   std::string r = rest != NULL ? rest : "";
   size_t last = r.rfind('"');
   std::string tail = !r.empty() && r[0] == '"' && last != 0 &&
                            last != std::string::npos
                         ? r.substr(last + 1) : "";
   return "\"" + base + "\"" + tail;
}


bool
HasFile(const ExtentInfo *x)
{
   return x->fileName != NULL &&
          strcmp(x->fileName, DISKLIB_NO_BACKING_FILE) != 0;
}


void
AddRest(RenamePlan *plan, const DiskDescriptor *d, uint32 i,
        const std::string &base)
{
   if (i < d->extentCount) {
      plan->restIndex.push_back(i);
      plan->oldRest.push_back(d->extents[i].rest != NULL ? d->extents[i].rest
                                                         : "");
      plan->newRest.push_back(RenamedRest(d->extents[i].rest, base));
   }
}


void
AddFile(RenamePlan *plan, const char *from, char *to)
{
   Pair p;
   p.from = from;
   p.to = to;
   free(to);
   plan->files.push_back(p);
}


/* The files to rename and the descriptor's new extent names, by create
 * type; INVAL for a custom disk and a new name without a base name. */
DiskLibError
BuildPlan(const DiskLinkInfo *li, const DiskDescriptor *d,
          const char *descPath, const char *newName, RenamePlan *plan)
{
   std::string newBase = BaseName(newName);
   if (newBase.empty() || !Descriptor_IsLineSafe(newBase.c_str(), "\"")) {
      return DISKLIBERR_INVAL;
   }
   std::vector<const ExtentInfo *> files;
   std::vector<uint32> index;
   for (uint32 i = 0; i < li->extentCount; i++) {
      if (HasFile(li->extents[i])) {
         files.push_back(li->extents[i]);
         index.push_back(i);
      }
   }
   plan->descriptor.from = descPath;
   plan->descriptor.to = newName;
   switch (li->createType) {
   case DISK_CREATE_MONOLITHIC_SPARSE:
      if (files.empty()) {
         return DISKLIBERR_INVAL;
      }
      AddFile(plan, files[0]->fileName,
              Util_StrdupOrPanic(-1, newName, __FILE__, __LINE__));
      /* An encrypted descriptor names its own file. */
      if (d->kind != DESC_KIND_ENCRYPTED) {
         AddRest(plan, d, index[0], newBase);
         plan->rewrite = true;
      }
      break;
   case DISK_CREATE_MONOLITHIC_FLAT:
   case DISK_CREATE_DORREK:
   case DISK_CREATE_DORREK_SPARSE: {
      if (files.empty()) {
         return DISKLIBERR_INVAL;
      }
      char *to = DiskLibExtentName(newName, "flat", 0);
      AddRest(plan, d, index[0], BaseName(to));
      AddFile(plan, files[0]->fileName, to);
      plan->ownDescriptor = plan->rewrite = true;
      break;
   }
   case DISK_CREATE_LEGACY_SPARSE:
      for (size_t i = 0; i < files.size(); i++) {
         AddFile(plan, files[i]->fileName,
                 DiskLibLegacyExtentName(newName, (uint32)i));
      }
      break;
   case DISK_CREATE_LEGACY_PLAIN:
   case DISK_CREATE_LEGACY_SAFE_RAW:
   case DISK_CREATE_FULL_DEVICE:
   case DISK_CREATE_DORREK_LEGACY:
      plan->ownDescriptor = true;
      break;
   case DISK_CREATE_2GB_SPARSE:
   case DISK_CREATE_2GB_FLAT: {
      const char *suffix = li->createType == DISK_CREATE_2GB_SPARSE ? "s" : "f";
      for (size_t i = 0; i < files.size(); i++) {
         char *to = DiskLibExtentName(newName, suffix, (uint32)i + 1);
         AddRest(plan, d, index[i], BaseName(to));
         AddFile(plan, files[i]->fileName, to);
      }
      plan->ownDescriptor = plan->rewrite = true;
      break;
   }
   case DISK_CREATE_PARTITIONED_DEVICE: {
      if (li->extentCount == 0 || !HasFile(li->extents[0])) {
         return DISKLIBERR_INVAL;
      }
      const char *table = li->extents[0]->fileName;
      char *to = DiskLibExtentName(newName, "pt", 0);
      std::string base = BaseName(to);
      for (uint32 i = 0; i < li->extentCount; i++) {
         const ExtentInfo *x = li->extents[i];
         if (x->kind == DISKEXT_FLAT && HasFile(x) &&
             strcasecmp(x->fileName, table) == 0) {
            AddRest(plan, d, i, base);
         }
      }
      AddFile(plan, table, to);
      plan->ownDescriptor = plan->rewrite = true;
      break;
   }
   default:
      return DISKLIBERR_INVAL;
   }
   for (Pair &p : plan->files) {
      p.same = SameEntry(p.from, p.to);
   }
   plan->descriptor.same = SameEntry(plan->descriptor.from,
                                     plan->descriptor.to);
   return DISKLIBERR_SUCCESS;
}


void
SetRests(DiskDescriptor *d, const RenamePlan &plan,
         const std::vector<std::string> &rests)
{
   for (size_t k = 0; k < plan.restIndex.size(); k++) {
      char *copy = Util_StrdupOrPanic(-1, rests[k].c_str(), __FILE__,
                                      __LINE__);
      free(d->extents[plan.restIndex[k]].rest);
      d->extents[plan.restIndex[k]].rest = copy;
   }
}


bool
RefusesLinks(int err)
{
   return err == EPERM || err == EOPNOTSUPP || err == EXDEV ||
          err == EMLINK || err == ENOSYS;
}


/* Gives p.from the name p.to as well, replacing what p.to named as a
 * rename would. 0 or an errno. */
int
LinkPair(const Pair &p)
{
   int err = DiskLibFailPoint("rename.link");
   if (err == 0 && link(p.from.c_str(), p.to.c_str()) == 0) {
      return 0;
   }
   if (err == 0) {
      err = errno;
   }
   if (err != EEXIST) {
      return err;
   }
   if (SameInode(p.from, p.to)) {
      return 0;                  /* left by a rename that was stopped */
   }
   std::string tmp = p.to + "-renametmp";
   unlink(tmp.c_str());
   if (link(p.from.c_str(), tmp.c_str()) != 0) {
      return errno;
   }
   if (rename(tmp.c_str(), p.to.c_str()) != 0) {
      err = errno;
      unlink(tmp.c_str());
      return err;
   }
   return 0;
}


/* Removes the new names this rename gave, where they still are ours. */
void
UnlinkNew(std::vector<Pair> *pairs)
{
   for (Pair &p : *pairs) {
      if (p.done && !p.same && SameInode(p.from, p.to)) {
         unlink(p.to.c_str());
         DiskLibSyncDirectory(p.to.c_str());
      }
      p.done = false;
   }
}


DiskLibError
SystemError(int err)
{
   return DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)err);
}


/*
 * Writes the descriptor, with the new extent names already in it, into
 * a temporary file beside its new name (synced) and renames it there.
 */
DiskLibError
PlaceDescriptor(DiskLink *link, const Pair &p)
{
   DiskDescriptor *d = link->descriptor;
   std::string tmp = p.to + "-renametmp";
   struct stat st;
   mode_t mode = stat(p.from.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;

   unlink(tmp.c_str());
   int fd = open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY, mode);
   if (fd < 0) {
      return SystemError(errno);
   }
   close(fd);
   DiskLibError err = DISKLIBERR_SUCCESS;
   int injected = DiskLibFailPoint("rename.descriptor");
   if (injected != 0) {
      err = SystemError(injected);
   } else {
      char *path = d->path;
      d->path = (char *)tmp.c_str();
      d->rewriteNeeded = TRUE;
      err = DescriptorWrite(d, link->extents);
      d->path = path;
      d->rewriteNeeded = FALSE;
   }
   if (DISKLIB_SUCCEEDED(err)) {
      DiskLibStopPoint("rename.descriptorWritten");
      injected = DiskLibFailPoint("rename.place");
      if (injected != 0 || rename(tmp.c_str(), p.to.c_str()) != 0) {
         err = SystemError(injected != 0 ? injected : errno);
      }
   }
   if (DISKLIB_FAILED(err)) {
      unlink(tmp.c_str());
      return err;
   }
   DiskLibSyncDirectory(p.to.c_str());
   return DISKLIBERR_SUCCESS;
}


/* The text the descriptor has now: the whole file, or its area. */
bool
SaveDescriptor(const DiskDescriptor *d, std::string *out)
{
   int fd = open(d->path, O_RDONLY);
   if (fd < 0) {
      return false;
   }
   bool ok = true;
   if (d->descOffset != 0) {
      out->assign((size_t)d->descSize, '\0');
      ok = pread(fd, &(*out)[0], out->size(), (off_t)d->descOffset) ==
           (ssize_t)out->size();
   } else {
      char buf[65536];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) {
         out->append(buf, (size_t)n);
      }
      ok = n == 0;
   }
   close(fd);
   return ok;
}


enum Outcome { RENAMED, NO_LINKS, FAILED };

/*
 * The hard-link order on the open disk. NO_LINKS when the file system
 * refuses a link before anything changed; FAILED after a rollback that
 * leaves the old disk as it was. The disk is closed on return.
 */
Outcome
RenameByLinks(DiskHandle *h, DiskLink *link, RenamePlan *plan,
              DiskLibError *err, std::string *failed)
{
   DiskDescriptor *d = link->descriptor;
   *err = DISKLIBERR_SUCCESS;
   int e = 0;
   for (Pair &p : plan->files) {
      if (!p.same) {
         e = LinkPair(p);
         if (e != 0) {
            *failed = p.from;
            break;
         }
         p.done = true;
         DiskLibSyncDirectory(p.to.c_str());
         DiskLibStopPoint("rename.extentLinked");
      }
   }
   if (e == 0 && plan->ownDescriptor && !plan->rewrite) {
      e = LinkPair(plan->descriptor);
      if (e == 0) {
         plan->descriptor.done = true;
         DiskLibSyncDirectory(plan->descriptor.to.c_str());
      } else {
         *failed = plan->descriptor.from;
      }
   }
   if (e != 0) {
      UnlinkNew(&plan->files);
      DiskLib_Close(h);
      if (RefusesLinks(e)) {
         return NO_LINKS;
      }
      *err = SystemError(e);
      return FAILED;
   }
   DiskLibStopPoint("rename.extentsLinked");

   if (plan->rewrite) {
      SetRests(d, *plan, plan->newRest);
      if (plan->ownDescriptor) {
         *err = PlaceDescriptor(link, plan->descriptor);
         plan->descriptor.done = DISKLIB_SUCCEEDED(*err);
      } else {
         /* Embedded: the file has both names already. */
         int injected = DiskLibFailPoint("rename.descriptor");
         d->rewriteNeeded = TRUE;
         *err = injected != 0 ? SystemError(injected)
                              : DescriptorWrite(d, link->extents);
         if (DISKLIB_FAILED(*err)) {
            SetRests(d, *plan, plan->oldRest);
            d->rewriteNeeded = TRUE;
            (void)DescriptorWrite(d, link->extents);
         }
      }
      d->rewriteNeeded = FALSE;
      if (DISKLIB_FAILED(*err)) {
         *failed = plan->descriptor.from;
         UnlinkNew(&plan->files);
         DiskLib_Close(h);
         return FAILED;
      }
   }
   DiskLibStopPoint("rename.descriptorPlaced");
   DiskLib_Close(h);

   /* The old name of the disk goes first: until then it is whole. */
   std::vector<Pair *> old;
   if (plan->ownDescriptor && !plan->descriptor.same) {
      old.push_back(&plan->descriptor);
   }
   for (Pair &p : plan->files) {
      if (!p.same) {
         old.push_back(&p);
      }
   }
   /* Onto its own name the descriptor already names the new files. */
   bool inPlace = plan->ownDescriptor && plan->descriptor.same;
   for (size_t i = 0; i < old.size(); i++) {
      int injected = DiskLibFailPoint("rename.unlink");
      if (injected != 0 || unlink(old[i]->from.c_str()) != 0) {
         e = injected != 0 ? injected : errno;
         if (i == 0 && !inPlace) {
            *failed = old[i]->from;
            *err = SystemError(e);
            if (plan->ownDescriptor && plan->descriptor.done &&
                !plan->descriptor.same) {
               unlink(plan->descriptor.to.c_str());
            }
            UnlinkNew(&plan->files);
            return FAILED;
         }
         /* The disk is whole under its new name; an old name stays. */
         Log(LGPFX "Failed to replace '%s' : %d.\n", old[i]->from.c_str(),
             (int)SystemError(e));
         continue;
      }
      DiskLibSyncDirectory(old[i]->from.c_str());
      DiskLibStopPoint(i == 0 ? "rename.oldNameRemoved"
                              : "rename.oldFileRemoved");
   }
   return RENAMED;
}


/* Renames the pairs in order; a failure renames back what was done. */
DiskLibError
MovePairs(std::vector<Pair *> &pairs, std::string *failed)
{
   for (size_t i = 0; i < pairs.size(); i++) {
      Pair *p = pairs[i];
      if (p->same) {
         continue;
      }
      int injected = DiskLibFailPoint("rename.move");
      if (injected != 0 || !File_Rename(p->from.c_str(), p->to.c_str())) {
         DiskLibError err = SystemError(injected != 0 ? injected : errno);
         *failed = p->from;
         while (i-- > 0) {
            if (pairs[i]->done) {
               (void)File_Rename(pairs[i]->to.c_str(), pairs[i]->from.c_str());
               pairs[i]->done = false;
            }
         }
         return err;
      }
      p->done = true;
   }
   return DISKLIBERR_SUCCESS;
}


/*
 * Where the file system takes no hard links: the descriptor gets the
 * new names while the files keep the old ones, then the files are
 * renamed. A failure renames back and restores the old descriptor.
 */
DiskLibError
RenameByMoves(const char *oldName, const KeySafeUserRing *ring, RenamePlan *plan,
              std::string *failed)
{
   DiskHandle *h = NULL;
   DiskLibError err = DiskLib_Open(oldName, DISKLIB_FLAG_INFO_ONLY |
                                               DISKLIB_FLAG_LOCK,
                                   ring, &h);
   if (DISKLIB_FAILED(err)) {
      *failed = oldName;
      return err;
   }
   DiskLink *link = DiskLibHandleChain(h)->top->link;
   DiskDescriptor *d = link->descriptor;
   std::string saved;
   std::string descPath = d->path;
   uint64 offset = d->descOffset, size = d->descSize;
   if (plan->rewrite) {
      if (!SaveDescriptor(d, &saved)) {
         err = SystemError(errno);
      } else {
         SetRests(d, *plan, plan->newRest);
         d->rewriteNeeded = TRUE;
         err = DescriptorWrite(d, link->extents);
         d->rewriteNeeded = FALSE;
      }
   }
   DiskLib_Close(h);
   if (DISKLIB_FAILED(err)) {
      *failed = oldName;
      return err;
   }
   std::vector<Pair *> pairs;
   for (Pair &p : plan->files) {
      pairs.push_back(&p);
   }
   if (plan->ownDescriptor) {
      pairs.push_back(&plan->descriptor);
   }
   err = MovePairs(pairs, failed);
   if (DISKLIB_FAILED(err) && plan->rewrite) {
      (void)DescriptorWriteText(descPath.c_str(), offset, size, saved.data(),
                                saved.size());
   }
   return err;
}

} // namespace


DiskLibError
DiskLib_Rename(const char *oldName, const char *newName,
               const KeySafeUserRing *ring)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (oldName == NULL || newName == NULL) {
      return DISKLIBERR_INVAL;
   }
   DiskHandle *h = NULL;
   std::string failed = oldName;
   DiskLibError err = DiskLib_Open(oldName, DISKLIB_FLAG_INFO_ONLY |
                                               DISKLIB_FLAG_LOCK,
                                   ring, &h);
   DiskChainInfo *ci = NULL;
   RenamePlan plan;
   if (DISKLIB_SUCCEEDED(err)) {
      err = diskChainOps.getInfo(DiskLibHandleChain(h), &ci);
   }
   if (DISKLIB_SUCCEEDED(err)) {
      DiskLink *link = DiskLibHandleChain(h)->top->link;
      const DiskLinkInfo *li = ci->links[0];
      err = ci->numLinks != 1
               ? (DiskLibError)DISKLIBERR_INVAL
               : BuildPlan(li, link->descriptor,
                           li->descriptorPath != NULL ? li->descriptorPath
                                                      : oldName,
                           newName, &plan);
      diskChainOps.freeInfo(ci);
   }
   /* Onto its own name a disk still gives extents that carry other
    * names (a re-encrypted copy's) their usual ones. */
   bool filesSame = true;
   for (const Pair &p : plan.files) {
      filesSame = filesSame && p.same;
   }
   bool nothingToDo = DISKLIB_SUCCEEDED(err) &&
                      (plan.ownDescriptor ? plan.descriptor.same && filesSame
                                          : plan.files.empty() ||
                                               plan.files[0].same);
   if (DISKLIB_FAILED(err) || nothingToDo) {
      if (h != NULL) {
         DiskLib_Close(h);
      }
   } else {
      Outcome o = RenameByLinks(h, DiskLibHandleChain(h)->top->link, &plan,
                                &err, &failed);
      if (o == NO_LINKS) {
         Log(LGPFX "'%s' takes no hard links: renaming its files.\n",
             newName);
         err = RenameByMoves(oldName, ring, &plan, &failed);
      }
   }
   if (DISKLIB_FAILED(err)) {
      Log(LGPFX "Failed to replace '%s' : %d.\n", failed.c_str(), (int)err);
   }
   return err;
}
