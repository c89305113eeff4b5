/* cryptoMode.cpp --
 *    Block cipher modes on a key: single blocks, CBC with an explicit IV,
 *    counter mode addressed by byte offset, and block padding.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cryptoInt.h"
#include "log.h"

namespace {

// Tells the secret-key ciphers from the public-key kinds. The public calls in this file that
// encrypt or decrypt directly ask this before they touch encryptBlock, decryptBlock or a mode
// hook, and answer 4 when it is false.
inline Bool
IsSymmetric(const CryptoKey *key)
{
   return key->cipher->kind == CRYPTO_CIPHER_SYMMETRIC;
}

// Works one byte at a time in rising order, so dst may be the same buffer as a or b. The CBC loop
// uses this to fold plaintext into the chain in place.
inline void
XorBytes(uint8 *dst, const uint8 *a, const uint8 *b, size_t n)
{
   for (size_t i = 0; i < n; i++) {
      dst[i] = a[i] ^ b[i];
   }
}

/* Sets a counter block to the block index, 64-bit little-endian. */
void
SetCounter(uint8 *counter, size_t blockSize, uint64 index)
{
   // Bytes past the eighth stay zero for larger blocks. For example, index 258 (0x0102) gives
   // counter[0] = 2, counter[1] = 1 and zeros after that.
   memset(counter, 0, blockSize);
   for (size_t i = 0; i < 8 && i < blockSize; i++) {
      counter[i] = (uint8)(index >> (8 * i));
   }
}

/* Adds one to the 64-bit little-endian index in the counter block. */
void
IncrementCounter(uint8 *counter, size_t blockSize)
{
   for (size_t i = 0; i < 8 && i < blockSize; i++) {
      // A byte that wraps to 0 carries into the next one, and any other result ends the addition.
      // FF 00 becomes 00 01. The carry stops after eight bytes, which matches the range SetCounter
      // fills.
      if (++counter[i] != 0) {
         break;
      }
   }
}

/*
 * CheckCBCSizes --
 *    Common size checks of both CBC directions. Returns 0 or 3 (logged,
 *    out cleared).
 */
CryptoError
CheckCBCSizes(const char *func, const CryptoKey *key, size_t ivLength,
              void *out, size_t length)
{
   uint32 b = key->cipher->blockSize;
   // Checked ahead of the text length, so a wrong IV size is reported even when length is 0. The
   // CBC loops read and write a full block through iv and depend on this.
   if (ivLength != b) {
      Log("%s: wrong IV size (expected %u bytes, got %u)\n", func, b,
          (unsigned)ivLength);
      Crypto_Zero(out, length);
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   // The CBC loops advance by b until they reach length, so a partial last block would carry them
   // past the end of both buffers.
   if (length % b != 0) {
      Log("%s: text size (%u bytes) not a multiple of block size "
          "(%u bytes)\n", func, (unsigned)length, b);
      Crypto_Zero(out, length);
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   return CRYPTO_ERROR_SUCCESS;
}

/*
 * CTRTransform --
 *    Both directions of counter mode.
 */
CryptoError
CTRTransform(const CryptoKey *key, uint64 offset, const void *inp, void *outp,
             size_t length)
{
   const CryptoCipher *c = key->cipher;
   size_t b = c->blockSize;
   const uint8 *in = (const uint8 *)inp;
   uint8 *out = (uint8 *)outp;

   // Must come before the ops are used, since the code below calls ctr or encryptBlock on the
   // assumption of a symmetric cipher.
   if (!IsSymmetric(key)) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   // A cipher with its own counter routine takes the whole request, including an offset that falls
   // inside a block. It has to produce the same stream as the generic code below, or data written
   // through one path could not be read through the other.
   if (c->ops->ctr != NULL) {
      c->ops->ctr(key, offset, in, out, length);
      return CRYPTO_ERROR_SUCCESS;
   }

   uint8 stackBuf[64];
   uint8 *scratch = stackBuf;
   // Counter block and keystream block share one buffer. Blocks of up to 32 bytes fit the 64-byte
   // stack array, and larger ones go to the heap.
   if (2 * b > sizeof stackBuf) {
      scratch = (uint8 *)malloc(2 * b);
      if (scratch == NULL) {
         return CRYPTO_ERROR_NO_MEM;
      }
   }
   uint8 *counter = scratch;
   uint8 *stream = scratch + b;
   size_t done = 0;
   size_t skip = (size_t)(offset % b);

   // Splitting the offset lets a caller start anywhere in the stream. With 16-byte blocks, offset
   // 37 and length 30, the counter starts at 2 and skip is 5. The head then takes 11 bytes, the
   // loop one block of 16, and the tail the last 3.
   SetCounter(counter, b, offset / b);
   if (skip != 0 && length > 0) {
      // The head ends at the block boundary or at the end of the data, whichever comes first. If
      // the data ends first, done equals length and neither step below runs.
      size_t n = b - skip < length ? b - skip : length;
      c->ops->encryptBlock(key, counter, stream);
      XorBytes(out, in, stream + skip, n);
      IncrementCounter(counter, b);
      done = n;
   }
   // done never exceeds length, so the subtraction cannot wrap, whereas comparing done + b with
   // length could overflow.
   while (length - done >= b) {
      c->ops->encryptBlock(key, counter, stream);
      XorBytes(out + done, in + done, stream, b);
      IncrementCounter(counter, b);
      done += b;
   }
   // The tail uses only the front of its keystream block. The counter is not advanced because
   // nothing follows; a later call works out its own position from its offset.
   if (done < length) {
      c->ops->encryptBlock(key, counter, stream);
      XorBytes(out + done, in + done, stream, length - done);
   }

   // The scratch still holds keystream, which would reveal plaintext when combined with the
   // ciphertext, so it is cleared on the stack as well as on the heap.
   Crypto_Zero(scratch, 2 * b);
   if (scratch != stackBuf) {
      free(scratch);
   }
   return CRYPTO_ERROR_SUCCESS;
}

} // namespace


/*
 * CryptoKey_CBCRuns --
 *    key; seed, seedLength: the IV seed (one block); first: the index of
 *    run 0; runLength: bytes per run; encrypt: the direction; in, out:
 *    count runs back to back. Returns 0, 3 (logged, out cleared) or 4.
 */
CryptoError
CryptoKey_CBCRuns(const CryptoKey *key, const uint8 *seed, size_t seedLength,
                  uint64 first, size_t runLength, Bool encrypt,
                  const void *inp, void *outp, size_t count)
{
   const CryptoCipher *c = key->cipher;
   const uint8 *in = (const uint8 *)inp;
   uint8 *out = (uint8 *)outp;

   if (!IsSymmetric(key)) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   size_t b = c->blockSize;
   // The index is folded into the first 8 bytes of a block and the local buffers hold 32, hence
   // the limits on b. The division tests whether count * runLength fits in size_t without
   // performing the multiplication.
   if (seedLength != b || b < 8 || b > 32 || runLength % b != 0 ||
       (runLength != 0 && count > SIZE_MAX / runLength)) {
      Log("CryptoKey_CBCRuns: bad sizes (block %u, seed %u, run %u)\n",
          (unsigned)b, (unsigned)seedLength, (unsigned)runLength);
      // The output is cleared only when its total size can be computed. After an overflow the
      // product would be a meaningless length.
      if (runLength != 0 && count <= SIZE_MAX / runLength) {
         Crypto_Zero(out, runLength * count);
      }
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   if (count == 0 || runLength == 0) {
      return CRYPTO_ERROR_SUCCESS;
   }
   // The hook gets arguments that have already passed the checks, with at least one non-empty run.
   // It must derive the same IV for each run as the loop below.
   if (c->ops->cbcRuns != NULL) {
      c->ops->cbcRuns(key, seed, first, runLength, encrypt, in, out, count);
      return CRYPTO_ERROR_SUCCESS;
   }
   uint8 work[32];
   uint8 iv[32];
   CryptoError err = CRYPTO_ERROR_SUCCESS;
   // Each run gets its own IV from its index alone, so runs do not depend on each other.
   // Processing runs 5 to 7 in one call with first = 5 gives the same bytes as three calls with
   // count 1.
   for (size_t r = 0; r < count && err == CRYPTO_ERROR_SUCCESS; r++) {
      uint64 index = first + r;
      memcpy(work, seed, b);
      for (uint32 i = 0; i < 8; i++) {
         // The index goes in big-endian, unlike the little-endian counter of CTR mode. Index 258
         // changes work[6] by 01 and work[7] by 02.
         work[i] ^= (uint8)(index >> (56 - 8 * i));
      }
      // The IV is the encryption of seed ^ index, and encryptBlock is used for both directions
      // because decryption needs the same IV. It is rebuilt on every pass, as the CBC calls
      // overwrite iv with the last ciphertext block.
      c->ops->encryptBlock(key, work, iv);
      err = encrypt
         ? CryptoKey_CBCEncrypt(key, iv, b, in + r * runLength,
                                out + r * runLength, runLength)
         : CryptoKey_CBCDecrypt(key, iv, b, in + r * runLength,
                                out + r * runLength, runLength);
   }
   Crypto_Zero(work, sizeof work);
   Crypto_Zero(iv, sizeof iv);
   return err;
}


/*
 * CryptoKey_EncryptBlock --
 *    key; in, out, length: one block (length 0 does nothing).
 *    Returns 0, 3 for another length, 4 for a public-key kind.
 */
CryptoError
CryptoKey_EncryptBlock(const CryptoKey *key, const void *in, void *out,
                       size_t length)
{
   if (!IsSymmetric(key)) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   // Tested before the size check, so an empty request succeeds instead of returning 3.
   if (length == 0) {
      return CRYPTO_ERROR_SUCCESS;
   }
   if (length != key->cipher->blockSize) {
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   key->cipher->ops->encryptBlock(key, (const uint8 *)in, (uint8 *)out);
   return CRYPTO_ERROR_SUCCESS;
}


/*
 * CryptoKey_DecryptBlock --
 *    As CryptoKey_EncryptBlock, the other way.
 */
CryptoError
CryptoKey_DecryptBlock(const CryptoKey *key, const void *in, void *out,
                       size_t length)
{
   if (!IsSymmetric(key)) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   if (length == 0) {
      return CRYPTO_ERROR_SUCCESS;
   }
   if (length != key->cipher->blockSize) {
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   key->cipher->ops->decryptBlock(key, (const uint8 *)in, (uint8 *)out);
   return CRYPTO_ERROR_SUCCESS;
}


/*
 * CryptoKey_CBCEncrypt --
 *    key; iv, ivLength: the chain, updated to the last ciphertext block;
 *    in, out, length: whole blocks. Returns 0, 3 or 4.
 */
CryptoError
CryptoKey_CBCEncrypt(const CryptoKey *key, uint8 *iv, size_t ivLength,
                     const void *inp, void *outp, size_t length)
{
   const CryptoCipher *c = key->cipher;
   const uint8 *in = (const uint8 *)inp;
   uint8 *out = (uint8 *)outp;

   if (!IsSymmetric(key)) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   CryptoError err = CheckCBCSizes("CryptoKey_CBCEncrypt", key, ivLength,
                                   out, length);
   // An empty text with a correct IV returns 0 and leaves the chain as it was. EncryptWithPadding
   // relies on this when the plaintext is shorter than one block.
   if (err != CRYPTO_ERROR_SUCCESS || length == 0) {
      return err;
   }
   // The hook must also leave the last ciphertext block in iv, because EncryptWithPadding
   // continues the chain with a second call.
   if (c->ops->cbcEncrypt != NULL) {
      c->ops->cbcEncrypt(key, iv, in, out, length);
      return CRYPTO_ERROR_SUCCESS;
   }

   /* out = E(in ^ chain); the chain lives in iv, so in == out is fine. */
   size_t b = c->blockSize;
   for (size_t off = 0; off < length; off += b) {
      XorBytes(iv, iv, in + off, b);
      c->ops->encryptBlock(key, iv, out + off);
      // Carrying the chain out through iv makes split calls equal to one long call: 32 bytes and
      // then 16 give the same output as 48 at once.
      memcpy(iv, out + off, b);
   }
   return CRYPTO_ERROR_SUCCESS;
}


/*
 * CryptoKey_CBCDecrypt --
 *    As CryptoKey_CBCEncrypt, the other way. Returns 0, 3, 4 or 6.
 */
CryptoError
CryptoKey_CBCDecrypt(const CryptoKey *key, uint8 *iv, size_t ivLength,
                     const void *inp, void *outp, size_t length)
{
   const CryptoCipher *c = key->cipher;
   const uint8 *in = (const uint8 *)inp;
   uint8 *out = (uint8 *)outp;

   if (!IsSymmetric(key)) {
      return CRYPTO_ERROR_INVALID_OPERATION;
   }
   CryptoError err = CheckCBCSizes("CryptoKey_CBCDecrypt", key, ivLength,
                                   out, length);
   if (err != CRYPTO_ERROR_SUCCESS || length == 0) {
      return err;
   }
   if (c->ops->cbcDecrypt != NULL) {
      c->ops->cbcDecrypt(key, iv, in, out, length);
      return CRYPTO_ERROR_SUCCESS;
   }

   /* Save each ciphertext block before the output may overwrite it. */
   size_t b = c->blockSize;
   uint8 stackBuf[64];
   uint8 *scratch = stackBuf;
   // Two blocks are needed, so 32 is the largest block size that fits the 64-byte stack array.
   if (b > 32) {
      scratch = (uint8 *)malloc(2 * b);
      if (scratch == NULL) {
         return CRYPTO_ERROR_NO_MEM;
      }
   }
   uint8 *saved = scratch;
   uint8 *plain = scratch + b;
   for (size_t off = 0; off < length; off += b) {
      memcpy(saved, in + off, b);
      c->ops->decryptBlock(key, saved, plain);
      // At this point iv still holds the previous ciphertext block, or the caller's IV on the
      // first pass, so it may be replaced only after this step.
      XorBytes(out + off, plain, iv, b);
      // Taken from the saved copy, not from in, because an in-place call has just overwritten that
      // block with plaintext.
      memcpy(iv, saved, b);
   }
   Crypto_Zero(scratch, 2 * b);
   if (scratch != stackBuf) {
      free(scratch);
   }
   return CRYPTO_ERROR_SUCCESS;
}


/*
 * CryptoKey_CTREncrypt / CryptoKey_CTRDecrypt --
 *    key; offset: byte position in the stream; in, out, length.
 *    Returns 0, 4 or 6.
 */
CryptoError
CryptoKey_CTREncrypt(const CryptoKey *key, uint64 offset, const void *in,
                     void *out, size_t length)
{
   // Counter mode XORs the data with a keystream, so applying it twice at the same offset restores
   // the input and both directions share one routine.
   return CTRTransform(key, offset, in, out, length);
}

CryptoError
CryptoKey_CTRDecrypt(const CryptoKey *key, uint64 offset, const void *in,
                     void *out, size_t length)
{
   return CTRTransform(key, offset, in, out, length);
}


/*
 * CryptoKey_GetPaddedSize --
 *    Returns (n / B + 1) * B for the key's block size B.
 */
size_t
CryptoKey_GetPaddedSize(const CryptoKey *key, size_t n)
{
   size_t b = key->cipher->blockSize;
   // The result is always larger than n, which leaves room for at least one pad byte. With 16-byte
   // blocks, 0 and 15 give 16, while 16 gives 32.
   return (n / b + 1) * b;
}


/*
 * EncryptWithPadding --
 *    key; iv, ivLength: the IV (left unchanged); plain, plainLength;
 *    out, outLength: exactly P(plainLength) bytes. Returns 0, 1, 3, 4, 6.
 */
CryptoError
EncryptWithPadding(const CryptoKey *key, const uint8 *iv, size_t ivLength,
                   const void *plainp, size_t plainLength, void *outp,
                   size_t outLength)
{
   const uint8 *plain = (const uint8 *)plainp;
   uint8 *out = (uint8 *)outp;
   size_t b = key->cipher->blockSize;

   if (outLength != CryptoKey_GetPaddedSize(key, plainLength)) {
      Log("EncryptWithPadding: cipherTextSize (%u bytes) incorrect for "
          "plainTextSize (%u bytes)\n", (unsigned)outLength,
          (unsigned)plainLength);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }

   // CBC advances the chain it is given, so it works on a copy. SymmetricEncryptWithMAC passes the
   // IV stored at the front of its frame, which has to stay as it was generated. Asking for at
   // least one byte means a NULL result can only be a failed allocation.
   uint8 *chain = (uint8 *)malloc(ivLength > 0 ? ivLength : 1);
   uint8 *last = (uint8 *)malloc(b);
   if (chain == NULL || last == NULL) {
      free(chain);
      free(last);
      return CRYPTO_ERROR_NO_MEM;
   }
   if (ivLength > 0) {
      memcpy(chain, iv, ivLength);
   }

   // The whole blocks are encrypted straight from plain, and the remainder is completed in last.
   // With 16-byte blocks, 20 bytes give whole 16, rest 4 and pad 12. 32 bytes give rest 0 and pad
   // 16, so a full block of padding is added.
   size_t whole = plainLength / b * b;
   size_t rest = plainLength - whole;
   uint8 pad = (uint8)(b - rest);
   CryptoError err = CryptoKey_CBCEncrypt(key, chain, ivLength, plain, out,
                                          whole);
   if (err == CRYPTO_ERROR_SUCCESS) {
      if (rest > 0) {
         memcpy(last, plain + whole, rest);
      }
      memset(last + rest, pad, b - rest);
      // Uses the chain left by the first call, which makes both calls one continuous CBC text.
      err = CryptoKey_CBCEncrypt(key, chain, ivLength, last, out + whole, b);
   }

   CryptoFreeClear(chain, ivLength);
   CryptoFreeClear(last, b);
   if (err != CRYPTO_ERROR_SUCCESS) {
      // The first call may already have written ciphertext when the second fails, so the whole
      // output is cleared rather than left partly filled.
      Crypto_Zero(out, outLength);
   }
   return err;
}


/*
 * DecryptWithPadding --
 *    key; iv, ivLength; cipherText, cipherLength; out, outLength: buffer
 *    size in, plaintext length out. Returns 0, 1 (bad padding), 3, 4, 6.
 */
CryptoError
DecryptWithPadding(const CryptoKey *key, const uint8 *iv, size_t ivLength,
                   const void *cipherText, size_t cipherLength, void *outp,
                   size_t *outLength)
{
   uint8 *out = (uint8 *)outp;
   size_t b = key->cipher->blockSize;
   CryptoError err;

   /* A refused call clears as much of the output as the buffer holds. */
   size_t clearable = *outLength < cipherLength ? *outLength : cipherLength;
   // Padding always adds at least one byte, so no valid ciphertext is empty. Returning here also
   // keeps the later read of out[cipherLength - 1] inside the buffer.
   if (cipherLength == 0) {
      Log("DecryptWithPadding: null ciphertext\n");
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   if (cipherLength % b != 0) {
      Log("DecryptWithPadding: ciphertext (%u bytes) not a multiple of "
          "block size (%u bytes)\n", (unsigned)cipherLength, (unsigned)b);
      Crypto_Zero(out, clearable);
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   // The buffer must hold the text with its padding, not just the final plaintext, because the
   // padding is decrypted into it before being removed.
   if (*outLength < cipherLength) {
      Log("DecryptWithPadding: plainTextSize (%u bytes) < cipherTextSize "
          "(%u bytes)\n", (unsigned)*outLength, (unsigned)cipherLength);
      Crypto_Zero(out, clearable);
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }

   uint8 *chain = (uint8 *)malloc(ivLength > 0 ? ivLength : 1);
   if (chain == NULL) {
      Crypto_Zero(out, cipherLength);
      return CRYPTO_ERROR_NO_MEM;
   }
   if (ivLength > 0) {
      memcpy(chain, iv, ivLength);
   }
   err = CryptoKey_CBCDecrypt(key, chain, ivLength, cipherText, out,
                              cipherLength);
   CryptoFreeClear(chain, ivLength);

   if (err == CRYPTO_ERROR_SUCCESS) {
      size_t p = out[cipherLength - 1];
      // Every pad byte holds the pad length, so only 1 to b is possible. The upper bound also
      // keeps cipherLength - p from wrapping, as the ciphertext is at least one block long.
      if (p == 0 || p > b) {
         Log("DecryptWithPadding: bad number of pad bytes (%u)\n",
             (unsigned)p);
         err = CRYPTO_ERROR_OPERATION_FAILED;
      } else {
         uint8 diff = 0;
         for (size_t i = cipherLength - p; i < cipherLength; i++) {
            // Differences are collected over all the pad bytes instead of stopping at the first.
            // An ending of 04 04 04 04 leaves diff at 0, while 03 04 04 04 leaves 07.
            diff |= (uint8)(out[i] ^ p);
         }
         if (diff != 0) {
            Log("DecryptWithPadding: padding fails to verify\n");
            err = CRYPTO_ERROR_OPERATION_FAILED;
         } else {
            *outLength = cipherLength - p;
            // Removes the pad bytes, so everything between the plaintext's end and cipherLength is
            // zero.
            Crypto_Zero(out + *outLength, p);
         }
      }
   }
   // On failure the decrypted bytes are wiped and *outLength keeps the buffer size that was passed
   // in, so it must be read only after a 0 return.
   if (err != CRYPTO_ERROR_SUCCESS) {
      Crypto_Zero(out, cipherLength);
   }
   return err;
}
