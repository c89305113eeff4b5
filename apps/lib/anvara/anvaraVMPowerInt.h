/* anvaraVMPowerInt.h --
 *    Inside the API: what the power operations, the background
 *    connection of a VM's message channel and the VM handles share.
 */
#ifndef ANVARA_VM_POWER_INT_H
#define ANVARA_VM_POWER_INT_H

#include "anvaraVMInt.h"
#include "anvaraVMPower.h"

/* The options a power-off, reset or suspend starts from once the soft
 * bits are sorted out: 0x4 adds 0x1 and clears 0x2; 0x1 or 0x2 clear
 * 0x10 and 0x20. */
uint32 AnvaraVMPowerOpBaseOptions(uint32 options);
/* Then the configuration decides: with 0x20 the power type ("hard" adds
 * 0x2, "soft" 0x1, anything else 0x10), then with 0x10 the tool script
 * setting (true adds 0x1, false 0x2). */
uint32 AnvaraVMPowerOpDecide(uint32 options, const char *powerType, Bool toolScript);
/* The soft option a power-on writes: "soft", "hard", the configured
 * type (configured) or "default". */
const char *AnvaraVMSoftOption(uint32 options, const char *configured);
/* The UI program of these three settings (any may be NULL); a new
 * string or NULL. */
char *AnvaraVMUIProgramPathOf(const char *binDir, const char *workingDir,
                              const char *install);

/* Where a power operation keeps its options and its extra word. */
enum { ANVARA_POWER_WORD_OPTIONS = 0, ANVARA_POWER_WORD_EXTRA = 1 };

/* Send completion of a request whose buffer the socket owns: clears and
 * frees it and, when the request did not go out, finishes the operation whose
 * serial is clientData with 3008 (it may be gone by now). */
void AnvaraVMOnRequestSent(void *buf, int len, AsyncSocket *asock, void *clientData);

/* Called by the reply reader just before op is finished with the reply's
 * error; *close asks for the channel to be closed. */
void AnvaraVM_OnPowerOpDone(AnvaraVMRecord *vm, AnvaraAsyncOp *op, const uint8 *reply,
                            Bool *close);
/* Finish function of the power operations. */
void AnvaraVMPowerOpFinish(AnvaraError error, AnvaraAsyncOp *op, AnvaraHandle callback);

/* Makes fd (a connected end) the VM's message channel; under the VM's
 * lock. 0, or 3008 (fd is closed then). */
AnvaraError AnvaraVMAttachChannel(AnvaraVMRecord *vm, int fd);
/* Closes the VM's channel, if any, and forgets it; with release the
 * reply reader goes too (the record is going). Not for a working copy,
 * which shares its source's channel. */
void AnvaraVMCloseChannel(AnvaraVMRecord *vm, Bool release);
/* A connection attempt to the VM process's test-automation channel,
 * from any thread: the connected end for AnvaraVMAttachChannel, or -1. */
int AnvaraVMConnectChannel(const char *configPath);

/* With a connection request pending: marks it as the one that ends the
 * running power-on, and TRUE. */
Bool AnvaraVMConnectCompletesPowerOn(AnvaraVMRecord *vm);
/* How long a connection worker retries (tests shorten it), in
 * microseconds; 0 restores 30 s. */
void AnvaraVMSetConnectLimitForTest(uint64 us);

/* Links this process's database to the running VM process's and has
 * host services mount its subtrees at vmPath: 0, or 1 (link flag 0x2
 * may stay set, the destruction undoes it). */
AnvaraError AnvaraVMConnectVMXDb(AnvaraVMRecord *vm, const char *vmPath);
/* Undoes the link of a record going away. */
void AnvaraVMUnlinkVMXDb(AnvaraVMRecord *vm);

/* Finishes the open of a VM (managed, attached or file only). */
void AnvaraVMFinishOpen(AnvaraHandleRecord *rec, AnvaraVMRecord *vm);

/* Host services' handler of a createVM command: (context, the command's
 * "op/createVM/" path, progress function, configuration path); negative
 * on failure. Tests put their own in its place. */
typedef int (*AnvaraCreateVMFn)(VmdbCtx *ctx, const char *opPath,
                                void (*progress)(void *data, int percent),
                                const char *configPath);
void AnvaraHostAgentSetCreateVMForTest(AnvaraCreateVMFn fn);
/* The progress function handed to it: logs 90% of the percentage. */
void AnvaraHostAgentCreateVMProgress(void *data, int percent);

/* Frees the VM's pending messages (a failed power-on, a closed
 * channel). */
void AnvaraVMDropMessages(AnvaraVMRecord *vm);

/* Whether host services publish the VM as powered on. */
Bool AnvaraVMHostSaysPoweredOn(AnvaraVMRecord *vm);
/* Under the VM's lock, when its channel went (before the VM's other
 * operations are aborted): a running power-off or suspend goes on
 * through host services while the VM process still runs, else ends by
 * the state host services publish; a power-on that waited for the
 * channel to go starts. */
void AnvaraVMPowerOpsOnChannelGone(AnvaraVMRecord *vm);
void AnvaraVMResumePowerOn(AnvaraVMRecord *vm);

#endif
