/* fakeHost.h --
 *    A host of device nodes and /proc files for the device probes: each
 *    node has a type, a device number and the requests it answers.
 */
#ifndef FAKEHOST_H
#define FAKEHOST_H

#include <errno.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <linux/serial.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysmacros.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hostDevSys.h"

// Replaces the probes' system calls with lookups in maps that a test fills. Node and File add
// entries and list them in their directories; the static functions in the table then answer from
// those maps through the one current pointer, so only one FakeHost may exist at a time. Opens,
// requests and the number of open descriptors are recorded for the test to check.
struct FakeNode {
   mode_t type;            // S_IFBLK, S_IFCHR, S_IFREG
   unsigned major;
   unsigned minor;
   /* Answers per request: fill the argument and return the result. */
   std::map<unsigned long, std::function<int(void *)>> answers;
};

class FakeHost {
public:
   // The table is in force from construction to destruction. Members are initialized before this
   // body runs, so table is filled although it is declared last.
   FakeHost() { current = this; HostDevSys_Set(&table); }
   ~FakeHost() { HostDevSys_Set(NULL); current = nullptr; }

   void Node(const std::string &path, mode_t type, unsigned major,
             unsigned minor,
             std::map<unsigned long, std::function<int(void *)>> answers = {}) {
      nodes[path] = FakeNode{type, major, minor, answers};
      AddToDir(path);
   }
   void File(const std::string &path, const std::string &text) {
      files[path] = text;
      AddToDir(path);
   }
   // Creates a listing with no names, so ListDir returns 0 for it rather than the -1 of an unknown
   // directory.
   void Dir(const std::string &path) { dirs[path]; }

   std::map<std::string, FakeNode> nodes;
   std::map<std::string, std::string> files;
   std::map<std::string, std::vector<std::string>> dirs;  // listing order
   std::vector<std::pair<std::string, int>> opens;         // path, flags
   std::vector<unsigned long> requests;
   // Back at 0 when each successful open has been matched by a close.
   int openCount = 0;

private:
   void AddToDir(const std::string &path) {
      size_t slash = path.rfind('/');
      std::string dir = path.substr(0, slash);
      std::string base = path.substr(slash + 1);
      auto &names = dirs[dir];
      for (auto &n : names) {
         // A name already listed had its parent directories added along with it, so the climb can
         // stop here.
         if (n == base) {
            return;
         }
      }
      names.push_back(base);
      // Climbs to the parents: /proc/ide/hdc/media puts media in /proc/ide/hdc, hdc in /proc/ide
      // and ide in /proc.
      if (dir.size() > 1 && dir.rfind('/') != std::string::npos) {
         AddToDir(dir);
      }
   }

   static FakeHost *current;
   // Entries are not removed, so descriptor numbers are never reused: the first open gets 100, the
   // second 101.
   std::vector<std::string> fds;   // fd - 100 -> path

   static void FillStat(const FakeNode &n, struct stat *st) {
      memset(st, 0, sizeof *st);
      st->st_mode = n.type | 0600;
      st->st_rdev = makedev(n.major, n.minor);
   }
   static int Open(const char *path, int flags) {
      // Recorded before the lookup, so attempts on missing paths show up too.
      current->opens.emplace_back(path, flags);
      if (!current->nodes.count(path)) {
         errno = ENOENT;
         return -1;
      }
      current->fds.push_back(path);
      current->openCount++;
      return 100 + (int)current->fds.size() - 1;
   }
   static int Close(int fd) {
      current->openCount--;
      // The emptied path matches no ordinary node, so a later Fstat or Ioctl on this descriptor
      // makes nodes.at throw.
      current->fds[fd - 100].clear();
      return 0;
   }
   static int Fstat(int fd, struct stat *st) {
      FillStat(current->nodes.at(current->fds.at(fd - 100)), st);
      return 0;
   }
   static int Stat(const char *path, struct stat *st) {
      if (!current->nodes.count(path)) {
         errno = ENOENT;
         return -1;
      }
      FillStat(current->nodes[path], st);
      return 0;
   }
   static int Ioctl(int fd, unsigned long request, void *arg) {
      current->requests.push_back(request);
      FakeNode &n = current->nodes.at(current->fds.at(fd - 100));
      auto it = n.answers.find(request);
      if (it == n.answers.end()) {
         // The error a real device gives for a request it does not know.
         errno = ENOTTY;
         return -1;
      }
      return it->second(arg);
   }
   // Returns the names in the order they were added, unsorted. The array and each name are
   // allocated separately, because the probes free them one by one.
   static int ListDir(const char *path, char ***names) {
      auto it = current->dirs.find(path);
      if (it == current->dirs.end()) {
         return -1;
      }
      *names = (char **)malloc(sizeof(char *) * (it->second.size() + 1));
      for (size_t i = 0; i < it->second.size(); i++) {
         (*names)[i] = strdup(it->second[i].c_str());
      }
      (*names)[it->second.size()] = NULL;
      return (int)it->second.size();
   }
   static ssize_t ReadSmallFile(const char *path, char *buf, size_t size) {
      auto it = current->files.find(path);
      if (it == current->files.end()) {
         return -1;
      }
      // Cuts long text to leave room for the terminator, as the real reader does.
      size_t n = std::min(size - 1, it->second.size());
      memcpy(buf, it->second.data(), n);
      buf[n] = '\0';
      return (ssize_t)n;
   }

   // The order must match the fields of HostDevSys.
   const HostDevSys table = {Open, Close, Fstat, Stat, Ioctl, ListDir,
                             ReadSmallFile};
};

// inline allows the header to be included in several sources that still share one pointer.
inline FakeHost *FakeHost::current = nullptr;

/* An answer that succeeds and fills nothing. */
inline int
Ok(void *)
{
   return 0;
}

/* An answer that fills the request's one interesting field with value
 * (a negative SCSI id leaves the preset id alone). */
inline std::function<int(void *)>
Fill(unsigned long request, long value)
{
   // Both values are captured by copy, since the answer runs long after Fill has returned. A
   // request not listed below succeeds and fills nothing.
   return [request, value](void *arg) {
      switch (request) {
      case FDGETDRVPRM:
         ((struct floppy_drive_params *)arg)->cmos = (signed char)value;
         break;
      case TIOCGSERIAL:
         ((struct serial_struct *)arg)->type = (int)value;
         break;
      case SG_GET_SCSI_ID:
         if (value >= 0) {
            ((struct sg_scsi_id *)arg)->scsi_id = (int)value;
         }
         break;
      case BLKGETSIZE:
         *(unsigned long *)arg = (unsigned long)value;
         break;
      }
      return 0;
   };
}

#endif
