/* file.h --
 *    Free functions over paths and whole files: tests, splitting and
 *    joining paths, full paths, temporary files and the temporary
 *    directory, copying with user prompts, renaming and replacing,
 *    deleting, listings, sizes, times and free space.
 *    Strings returned are new allocations that the caller frees.
 */
#ifndef FILE_H
#define FILE_H

#include "vm_basic_types.h"
#include "fileIO.h"

#ifdef __cplusplus
extern "C" {
#endif

/* TRUE when the path exists (FileIO_Access). */
Bool File_Exists(const char *path);
/* TRUE when stat shows a directory / a regular file. */
Bool File_IsDirectory(const char *path);
Bool File_IsFile(const char *path);
/* TRUE when path is a directory that the effective user may write and
 * search, judged by the mode bits that apply to that user (root always
 * may). */
Bool FileIsWritableDir(const char *path);
/* TRUE when the path begins with '/'. */
Bool File_IsFullPath(const char *path);
/* TRUE on NFS or SMB, and when statfs fails (after a warning). */
Bool File_IsRemote(const char *path);
/* TRUE for equal texts, or when both name the same inode on the same
 * mount device. */
Bool File_IsSameFile(const char *path1, const char *path2);
/* Whether path, its links resolved, lies below dir (a path still to be
 * made counts by its directory): a name read from a file must not send
 * a delete, rename or write elsewhere. */
Bool File_IsInsideDirectory(const char *dir, const char *path);

/* Splits path: volume is always "", directory is the text up to and
 * including the last '/', base the rest. Each out pointer is optional;
 * the parts given back are new strings. */
void File_SplitName(const char *path, char **volume, char **directory,
                    char **base);
/* As File_SplitName without the volume, and the directory loses its
 * trailing '/' ("/a" gives "" and "a"). */
void File_GetPathName(const char *path, char **directory, char **base);

/* The current directory, or NULL after an appended message. drive has no
 * meaning here (a non-empty one is warned about). */
char *File_Cwd(const char *drive);
/* NULL or "" gives the current directory; a full path is copied
 * unchanged; a relative one is joined to the current directory and
 * canonicalised when it exists. NULL on failure. */
char *File_FullPath(const char *path);
/* Removes the last extension of name when it equals one of the numExts
 * old extensions that follow (each with its dot), then appends
 * newExtension. */
char *File_ReplaceExtension(const char *name, const char *newExtension,
                            uint32 numExtensions, ...);
/* Looks for file itself (full path, or below cwd), then along the
 * ';'-separated search path. TRUE when found; *result (optional) gets
 * the full path of the hit. */
Bool File_FindFileInSearchPath(const char *file, const char *searchPath,
                               const char *cwd, char **result);
/* The device of the mount that holds path (from "/etc/mtab"), or NULL. */
char *File_GetMountDevice(const char *path);

/* Deletes path; for a symbolic link whose link and target both belong to
 * the effective user, the target first (a missing target is no error),
 * otherwise the link alone. 0, or -1 with errno. */
int File_Unlink(const char *path);
/* As File_Unlink, a missing file counting as success. */
int File_UnlinkIfExists(const char *path);
/* rename, or copy and delete across file systems. */
Bool File_Rename(const char *oldName, const char *newName);
/* Gives newName the permission bits of oldName, then renames newName
 * over oldName. Failures append a message. */
Bool File_Replace(const char *oldName, const char *newName);
/* Copies owner, group and mode of source onto target where they differ. */
Bool File_CopyOwnerAndMode(const char *source, const char *target);
/* mkdir with 0777 (before the umask) / rmdir. */
Bool File_CreateDirectory(const char *path);
Bool File_DeleteEmptyDirectory(const char *path);
/* Deletes the tree depth first without following symbolic links (they
 * are removed as links). TRUE when the path is gone and every step
 * succeeded; a failing step does not stop the others. */
Bool File_DeleteDirectoryTree(const char *path);
/* Every entry but "." and ".." in readdir order: the count, *names a new
 * array of new strings (caller frees both); -1 when the directory cannot
 * be opened. */
int File_ListDirectory(const char *path, char ***names);

/* Size of the file (opened for reading), -1 on failure. */
int64 File_GetSize(const char *path);
int64 File_GetSizeByPath(const char *path);
/* Modification time in seconds, -1 on failure. */
int64 File_GetModTime(const char *path);
/* That time as ctime text without the line feed, or NULL. */
char *File_GetModTimeString(const char *path);
/* Bytes available to unprivileged users / size of the file system that
 * holds path (or its nearest existing ancestor); -1 on failure. */
int64 File_GetFreeSpace(const char *path);
int64 File_GetCapacity(const char *path);
/* Whether the file system holding path takes files over 2 GB. */
Bool File_SupportsLargeFiles(const char *path);

/* The first writable temporary directory of: the "tmpDirectory"
 * preference (with usePref), $TMPDIR, /tmp, ~, the current directory,
 * "/". NULL when none is. */
char *File_GetTmpDir(Bool usePref);
/* Creates a new file "<directory>/<base>N" (first free N from 0, mode
 * 0600, exclusive create) and returns its descriptor; *name gets its
 * path. -1 after an appended message. */
int File_MakeTempInDir(const char *directory, const char *base, char **name);
/* File_MakeTempInDir in the directory of a full-path tag, else in
 * File_GetTmpDir(TRUE) with the tag (or "halvex") as base. */
int File_MakeTemp(const char *tag, char **name);

/* Answers of the create prompt. */
#define FILE_CREATE_ASK       (-1)
#define FILE_CREATE_RETRY     0
#define FILE_CREATE_OVERWRITE 1
#define FILE_CREATE_CANCEL    2

/* Creates name as a new file with the access bits (plus write). While it
 * exists, answer (or the user, for FILE_CREATE_ASK) decides: retry,
 * overwrite, or cancel (FILEIO_CANCELLED). */
FileIOResult File_CreatePrompt(FileIOHandle *fd, const char *name,
                               uint32 access, int answer);
/* Copies the rest of source into target, 1024 bytes at a time. Failures
 * append a message. */
Bool File_CopyFromFdToFd(FileIOHandle *source, FileIOHandle *target);
/* Copies source into a new file name (File_CreatePrompt with answer). */
Bool File_CopyFromFdToName(FileIOHandle *source, const char *name,
                           int answer);
/* Copies the file source into a new file target. */
Bool File_CopyFromNameToName(const char *source, const char *target,
                             int answer);

#ifdef __cplusplus
}
#endif

#endif
