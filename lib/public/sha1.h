/* sha1.h --
 *    SHA-1 message digest (FIPS 180-1) with an incremental interface.
 */
#ifndef SHA1_H
#define SHA1_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SHA1_HASH_LEN 20

typedef struct Sha1Context {
   uint32 state[5];     /* chaining words A..E */
   uint32 count[2];     /* message length in bits: low word, then high word */
   uint8  buffer[64];   /* the block being filled */
} Sha1Context;

/* Sets the standard initial state and a length of 0. */
void Sha1_Init(Sha1Context *context);

/* Adds len bytes of data to the message. */
void Sha1_Update(Sha1Context *context, const void *data, size_t len);

/* Pads the message, writes the 20-byte digest and clears the whole
 * context to zero; it must be initialised again before further use. */
void Sha1_Final(uint8 digest[SHA1_HASH_LEN], Sha1Context *context);

#ifdef __cplusplus
}
#endif

#endif
