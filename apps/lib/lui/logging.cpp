/* logging.cpp --
 *    GLib's messages in the program log, the log's lock and the removal
 *    of old logs.
 */
#include "lui/logging.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <glib.h>

#include "log.h"
#include "panic.h"
#include "util.h"

namespace lui {

namespace {

const char *const kDomains[] = {
   NULL, "Gtk", "Gdk", "Atk", "Pango", "GLib", "GLib-GObject",
   "gtkmm", "gdkmm", "atkmm", "pangomm", "glibmm",
};

/* The descriptor whose shared lock marks the log as in use. */
int gLogLock = -1;


const char *
LevelName(GLogLevelFlags level)
{
   switch (level & G_LOG_LEVEL_MASK) {
   case G_LOG_LEVEL_ERROR: return "ERROR";
   case G_LOG_LEVEL_CRITICAL: return "CRITICAL";
   case G_LOG_LEVEL_WARNING: return "WARNING";
   case G_LOG_LEVEL_MESSAGE: return "Message";
   case G_LOG_LEVEL_INFO: return "INFO";
   default: return "DEBUG";
   }
}


void
OnLog(const gchar *domain, GLogLevelFlags level, const gchar *message,
      gpointer)
{
   const char *name = domain;
   if (name == NULL) {
      name = g_get_prgname() != NULL ? g_get_prgname() : "(default)";
   }
   if (message == NULL) {
      message = "";
   }
   if ((level & G_LOG_FLAG_FATAL) != 0 || (level & G_LOG_LEVEL_ERROR) != 0) {
      Panic("%s: %s", name, message);
   }
   if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
      Warning("%s-%s: %s\n", name, LevelName(level), message);
   } else {
      Log("%s-%s: %s\n", name, LevelName(level), message);
   }
}


void
OnPrintErr(const gchar *text)
{
   size_t len = strlen(text);
   Warning("%s%s", text, len > 0 && text[len - 1] == '\n' ? "" : "\n");
}


/* Whether dirFd/name is still the file st describes. */
bool
SameFile(int dirFd, const char *name, const struct stat &st)
{
   struct stat now;
   return fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}


bool
IsOldLogName(const char *name, const std::string &prefix)
{
   static const char kExt[] = ".log";
   size_t len = strlen(name);
   return len >= prefix.size() + sizeof kExt - 1 &&
          strncmp(name, prefix.c_str(), prefix.size()) == 0 &&
          strcmp(name + len - (sizeof kExt - 1), kExt) == 0;
}


/* Removes dirFd/name when it is a regular file of ours whose exclusive
 * lock nobody else holds. */
void
RemoveIfUnused(int dirFd, const char *name)
{
   struct stat st;
   if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
       !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      return;
   }
   int fd = openat(dirFd, name,
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
   if (fd < 0) {
      return;
   }
   struct stat opened;
   if (fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev &&
       opened.st_ino == st.st_ino && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
       SameFile(dirFd, name, st)) {
      unlinkat(dirFd, name, 0);
   }
   close(fd);
}

} // namespace


void
InitLogging()
{
   const GLogLevelFlags all = (GLogLevelFlags)(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                               G_LOG_FLAG_RECURSION);
   for (const char *domain : kDomains) {
      g_log_set_handler(domain, all, OnLog, NULL);
   }
   g_set_printerr_handler(OnPrintErr);

   const char *file = Log_GetFileName();
   if (gLogLock >= 0) {
      close(gLogLock);
      gLogLock = -1;
   }
   if (file == NULL) {
      return;
   }
   gLogLock = open(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
   if (gLogLock < 0 || flock(gLogLock, LOCK_SH | LOCK_NB) != 0) {
      Log("Cannot lock the log file \"%s\"; it may be removed by another run.\n",
          file);
   }
}


void
RemoveOldLogFiles(const std::string &prefix)
{
   char *dir = Util_GetSafeTmpDir(TRUE);
   if (dir == NULL) {
      return;
   }
   int dirFd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   free(dir);
   if (dirFd < 0) {
      return;
   }
   DIR *d = fdopendir(dup(dirFd));
   if (d != NULL) {
      std::vector<std::string> names;
      for (struct dirent *e = readdir(d); e != NULL; e = readdir(d)) {
         if (IsOldLogName(e->d_name, prefix)) {
            names.push_back(e->d_name);
         }
      }
      closedir(d);
      for (const std::string &name : names) {
         RemoveIfUnused(dirFd, name.c_str());
      }
   }
   close(dirFd);
}

} // namespace lui
