/* dictionaryEncrypted_test.cpp --
 *    Encrypted dictionary files: sealing on write, unlocking with rings
 *    and key-locator states, failures that leave the file as it was,
 *    rekeying, and what survives an unlock.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include "childProcess.h"
#include "testLog.h"

#include "base64.h"
#include "dictionary.h"
#include "dictionaryInt.h"
#include "keySafe.h"
#include "msgRecorder.h"

// Checks encrypted dictionaries through real files. The fixture supplies a fresh key, a ring that
// opens it and an empty dictionary. Tests usually seal a file with Dictionary_Rekey and a write,
// load it into a second dictionary, unlock that one, and compare values, encryption state and file
// text. The fixture's helpers use one path, so each write replaces what the next load reads. The
// function declared here lets one test seal a body of its own making.
Bool DictionaryEncryptData(Dictionary *dict, const void *body, size_t length,
                           ByteBuf *out);

namespace {

// A failed step is recorded but does not stop the test, so the result may be NULL then. The caller
// frees the key.
CryptoKey *
NewKey()
{
   const CryptoCipher *cipher = NULL;
   CryptoKey *key = NULL;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoCipher_FromString(CRYPTO_NAME_AES_128, &cipher));
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &key));
   return key;
}

// The caller destroys the ring and frees the key separately, in that order in these tests.
KeySafeUserRing *
KeyRing(CryptoKey *key)
{
   KeySafeUserRing *ring = NULL;
   EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
   EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddKey(ring, key));
   return ring;
}

/* Answers phrase locators with a fixed passphrase. */
Bool
PassphraseResolver(KeyLocatorState *, void *data,
                   const KeyLocatorIndirect *ind, uint8 **buffer,
                   size_t *length)
{
   *buffer = NULL;
   *length = 0;
   // Other locator types are declined with the outputs already set to empty.
   if (ind->type != KEYLOCATOR_TYPE_PHRASE) {
      return FALSE;
   }
   const char *p = static_cast<const char *>(data);
   *length = strlen(p);
   *buffer = static_cast<uint8 *>(malloc(*length + 1));
   // The terminator is copied along, but *length leaves it out: "correct horse" gives 13. data is
   // the array passed to KeyLocator_CreateState, which must therefore outlive the state.
   memcpy(*buffer, p, *length + 1);
   return TRUE;
}

/* What fn's warnings print on standard error. */
std::string
Warnings(const std::function<void()> &fn)
{
   // Quiet mode would keep the warnings off standard error, so it is lifted while fn runs and then
   // put back to the caller's setting.
   Bool quiet = Log_GetQuiet();
   Log_SetQuiet(FALSE);
   testing::internal::CaptureStderr();
   fn();
   std::string err = testing::internal::GetCapturedStderr();
   Log_SetQuiet(quiet);
   return err;
}

/* The value of "name = value" in a file's text, or "". */
std::string
FileValue(const std::string &text, const std::string &name)
{
   // Takes the first match anywhere in the text, so name must not be the tail of a name that
   // stands earlier.
   size_t at = text.find(name + " = \"");
   if (at == std::string::npos) {
      return "";
   }
   // The 4 skips the blank, the equals sign, the blank and the opening quote. The text returned is
   // still in its escaped form.
   at += name.size() + 4;
   return text.substr(at, text.find('"', at) - at);
}

class DictionaryEncryptedTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // Recording starts before the first dictionary call, so messages from the whole test can be
      // read with Msg_GetMessages.
      StartRecordingMessages();
      key = NewKey();
      ring = KeyRing(key);
      dict = Dictionary_Create();
   }
   void TearDown() override
   {
      Dictionary_Free(dict);
      KeySafeUserRing_Destroy(ring);
      CryptoKey_Free(key);
      // Messages a test leaves behind are dropped, so that the next test starts with none.
      Msg_Reset(FALSE);
      StopRecordingMessages();
   }

   /* Writes dict to path and returns the file. */
   std::string Write(Dictionary *d)
   {
      EXPECT_TRUE(Dictionary_Write(d, path.c_str())) << Msg_GetMessages();
      return ReadFile(path);
   }

   /* A fresh dictionary loaded from path (the caller frees it). */
   Dictionary *Load()
   {
      // Loading does not decrypt: for a sealed file the result is locked until the test calls
      // Dictionary_Unlock.
      Dictionary *d = Dictionary_Create();
      EXPECT_TRUE(Dictionary_Load(d, path.c_str(), DICT_LEVEL_TAG_DEFAULT))
         << Msg_GetMessages();
      return d;
   }

   /* Writes "# head", a, b and the two flagged entries, sealed for ring. */
   std::string WriteSample()
   {
      // These two entries carry no flag and so end up in the sealed body, whereas the header and
      // the flagged entries stay readable.
      EXPECT_TRUE(Dictionary_LoadFromString(
         dict, "a = \"1\"\nb = \"two words\"\n", DICT_LEVEL_TAG_DEFAULT,
         FALSE));
      const char *head[] = { "# head", NULL };
      Dictionary_EnsureHeader(head, dict);
      SetFlagged(dict);
      // From here on the dictionary has a key; without this step the write below would produce a
      // plain file.
      EXPECT_TRUE(Dictionary_Rekey(dict, ring));
      EXPECT_NE(nullptr, Dictionary_GetKeySafe(dict));
      return Write(dict);
   }

   // Tests call this again after an unlock, because unlocking drops the file's plain part and
   // these entries with it.
   static void SetFlagged(Dictionary *d)
   {
      const char *version = "8";
      const char *name = "My VM";
      Dictionary_Set(d, &version, DICT_STRING | DICT_FLAG_TOP,
                     "config.version");
      Dictionary_Set(d, &name, DICT_STRING | DICT_FLAG_CLEARTEXT,
                     "displayName");
   }

   static std::string Get(Dictionary *d, const char *name)
   {
      // The name is passed through "%s" because the getter takes a format. The marker for NULL
      // keeps an undefined name apart from one with an empty value.
      char *v = Dict_GetString(d, NULL, "%s", name);
      std::string s = v != NULL ? v : "<none>";
      free(v);
      return s;
   }

   // Must stay above path, whose initializer uses it: members are initialized in the order of
   // their declaration.
   TempDir tmp;
   std::string path = tmp / "vm.cfg";
   CryptoKey *key = nullptr;
   KeySafeUserRing *ring = nullptr;
   Dictionary *dict = nullptr;
};


TEST_F(DictionaryEncryptedTest, PlainDictionaryNeedsNoKey)
{
   WriteFile(path, "a = \"1\"\n");
   Dictionary_Free(dict);
   dict = Load();
   EXPECT_FALSE(Dictionary_IsEncrypted(dict));
   // With nothing to decrypt, an unlock succeeds without ring or locator state.
   EXPECT_TRUE(Dictionary_Unlock(dict, NULL, NULL, DICT_LEVEL_TAG_DEFAULT));
   EXPECT_EQ(nullptr, Dictionary_GetKeySafe(dict));
   EXPECT_EQ("1", Get(dict, "a"));
}


TEST_F(DictionaryEncryptedTest, WrittenSealedAndOpenedUnchanged)
{
   std::string file = WriteSample();

   /* Plain: the leading comment, the flagged entries, the two lines. */
   std::string safeText = FileValue(file, "encryption.keySafe");
   std::string data = FileValue(file, "encryption.data");
   // The two sealed values differ from run to run, so they are taken from the file itself. The
   // comparison then pins the order of the lines and shows that nothing else was written.
   EXPECT_EQ("# head\n"
             "config.version = \"8\"\n"
             "displayName = \"My VM\"\n"
             "encryption.keySafe = \"" + safeText + "\"\n"
             "encryption.data = \"" + data + "\"\n",
             file);
   EXPECT_EQ(0u, safeText.find("halvex:key/list/(pair/(null/"));
   EXPECT_EQ(std::string::npos, file.find("two words"));

   Dictionary *back = Load();
   EXPECT_TRUE(Dictionary_IsEncrypted(back));
   ASSERT_TRUE(Dictionary_Unlock(back, ring, NULL, DICT_LEVEL_TAG_DEFAULT));
   // This stays true once unlocked: it says that the contents are to be kept encrypted. The key
   // safe is what tells open from locked, being null until an unlock succeeds.
   EXPECT_TRUE(Dictionary_IsEncrypted(back));
   EXPECT_NE(nullptr, Dictionary_GetKeySafe(back));
   EXPECT_EQ("1", Get(back, "a"));
   EXPECT_EQ("two words", Get(back, "b"));
   // The two carrier entries are used up by the unlock and no longer count as entries of the
   // dictionary.
   EXPECT_TRUE(Dictionary_NotSet(back, "encryption.keySafe"));
   EXPECT_TRUE(Dictionary_NotSet(back, "encryption.data"));
   /* Unlocking again is a no-op. */
   EXPECT_TRUE(Dictionary_Unlock(back, NULL, NULL, DICT_LEVEL_TAG_DEFAULT));

   /* Change a value and write with the same key: the new file opens with
    * the change, and the flagged entries the program sets stay plain. */
   Dict_SetString(back, "three", "b");
   SetFlagged(back);
   std::string second = Write(back);
   Dictionary_Free(back);
   // Position 0 also shows that "# head" is gone: it stood in the plain part, which the unlock
   // replaced with the body.
   EXPECT_EQ(0u, second.find("config.version = \"8\"\n"
                             "displayName = \"My VM\"\n"
                             "encryption.keySafe = \""));
   EXPECT_EQ(std::string::npos, second.find("three"));

   back = Load();
   ASSERT_TRUE(Dictionary_Unlock(back, ring, NULL, DICT_LEVEL_TAG_DEFAULT));
   EXPECT_EQ("three", Get(back, "b"));
   EXPECT_EQ("1", Get(back, "a"));
   Dictionary_Free(back);
}


/* Values that need escaping and a body far larger than a first buffer:
 * the clear body is built in room sized up front (the writer asserts it
 * never grows) and comes back unchanged. */
TEST_F(DictionaryEncryptedTest, LargeEscapedBodyRoundTrips)
{
   // Mixes characters the line writer escapes (quote, "#", controls, DEL) with a backslash and a
   // tab, which it writes as they are.
   std::string nasty = "\"#\x01\x1f\x7f \\ quote\" tab\t";
   std::string path = WriteSample();
   Dictionary *d = Load();
   ASSERT_TRUE(Dictionary_Unlock(d, ring, NULL, DICT_LEVEL_TAG_DEFAULT));
   for (int i = 0; i < 200; i++) {
      // The index at the end makes the values distinct, so one returned under a wrong name would
      // be noticed.
      Dict_SetString(d, (nasty + std::to_string(i)).c_str(),
                     ("key" + std::to_string(i)).c_str());
   }
   SetFlagged(d);
   Write(d);
   Dictionary_Free(d);

   d = Load();
   ASSERT_TRUE(Dictionary_Unlock(d, ring, NULL, DICT_LEVEL_TAG_DEFAULT));
   // Steps of 37 sample six entries, from key0 to key185, across the whole body.
   for (int i = 0; i < 200; i += 37) {
      EXPECT_EQ(nasty + std::to_string(i), Get(d, ("key" + std::to_string(i)).c_str()));
   }
   Dictionary_Free(d);
   (void)path;
}


TEST_F(DictionaryEncryptedTest, OpensThroughAKeyLocatorState)
{
   KeySafeUserRing *phraseRing = NULL;
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&phraseRing));
   ASSERT_EQ(KEYSAFE_SUCCESS,
             KeySafeUserRing_AddPassphrase(phraseRing, "correct horse", NULL));
   // The value comes before the name in this call: the entry is named "secret" and holds "value".
   Dict_SetString(dict, "value", "secret");
   ASSERT_TRUE(Dictionary_Rekey(dict, phraseRing));
   // The ring is needed for the rekey alone; the write that follows works from what the dictionary
   // kept.
   KeySafeUserRing_Destroy(phraseRing);
   Write(dict);

   char passphrase[] = "correct horse";
   KeyLocatorState *state = NULL;
   ASSERT_TRUE(KeyLocator_CreateState(PassphraseResolver, passphrase, &state));
   Dictionary *back = Dictionary_Create();
   EXPECT_TRUE(Dictionary_LoadAndUnlock(back, path.c_str(), NULL, state,
                                        DICT_LEVEL_TAG_DEFAULT));
   EXPECT_EQ("value", Get(back, "secret"));
   Dictionary_Free(back);

   /* A wrong passphrase fails cleanly. */
   char wrong[] = "wrong horse";
   KeyLocatorState *wrongState = NULL;
   ASSERT_TRUE(KeyLocator_CreateState(PassphraseResolver, wrong, &wrongState));
   back = Dictionary_Create();
   // The load part works and the unlock part fails, which leaves a dictionary that is encrypted
   // and still locked, as the next checks show.
   EXPECT_FALSE(Dictionary_LoadAndUnlock(back, path.c_str(), NULL, wrongState,
                                         DICT_LEVEL_TAG_DEFAULT));
   EXPECT_TRUE(Dictionary_IsEncrypted(back));
   EXPECT_EQ(nullptr, Dictionary_GetKeySafe(back));
   Dictionary_Free(back);
   KeyLocator_DestroyState(state);
   KeyLocator_DestroyState(wrongState);
}


TEST_F(DictionaryEncryptedTest, FailedUnlockLeavesTheFileAsItWas)
{
   std::string file = WriteSample();
   CryptoKey *other = NewKey();
   KeySafeUserRing *otherRing = KeyRing(other);

   struct Case {
      const char *what;
      KeySafeUserRing *ring;
   } cases[] = {
      { "no key given", NULL },
      { "a key that does not open it", otherRing },
   };
   for (const Case &c : cases) {
      Dictionary *back = Load();
      // Both cases must fail alike, whether no key is offered or one that does not fit.
      EXPECT_FALSE(Dictionary_Unlock(back, c.ring, NULL,
                                     DICT_LEVEL_TAG_DEFAULT)) << c.what;
      EXPECT_TRUE(Dictionary_IsEncrypted(back)) << c.what;
      EXPECT_EQ(nullptr, Dictionary_GetKeySafe(back)) << c.what;
      /* Written back, the encrypted file is reproduced unchanged. */
      EXPECT_EQ(file, Write(back)) << c.what;
      Dictionary_Free(back);
   }
   KeySafeUserRing_Destroy(otherRing);
   CryptoKey_Free(other);
}


TEST_F(DictionaryEncryptedTest, DamagedDataIsRefusedWithAWarning)
{
   std::string file = WriteSample();
   std::string data = FileValue(file, "encryption.data");

   /* One flipped Base64 character in the frame, and text that is not
    * Base64 at all. */
   std::string flipped = data;
   // A changed character in the middle is still valid Base64 of the same length, so decoding
   // passes and the decryption check has to catch it. Choosing B where an A stood and A otherwise
   // makes sure the text differs.
   size_t mid = flipped.size() / 2;
   flipped[mid] = flipped[mid] == 'A' ? 'B' : 'A';
   struct Case {
      std::string data;
      std::string warning;
   } cases[] = {
      { flipped, "Dictionary_Unlock: CryptoKey_DecryptWithMAC failed: " },
      { "!!!!", "Dictionary_Unlock: base-64 decoding failed" },
   };
   for (const Case &c : cases) {
      std::string damaged = file;
      damaged.replace(damaged.find(data), data.size(), c.data);
      WriteFile(path, damaged);
      Dictionary *back = Load();
      std::string err = Warnings([&] {
         EXPECT_FALSE(Dictionary_Unlock(back, ring, NULL,
                                        DICT_LEVEL_TAG_DEFAULT));
      });
      // The expected text is only the start of the message, because the first warning goes on with
      // the error's description.
      EXPECT_NE(std::string::npos, err.find(c.warning)) << err;
      EXPECT_TRUE(Dictionary_IsEncrypted(back));
      // A refused unlock keeps even damaged text, so a later write does not lose it.
      EXPECT_EQ(damaged, Write(back));
      Dictionary_Free(back);
   }
}


TEST_F(DictionaryEncryptedTest, OnlyWhatTheKeyOpensSurvives)
{
   /* A body whose first line is a comment, built by the encryptor, below
    * a plain part that someone edited. */
   ASSERT_TRUE(Dictionary_Rekey(dict, ring));
   ByteBuf lines;
   ByteBuf_Init(&lines);
   const char body[] = "# secret note\na = \"1\"\na = \"again\"\n";
   // The length leaves out the literal's terminating NUL. The result is finished file lines, which
   // the test puts below a plain part.
   ASSERT_TRUE(DictionaryEncryptData(dict, body, sizeof body - 1, &lines));
   std::string file = "# old head\ninjected = \"evil\"\n" +
                      std::string((char *)ByteBuf_Get(&lines),
                                  ByteBuf_GetSize(&lines));
   ByteBuf_Destroy(&lines);
   WriteFile(path, file);

   Dictionary *back = Load();
   // Before the unlock the plain entries are readable like those of an ordinary file.
   EXPECT_EQ("evil", Get(back, "injected"));
   ASSERT_TRUE(Dictionary_Unlock(back, ring, NULL, DICT_LEVEL_TAG_DEFAULT));
   /* The unauthenticated plain part is gone; the body's duplicate is
    * reported and the unlock goes on. */
   EXPECT_EQ("<none>", Get(back, "injected"));
   // The first definition wins over the duplicate further down the body.
   EXPECT_EQ("1", Get(back, "a"));
   EXPECT_NE(std::string::npos,
             std::string(Msg_GetMessages()).find("`a' is already defined"));
   Msg_Reset(FALSE);

   /* The body's leading comment is the file's leading comment now. */
   std::string again = Write(back);
   EXPECT_EQ(0u, again.find("# secret note\nencryption.keySafe = \""))
      << again;
   Dictionary_Free(back);
}


TEST_F(DictionaryEncryptedTest, KeySafeWithoutData)
{
   // The rekey is done just to obtain a key safe whose text can be exported into a file that has
   // no sealed body.
   ASSERT_TRUE(Dictionary_Rekey(dict, ring));
   char *text = NULL;
   size_t n = 0;
   ASSERT_EQ(KEYSAFE_SUCCESS,
             KeySafe_Export(Dictionary_GetKeySafe(dict), &text, &n));
   WriteFile(path, "x = \"1\"\nencryption.keySafe = \"" + std::string(text) +
                   "\"\n");
   free(text);

   Dictionary *back = Load();
   EXPECT_FALSE(Dictionary_IsEncrypted(back));   /* no data entry */
   ASSERT_TRUE(Dictionary_Unlock(back, ring, NULL, DICT_LEVEL_TAG_DEFAULT));
   EXPECT_TRUE(Dictionary_NotSet(back, "encryption.keySafe"));
   EXPECT_NE(nullptr, Dictionary_GetKeySafe(back));
   // Unlike in the test above, the plain entry survives, there being no body to take its place.
   EXPECT_EQ("1", Get(back, "x"));
   Dictionary_Free(back);
}


TEST_F(DictionaryEncryptedTest, Rekey)
{
   std::string file = WriteSample();
   std::string oldSafe = FileValue(file, "encryption.keySafe");

   /* Unlocked, rekeyed without a ring: written plain from now on. */
   Dictionary *back = Load();
   ASSERT_TRUE(Dictionary_Unlock(back, ring, NULL, DICT_LEVEL_TAG_DEFAULT));
   // Without a ring the dictionary gives up its key but keeps the decrypted entries.
   ASSERT_TRUE(Dictionary_Rekey(back, NULL));
   EXPECT_EQ(nullptr, Dictionary_GetKeySafe(back));
   EXPECT_FALSE(Dictionary_IsEncrypted(back));
   std::string plain = Write(back);
   EXPECT_NE(std::string::npos, plain.find("b = \"two words\""));
   EXPECT_EQ(std::string::npos, plain.find("encryption."));

   /* Rekeyed with a ring: a new key, which that ring opens. */
   CryptoKey *other = NewKey();
   KeySafeUserRing *otherRing = KeyRing(other);
   ASSERT_TRUE(Dictionary_Rekey(back, otherRing));
   std::string sealed = Write(back);
   // The key safe text changes with the new key, and below the old ring no longer opens the file.
   EXPECT_NE(oldSafe, FileValue(sealed, "encryption.keySafe"));
   Dictionary_Free(back);
   back = Load();
   EXPECT_FALSE(Dictionary_Unlock(back, ring, NULL, DICT_LEVEL_TAG_DEFAULT));
   EXPECT_TRUE(Dictionary_Unlock(back, otherRing, NULL,
                                 DICT_LEVEL_TAG_DEFAULT));
   EXPECT_EQ("two words", Get(back, "b"));
   Dictionary_Free(back);

   /* Still locked: the encrypted contents are dropped, with a warning. */
   WriteFile(path, file);
   back = Load();
   std::string err = Warnings([&] {
      // The rekey succeeds although the old contents cannot be read; the warning is the sign of
      // the loss.
      EXPECT_TRUE(Dictionary_Rekey(back, otherRing));
   });
   EXPECT_NE(std::string::npos,
             err.find("Dictionary_Rekey called on a locked, encrypted "
                      "dictionary."));
   std::string rewritten = Write(back);
   EXPECT_EQ(std::string::npos, rewritten.find(oldSafe));
   Dictionary_Free(back);
   back = Load();
   ASSERT_TRUE(Dictionary_Unlock(back, otherRing, NULL,
                                 DICT_LEVEL_TAG_DEFAULT));
   // The entry existed only in the body that was locked at the time of the rekey.
   EXPECT_EQ("<none>", Get(back, "b"));
   Dictionary_Free(back);

   KeySafeUserRing_Destroy(otherRing);
   CryptoKey_Free(other);
}


TEST_F(DictionaryEncryptedTest, LogDumpPrintsNoValues)
{
   WriteSample();
   Dictionary *back = Load();
   ASSERT_TRUE(Dictionary_Unlock(back, ring, NULL, DICT_LEVEL_TAG_DEFAULT));
   std::string logName = tmp / "dump.log";
   // The test log is started in a child process, so this process keeps its own log settings.
   ChildResult r = RunInChild([&] {
      StartTestLog(logName);
      Dictionary_LogDump(back);
   }, tmp.path());
   EXPECT_EQ(0, r.status) << r.err;
   std::string log = ReadFile(logName);
   // Both checks are needed: the placeholder proves that entries were listed, the other that their
   // values were held back.
   EXPECT_NE(std::string::npos, log.find("= <not printed>")) << log;
   EXPECT_EQ(std::string::npos, log.find("two words")) << log;
   Dictionary_Free(back);
}

} // namespace
