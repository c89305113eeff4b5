/* diskEncryption_test.cpp --
 *    The sector cipher against known ciphertext, the enciphering read and
 *    write path over the recording back-end, key rings and their text,
 *    sealing, and encryption requests.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "diskTestLog.h"

#include "aioMgrRecord.h"
#include "cryptoDict.h"
#include "diskEncryption.h"
#include "diskLib.h"
#include "keySafe.h"

namespace {

// Each byte becomes two lower-case digits, high half first, so 0x2f gives "2f". That is the form
// of the expected strings in the sector test, which can then be compared as text.
std::string
ToHex(const uint8 *p, size_t n)
{
   static const char digits[] = "0123456789abcdef";
   std::string s;
   for (size_t i = 0; i < n; i++) {
      s += digits[p[i] >> 4];
      s += digits[p[i] & 15];
   }
   return s;
}

// The cipher is looked up by name and the caller frees nothing. Later tests compare the returned
// pointer with the one a key or a parameter block holds, so they rely on the same name giving the
// same object every time.
const CryptoCipher *
Aes128()
{
   const CryptoCipher *c = NULL;
   EXPECT_EQ(CryptoCipher_FromString("AES-128", &c), CRYPTO_ERROR_SUCCESS);
   return c;
}

/* A data key of fixed bytes: key 00..0f + seed, IV a0..af + seed. */
DiskDataKey *
FixedKey(uint8 seed = 0)
{
   // With seed 0 the IV runs a0..af, and with seed 0x40 it runs e0..ef, since 0xa0 + 0x40 = 0xe0.
   // Different seeds therefore give keys that differ in both key bytes and IV.
   uint8 k[16], iv[16];
   for (int i = 0; i < 16; i++) {
      k[i] = (uint8)(i + seed);
      iv[i] = (uint8)(0xa0 + i + seed);
   }
   CryptoKey *ck = NULL;
   EXPECT_EQ(CryptoKey_Create(Aes128(), k, 16, &ck), CRYPTO_ERROR_SUCCESS);
   // The data key goes on being used after ck is freed on the next line, so it must not depend on
   // the caller's ck. The result carries one reference, which the caller gives up with
   // DiskDataKey_Release.
   DiskDataKey *dk = DiskDataKey_Make(ck, iv, 16);
   CryptoKey_Free(ck);
   return dk;
}

// Byte i is i * mul + add, cut to eight bits, so the pattern repeats every 256 bytes and every
// whole sector of it holds the same plaintext. Two sectors that differ once enciphered therefore
// differ because of their IVs, not their contents.
std::vector<uint8>
Pattern(size_t n, uint8 mul = 3, uint8 add = 1)
{
   std::vector<uint8> v(n);
   for (size_t i = 0; i < n; i++) {
      v[i] = (uint8)(i * mul + add);
   }
   return v;
}

TEST(DiskDataKey, SectorIVsAreTheEncryptedBaseIVWithTheSectorNumber)
{
   DiskDataKey *key = FixedKey();
   std::vector<uint8> plain = Pattern(512);
   // Indexed by sector number in the loop below, so the table may hold only sectors 0 and 1 unless
   // this array grows with it.
   uint8 out[2][512];

   /* Expected bytes from openssl enc -aes-128-cbc -nopad with the IV
    * E_K(V) (sector 0) and E_K(V with bit 0 of byte 7 flipped) (sector 1). */
   struct {
      uint64 sector;
      const char *head;
      const char *tail;
   } cases[] = {
      {0, "2f9b1c324c81ea50fe43ca2c930e14f211d03bdfcb8f14321ee72b7114384422",
       "cda7cd278e6333d020bbea606222b0c0"},
      {1, "3bcb348d52cf3bb1728a9b59dc8e08516f4842d4a8fa66ae024dd0ba774032ef",
       "22ec538ff84f6578b7f7edb05c53baba"},
   };
   // In CBC each block depends on all the ones before it. The last 16 bytes, at 496, thus vouch
   // for the whole sector, while the first 32 show that the IV was right.
   for (const auto &c : cases) {
      uint8 *o = out[c.sector];
      DiskDataKey_CryptSector(key, c.sector, TRUE, plain.data(), o);
      EXPECT_EQ(ToHex(o, 32), c.head) << c.sector;
      EXPECT_EQ(ToHex(o + 496, 16), c.tail) << c.sector;
      uint8 back[512];
      DiskDataKey_CryptSector(key, c.sector, FALSE, o, back);
      EXPECT_EQ(memcmp(back, plain.data(), 512), 0);
   }
   // The same plaintext under the same key must still differ between sectors, which only the
   // sector number in the IV can bring about.
   EXPECT_NE(memcmp(out[0], out[1], 512), 0);

   /* The sector number is big-endian in the first 8 bytes of the IV. */
   uint8 high[512], low[512];
   // As eight big-endian bytes, 1 << 56 has its 01 in byte 0 and 1 has its 01 in byte 7. The two
   // IVs differ, and so must the ciphertext.
   DiskDataKey_CryptSector(key, 1ULL << 56, TRUE, plain.data(), high);
   DiskDataKey_CryptSector(key, 1, TRUE, plain.data(), low);
   EXPECT_NE(memcmp(high, low, 512), 0);
   DiskDataKey_Release(key);
}

TEST(DiskDataKey, GenerateMakesAKeyAndAnIVOfOneBlock)
{
   DiskDataKey *a = NULL, *b = NULL;
   ASSERT_EQ(DiskDataKey_Generate(Aes128(), &a), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskDataKey_Generate(Aes128(), &b), DISKLIBERR_SUCCESS);
   EXPECT_EQ(a->refCount, 1u);
   EXPECT_EQ(a->ivLength, 16u);
   EXPECT_EQ(DiskDataKey_GetCipher(a), Aes128());
   // Two random 16-byte IVs agree with a chance of 1 in 2^128, so equal ones would mean that the
   // IV is not random.
   EXPECT_NE(memcmp(a->iv, b->iv, 16), 0);
   EXPECT_EQ(DiskDataKey_Retain(a), a);
   EXPECT_EQ(a->refCount, 2u);
   // The first release drops the reference from Retain, the second the one from Generate.
   // Releasing NULL is allowed, and the ring tests use that for keys that were not found.
   DiskDataKey_Release(a);
   DiskDataKey_Release(a);
   DiskDataKey_Release(b);
   DiskDataKey_Release(NULL);
}

// Collects what a completion callback reports. The result starts at a value the tests never
// expect, so a callback that does not run cannot pass for a success or for the injected error.
struct IODone {
   int calls = 0;
   uint64 bytes = 0;
   AIOMgrResult result = 0xFFFFFFFF;
};

// The first argument is the IODone given with the request, which must stay alive until the
// transfer ends. The tests keep it on the stack and read it right after queueing, which works
// because the recording back-end has completed by then.
void
OnIODone(void *data, void *, uint64 bytes, AIOMgrResult result)
{
   IODone *d = (IODone *)data;
   d->calls++;
   d->bytes = bytes;
   d->result = result;
}

// Gives each test a new file opened through the recording back-end, plus one fixed key. Requests
// go through DiskEncryption_QueueRWv, and the back-end's log then shows which transfers really
// reached the file.
class EncryptedIO : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_TRUE(DiskLib_Init());
      // Registration has to come before the open, which asks for the back-end by its name.
      AIOMgrRecord_Register();
      ASSERT_EQ(AIOMgr_Open(&h_, (tmp_ / "disk").c_str(),
                            FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                            FILEIO_OPEN_CREATE, AIOMGR_RECORD_NAME),
                AIOMGR_SUCCESS);
      key_ = FixedKey();
   }
   void TearDown() override {
      DiskDataKey_Release(key_);
      AIOMgr_Close(h_);
      DiskLib_Exit();
   }
   // With no callback the call returns the final result itself. The offset is the byte position in
   // the file, while the sector is the disk sector that the first byte belongs to and serves only
   // to choose the IV. The cast is needed because an iovec has no const form; a write must leave
   // the data as it was.
   AIOMgrResult Write(const std::vector<uint8> &data, uint64 offset,
                      uint64 sector) {
      struct iovec e = {(void *)data.data(), data.size()};
      return DiskEncryption_QueueRWv(key_, h_, &e, 1, TRUE, offset,
                                     data.size(), NULL, NULL, sector);
   }
   // The buffer comes back even if the transfer fails, with the failure noted by the EXPECT, so
   // callers can compare the contents directly.
   std::vector<uint8> Read(size_t n, uint64 offset, uint64 sector) {
      std::vector<uint8> out(n);
      struct iovec e = {out.data(), n};
      EXPECT_EQ(DiskEncryption_QueueRWv(key_, h_, &e, 1, FALSE, offset, n,
                                        NULL, NULL, sector), AIOMGR_SUCCESS);
      return out;
   }

   // As a member it is destroyed only after TearDown has closed the handle to the file inside it.
   TempDir tmp_;
   AIOMgrHandle *h_ = NULL;
   DiskDataKey *key_ = NULL;
};

TEST_F(EncryptedIO, WholeSectorsGoOutEncipheredByDiskSector)
{
   std::vector<uint8> plain = Pattern(1024);
   ASSERT_EQ(Write(plain, 512, 40), AIOMGR_SUCCESS);
   // A log entry is the direction, the file offset and the length. Two whole sectors go out as one
   // write at 512 with no read before it.
   EXPECT_EQ(RecordedTransfers(), "w@512+1024");

   std::string onDisk = ReadFile(tmp_ / "disk");
   // The write starts at 512 and is 1024 long, so the file ends at 1536 with a gap of one sector
   // in front.
   ASSERT_EQ(onDisk.size(), 1536u);
   uint8 want[512];
   // The second sector of the data lies at file byte 512 + 512 = 1024 and is disk sector 40 + 1 =
   // 41.
   DiskDataKey_CryptSector(key_, 41, TRUE, plain.data() + 512, want);
   EXPECT_EQ(memcmp(onDisk.data() + 1024, want, 512), 0)
      << "the file offset does not choose the IV; the disk sector does";

   EXPECT_EQ(Read(1024, 512, 40), plain);
   // Starting one sector off gives the wrong IV for both sectors. In CBC that spoils the first 16
   // bytes of each, which is enough to make the comparison differ.
   EXPECT_NE(Read(1024, 512, 41), plain);

   /* Without a key the bytes go unchanged. */
   std::vector<uint8> clear = Pattern(512, 5, 9);
   struct iovec e = {clear.data(), 512};
   // This fills the gap at offset 0, so it does not touch the enciphered sectors behind it.
   EXPECT_EQ(DiskEncryption_QueueRWv(NULL, h_, &e, 1, TRUE, 0, 512, NULL, NULL, 0),
             AIOMGR_SUCCESS);
   EXPECT_EQ(ReadFile(tmp_ / "disk").substr(0, 512),
             std::string((const char *)clear.data(), 512));
}

// 700 bytes are one whole sector and 188 bytes of the next. A sector can only be enciphered whole,
// so the old second sector is read and deciphered, its first 188 bytes are replaced, and both
// sectors are written.
TEST_F(EncryptedIO, APartialLastSectorIsReadDecipheredAndRewritten)
{
   std::vector<uint8> old = Pattern(1024, 1, 0);
   ASSERT_EQ(Write(old, 0, 0), AIOMgrResult(AIOMGR_SUCCESS));
   // Clears the log of the preparing write, so that only the transfers of the partial write are
   // compared.
   AIOMgrRecord_Reset();

   std::vector<uint8> part = Pattern(700, 7, 3);
   IODone d;
   struct iovec e = {part.data(), 700};
   // With a callback the call returns AIOMGR_ASYNC, and the real result arrives only through the
   // callback, even if that has already run.
   EXPECT_EQ(DiskEncryption_QueueRWv(key_, h_, &e, 1, TRUE, 0, 700, OnIODone,
                                     &d, 0), AIOMGR_ASYNC);
   EXPECT_EQ(d.calls, 1);
   EXPECT_EQ(d.result, AIOMGR_SUCCESS);
   EXPECT_EQ(d.bytes, 700u) << "bytes done stop at the caller's length";
   // The read has to come first, since the write needs the old tail of the sector. The write
   // covers 1024 bytes although the caller is told 700.
   EXPECT_EQ(RecordedTransfers(), "r@512+512 w@0+1024");

   std::vector<uint8> want = part;
   want.insert(want.end(), old.begin() + 700, old.end());
   EXPECT_EQ(Read(1024, 0, 0), want);
}

// The file is still empty, so the read at 512 finds nothing. That must not fail the write: the
// missing 324 bytes, 700 to 1023, count as zeros and are enciphered along with the new data.
TEST_F(EncryptedIO, APartialSectorBeyondTheEndStartsFromZeros)
{
   std::vector<uint8> part = Pattern(700, 7, 3);
   ASSERT_EQ(Write(part, 0, 0), AIOMGR_SUCCESS);
   EXPECT_EQ(RecordedTransfers(), "r@512+512 w@0+1024");
   std::vector<uint8> want = part;
   want.resize(1024, 0);
   EXPECT_EQ(Read(1024, 0, 0), want);
}

TEST_F(EncryptedIO, EntriesThatSplitSectorsAreDecipheredInPlaceAndThroughScratch)
{
   std::vector<uint8> plain = Pattern(1536, 13, 5);
   ASSERT_EQ(Write(plain, 0, 9), AIOMGR_SUCCESS);

   /* Write through split entries as well, then read with other splits. */
   std::vector<uint8> a(300), b(1), c(1235);
   // The first sector spans all three entries, 300 + 1 + 211 bytes, so no single entry holds it
   // whole. The 1024 bytes left in the third entry are two whole sectors lying in one piece.
   struct iovec we[] = {{plain.data(), 300}, {plain.data() + 300, 1},
                        {plain.data() + 301, 1235}};
   ASSERT_EQ(DiskEncryption_QueueRWv(key_, h_, we, 3, TRUE, 0, 1536, NULL,
                                     NULL, 9), AIOMGR_SUCCESS);
   struct iovec re[] = {{a.data(), 300}, {b.data(), 1}, {c.data(), 1235}};
   ASSERT_EQ(DiskEncryption_QueueRWv(key_, h_, re, 3, FALSE, 0, 1536, NULL,
                                     NULL, 9), AIOMGR_SUCCESS);
   std::vector<uint8> got = a;
   got.insert(got.end(), b.begin(), b.end());
   got.insert(got.end(), c.begin(), c.end());
   EXPECT_EQ(got, plain);

   /* A short read of 600 bytes over two entries. */
   std::vector<uint8> x(100), y(500);
   // 600 bytes end 88 bytes into the second sector, which is no multiple of the 16-byte cipher
   // block. That sector must be deciphered elsewhere and only its first 88 bytes handed over, as
   // the entries have room for no more.
   struct iovec se[] = {{x.data(), 100}, {y.data(), 500}};
   ASSERT_EQ(DiskEncryption_QueueRWv(key_, h_, se, 2, FALSE, 0, 600, NULL,
                                     NULL, 9), AIOMGR_SUCCESS);
   x.insert(x.end(), y.begin(), y.end());
   EXPECT_EQ(x, std::vector<uint8>(plain.begin(), plain.begin() + 600));
}

/* Entries of whole sectors go through the cipher a run at a time, the
 * reads straight in the caller's buffers: every sector as the one-sector
 * definition has it (runs longer than the cipher's group of eight),
 * and the caller's data left as it was. */
TEST_F(EncryptedIO, WholeSectorEntriesAreCipheredInRuns)
{
   // Nineteen sectors in entries of 1, 9 and 9: each nine is one group of eight and one sector
   // over, and each entry must continue the sector count where the last one stopped.
   std::vector<uint8> plain = Pattern(512 * 19, 3, 11);
   const std::vector<uint8> keep = plain;
   struct iovec we[] = {{plain.data(), 512}, {plain.data() + 512, 512 * 9},
                        {plain.data() + 512 * 10, 512 * 9}};
   ASSERT_EQ(DiskEncryption_QueueRWv(key_, h_, we, 3, TRUE, 0, plain.size(),
                                     NULL, NULL, 1000), AIOMGR_SUCCESS);
   EXPECT_EQ(plain, keep) << "a write changed the caller's buffer";

   std::string onDisk = ReadFile(tmp_ / "disk");
   ASSERT_EQ(onDisk.size(), plain.size());
   for (uint64 s = 0; s < 19; s++) {
      uint8 want[512];
      // The one-sector function serves as the reference: sector s of the file has to equal disk
      // sector 1000 + s enciphered alone, wherever the runs were divided.
      DiskDataKey_CryptSector(key_, 1000 + s, TRUE, plain.data() + s * 512,
                              want);
      EXPECT_EQ(memcmp(onDisk.data() + s * 512, want, 512), 0) << "sector " << s;
   }

   std::vector<uint8> a(512 * 8), b(512 * 11);
   // The read is split 8 and 11, one exact group and one group with three over. Its boundary after
   // sector 8 falls inside an entry of the write, so reading cannot depend on how the data was
   // written.
   struct iovec re[] = {{a.data(), a.size()}, {b.data(), b.size()}};
   ASSERT_EQ(DiskEncryption_QueueRWv(key_, h_, re, 2, FALSE, 0, plain.size(),
                                     NULL, NULL, 1000), AIOMGR_SUCCESS);
   a.insert(a.end(), b.begin(), b.end());
   EXPECT_EQ(a, plain);
}

TEST_F(EncryptedIO, FailedTransfersDecipherNothingAndWriteNothing)
{
   std::vector<uint8> plain = Pattern(1024);
   ASSERT_EQ(Write(plain, 0, 0), AIOMGR_SUCCESS);
   const AIOMgrResult eio = AIOMgr_ResultFromErrno(EIO);

   AIOMgrRecord_Reset();
   // Makes the first transfer after the reset fail with this result; later ones succeed again, as
   // the closing read shows.
   AIOMgrRecord_FailTransfer(1, eio);
   // The fill byte shows whether anything was deciphered: running the cipher over the buffer after
   // the failed read would change it.
   std::vector<uint8> buf(1024, 0x55);
   struct iovec e = {buf.data(), 1024};
   IODone d;
   EXPECT_EQ(DiskEncryption_QueueRWv(key_, h_, &e, 1, FALSE, 0, 1024, OnIODone,
                                     &d, 0), AIOMGR_ASYNC);
   EXPECT_EQ(d.result, eio);
   EXPECT_EQ(buf, std::vector<uint8>(1024, 0x55));

   AIOMgrRecord_Reset();
   AIOMgrRecord_FailTransfer(1, eio);
   std::vector<uint8> part(700, 1);
   // This first transfer is the read of the old last sector. Going on without it would overwrite
   // bytes 700 to 1023 with made-up data, so the write must stop and return the read's error.
   EXPECT_EQ(Write(part, 0, 0), eio);
   EXPECT_EQ(RecordedTransfers(), "r@512+512") << "a failed read of the last sector stops the write";
   EXPECT_EQ(Read(1024, 0, 0), plain);
}

/* Two keys with ids 0x11 (older) and 0xabcdef02 (newer). */
DiskDataKeyRing *
TwoKeyRing()
{
   DiskDataKeyRing *ring = DiskDataKeyRing_Create();
   DiskDataKey *a = FixedKey(0), *b = FixedKey(0x40);
   // The order of adding sets the age, and the export lists the newest key first.
   DiskDataKeyRing_Add(ring, 0x11, a);
   DiskDataKeyRing_Add(ring, 0xabcdef02, b);
   // The ring keeps its own references, so those of the caller are given up here and the keys live
   // on in the ring.
   DiskDataKey_Release(a);
   DiskDataKey_Release(b);
   return ring;
}

/* Key bytes 40..4f and 00..0f, IVs e0..ef and a0..af in Base64. */
const char kTwoKeyText[] =
   "dataKey1.keyID=abcdef02\n"
   "dataKey1.key=type%3dkey%3acipher%3dAES-128%3akey%3dQEFCQ0RFRkdISUpLTE1OTw%253d%253d\n"
   "dataKey1.iv=4OHi4+Tl5ufo6err7O3u7w%3d%3d\n"
   "dataKey2.keyID=00000011\n"
   "dataKey2.key=type%3dkey%3acipher%3dAES-128%3akey%3dAAECAwQFBgcICQoLDA0ODw%253d%253d\n"
   "dataKey2.iv=oKGio6SlpqeoqaqrrK2urw%3d%3d\n";

// The exported text belongs to the caller, who releases it with free. The string is built from the
// returned length and does not rely on a terminator.
std::string
ExportText(const DiskDataKeyRing *ring)
{
   char *text = NULL;
   size_t length = 0;
   EXPECT_EQ(DiskDataKeyRing_Export(ring, &text, &length), CRYPTO_ERROR_SUCCESS);
   std::string s(text, length);
   free(text);
   return s;
}

TEST(DiskDataKeyRing, TextOfTwoKeysNewestFirstAndBack)
{
   DiskDataKeyRing *ring = TwoKeyRing();
   std::string text = ExportText(ring);
   // Ids are written as eight hex digits, so 0x11 becomes 00000011. The key's own text is escaped
   // once and then again as a dictionary value, which turns the Base64 padding "=" into %3d and
   // then %253d; the IV is escaped only once.
   EXPECT_EQ(text, kTwoKeyText);

   DiskDataKeyRing *back = DiskDataKeyRing_Create();
   EXPECT_EQ(DiskDataKeyRing_Import(back, text.data(), text.size()), 2u);
   for (uint32 id : {0x11u, 0xabcdef02u}) {
      // Find returns a reference of its own, or NULL for an unknown id, and each one found has to
      // be released.
      DiskDataKey *want = DiskDataKeyRing_Find(ring, id);
      DiskDataKey *got = DiskDataKeyRing_Find(back, id);
      ASSERT_NE(got, nullptr) << id;
      uint8 p[512] = {1, 2, 3}, c1[512], c2[512];
      // Enciphering one sector with both keys compares key bytes and IV at once, without looking
      // inside either.
      DiskDataKey_CryptSector(want, 5, TRUE, p, c1);
      DiskDataKey_CryptSector(got, 5, TRUE, p, c2);
      EXPECT_EQ(memcmp(c1, c2, 512), 0) << id;
      DiskDataKey_Release(want);
      DiskDataKey_Release(got);
   }
   EXPECT_EQ(DiskDataKeyRing_Find(back, 0x12), nullptr);
   /* Reading reverses the order, so the text of the copy lists 0x11 first. */
   EXPECT_EQ(ExportText(back).find("dataKey1.keyID=00000011"), 0u);
   DiskDataKeyRing_Destroy(back);
   DiskDataKeyRing_Destroy(ring);
}

TEST(DiskDataKeyRing, ImportGoesOnPastADamagedEntry)
{
   DiskDataKeyRing *ring = DiskDataKeyRing_Create();
   // The newest key comes first in the text, so dataKey1 is id 3, dataKey2 is id 2 and dataKey3 is
   // id 1. Damage to the second entry therefore concerns id 2.
   for (uint8 i = 1; i <= 3; i++) {
      DiskDataKey *k = FixedKey(i);
      DiskDataKeyRing_Add(ring, i, k);
      DiskDataKey_Release(k);
   }
   std::string text = ExportText(ring);
   DiskDataKeyRing_Destroy(ring);

   // A bad key or IV costs only its own entry: four Base64 characters make three bytes, too few
   // for a 16-byte IV. A bad id ends the reading, so only id 3, read before it, is imported; a
   // missing value of 0 marks that case.
   struct {
      const char *entry;
      const char *damage;
      uint32 imported;
      uint32 missing;
   } cases[] = {
      {"dataKey2.key=", "dataKey2.key=garbage", 2, 2},
      {"dataKey2.iv=", "dataKey2.iv=AAAA", 2, 2},
      {"dataKey2.keyID=", "dataKey2.keyID=zz", 1, 0},   /* ends the walk */
   };
   for (const auto &c : cases) {
      std::string t = text;
      size_t at = t.find(c.entry);
      ASSERT_NE(at, std::string::npos);
      size_t end = t.find('\n', at);
      // Replaces the line up to but not including its newline, so the lines after it stay
      // readable.
      t.replace(at, end - at, c.damage);
      DiskDataKeyRing *r = DiskDataKeyRing_Create();
      EXPECT_EQ(DiskDataKeyRing_Import(r, t.data(), t.size()), c.imported) << c.damage;
      for (uint32 id = 1; id <= 3; id++) {
         DiskDataKey *k = DiskDataKeyRing_Find(r, id);
         // With missing 2, ids 1 and 3 are expected. With missing 0 the first test holds for every
         // id, and the second lets only id 3 through.
         bool expected = id != c.missing && (c.missing != 0 || id == 3);
         EXPECT_EQ(k != NULL, expected) << c.damage << " id " << id;
         DiskDataKey_Release(k);
      }
      DiskDataKeyRing_Destroy(r);
   }
   DiskDataKeyRing *r = DiskDataKeyRing_Create();
   EXPECT_EQ(DiskDataKeyRing_Import(r, "", 0), 0u);
   DiskDataKeyRing_Destroy(r);
}

TEST(DiskDataKeyRing, SealNeedsAUserKeyAndOpensWithIt)
{
   DiskDataKeyRing *ring = TwoKeyRing();
   KeySafeUserRing *user = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&user), KEYSAFE_SUCCESS);
   // A pointer that is not NULL, so the check below proves that a failed seal clears the output.
   // It is never followed.
   KeySafe *safe = (KeySafe *)1;
   // The user ring exists but is still empty, which counts the same as having no ring at all.
   EXPECT_EQ(DiskDataKeyRing_Seal(user, ring, &safe), DISKLIBERR_NOKEY);
   EXPECT_EQ(safe, nullptr);
   EXPECT_EQ(DiskDataKeyRing_Seal(NULL, ring, &safe), DISKLIBERR_NOKEY);

   CryptoKey *userKey = NULL;
   ASSERT_EQ(CryptoKey_Generate(Aes128(), &userKey), CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_AddKey(user, userKey), KEYSAFE_SUCCESS);
   ASSERT_EQ(DiskDataKeyRing_Seal(user, ring, &safe), DISKLIBERR_SUCCESS);
   ASSERT_NE(safe, nullptr);

   char *text = NULL;
   size_t length = 0;
   ASSERT_EQ(KeySafe_Export(safe, &text, &length), KEYSAFE_SUCCESS);
   KeySafe *locked = NULL;
   // The safe made from text is locked, and its data is fetched only after unlocking with the ring
   // that sealed it. This shows that the text and the user key together are enough to get the data
   // keys back.
   ASSERT_EQ(KeySafe_Import(text, length, &locked), KEYSAFE_SUCCESS);
   ASSERT_EQ(KeySafe_Unlock(NULL, locked, user), KEYSAFE_SUCCESS);
   const uint8 *data = NULL;
   size_t dataLength = 0;
   ASSERT_EQ(KeySafe_GetData(locked, &data, &dataLength), KEYSAFE_SUCCESS);
   DiskDataKeyRing *opened = DiskDataKeyRing_Create();
   // The data is read while the safe it came from still exists; the test does not free it
   // separately.
   EXPECT_EQ(DiskDataKeyRing_Import(opened, (const char *)data, dataLength), 2u);

   DiskDataKeyRing_Destroy(opened);
   KeySafe_Destroy(locked);
   free(text);
   KeySafe_Destroy(safe);
   CryptoKey_Free(userKey);
   KeySafeUserRing_Destroy(user);
   DiskDataKeyRing_Destroy(ring);
}

TEST(DiskLibEncryptionParams, FollowTheDefaultCipherName)
{
   ASSERT_TRUE(DiskLib_Init());
   DiskLibEncryptionParams *p = DiskLib_AllocEncryptionParams(TRUE);
   ASSERT_NE(p, nullptr);
   EXPECT_TRUE(p->encrypt);
   EXPECT_EQ(p->cipher, Aes128());
   EXPECT_EQ(p->userRing, nullptr);
   KeySafeUserRing *user = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&user), KEYSAFE_SUCCESS);
   DiskLib_SetEncryptionKeySafe(p, user);
   EXPECT_EQ(p->userRing, user);
   // The parameters only refer to the user ring: freeing them leaves it alone, and the caller
   // destroys it afterwards.
   DiskLib_FreeEncryptionParams(p);
   KeySafeUserRing_Destroy(user);

   // The cipher name is looked up at each allocation, so an unknown name set after Init makes the
   // next one return NULL.
   DiskLibOptions_SetString(&DiskLib_GetOptions()->defaultCipherName, "AES-999");
   EXPECT_EQ(DiskLib_AllocEncryptionParams(TRUE), nullptr);
   DiskLib_Exit();
}

} // namespace
