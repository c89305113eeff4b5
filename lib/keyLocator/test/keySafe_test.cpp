/* keySafe_test.cpp --
 *    Key safes and user rings.
 */
#include <vector>

#include "cryptoDict.h"
#include "keySafe.h"
#include "keyLocatorTestUtil.h"

namespace {

struct SafeFree {
   void operator()(KeySafe *s) const { KeySafe_Destroy(s); }
};
typedef std::unique_ptr<KeySafe, SafeFree> SafePtr;

struct RingFree {
   void operator()(KeySafeUserRing *r) const { KeySafeUserRing_Destroy(r); }
};
typedef std::unique_ptr<KeySafeUserRing, RingFree> RingPtr;

RingPtr
NewRing()
{
   KeySafeUserRing *r = NULL;
   EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&r));
   return RingPtr(r);
}

RingPtr
KeyRing(CryptoKey *key)
{
   RingPtr r = NewRing();
   EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddKey(r.get(), key));
   return r;
}

RingPtr
PhraseRing(const char *passphrase, KeyLocatorState *state = NULL)
{
   RingPtr r = NewRing();
   EXPECT_EQ(KEYSAFE_SUCCESS,
             KeySafeUserRing_AddPassphrase(r.get(), passphrase, state));
   return r;
}

std::string
SafeText(const KeySafe *safe)
{
   char *text = NULL;
   size_t n = 0;
   EXPECT_EQ(KEYSAFE_SUCCESS, KeySafe_Export(safe, &text, &n));
   EXPECT_EQ(text != NULL ? strlen(text) : 0, n);
   return TakeText(text, n);
}

SafePtr
ImportSafe(const std::string &text)
{
   KeySafe *s = NULL;
   EXPECT_EQ(KEYSAFE_SUCCESS, KeySafe_Import(text.data(), text.size(), &s));
   return SafePtr(s);
}

std::string
Data(const KeySafe *safe)
{
   const uint8 *d;
   size_t n;
   if (KeySafe_GetData(safe, &d, &n) != KEYSAFE_SUCCESS) {
      return "<locked>";
   }
   return std::string((const char *)d, n);
}

std::string
PlainExport(const CryptoKey *key)
{
   char *text = NULL;
   size_t n = 0;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(key, NULL, &text, &n));
   return TakeText(text, n);
}

/* Seals secret for ring and returns the safe's text. */
std::string
SealedText(const KeySafeUserRing *ring, const std::string &secret)
{
   KeySafe *s = NULL;
   EXPECT_EQ(KEYSAFE_SUCCESS,
             KeySafe_Create(ring, secret.data(), secret.size(), &s));
   SafePtr safe(s);
   return SafeText(s);
}

/* Imports text and unlocks it; returns the code and the data. */
KeySafeError
Open(const std::string &text, KeyLocatorState *state,
     const KeySafeUserRing *ring, std::string *data = NULL)
{
   SafePtr safe = ImportSafe(text);
   EXPECT_EQ("<locked>", Data(safe.get()));
   KeySafeError err = KeySafe_Unlock(state, safe.get(), ring);
   if (data != NULL) {
      *data = Data(safe.get());
   }
   return err;
}

std::vector<KeyLocator *>
Members(const KeySafe *safe)
{
   std::vector<KeyLocator *> v;
   const KeyLocator *list = KeySafe_GetLocator(safe);
   for (KeyLocator *m = KeyLocator_ListFirst(list); m != NULL;
        m = KeyLocator_ListNext(list, m)) {
      v.push_back(m);
   }
   return v;
}

KeyLocatorType
LockingType(const KeyLocator *member)
{
   return KeyLocator_GetType(KeyLocator_GetPair(member)->lockingLocator);
}

} // namespace


TEST(KeySafeError, Texts)
{
   EXPECT_STREQ("The operation completed successfully",
                KeySafeError_ToString(KEYSAFE_SUCCESS));
   EXPECT_STREQ("Required key was not supplied",
                KeySafeError_ToString(KEYSAFE_ERROR_NEED_KEY));
   EXPECT_STREQ("Bad parameter", KeySafeError_ToString(KEYSAFE_ERROR_PARAM));
   EXPECT_STREQ("Unknown KeySafe error", KeySafeError_ToString(11));
   EXPECT_STREQ("@&!*@*@(msg.keysafe.locked)"
                "Operation not valid on locked key safe",
                KeySafeError_ToMsgString(KEYSAFE_ERROR_LOCKED));
   EXPECT_STREQ("@&!*@*@(msg.keysafe.inval)Unknown KeySafe error",
                KeySafeError_ToMsgString(0xFFFFFFFF));
}


TEST(KeySafe, SealWithANewKeyOpensWithThatKey)
{
   RingPtr empty = NewRing();
   CryptoKey *key = NULL;
   char *text = NULL;
   size_t n = 0;
   KeySafe *s = NULL;

   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafe_Seal(empty.get(), &key, &s, &text, &n));
   KeyPtr keyPtr(key);
   SafePtr sealed(s);
   std::string safeText = TakeText(text, n);
   ASSERT_NE(nullptr, key);
   EXPECT_STREQ("AES-128", CryptoCipher_ToString(CryptoKey_GetCipher(key)));
   EXPECT_EQ(PlainExport(key), Data(sealed.get()));
   /* No ring entries: no pairs, so nothing can open it. */
   EXPECT_EQ("halvex:key/list/()", safeText);
   EXPECT_EQ(KEYSAFE_ERROR_EMPTY, Open(safeText, NULL, empty.get()));

   /* Sealed for a ring with that bare key: the ring gives back the key's
    * export text, and ImportAndUnlock the key itself. */
   RingPtr ring = KeyRing(key);
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafe_Seal(ring.get(), &key, NULL, &text, &n));
   safeText = TakeText(text, n);
   std::string data;
   EXPECT_EQ(KEYSAFE_SUCCESS, Open(safeText, NULL, ring.get(), &data));
   EXPECT_EQ(PlainExport(key), data);

   CryptoKey *opened = NULL;
   ASSERT_EQ(KEYSAFE_SUCCESS,
             KeySafe_ImportAndUnlock(NULL, safeText.data(), safeText.size(),
                                     ring.get(), NULL, &opened));
   KeyPtr openedPtr(opened);
   EXPECT_TRUE(SameKey(key, opened));

   /* Another key does not open it; ImportAndUnlock resets its outputs. */
   KeyPtr other = NewKey();
   RingPtr otherRing = KeyRing(other.get());
   opened = (CryptoKey *)1;
   s = (KeySafe *)1;
   EXPECT_EQ(KEYSAFE_ERROR_NEED_KEY,
             KeySafe_ImportAndUnlock(NULL, safeText.data(), safeText.size(),
                                     otherRing.get(), &s, &opened));
   EXPECT_EQ(nullptr, opened);
   EXPECT_EQ(nullptr, s);
}


TEST(KeySafe, BareKeysNeverStandInTheText)
{
   KeyPtr key = NewKey();
   RingPtr ring = KeyRing(key.get());
   std::string text = SealedText(ring.get(), "s");
   EXPECT_EQ(0u, text.find("halvex:key/list/(pair/(null/"));
   EXPECT_EQ(std::string::npos, text.find("rawkey"));

   /* Even a raw-key locator added to a ring is kept as a null one. */
   KeyLocator *raw = NULL;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreateRawKey(key.get(), &raw));
   LocatorPtr rawPtr(raw);
   RingPtr ring2 = NewRing();
   ASSERT_EQ(KEYSAFE_SUCCESS,
             KeySafeUserRing_AddLocator(ring2.get(), raw, key.get()));
   EXPECT_EQ(std::string::npos, SealedText(ring2.get(), "s").find("rawkey"));
}


TEST(KeySafe, KeyAndPassphraseEachOpenIt)
{
   KeyPtr key = NewKey();
   RingPtr ring = KeyRing(key.get());
   ASSERT_EQ(KEYSAFE_SUCCESS,
             KeySafeUserRing_AddPassphrase(ring.get(), "hunter2", NULL));
   ASSERT_EQ(2u, KeySafeUserRing_GetCount(ring.get()));

   KeySafe *s = NULL;
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafe_Create(ring.get(), "payload", 7, &s));
   SafePtr safe(s);
   /* The pair of the entry added last comes first. */
   std::vector<KeyLocator *> m = Members(safe.get());
   ASSERT_EQ(2u, m.size());
   EXPECT_EQ(KEYLOCATOR_TYPE_PHRASE, LockingType(m[0]));
   EXPECT_EQ(KEYLOCATOR_TYPE_NULL, LockingType(m[1]));
   std::string text = SafeText(safe.get());

   std::string data;
   RingPtr keyOnly = KeyRing(key.get());
   EXPECT_EQ(KEYSAFE_SUCCESS, Open(text, NULL, keyOnly.get(), &data));
   EXPECT_EQ("payload", data);

   /* Another phrase locator (other salt) with the same passphrase opens
    * it: the key is derived with the safe's own parameters. */
   RingPtr samePhrase = PhraseRing("hunter2");
   EXPECT_EQ(KEYSAFE_SUCCESS, Open(text, NULL, samePhrase.get(), &data));
   EXPECT_EQ("payload", data);

   RingPtr wrongPhrase = PhraseRing("hunter3");
   EXPECT_EQ(KEYSAFE_ERROR_NEED_KEY, Open(text, NULL, wrongPhrase.get(), &data));
   EXPECT_EQ("<locked>", data);

   /* A ring whose first entry fails and a later one opens. */
   RingPtr mixed = PhraseRing("wrong");
   KeyPtr other = NewKey();
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddKey(mixed.get(), other.get()));
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(mixed.get(),
                                                            "hunter2", NULL));
   EXPECT_EQ(KEYSAFE_SUCCESS, Open(text, NULL, mixed.get(), &data));
   EXPECT_EQ("payload", data);

   /* Nothing offered at all. */
   EXPECT_EQ(KEYSAFE_ERROR_NEED_KEY, Open(text, NULL, NULL));
}


TEST(KeySafe, LockedAndUnlockedStates)
{
   KeyPtr key = NewKey();
   RingPtr ring = KeyRing(key.get());
   KeySafe *s = NULL;
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafe_Create(ring.get(), "abc", 3, &s));
   SafePtr safe(s);

   KeySafe *c = NULL;
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafe_Clone(safe.get(), &c));
   SafePtr unlockedCopy(c);
   EXPECT_EQ("abc", Data(unlockedCopy.get()));

   KeySafe_Lock(safe.get());
   const uint8 *d = (const uint8 *)1;
   size_t n = 1;
   EXPECT_EQ(KEYSAFE_ERROR_LOCKED, KeySafe_GetData(safe.get(), &d, &n));
   EXPECT_EQ(nullptr, d);
   EXPECT_EQ(0u, n);
   EXPECT_EQ(KEYSAFE_ERROR_LOCKED, KeySafe_AddUserRing(safe.get(), ring.get()));
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafe_Clone(safe.get(), &c));
   SafePtr lockedCopy(c);
   EXPECT_EQ("<locked>", Data(lockedCopy.get()));

   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafe_Unlock(NULL, safe.get(), ring.get()));
   EXPECT_EQ("abc", Data(safe.get()));
   /* Already unlocked: 0 whatever is offered. */
   EXPECT_EQ(KEYSAFE_SUCCESS, KeySafe_Unlock(NULL, safe.get(), NULL));

   /* Adding a ring while unlocked lets its keys open the safe too. */
   KeyPtr second = NewKey();
   RingPtr secondRing = KeyRing(second.get());
   ASSERT_EQ(KEYSAFE_SUCCESS,
             KeySafe_AddUserRing(safe.get(), secondRing.get()));
   EXPECT_EQ(2u, Members(safe.get()).size());
   EXPECT_EQ(KEYSAFE_SUCCESS,
             Open(SafeText(safe.get()), NULL, secondRing.get()));
}


TEST(KeySafe, ImportRefusals)
{
   struct Case {
      std::string text;
      KeySafeError expect;
   } cases[] = {
      { "not a safe", KEYSAFE_ERROR_LOCATOR },
      { "halvex:key/list/(", KEYSAFE_ERROR_LOCATOR },
      /* A locator, but not a list of pairs. */
      { "halvex:key/null/%3cHALVEX%2dEMPTYSTRING%3e", KEYSAFE_ERROR_LOCATOR },
   };
   for (const Case &c : cases) {
      KeySafe *s = (KeySafe *)1;
      EXPECT_EQ(c.expect, KeySafe_Import(c.text.data(), c.text.size(), &s))
         << c.text;
      EXPECT_EQ(nullptr, s);
   }

   /* The length bounds the text; no NUL is needed. */
   std::string list = "halvex:key/list/()garbage";
   KeySafe *s = NULL;
   EXPECT_EQ(KEYSAFE_SUCCESS, KeySafe_Import(list.data(), 18, &s));
   KeySafe_Destroy(s);
}


TEST(KeySafe, StateOpensWhatTheRingCannot)
{
   /* A safe sealed for a passphrase and a role link. */
   KeyPtr roleKey = NewKey();
   RingPtr ring = PhraseRing("from the host");
   KeyLocator *role = NULL;
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_CreateLinkToRole(KEYLOCATOR_ROLE_ADMIN_RECOVERY, &role));
   LocatorPtr rolePtr(role);
   ASSERT_EQ(KEYSAFE_SUCCESS,
             KeySafeUserRing_AddLocator(ring.get(), role, roleKey.get()));
   std::string text = SealedText(ring.get(), "secret");

   TestResolver r;
   KeyLocatorState *st = NULL;
   ASSERT_TRUE(KeyLocator_CreateState(TestResolver::Resolve, &r, &st));
   StatePtr state(st);
   KeyLocator_EnableCache(st);

   /* The resolver knows nothing yet: 3, after trying the role and the
    * phrase (in that order). */
   EXPECT_EQ(KEYSAFE_ERROR_NEED_KEY, Open(text, st, NULL));
   EXPECT_EQ(2, r.calls.load());

   /* The host names the role's key. */
   KeyLocator *raw = NULL;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreateRawKey(roleKey.get(), &raw));
   LocatorPtr rawPtr(raw);
   r.roleTexts[KEYLOCATOR_ROLE_ADMIN_RECOVERY] = ExportText(raw);
   std::string data;
   EXPECT_EQ(KEYSAFE_SUCCESS, Open(text, st, NULL, &data));
   EXPECT_EQ("secret", data);
   r.roleTexts.clear();

   /* The passphrase through the resolver, in a fresh state. */
   TestResolver r2;
   r2.passphrase = "from the host";
   ASSERT_TRUE(KeyLocator_CreateState(TestResolver::Resolve, &r2, &st));
   StatePtr state2(st);
   KeyLocator_EnableCache(st);
   EXPECT_EQ(KEYSAFE_SUCCESS, Open(text, st, NULL, &data));
   EXPECT_EQ("secret", data);
   /* Cached now: the passphrase is not asked again (the role, tried
    * first, still is). */
   EXPECT_EQ(1, r2.phraseCalls.load());
   EXPECT_EQ(KEYSAFE_SUCCESS, Open(text, st, NULL));
   EXPECT_EQ(1, r2.phraseCalls.load());

   /* And a ring of what the state can open. */
   SafePtr safe = ImportSafe(text);
   KeySafeUserRing *fromSafe = NULL;
   ASSERT_EQ(KEYSAFE_SUCCESS,
             KeySafeUserRing_CreateFromKeySafe(safe.get(), st, &fromSafe));
   RingPtr fromSafePtr(fromSafe);
   ASSERT_EQ(1u, KeySafeUserRing_GetCount(fromSafe));
   EXPECT_EQ(KEYSAFE_SUCCESS, Open(text, NULL, fromSafe, &data));
   EXPECT_EQ("secret", data);

   TestResolver none;
   ASSERT_TRUE(KeyLocator_CreateState(TestResolver::Resolve, &none, &st));
   StatePtr state3(st);
   ASSERT_EQ(KEYSAFE_SUCCESS,
             KeySafeUserRing_CreateFromKeySafe(safe.get(), st, &fromSafe));
   EXPECT_TRUE(KeySafeUserRing_IsEmpty(fromSafe));
   KeySafeUserRing_Destroy(fromSafe);
}


TEST(KeySafeUserRing, PassphraseIsCachedInTheState)
{
   TestResolver r;
   KeyLocatorState *st = NULL;
   ASSERT_TRUE(KeyLocator_CreateState(TestResolver::Resolve, &r, &st));
   StatePtr state(st);
   KeyLocator_EnableCache(st);
   RingPtr ring = PhraseRing("pw", st);

   char *text = NULL;
   size_t n = 0;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_ExportCache(st, &text, &n));
   EXPECT_EQ(0u, TakeText(text, n).find("size=1:"));
   /* The state's own resolver was not asked. */
   EXPECT_EQ(0, r.calls.load());
}


TEST(KeySafeUserRing, TextRoundTrip)
{
   KeyPtr key = NewKey(), roleKey = NewKey();
   RingPtr ring = KeyRing(key.get());
   const char passphrase[] = "not-in-the-text";
   ASSERT_EQ(KEYSAFE_SUCCESS,
             KeySafeUserRing_AddPassphrase(ring.get(), passphrase, NULL));
   KeyLocator *role = NULL;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreateLinkToRole(1, &role));
   LocatorPtr rolePtr(role);
   ASSERT_EQ(KEYSAFE_SUCCESS,
             KeySafeUserRing_AddLocator(ring.get(), role, roleKey.get()));
   std::string safeText = SealedText(ring.get(), "sealed");

   char *t = NULL;
   size_t n = 0;
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Export(ring.get(), &t, &n));
   std::string text = TakeText(t, n);
   EXPECT_NE(std::string::npos, text.find(":numkeys=3"));
   EXPECT_EQ(0u, text.find("userkey0="));

   KeySafeUserRing *back = NULL;
   ASSERT_EQ(KEYSAFE_SUCCESS,
             KeySafeUserRing_Import(text.data(), text.size(), &back));
   RingPtr backPtr(back);
   ASSERT_EQ(3u, KeySafeUserRing_GetCount(back));
   for (int i = 0; i < 3; i++) {
      CryptoKey *a = NULL, *b = NULL;
      ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_GetKey(ring.get(), i, &a));
      ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_GetKey(back, i, &b));
      EXPECT_TRUE(SameKey(a, b)) << i;
      CryptoKey_Free(a);
      CryptoKey_Free(b);
   }
   /* Writing the read ring gives the same locators. */
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Export(back, &t, &n));
   std::string again = TakeText(t, n);
   CryptoDict *d1 = NULL, *d2 = NULL;
   CryptoDict_Import(text.data(), text.size(), &d1);
   CryptoDict_Import(again.data(), again.size(), &d2);
   for (int i = 0; i < 3; i++) {
      std::string name = "userkey" + std::to_string(i);
      CryptoDict *e1 = NULL, *e2 = NULL;
      uint8 *b1, *b2;
      size_t n1, n2;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
                CryptoDict_GetBase64(d1, name.c_str(), &b1, &n1));
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
                CryptoDict_GetBase64(d2, name.c_str(), &b2, &n2));
      CryptoDict_Import((char *)b1, n1, &e1);
      CryptoDict_Import((char *)b2, n2, &e2);
      EXPECT_STREQ(CryptoDict_Get(e1, "locator"), CryptoDict_Get(e2, "locator"));
      /* Passphrases are not part of the text. */
      uint8 *loc;
      size_t locLength;
      ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
                CryptoDict_GetBase64(e1, "locator", &loc, &locLength));
      EXPECT_EQ(std::string::npos,
                std::string((char *)loc, locLength).find(passphrase));
      EXPECT_EQ(std::string::npos,
                std::string((char *)b1, n1).find(passphrase));
      free(loc);
      CryptoDict_Free(e1);
      CryptoDict_Free(e2);
      free(b1);
      free(b2);
   }
   CryptoDict_Free(d1);
   CryptoDict_Free(d2);

   /* Without its passphrase the read ring still opens the safe with the
    * phrase entry's key, and with the key and role entries. */
   std::string data;
   EXPECT_EQ(KEYSAFE_SUCCESS, Open(safeText, NULL, back, &data));
   EXPECT_EQ("sealed", data);

   /* Index checks. */
   CryptoKey *k = (CryptoKey *)1;
   EXPECT_EQ(KEYSAFE_ERROR_PARAM, KeySafeUserRing_GetKey(back, 3, &k));
   EXPECT_EQ(nullptr, k);
   EXPECT_EQ(KEYSAFE_ERROR_PARAM, KeySafeUserRing_GetKey(back, -1, &k));
}


TEST(KeySafeUserRing, PassphraseLessEntryOpensItsOwnPair)
{
   RingPtr ring = PhraseRing("only in memory");
   std::string safeText = SealedText(ring.get(), "x");
   char *t = NULL;
   size_t n = 0;
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Export(ring.get(), &t, &n));
   std::string text = TakeText(t, n);
   KeySafeUserRing *back = NULL;
   ASSERT_EQ(KEYSAFE_SUCCESS,
             KeySafeUserRing_Import(text.data(), text.size(), &back));
   RingPtr backPtr(back);
   std::string data;
   EXPECT_EQ(KEYSAFE_SUCCESS, Open(safeText, NULL, back, &data));
   EXPECT_EQ("x", data);
}


TEST(KeySafeUserRing, ImportRefusals)
{
   /* Builds a ring text of one entry from its two values. */
   auto entryRing = [](const std::string &locator, bool withNul,
                       const std::string &keyText) {
      CryptoDict *e = NULL, *r = NULL;
      char *t;
      size_t n;
      CryptoDict_Create(&e);
      CryptoDict_SetBase64(e, "locator", locator.c_str(),
                           locator.size() + (withNul ? 1 : 0));
      CryptoDict_SetBase64(e, "key", keyText.data(), keyText.size());
      CryptoDict_Export(e, FALSE, &t, &n);
      CryptoDict_Create(&r);
      CryptoDict_SetBase64(r, "userkey0", t, n);
      free(t);
      CryptoDict_Set(r, "numkeys", "1");
      CryptoDict_Export(r, FALSE, &t, &n);
      CryptoDict_Free(e);
      CryptoDict_Free(r);
      return TakeText(t, n);
   };
   KeyPtr key = NewKey();
   char *kt;
   size_t kn;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoKey_Export(key.get(), KeySafeUserRing_GetPassword(), &kt,
                              &kn));
   std::string wrapped = TakeText(kt, kn);
   const std::string null = "halvex:key/null/%3cHALVEX%2dEMPTYSTRING%3e";

   struct Case {
      std::string text;
      KeySafeError expect;
   } cases[] = {
      { entryRing(null, true, wrapped), KEYSAFE_SUCCESS },
      { "userkey0=AAAA", KEYSAFE_ERROR_CRYPTO },                /* numkeys */
      { "numkeys=1", KEYSAFE_ERROR_CRYPTO },                    /* userkey0 */
      { entryRing(null, false, wrapped), KEYSAFE_ERROR_BAD_FORMAT },
      { entryRing("halvex:key/bogus", true, wrapped), KEYSAFE_ERROR_LOCATOR },
      { entryRing(null, true, "type=key"), KEYSAFE_ERROR_CRYPTO },
      { entryRing(null, true, "type=key:cipher=AES-999:key=AAAA"),
        KEYSAFE_ERROR_CRYPTO },
   };
   for (const Case &c : cases) {
      KeySafeUserRing *r = (KeySafeUserRing *)1;
      EXPECT_EQ(c.expect,
                KeySafeUserRing_Import(c.text.data(), c.text.size(), &r))
         << c.text;
      EXPECT_EQ(c.expect == KEYSAFE_SUCCESS, r != NULL);
      KeySafeUserRing_Destroy(c.expect == KEYSAFE_SUCCESS ? r : NULL);
   }

   /* Another ring password cannot read the key. */
   static const char other[] = "{11111111-1111-1111-1111-111111111111}";
   KeySafeUserRing_SetPassword(other);
   std::string text = entryRing(null, true, wrapped);
   KeySafeUserRing *r = NULL;
   EXPECT_EQ(KEYSAFE_ERROR_CRYPTO,
             KeySafeUserRing_Import(text.data(), text.size(), &r));
   KeySafeUserRing_SetPassword(NULL);
   EXPECT_STREQ("{5b9E2a47-1C3d-4F80-9a6B-2e7D0c4F8a13}",
                KeySafeUserRing_GetPassword());
}


TEST(KeySafeUserRing, CloneAndMerge)
{
   KeyPtr a = NewKey(), b = NewKey();
   RingPtr ring = KeyRing(a.get());
   ASSERT_EQ(KEYSAFE_SUCCESS,
             KeySafeUserRing_AddPassphrase(ring.get(), "pw", NULL));
   RingPtr other = KeyRing(b.get());

   KeySafeUserRing *copy = NULL;
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Clone(ring.get(), &copy));
   RingPtr copyPtr(copy);
   EXPECT_EQ(2u, KeySafeUserRing_GetCount(copy));

   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Merge(copy, other.get()));
   EXPECT_EQ(3u, KeySafeUserRing_GetCount(copy));
   CryptoKey *k = NULL;
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_GetKey(copy, 2, &k));
   EXPECT_EQ(b.get(), k);
   CryptoKey_Free(k);

   /* Merging a ring into itself doubles it. */
   ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Merge(copy, copy));
   EXPECT_EQ(6u, KeySafeUserRing_GetCount(copy));

   /* The original is untouched, and the copy outlives it. */
   EXPECT_EQ(2u, KeySafeUserRing_GetCount(ring.get()));
   ring.reset();
   std::string text = SealedText(copy, "m");
   EXPECT_EQ(6u, Members(ImportSafe(text).get()).size());
   EXPECT_EQ(KEYSAFE_SUCCESS, Open(text, NULL, other.get()));
}
