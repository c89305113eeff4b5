/* anvaraScriptInt.h --
 *    Inside the API: the object of a script handle and the script list
 *    that VM and team records embed.
 */
#ifndef ANVARA_SCRIPT_INT_H
#define ANVARA_SCRIPT_INT_H

#include "anvaraHandleInt.h"
#include "anvaraScript.h"

struct AnvaraScriptRecord {
   int32 codeFile;           /* 1: the code lives in codePath */
   char *codePath;           /* owned; only with codeFile */
   AnvaraHandle metadata;    /* a reference held */
   AnvaraHandleRecord *record;
};

struct AnvaraScriptList {
   char *directory;          /* owned; null while the owner has no path */
   int32 count;
   AnvaraHandle *scripts;    /* one reference each, in listing order */
};

extern const AnvaraTypeOps anvaraScriptOps;

/* Owners set rec->scriptList to their embedded list. */

/* Lists the owner's scripts directory (made when missing) into list,
 * replacing its scripts; an owner whose file has no path only loses the
 * directory. Entries that are directories, that do not open, or whose
 * path has 512 characters or more are left out. 0. */
AnvaraError AnvaraScriptList_Load(AnvaraHandleRecord *owner, AnvaraScriptList *list);
/* Every script's pre-commit, stopping at the first error. */
AnvaraError AnvaraScriptList_SaveAll(AnvaraScriptList *list);
/* dst gets src's directory and a working copy of every script; after a
 * failure (returned) it holds the directory only. */
AnvaraError AnvaraScriptList_Copy(const AnvaraScriptList *src, AnvaraScriptList *dst);
/* Ends each script's edit and releases it; the directory stays. */
void AnvaraScriptList_CloseAll(AnvaraScriptList *list);
/* Deletes every script and the scripts directory (a link there is
 * removed as a link, never followed). */
void AnvaraScriptList_DeleteAll(AnvaraScriptList *list);
/* Marks every script deleted and releases it; frees the directory. */
void AnvaraScriptList_Free(AnvaraScriptList *list);

/* Removes the ".xml" and ".hvac" entries of directory's "scripts"
 * subdirectory (names, never what links point to), then the
 * subdirectory; when that fails a warning is logged and nothing else
 * happens. A link named "scripts" is removed as a link. */
void AnvaraScript_RemoveScriptsDirectory(const char *directory);

#endif
