/* anvaraFile.h --
 *    The API's object files: a small XML file per VM, team, script or
 *    batch, held whole in memory, edited through named typed elements
 *    and written back whole. Every call returns an API error code unless
 *    said otherwise; no exception escapes.
 *
 *    A "parent" is a group element of the file, or null for the root.
 *    Returned elements belong to the file. A record is not locked: its
 *    owner serializes the calls.
 */
#ifndef ANVARA_FILE_H
#define ANVARA_FILE_H

#include "anvaraError.h"
#include "vm_basic_types.h"

namespace vma {
namespace NodeLib {
class Node;
}
}

typedef vma::NodeLib::Node AnvaraFileNode;
struct AnvaraObjectFile;

/* The object types named by the kind element. */
enum {
   ANVARA_FILE_TYPE_VM = 4,
   ANVARA_FILE_TYPE_TEAM = 5,
   ANVARA_FILE_TYPE_SCRIPT = 7,
   ANVARA_FILE_TYPE_BATCH = 9,
};

/* Lock modes of a record. */
enum {
   ANVARA_FILE_UNLOCKED = 0,
   ANVARA_FILE_LOCK_EXCLUSIVE = 1,
   ANVARA_FILE_LOCK_SHARED = 2,
};

/* One entry of a name/value table; a null text ends the table. */
struct AnvaraFileNameValue {
   const char *text;
   int value;
};

/* type may be null. The file on disk is never changed by an open. */
AnvaraError AnvaraFile_Open(void *owner, const char *path, AnvaraObjectFile **file,
                            int *type);
/* AnvaraFile_Open of a file that must be of the given type; another type
 * gives ANVARA_ERROR_INCORRECT_FILE_TYPE and no file. */
AnvaraError AnvaraFile_OpenOfType(void *owner, const char *path, int type,
                                  AnvaraObjectFile **file);
/* A new file holding the root element only; with a path the file must not
 * exist, and it is created empty at once (with its directories). */
AnvaraError AnvaraFile_Create(void *owner, const char *path, int type,
                              AnvaraObjectFile **file);
void AnvaraFile_AddRef(AnvaraObjectFile *file);
/* At the last release the record and its document go; lock files stay. */
void AnvaraFile_Release(AnvaraObjectFile *file);

void *AnvaraFile_GetOwner(const AnvaraObjectFile *file);
const char *AnvaraFile_GetPath(const AnvaraObjectFile *file);
AnvaraFileNode *AnvaraFile_GetRootGroup(const AnvaraObjectFile *file);
int AnvaraFile_GetType(const AnvaraObjectFile *file);
int AnvaraFile_GetVersion(const AnvaraObjectFile *file);
int AnvaraFile_GetLockMode(const AnvaraObjectFile *file);

AnvaraError AnvaraFile_SetPath(AnvaraObjectFile *file, const char *path);
/* Writes a new file beside the old one and renames it over it, so a
 * failed save leaves the old file whole. */
AnvaraError AnvaraFile_Save(AnvaraObjectFile *file);
AnvaraError AnvaraFile_Delete(AnvaraObjectFile *file);
AnvaraError AnvaraFile_CopyContents(AnvaraObjectFile *dst, const AnvaraObjectFile *src);

/* mode: 1 read, 2 write, 4 execute, 8 exists. */
AnvaraError AnvaraFile_CheckAccess(const AnvaraObjectFile *file, int mode);
Bool AnvaraFile_CanAccess(const char *path, int mode);

AnvaraError AnvaraFile_Lock(AnvaraObjectFile *file, Bool exclusive);
AnvaraError AnvaraFile_Unlock(AnvaraObjectFile *file, Bool exclusive);
Bool AnvaraFile_IsLocked(const AnvaraObjectFile *file, Bool exclusive);

/* *text is a new string the caller frees. */
AnvaraError AnvaraFile_GetString(AnvaraObjectFile *file, AnvaraFileNode *parent,
                                 const char *name, int index, char **text);
AnvaraError AnvaraFile_GetInteger(AnvaraObjectFile *file, AnvaraFileNode *parent,
                                  const char *name, const AnvaraFileNameValue *table,
                                  int index, int *value);
AnvaraError AnvaraFile_GetGroup(AnvaraObjectFile *file, AnvaraFileNode *parent,
                                const char *name, int index, AnvaraFileNode **group);
AnvaraError AnvaraFile_GetOrAddGroup(AnvaraObjectFile *file, AnvaraFileNode *parent,
                                     const char *name, AnvaraFileNode **group);
/* index -1 appends; otherwise the group goes just before the index-th
 * element of that name. group may be null. */
AnvaraError AnvaraFile_AddGroup(AnvaraObjectFile *file, AnvaraFileNode *parent,
                                const char *name, int index, AnvaraFileNode **group);
/* index -1 always adds an element; otherwise the index-th element's value
 * is replaced, or an element added when there is none. */
AnvaraError AnvaraFile_SetString(AnvaraObjectFile *file, AnvaraFileNode *parent,
                                 const char *name, int index, const char *text);
AnvaraError AnvaraFile_SetInteger(AnvaraObjectFile *file, AnvaraFileNode *parent,
                                  const char *name, const AnvaraFileNameValue *table,
                                  int index, int value);
int AnvaraFile_CountElements(AnvaraObjectFile *file, AnvaraFileNode *parent,
                             const char *name);
AnvaraError AnvaraFile_RemoveElement(AnvaraObjectFile *file, AnvaraFileNode *parent,
                                     const char *name, int index);
AnvaraError AnvaraFile_RemoveAllElements(AnvaraObjectFile *file, AnvaraFileNode *parent,
                                         const char *name);

#endif
