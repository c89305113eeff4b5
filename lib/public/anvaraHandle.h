/* anvaraHandle.h --
 *    Handles of the management API: positive numbers naming the API's
 *    objects, with reference counts, event handlers, lock files, and
 *    numbered properties read and written through argument lists.
 *
 *    Every handle handed out carries one reference that the receiver
 *    drops with AnvaraHandle_Release. Entry points return an API error
 *    code (0 success) unless said otherwise.
 */
#ifndef ANVARA_HANDLE_H
#define ANVARA_HANDLE_H

#include "anvaraError.h"
#include "vm_basic_types.h"

typedef int32 AnvaraHandle;

#define ANVARA_INVALID_HANDLE_VALUE 0

/* Handle types with a name of their own (the others are "Unnamed"). */
enum {
   ANVARA_HANDLETYPE_NONE = 0,
   ANVARA_HANDLETYPE_DELETED = 1,
   ANVARA_HANDLETYPE_HOST = 2,
   ANVARA_HANDLETYPE_CLIENT_METADATA = 3,
   ANVARA_HANDLETYPE_VM = 4,
   ANVARA_HANDLETYPE_VMTEAM = 5,
   ANVARA_HANDLETYPE_LAN_SEGMENT = 6,
   ANVARA_HANDLETYPE_SCRIPT = 7,
   ANVARA_HANDLETYPE_CALLBACK = 8,
   ANVARA_HANDLETYPE_BATCH = 9,
   ANVARA_HANDLETYPE_PROPERTY_LIST = 10,
   ANVARA_HANDLETYPE_SNAPSHOT = 11,
   ANVARA_HANDLETYPE_HOST_DISK = 12,
   ANVARA_HANDLETYPE_BACKING = 30,
   ANVARA_HANDLETYPE_DEVICE_BACKING = 32,
   ANVARA_HANDLETYPE_REMOTE_DEVICE_BACKING = 33,
   ANVARA_HANDLETYPE_FILE_BACKING = 34,
   ANVARA_HANDLETYPE_PIPE_BACKING = 35,
   ANVARA_HANDLETYPE_SWITCH_BACKING = 36,
   ANVARA_HANDLETYPE_LEGACY_SWITCH_BACKING = 37,
   ANVARA_HANDLETYPE_DEVICE = 70,
   ANVARA_HANDLETYPE_SCSI_CONTROLLER = 80,
   ANVARA_HANDLETYPE_USB_CONTROLLER = 82,
   ANVARA_HANDLETYPE_DISK = 100,
   ANVARA_HANDLETYPE_CDROM = 101,
   ANVARA_HANDLETYPE_FLOPPY = 102,
   ANVARA_HANDLETYPE_SCSI_GENERIC = 103,
   ANVARA_HANDLETYPE_NIC = 104,
   ANVARA_HANDLETYPE_SERIAL_PORT = 105,
   ANVARA_HANDLETYPE_PARALLEL_PORT = 106,
   ANVARA_HANDLETYPE_SOUND = 107,
   ANVARA_HANDLETYPE_SOUND_ES1371 = 108,
   ANVARA_HANDLETYPE_SOUND_SB16 = 109,
   ANVARA_HANDLETYPE_COUNT = 200,
};

/* Value types of properties. */
enum {
   ANVARA_PROPTYPE_INT = 1,
   ANVARA_PROPTYPE_STRING = 2,
   ANVARA_PROPTYPE_BOOL = 3,
   ANVARA_PROPTYPE_HANDLE = 4,
   ANVARA_PROPTYPE_INT64 = 5,
   ANVARA_PROPTYPE_BLOB = 6,
};

/* Event numbers. */
enum {
   ANVARA_EVENT_PROPERTIES_CHANGED = 1,
   ANVARA_EVENT_CALLBACK_DONE = 2,
   ANVARA_EVENT_SYNCHRONOUS = 3,
};

/* Called with (handle, event, argument handle, client data), never under
 * the handle's lock: from the API's poll loop, or at once on the firing
 * thread for event 3, in hosted mode and before initialisation. */
typedef void (*AnvaraEventProc)(AnvaraHandle handle, int32 event,
                                AnvaraHandle argument, void *clientData);

typedef struct VmdbCtx VmdbCtx;

#ifdef __cplusplus
extern "C" {
#endif

/* References. Invalid handles and 0 are ignored; deleted handles count. */
void AnvaraHandle_AddRef(AnvaraHandle handle);
void AnvaraHandle_Release(AnvaraHandle handle);
void Anvara_ReleaseHandle(AnvaraHandle handle);

/* Drops the object; the number stays (found only as deleted) until its
 * last reference goes. 1000 for an invalid handle. */
AnvaraError AnvaraHandle_Delete(AnvaraHandle handle);

/* Queries; none of them fails. */
int AnvaraHandle_GetType(AnvaraHandle handle);         /* 0 invalid or deleted */
Bool AnvaraHandle_IsValid(AnvaraHandle handle);        /* live or deleted */
Bool AnvaraHandle_IsDeleted(AnvaraHandle handle);      /* TRUE when invalid */
uint32 AnvaraHandle_GetRefCount(AnvaraHandle handle);  /* 0 when invalid */
void AnvaraHandle_SetMark(AnvaraHandle handle, Bool on);
Bool AnvaraHandle_IsMarked(AnvaraHandle handle);       /* TRUE when invalid */
/* TRUE when the handle has no object file or that file no path yet. */
Bool AnvaraHandle_IsNew(AnvaraHandle handle);

/* 3 for a null out pointer; an invalid handle gives 0 and leaves *state. */
AnvaraError AnvaraHandle_GetStateFlags(AnvaraHandle handle, uint32 *state);
/* Each out pointer may be null; the paths are new strings (null when the
 * handle has none). The context stays the handle's. 3 when invalid. */
AnvaraError AnvaraHandle_GetVmdbInfo(AnvaraHandle handle, VmdbCtx **ctx,
                                     char **path, char **requestPath);
/* *metadata gets a new reference. 3 null out, 1000 invalid, 1001 when
 * the type has no client metadata. */
AnvaraError AnvaraHandle_GetClientMetaData(AnvaraHandle handle,
                                           AnvaraHandle *metadata);

/* Gives a new handle's object file its path and writes it: 1001 when the
 * type is not editable or there is no object file, 16 when the path
 * exists, 6 when it cannot be created, 20 when its lock cannot be taken.
 * An invalid handle gives 0. */
AnvaraError AnvaraHandle_SaveAs(AnvaraHandle handle, const char *path);

/* Lock files of the handle's object file. mode: ANVARA_FILE_LOCK_EXCLUSIVE
 * (1) or ANVARA_FILE_LOCK_SHARED (2), anything else 3. 1000 invalid (an
 * unlock also accepts deleted handles); 0 without an object file. */
AnvaraError AnvaraHandle_LockFile(AnvaraHandle handle, int mode);
AnvaraError AnvaraHandle_UnlockFile(AnvaraHandle handle, int mode);
Bool AnvaraHandle_IsFileLocked(AnvaraHandle handle, int mode);

/* The first handle (in ascending numbers) of exactly that type, not a
 * working copy, whose key equals path: mode 0 the object file's path as
 * the same file (a handle whose file is gone is deleted, and FALSE
 * returned), mode 1 the database path, mode 2 a VM's configuration path.
 * TRUE with a new reference in *handle. */
Bool AnvaraHandle_FindByPath(const char *path, int mode, int type,
                             AnvaraHandle *handle);

/* Handlers run newest first. Add: 3 for a null procedure. Remove: the
 * first handler equal in all three, 2000 when none. An invalid handle
 * gives 0. */
AnvaraError AnvaraHandle_AddEventHandler(AnvaraHandle handle, int32 event,
                                         AnvaraEventProc proc, void *clientData);
AnvaraError AnvaraHandle_RemoveEventHandler(AnvaraHandle handle, int32 event,
                                            AnvaraEventProc proc,
                                            void *clientData);

/*
 * Working copies. An editable handle is changed through a working copy:
 * a second handle on a private copy of its object file (and, for a
 * top-level handle with a database context, on a context of its own in
 * an open transaction), cancelled or committed back.
 */

/* The source of a working copy with a new reference; 0 when none. */
AnvaraHandle AnvaraHandle_GetParent(AnvaraHandle handle);
/* *copy gets the new working copy. 3 null out or invalid handle, 7005
 * the handle is a working copy, 7003 it already has one, 6/17 its file
 * is missing or not writable, 1001 not editable, 1002 no record, 4 the
 * database context or transaction failed, or the type's error. */
AnvaraError AnvaraHandle_BeginEdit(AnvaraHandle handle, int32 reserved,
                                   AnvaraHandle *copy);
/* Makes handle a working copy of source (0: of nothing, an object made
 * inside an edit). 3 invalid, 7003 source already has a copy, 7005 the
 * handle already has a source. */
AnvaraError AnvaraHandle_SetEditCopy(AnvaraHandle source, AnvaraHandle handle);
/* Discards the working copy and deletes it. 3 invalid, 7004 not a working
 * copy (or its commit is running), 4 its transaction could not be ended
 * (the cancel still completes). */
AnvaraError AnvaraHandle_CancelEdit(AnvaraHandle copy);
/* Copies the working copy back into its source and writes the source's
 * file, asynchronously: callback hears the source's handle, the error and
 * property 63025 (the handle the type reports). Errors found at once are
 * returned and signalled too: 3, 7004, 6/17, 1001. */
AnvaraError AnvaraHandle_CommitEdit(AnvaraHandle copy, int32 reserved,
                                    AnvaraHandle callback);

/*
 * Properties, by id, in lists of (id, value) pairs ended by an id of 0.
 *
 * Values of AnvaraHandle_SetProperties by type: int int32; string const
 * char *; bool passed as an int; handle AnvaraHandle; int64 one int64
 * argument; blob a const void * buffer, then an int32 size.
 * Out arguments of AnvaraHandle_GetProperties: int32 *; char ** (a new
 * string); Bool *; AnvaraHandle * (a new reference); int64 *; blob an
 * int32 * size, then a void ** buffer (a new buffer, null when empty).
 *
 * Both stop at the first failing item (the items before it keep their
 * effect): 6000 an id the handle has no row for, 2001 a value of another
 * type, 3 a null pointer, 2000 a value not found, 4 a database step
 * failed. 1000 for an invalid handle. Each write fires event 1.
 * An int64 kept in an object file or the database keeps its low 32 bits
 * only and reads back sign-extended.
 */
AnvaraError AnvaraHandle_GetProperties(AnvaraHandle handle, int32 firstId, ...);
AnvaraError AnvaraHandle_SetProperties(AnvaraHandle handle, int32 firstId, ...);

/* A string property as a path: a value without "/" is taken as a name in
 * the directory of the handle's object file (the source's for a working
 * copy). *path is a new string. 3 for a null out pointer or an invalid
 * handle. */
AnvaraError AnvaraHandle_GetFilePathProperty(AnvaraHandle handle, int32 id,
                                             char **path);

#ifdef __cplusplus
}
#endif

#endif
