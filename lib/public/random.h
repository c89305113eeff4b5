/* random.h --
 *    Random bytes from the kernel's random device.
 */
#ifndef RANDOM_H
#define RANDOM_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills size bytes of buffer from "/dev/urandom". Returns TRUE on
 * success; on failure logs one line and returns FALSE (the buffer may then
 * be partly filled). */
Bool Random_Crypto(size_t size, void *buffer);

#ifdef __cplusplus
}
#endif

#endif
