/* anvaraVMRequestInt.h --
 *    Inside the API: how the requests to a running VM are built, where a
 *    reply waits for its operation's finish step, and the keyboard map.
 */
#ifndef ANVARA_VM_REQUEST_INT_H
#define ANVARA_VM_REQUEST_INT_H

#include "anvaraAsyncOp.h"
#include "anvaraVMRequest.h"

struct Dictionary;

/* The arguments of a request of the family: texts a and b, values v[0]
 * to v[2] (options or value 1, value 2, value 3), a one-byte flag and
 * the header flags of 25 and 26. */
struct AnvaraGuestArgs {
   const char *a;
   const char *b;
   int32 v[3];
   int8 flag;
   uint32 headerFlags;
};

/* The request of opcode with args (serial as identity), or null for an
 * opcode outside the family; *bad is set when a required text is
 * missing or the texts are too long. Free with free(). */
uint8 *AnvaraVMBuildGuestRequest(int32 opcode, const AnvaraGuestArgs *args, uint32 serial,
                                 uint32 *total, Bool *bad);
/* Request 28, the keystrokes (count codes) and the disk-information
 * request of a device name. */
uint8 *AnvaraVMBuildRequest28(uint32 serial, const int32 values[6]);
uint8 *AnvaraVMBuildKeystrokes(uint32 serial, const int32 *codes, uint32 count,
                               uint32 *total);
uint8 *AnvaraVMBuildDiskInfo(uint32 serial, const char *deviceName, uint32 *total);

/* The reply reader hands the reply that finishes op over for its finish
 * step (kept only for operations whose finish step reads one). */
void AnvaraVMRequestKeepReply(AnvaraAsyncOp *op, const uint8 *reply, uint32 length);

/* Messages (operation 30) held while the VM's channel is not there
 * yet: sent once it is, ended with 3006 when none can come any more
 * (no connection under way and no power-on pending) or, with
 * poweredOff, at once. Under the VM's lock. */
struct AnvaraVMRecord;
void AnvaraVMCheckHeldMessages(AnvaraVMRecord *vm, Bool poweredOff);
/* Whether the VM of handle runs or is on its way up: its channel, a
 * power-on pending or a connection under way, or host services
 * publishing it powered on. */
Bool AnvaraVMMayRun(AnvaraHandle handle);

/* The map loaded (null when none); tests look into it. */
Dictionary *AnvaraKeymapForTest(void);

#endif
