/* anvaraVMRequest.h --
 *    Requests to the process of a running VM, sent on its message
 *    channel: the guest requests named by their opcode, request 28,
 *    keystrokes through the keyboard map "us101", disk information (from
 *    the disk file when the VM does not run), raw messages, and the
 *    virtual-hardware upgrade job.
 *
 *    Each reports through its Callback handle with the VM handle as
 *    result handle: 3 for a null required text or an invalid VM, 3006
 *    when the VM has no channel (nothing is queued then), 3008 when the
 *    request cannot be sent, else the reply's error; 10001 when the
 *    reply's body is too short for a field it should give. Request bodies
 *    are never logged: their texts may be a guest's credentials.
 */
#ifndef ANVARA_VM_REQUEST_H
#define ANVARA_VM_REQUEST_H

#include "anvaraHandle.h"

/* Results of the guest requests. */
enum {
   ANVARA_PROP_GUEST_TEXT = 63007,       /* 9: the reply body as text */
   ANVARA_PROP_GUEST_FLAG = 63010,       /* 19, 22 */
   ANVARA_PROP_GUEST_VALUE = 63014,      /* 8 */
   ANVARA_PROP_GUEST_WORD4 = 63016,      /* 4: the reply's second word */
   ANVARA_PROP_GUEST_WORD0 = 63017,      /* 4: the reply's first word */
   ANVARA_PROP_DISKINFO_CAPACITY = 63027,    /* int64 */
   ANVARA_PROP_DISKINFO_SPACE_USED = 63028,  /* int64 */
   ANVARA_PROP_DISKINFO_TYPE = 63029,
   ANVARA_PROP_DISKINFO_DEVICE_PATH = 63030,
   ANVARA_PROP_DISKINFO_MODE = 63031,
   ANVARA_PROP_DISKINFO_DEVICE_TYPE = 63032,
   ANVARA_PROP_DISKINFO_WRITETHRU = 63033,
   ANVARA_PROP_GUEST_TEXT1 = 67000,      /* 41 */
   ANVARA_PROP_GUEST_TEXT2 = 67001,      /* 41 */
   ANVARA_PROP_GUEST_NUMBER = 67002,     /* 41 */
   ANVARA_PROP_GUEST_COUNT = 67003,      /* 40 */
};

#ifdef __cplusplus
extern "C" {
#endif

/* The request family: text B of 4 and 11 may be NULL, every other text
 * is required. */
void AnvaraVM_GuestRequest4(AnvaraHandle vm, const char *a, const char *b, uint32 options,
                            AnvaraHandle callback);
void AnvaraVM_GuestRequest8(AnvaraHandle vm, const char *text, AnvaraHandle callback);
void AnvaraVM_GuestRequest9(AnvaraHandle vm, const char *text, AnvaraHandle callback);
void AnvaraVM_GuestRequest10(AnvaraHandle vm, const char *text, int32 value,
                             AnvaraHandle callback);
void AnvaraVM_GuestRequest11(AnvaraHandle vm, const char *a, const char *b,
                             AnvaraHandle callback);
void AnvaraVM_GuestRequest12(AnvaraHandle vm, const char *a, const char *b,
                             AnvaraHandle callback);
void AnvaraVM_GuestRequest13(AnvaraHandle vm, const char *a, const char *b,
                             AnvaraHandle callback);
void AnvaraVM_GuestRequest18(AnvaraHandle vm, const char *text, AnvaraHandle callback);
void AnvaraVM_GuestRequest19(AnvaraHandle vm, const char *text, AnvaraHandle callback);
void AnvaraVM_GuestRequest22(AnvaraHandle vm, const char *text, AnvaraHandle callback);
/* The flags go into the request header's word at offset 19. */
void AnvaraVM_GuestRequest25(AnvaraHandle vm, uint32 flags, AnvaraHandle callback);
void AnvaraVM_GuestRequest26(AnvaraHandle vm, uint32 flags, AnvaraHandle callback);
void AnvaraVM_GuestRequest32(AnvaraHandle vm, const char *text, int8 flag,
                             AnvaraHandle callback);
void AnvaraVM_GuestRequest33(AnvaraHandle vm, int8 flag, AnvaraHandle callback);
/* 34 and 35 bring the VM's device handles in line before reporting. */
void AnvaraVM_GuestRequest34(AnvaraHandle vm, int32 value1, const char *a, const char *b,
                             int32 value2, int32 value3, AnvaraHandle callback);
void AnvaraVM_GuestRequest35(AnvaraHandle vm, int32 value1, const char *text, int32 value2,
                             int32 value3, AnvaraHandle callback);
void AnvaraVM_GuestRequest37(AnvaraHandle vm, int32 value, AnvaraHandle callback);
void AnvaraVM_GuestRequest40(AnvaraHandle vm, AnvaraHandle callback);
void AnvaraVM_GuestRequest41(AnvaraHandle vm, int32 value, AnvaraHandle callback);
void AnvaraVM_GuestRequest42(AnvaraHandle vm, const char *a, const char *b, uint32 unused,
                             AnvaraHandle callback);
void AnvaraVM_GuestRequest43(AnvaraHandle vm, const char *text, int32 value,
                             AnvaraHandle callback);
void AnvaraVM_GuestRequest44(AnvaraHandle vm, const char *a, const char *b, uint32 unused,
                             AnvaraHandle callback);
void AnvaraVM_GuestRequest45(AnvaraHandle vm, const char *a, const char *b, uint32 unused,
                             AnvaraHandle callback);

/* A fixed 144-byte request of six values. Returned, not signalled: 3
 * invalid VM, 3006 no channel; the reply reaches the callback. */
AnvaraError AnvaraVM_GuestRequest28(AnvaraHandle vm, int32 a, int32 b, int32 c, int32 d,
                                    int32 e, int32 f, AnvaraHandle callback);

/* One key code per character of text, from the map "us101" (a
 * character the map lacks sends 0); a map that cannot be loaded gives 1
 * (or 2). */
void AnvaraVM_SendKeystrokes(AnvaraHandle vm, const char *text, AnvaraHandle callback);

/* Loads the keyboard map name from "<libdir>/xkeymap/<name>" (the
 * preference "libdir", default "/usr"), unless it is the map loaded: 0,
 * 1 when the file cannot be loaded (the name is then forgotten, so the
 * next call tries again), 2 when no dictionary can be made. */
AnvaraError AnvaraKeymap_Load(const char *name);

/* The disk's capacity and space used (63027, 63028), API disk type
 * (63029) and device path (63030), with 63031 to 63033 from its backing
 * when they read. A running VM is asked (the device by "scsi" or "ide",
 * controller and unit; another adapter gives 3); otherwise the disk
 * file answers (3 for a disk backed by a device). */
void AnvaraVM_GetDiskInfo(AnvaraHandle vm, AnvaraHandle disk, AnvaraHandle callback);

/* Sends length bytes of body after a request header whose word at
 * offset 19 gets headerFlags. Without a channel, or with a power-off,
 * suspend or reset pending, the callback hears success at once and
 * nothing is sent. 3 invalid VM (returned). */
AnvaraError AnvaraVM_SendMessage(AnvaraHandle vm, const void *body, uint32 length,
                                 uint32 headerFlags, AnvaraHandle callback);

/* Runs the VM's virtual-hardware upgrade job ("run" in a new element of
 * "vmx/upgradeJob/#") until its status is done (0) or error (1); 4 when
 * the job cannot be written. With open option 0x8 the question
 * "msg.upgrade.okToUpgrade" is answered 0, and each question posted
 * meanwhile is kept as the VM's last upgrade message (60030, 60031). */
void AnvaraVM_UpgradeVirtualHardware(AnvaraHandle vm, uint32 unused, AnvaraHandle callback);

#ifdef __cplusplus
}
#endif

#endif
