/* vmhsUtil.h --
 *    Inside the host services: what the host-wide utility commands, the
 *    file commands and the configuration limits share with each other
 *    and with the commands that create files.
 */
#ifndef VMHS_UTIL_H
#define VMHS_UTIL_H

#include <string>

#include "vmdb.h"

/* Logs "Cmd %s failed" and ends the command with code and text (the
 * database's text for the code when text is NULL or empty). */
void VMHSUtilFail(VmdbCtx *ctx, const char *cmdPath, int code,
                  const char *text);
/* The string input name below cmdPath (*out owned by the caller); -6
 * when it is missing or empty. */
int VMHSUtilGetString(VmdbCtx *ctx, const char *cmdPath, const char *name,
                      char **out);

/* The request element a state watcher is told about (the state node's
 * "new" names it), or FALSE when the change is not one to act on. */
Bool VMHSUtilRequestOf(const VmdbUpdate *changes, char *req);

/* The database code of a system error: -37 for EACCES, -16 for ENOENT,
 * ENOTDIR and ENAMETOOLONG, else -1 (logged). */
int VMHSUtilFileErrnoToCode(int err);
/* Creates the directory path and every missing ancestor (mode 0755).
 * 0, -16 for a path over 4096 characters, -5 when a part is no
 * directory, or the code of the failing system call. */
int VMHSUtilFile_MakeDirs(const char *path);
/* VMHSUtilFile_MakeDirs on the directory of a file path; -16 when the
 * path has no directory part. */
int VMHSUtilFile_MakeParentDir(const char *filePath);
/* The extended regular expression of a listing filter: "*" matches any
 * text, every other character only itself. */
std::string VMHSUtilFileFilterToRegex(const char *filter);

/* Publishes the configuration limits below the context's current path
 * (the host path), which is restored. 0 or the first negative code. */
int VMHSCfgLimits_Publish(VmdbCtx *ctx);

#endif
