/* dictionarySecret_test.cpp --
 *    An unlocked encrypted dictionary clears the clear text of its values
 *    and lines before it frees them. Every free is watched while armed:
 *    a freed text that still holds the marker is a fault.
 */
#include <gtest/gtest.h>

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "childProcess.h"
#include "testLog.h"

#include "dictionary.h"
#include "dictionaryInt.h"
#include "keySafe.h"
#include "msgRecorder.h"

#if defined(__SANITIZE_ADDRESS__)
#define DICT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DICT_TEST_ASAN 1
#endif
#endif

Bool DictionaryEncryptData(Dictionary *dict, const void *body, size_t length,
                           ByteBuf *out);

namespace {

// Its 14 characters, counted without the NUL, are what Inspect searches for, so the marker must
// not turn up in text that the code under test may rightly free uncleared.
const char kMarker[] = "Zq7-secret-Zq7";
// Both atomics are constant-initialised, so a free() that runs before main already sees armed as
// false and is let through.
std::atomic<bool> armed{false};
std::atomic<int> uncleared{0};

// Runs inside free(), so it must not allocate, free or use a gtest assertion; it only counts, and
// the test checks the count once the watch is off.
void
Inspect(const void *p, size_t size)
{
   if (p == NULL || !armed.load(std::memory_order_relaxed)) {
      return;
   }
   /* Only the text up to its NUL: a reused block may still hold an older
    * block's bytes behind it. */
   size_t n = strnlen(static_cast<const char *>(p), size);
   if (memmem(p, n, kMarker, sizeof kMarker - 1) != NULL) {
      uncleared++;
   }
}

} // namespace

#ifdef DICT_TEST_ASAN
/* The sanitizer runtime's allocator hooks. */
extern "C" int __sanitizer_install_malloc_and_free_hooks(
   void (*mallocHook)(const volatile void *, size_t),
   void (*freeHook)(const volatile void *));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *p);

namespace {

// Does nothing, but the runtime installs the two hooks as a pair.
void
OnMalloc(const volatile void *, size_t)
{
}

void
OnFree(const volatile void *p)
{
   if (p != NULL && armed.load(std::memory_order_relaxed)) {
      const void *q = const_cast<const void *>(p);
      Inspect(q, __sanitizer_get_allocated_size(q));
   }
}

// The static object's constructor puts the hooks in place before main, so no test has to install
// them.
struct InstallHooks {
   InstallHooks() { __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree); }
} installHooks;

} // namespace
#else
/* Without a sanitizer the program's free() is this one. */
extern "C" void __libc_free(void *p);

// The usable size can be larger than what was asked for, which is why Inspect stops at the first
// NUL. The block is inspected before __libc_free, while its bytes may still be read.
extern "C" void
free(void *p)
{
   if (p != NULL && armed.load(std::memory_order_relaxed)) {
      Inspect(p, malloc_usable_size(p));
   }
   __libc_free(p);
}
#endif

namespace {

class DictionarySecretTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      StartRecordingMessages();
      const CryptoCipher *cipher = NULL;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
                CryptoCipher_FromString(CRYPTO_NAME_AES_128, &cipher));
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &key));
      ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
      ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddKey(ring, key));
   }
   void TearDown() override
   {
      // A fatal assertion can leave a test early, so the watch goes off before the ring and key
      // are released.
      armed = false;
      KeySafeUserRing_Destroy(ring);
      CryptoKey_Free(key);
      Msg_Reset(FALSE);
      StopRecordingMessages();
   }

   /* An unlocked dictionary whose sealed body is body. */
   Dictionary *Unlocked(const std::string &body)
   {
      // This first dictionary only takes the key from the ring and seals the body; a second one
      // then loads the resulting file, so its values can come only from Unlock.
      Dictionary *sealer = Dictionary_Create();
      EXPECT_TRUE(Dictionary_Rekey(sealer, ring));
      ByteBuf lines;
      ByteBuf_Init(&lines);
      EXPECT_TRUE(DictionaryEncryptData(sealer, body.data(), body.size(),
                                        &lines));
      WriteFile(path, std::string((char *)ByteBuf_Get(&lines),
                                  ByteBuf_GetSize(&lines)));
      ByteBuf_Destroy(&lines);
      Dictionary_Free(sealer);

      Dictionary *d = Dictionary_Create();
      EXPECT_TRUE(Dictionary_Load(d, path.c_str(), DICT_LEVEL_TAG_DEFAULT));
      // Only Unlock is watched, because the test's own strings hold the marker and are freed
      // uncleared. The caller must reset uncleared beforehand.
      armed = true;
      EXPECT_TRUE(Dictionary_Unlock(d, ring, NULL, DICT_LEVEL_TAG_DEFAULT));
      armed = false;
      return d;
   }

   TempDir tmp;
   std::string path = tmp / "vm.cfg";
   CryptoKey *key = nullptr;
   KeySafeUserRing *ring = nullptr;
};

TEST_F(DictionarySecretTest, ClearTextIsClearedBeforeItIsFreed)
{
   const std::string m = kMarker;
   const std::string body =
      "kept = \"" + m + "\"\n"
      "replaced = \"" + m + "\"\n"
      "removed = \"" + m + "\"\n"
      "kept = \"again " + m + "\"\n"    /* refused: defined twice */
      "\"" + m + "\n"                  /* refused: syntax */
      "# note " + m + "\n";
   uncleared = 0;
   Dictionary *d = Unlocked(body);
   EXPECT_EQ(0, uncleared.load()) << "rejected body lines";

   // The steps share one dictionary and run in order; "free" has to stay last, since d is gone
   // after it.
   const struct {
      const char *what;
      void (*op)(Dictionary *);
   } steps[] = {
      { "set", [](Dictionary *x) { Dict_SetString(x, "plain", "replaced"); } },
      { "same value set again",
        [](Dictionary *x) { Dict_SetString(x, kMarker, "kept"); } },
      { "unset", [](Dictionary *x) { Dictionary_Unset(x, "removed"); } },
      { "free", [](Dictionary *x) { Dictionary_Free(x); } },
   };
   // The count is reset for each step, so a failure is reported under the step that caused it.
   for (const auto &s : steps) {
      SCOPED_TRACE(s.what);
      uncleared = 0;
      armed = true;
      s.op(d);
      armed = false;
      EXPECT_EQ(0, uncleared.load());
   }
}

} // namespace
