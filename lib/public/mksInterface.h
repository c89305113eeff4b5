/* mksInterface.h --
 *    A plain-function interface to one VM's console subtree "mks/" in the
 *    database, for user interfaces that are not built on the object
 *    layers: changes of the console's nodes become calls of a table of
 *    client functions, and the operations write console requests.
 *
 *    Everything runs on the thread of the poll object's loop; there is no
 *    locking.
 */
#ifndef MKS_INTERFACE_H
#define MKS_INTERFACE_H

#include "vmdb.h"
#include "vmdbPoll.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MKSInterface MKSInterface;

/* Grab states as the client functions see them. */
#define MKSIF_GRAB_UNGRABBED_HARD 0
#define MKSIF_GRAB_UNGRABBED_SOFT 1
#define MKSIF_GRAB_GRABBED        2
#define MKSIF_GRAB_UNKNOWN        3   /* unset, unreadable or another text */

/* Window states. */
#define MKSIF_WINDOW_UNKNOWN    0     /* unset or another text */
#define MKSIF_WINDOW_WINDOWED   1
#define MKSIF_WINDOW_FULLSCREEN 2

/*
 * The client functions, in slot order; each gets the interface and the
 * client data first. A NULL entry is skipped.
 */
typedef struct MKSInterfaceCallbacks {
   /* 0: "present" changed; its value, -1 when unreadable. */
   void (*presentChanged)(MKSInterface *mks, void *data, int8 present);
   /* 1: "grabState/val" changed; MKSIF_GRAB_*. */
   void (*grabStateChanged)(MKSInterface *mks, void *data, int state);
   /* 2: "releaseEvent" was set; its value. */
   void (*releaseEventChanged)(MKSInterface *mks, void *data, Bool value);
   /* 3: "virtualScreen" changed. */
   void (*virtualScreenChanged)(MKSInterface *mks, void *data);
   /* 4: "windowState/val" changed; MKSIF_WINDOW_*. */
   void (*windowStateChanged)(MKSInterface *mks, void *data, int state);
   /* 5: "uiHookedKeys/pressed" was set; once per set, with its value. */
   void (*hookedKeyPressed)(MKSInterface *mks, void *data,
                            const char *value);
   /* 6: a "msg/event/#/id" changed; the delivered change records. */
   void (*msgEventChanged)(MKSInterface *mks, void *data,
                           VmdbUpdate *changes);
   /* 7: a resolution job of MKSInterface_SetResolution ended. */
   void (*resolutionSetDone)(MKSInterface *mks, void *data, int job,
                             Bool success);
   /* 8: the VM's "guest/caps/resolutionSet" was set; its value. */
   void (*resolutionSetCapChanged)(MKSInterface *mks, void *data,
                                   Bool value);
   /* 9: "remote/connected" was set; TRUE unless it reads as 0. */
   void (*remoteConnectedChanged)(MKSInterface *mks, void *data,
                                  Bool connected);
   /* 10: an element of "consoles/local/#" changed. */
   void (*localConsolesChanged)(MKSInterface *mks, void *data);
} MKSInterfaceCallbacks;

/* Keeps db and poll (NULL allowed; a reference on each) for
 * MKSInterface_Create. TRUE. */
Bool MKSInterface_Init(VmdbDb *db, VmdbPoll *poll);
/* Releases and forgets what Init kept. TRUE. */
Bool MKSInterface_Exit(void);

/* An interface on vmPath ("/vm/#<id>/") through a new context on the
 * kept database and poll object; NULL (logged) when Init kept no poll
 * object or the set-up fails. */
MKSInterface *MKSInterface_Create(const char *vmPath,
                                  const MKSInterfaceCallbacks *callbacks,
                                  void *clientData);
/* The same on a clone of ctx (same user, callback settings, path and
 * poll object). The table is copied. NULL (logged) on bad arguments or
 * a failed set-up. */
MKSInterface *MKSInterface_CreateFromCtx(VmdbCtx *ctx, const char *vmPath,
                                         const MKSInterfaceCallbacks *callbacks,
                                         void *clientData);
/* Removes the watches and frees the interface; NULL is ignored. */
void MKSInterface_Destroy(MKSInterface *mks);

/* Queries. */
Bool MKSInterface_IsPresent(MKSInterface *mks);
Bool MKSInterface_IsFullScreen(MKSInterface *mks);
Bool MKSInterface_IsGrabbed(MKSInterface *mks);
/* -1 when unreadable. */
int32 MKSInterface_GetVirtualScreenWidth(MKSInterface *mks);
int32 MKSInterface_GetVirtualScreenHeight(MKSInterface *mks);
/* The "mksWindow" of the first local console whose "uiWindow" is
 * uiWindow (any for 0); 0 when none matches or a value is unreadable. */
int32 MKSInterface_GetLocalConsoleWindow(MKSInterface *mks, int32 uiWindow);

/* Single writes; TRUE when written. */
Bool MKSInterface_SendFocusEvent(MKSInterface *mks);
Bool MKSInterface_SendCtrlAltDel(MKSInterface *mks);
Bool MKSInterface_SetFullscreenDesktop(MKSInterface *mks, int32 value);
Bool MKSInterface_SetReleaseEvent(MKSInterface *mks, Bool value);
Bool MKSInterface_SetAllowButtonDownMotionUngrab(MKSInterface *mks,
                                                 Bool value);
Bool MKSInterface_SetAllowKeyboardUngrab(MKSInterface *mks, Bool value);
Bool MKSInterface_SetHookedKeys(MKSInterface *mks, const char *keys);
Bool MKSInterface_SetAttemptReconnect(MKSInterface *mks, Bool value);

/* The four "view/clip" values in one commit; FALSE (nothing written)
 * when any of them fails. */
Bool MKSInterface_SetViewClip(MKSInterface *mks, int32 x, int32 y,
                              int32 width, int32 height);
/* "view/val" := windowId; an asynchronous commit that fails as stale is
 * made again. TRUE when the commit was made. */
Bool MKSInterface_SetView(MKSInterface *mks, int32 windowId);
/* Requests window state "fullScreen" (on) or "windowed"; FALSE when a
 * window-state request is still pending or the request fails. */
Bool MKSInterface_SetFullScreen(MKSInterface *mks, Bool on);
/* TRUE when grabbed already; mode 0 requests "grabbed" only from
 * ungrabbedSoft, modes 1 to 3 always; FALSE for other modes and when
 * the request cannot be made. */
Bool MKSInterface_Grab(MKSInterface *mks, int mode);
/* Asks the guest for a resolution: the job number (slot 7 reports its
 * end), 0 when the guest cannot set its resolution, -1 when the VM is
 * not powered on or the job cannot be made. */
int MKSInterface_SetResolution(MKSInterface *mks, int32 width,
                               int32 height);
/* Writes a "reconnect" command under "remote/cmd/##", removed here once
 * its status changes. TRUE when written. */
Bool MKSInterface_Reconnect(MKSInterface *mks, Bool sslRequired);

#ifdef __cplusplus
}
#endif

#endif
