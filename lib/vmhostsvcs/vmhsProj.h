/* vmhsProj.h --
 *    Inside the host services: where the files that a project names
 *    live, and what its loader, watchers and commands share with the hot
 *    fixes.
 */
#ifndef VMHS_PROJ_H
#define VMHS_PROJ_H

#include <string>

#include "vmdb.h"

/* The canonical path of name resolved next to projFile, when it lies
 * below the project file's directory (the directory itself does not
 * count): 0 and *out. -6 otherwise, *out untouched. Nothing is made. */
int VMHSProjFileInDir(const char *projFile, const char *name,
                      std::string *out);

/* Makes an empty file of mode 0600 where none exists, so that a file
 * that will hold a key is never readable by others. 0 or -1. */
int VMHSProjCreatePrivateFile(const char *path);

#endif
