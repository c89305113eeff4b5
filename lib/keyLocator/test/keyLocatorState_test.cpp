/* keyLocatorState_test.cpp --
 *    Unlocking locators through resolvers, and the key cache.
 */
#include <thread>
#include <vector>

#include "cryptoDict.h"
#include "keyLocatorTestUtil.h"

namespace {

StatePtr
NewState(TestResolver *r, bool cache = true)
{
   KeyLocatorState *s = NULL;
   EXPECT_TRUE(KeyLocator_CreateState(r != NULL ? TestResolver::Resolve : NULL,
                                      r, &s));
   if (cache) {
      KeyLocator_EnableCache(s);
   }
   return StatePtr(s);
}

LocatorPtr
NewPhrase()
{
   KeyLocator *l = NULL;
   EXPECT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreatePhrase(&l));
   return LocatorPtr(l);
}

LocatorPtr
NewRole(KeyLocatorRole role = KEYLOCATOR_ROLE_ADMIN_IDENT)
{
   KeyLocator *l = NULL;
   EXPECT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreateLinkToRole(role, &l));
   return LocatorPtr(l);
}

/* The text of a raw-key locator of key. */
std::string
RawText(CryptoKey *key)
{
   KeyLocator *l = NULL;
   EXPECT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreateRawKey(key, &l));
   LocatorPtr p(l);
   return ExportText(l);
}

const char *
Id(const KeyLocator *l)
{
   return KeyLocator_GetIndirect(l)->uniqueId;
}

KeyLocatorError
Unlock(KeyLocatorState *s, const KeyLocator *l, KeyPtr *out,
       bool useCache = true)
{
   CryptoKey *k = NULL;
   KeyLocatorError err = KeyLocator_Unlock(s, l, useCache, NULL, NULL, &k);
   if (err != KEYLOCATOR_SUCCESS) {
      EXPECT_EQ(nullptr, k);
   }
   out->reset(k);
   return err;
}

/* The cache text as a dictionary. */
struct CacheText {
   CryptoDict *dict = NULL;
   std::string text;

   explicit CacheText(KeyLocatorState *s)
   {
      char *t = NULL;
      size_t n = 0;
      EXPECT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_ExportCache(s, &t, &n));
      text = TakeText(t, n);
      CryptoDict_Import(text.data(), text.size(), &dict);
   }
   ~CacheText() { CryptoDict_Free(dict); }
   std::string Get(const std::string &name)
   {
      const char *v = CryptoDict_Get(dict, name.c_str());
      return v == CryptoDict_Absent ? "<absent>" : v;
   }
};

} // namespace


TEST(KeyLocatorUnlock, RawKeyBypassesResolverAndCache)
{
   TestResolver r;
   StatePtr s = NewState(&r);
   KeyPtr key = NewKey();
   KeyLocator *l = NULL;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreateRawKey(key.get(), &l));
   LocatorPtr raw(l);

   KeyPtr got;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(s.get(), raw.get(), &got));
   EXPECT_EQ(key.get(), got.get());
   EXPECT_EQ(0, r.calls.load());
   EXPECT_EQ("0", CacheText(s.get()).Get("size"));
}


TEST(KeyLocatorUnlock, FailuresByKind)
{
   TestResolver r;
   StatePtr s = NewState(&r);
   KeyPtr key = NewKey();
   KeyPtr got;
   KeyLocator *l = NULL;

   /* Null, list and pair locators do not unlock. */
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreateNull(&l));
   LocatorPtr null(l);
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreateList(&l));
   LocatorPtr list(l);
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_CreatePair(null.get(), key.get(), "x", 1, &l));
   LocatorPtr pair(l);
   EXPECT_EQ(KEYLOCATOR_ERROR_WRONG_TYPE, Unlock(s.get(), null.get(), &got));
   EXPECT_EQ(KEYLOCATOR_ERROR_WRONG_TYPE, Unlock(s.get(), list.get(), &got));
   EXPECT_EQ(KEYLOCATOR_ERROR_WRONG_TYPE, Unlock(s.get(), pair.get(), &got));

   /* Declined: phrase with no passphrase, scripts always. */
   LocatorPtr phrase = NewPhrase();
   EXPECT_EQ(KEYLOCATOR_ERROR_DECLINED, Unlock(s.get(), phrase.get(), &got));
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_CreateScript("/bin/give-key", NULL, 0, &l));
   LocatorPtr script(l);
   EXPECT_EQ(KEYLOCATOR_ERROR_DECLINED, Unlock(s.get(), script.get(), &got));

   /* Bad answers for a role: length counting the NUL, empty, not a
    * locator text. */
   LocatorPtr role = NewRole();
   r.roleTexts[KEYLOCATOR_ROLE_ADMIN_IDENT] = RawText(key.get());
   r.lengthBias = 1;
   EXPECT_EQ(KEYLOCATOR_ERROR_MALFORMED, Unlock(s.get(), role.get(), &got));
   r.lengthBias = 0;
   r.roleTexts[KEYLOCATOR_ROLE_ADMIN_IDENT] = "";
   EXPECT_EQ(KEYLOCATOR_ERROR_MALFORMED, Unlock(s.get(), role.get(), &got));
   r.roleTexts[KEYLOCATOR_ROLE_ADMIN_IDENT] = "halvex:key/nonsense";
   EXPECT_EQ(KEYLOCATOR_ERROR_MALFORMED, Unlock(s.get(), role.get(), &got));

   /* A state without a resolver, and no state and no resolver. */
   StatePtr bare = NewState(NULL);
   EXPECT_EQ(KEYLOCATOR_ERROR_NO_RESOLVER,
             Unlock(bare.get(), role.get(), &got));
   EXPECT_EQ(KEYLOCATOR_ERROR_NO_RESOLVER, Unlock(NULL, role.get(), &got));
}


TEST(KeyLocatorUnlock, LinksResolveThroughTheChain)
{
   TestResolver r;
   StatePtr s = NewState(&r);
   KeyPtr key = NewKey();
   KeyPtr got;

   /* role -> raw key */
   LocatorPtr role = NewRole(KEYLOCATOR_ROLE_OBFUSCATION);
   r.roleTexts[KEYLOCATOR_ROLE_OBFUSCATION] = RawText(key.get());
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(s.get(), role.get(), &got));
   EXPECT_TRUE(SameKey(key.get(), got.get()));

   /* ldap -> phrase -> key derived from the passphrase */
   LocatorPtr phrase = NewPhrase();
   r.ldapText = ExportText(phrase.get());
   r.passphrase = "open sesame";
   KeyLocator *l = NULL;
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_CreateLDAP("h", "dn", 1, TRUE, "attr", &l));
   LocatorPtr ldap(l);
   KeyPtr viaLdap, direct;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(s.get(), ldap.get(), &viaLdap, false));
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(s.get(),
                                        phrase.get(), &direct, false));
   EXPECT_TRUE(SameKey(viaLdap.get(), direct.get()));

   /* The same passphrase under another salt gives another key. */
   LocatorPtr other = NewPhrase();
   KeyPtr otherKey;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(s.get(), other.get(), &otherKey));
   EXPECT_FALSE(SameKey(direct.get(), otherKey.get()));
}


/* A crafted phrase text with a huge round count is refused at once
 * instead of deriving for hours. */
TEST(KeyLocatorUnlock, PhraseRoundsAboveTheMaximumAreRefused)
{
   TestResolver r;
   r.passphrase = "open sesame";
   StatePtr s = NewState(&r, false);
   for (const char *rounds : { "1000001", "2147483647" }) {
      SCOPED_TRACE(rounds);
      LocatorPtr phrase = ImportText(
         std::string("halvex:key/phrase/id/pass2key%3dPBKDF2%2dHMAC%2dSHA%2d1"
                     "%3acipher%3dAES%2d128%3arounds%3d") + rounds +
         "%3asalt%3dCAkKCwwNDg8QERITFBUWFw%253d%253d");
      ASSERT_NE(nullptr, phrase.get());
      KeyPtr got;
      EXPECT_EQ(KEYLOCATOR_ERROR_CRYPTO, Unlock(s.get(), phrase.get(), &got));
   }
}


TEST(KeyLocatorUnlock, EndlessLinksStopAsMalformed)
{
   TestResolver r;
   StatePtr s = NewState(&r);
   LocatorPtr role = NewRole();
   /* The host names the role link itself for the role. */
   r.roleTexts[KEYLOCATOR_ROLE_ADMIN_IDENT] = ExportText(role.get());

   KeyPtr got;
   EXPECT_EQ(KEYLOCATOR_ERROR_MALFORMED, Unlock(s.get(), role.get(), &got));
   EXPECT_EQ(KEYLOCATOR_MAX_RESOLVE_STEPS, r.calls.load());
}


TEST(KeyLocatorUnlock, OverrideResolverAndNoState)
{
   TestResolver stateResolver, override;
   StatePtr s = NewState(&stateResolver);
   override.passphrase = "pw";
   LocatorPtr phrase = NewPhrase();

   CryptoKey *k = NULL;
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_Unlock(s.get(), phrase.get(), TRUE,
                               TestResolver::Resolve, &override, &k));
   KeyPtr first(k);
   EXPECT_EQ(0, stateResolver.calls.load());
   EXPECT_EQ(1, override.calls.load());

   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_Unlock(NULL, phrase.get(), TRUE,
                               TestResolver::Resolve, &override, &k));
   KeyPtr second(k);
   EXPECT_EQ(2, override.calls.load());
   EXPECT_TRUE(SameKey(first.get(), second.get()));
}


TEST(KeyLocatorCache, PhraseIsAskedOnceWhileCached)
{
   TestResolver r;
   r.passphrase = "secret";
   LocatorPtr phrase = NewPhrase();
   KeyPtr a, b;

   StatePtr cached = NewState(&r);
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(cached.get(), phrase.get(), &a));
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(cached.get(), phrase.get(), &b));
   EXPECT_EQ(1, r.phraseCalls.load());
   EXPECT_EQ(a.get(), b.get());

   /* A copy has the same id, so it hits the cache too. */
   KeyLocator *copy = NULL;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_Clone(phrase.get(), &copy));
   LocatorPtr copyPtr(copy);
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(cached.get(), copy, &b));
   EXPECT_EQ(1, r.phraseCalls.load());

   r.phraseCalls = 0;
   StatePtr uncached = NewState(&r, false);
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(uncached.get(), phrase.get(), &a));
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(uncached.get(), phrase.get(), &b));
   EXPECT_EQ(2, r.phraseCalls.load());
   EXPECT_TRUE(SameKey(a.get(), b.get()));

   /* useCache FALSE neither reads nor fills the cache. */
   r.phraseCalls = 0;
   StatePtr fresh = NewState(&r);
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(fresh.get(), phrase.get(), &a, false));
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(fresh.get(), phrase.get(), &a, false));
   EXPECT_EQ(2, r.phraseCalls.load());
   EXPECT_EQ("0", CacheText(fresh.get()).Get("size"));

   /* Cleared: asked again. */
   r.phraseCalls = 0;
   KeyLocator_ClearCache(cached.get());
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(cached.get(), phrase.get(), &a));
   EXPECT_EQ(1, r.phraseCalls.load());
}


TEST(KeyLocatorCache, EvictsTheFirstCachedAtTheLimit)
{
   TestResolver r;
   StatePtr s = NewState(&r);
   KeyPtr key = NewKey();
   std::vector<LocatorPtr> roles, pairs;

   /* Opening a pair caches its locking locator's key: a cheap way to
    * fill the cache. */
   for (int i = 0; i <= KEYLOCATOR_CACHE_MAX; i++) {
      KeyLocator *pair = NULL;
      roles.push_back(NewRole());
      ASSERT_EQ(KEYLOCATOR_SUCCESS,
                KeyLocator_CreatePair(roles.back().get(), key.get(), "d", 1,
                                      &pair));
      pairs.emplace_back(pair);
   }
   r.byId[Id(roles[0].get())] = RawText(key.get());

   auto open = [&](int i) {
      uint8 *data = NULL;
      size_t n = 0;
      ASSERT_EQ(KEYLOCATOR_SUCCESS,
                KeyLocator_UnlockPair(s.get(), pairs[i].get(), key.get(), TRUE,
                                      &data, &n));
      free(data);
   };
   for (int i = 0; i < KEYLOCATOR_CACHE_MAX; i++) {
      open(i);
   }
   /* Looking the first one up does not make it the newest. */
   KeyPtr got;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(s.get(), roles[0].get(), &got));
   EXPECT_EQ(0, r.calls.load());

   open(KEYLOCATOR_CACHE_MAX);
   for (int i = 1; i <= KEYLOCATOR_CACHE_MAX; i++) {
      ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(s.get(), roles[i].get(), &got));
   }
   EXPECT_EQ(0, r.calls.load());
   /* The first cached went to make room, so it is resolved again. */
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(s.get(), roles[0].get(), &got));
   EXPECT_EQ(1, r.calls.load());
   EXPECT_TRUE(SameKey(key.get(), got.get()));
}


TEST(KeyLocatorCache, ExportListsNewestFirstAndImportKeepsTextOrder)
{
   TestResolver r;
   StatePtr s = NewState(&r);
   LocatorPtr l[3] = { NewRole(), NewRole(), NewRole() };
   KeyPtr k[3] = { NewKey(), NewKey(), NewKey() };
   KeyPtr got;
   for (int i = 0; i < 3; i++) {
      r.byId[Id(l[i].get())] = RawText(k[i].get());
      ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(s.get(), l[i].get(), &got));
   }

   CacheText text(s.get());
   EXPECT_EQ(0u, text.text.find("size=3:uniqueId0="));
   EXPECT_EQ(Id(l[2].get()), text.Get("uniqueId0"));
   EXPECT_EQ(Id(l[1].get()), text.Get("uniqueId1"));
   EXPECT_EQ(Id(l[0].get()), text.Get("uniqueId2"));
   /* The key is wrapped under the locator password. */
   uint8 *exp;
   size_t n;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoDict_GetBase64(text.dict, "expKey0", &exp, &n));
   CryptoKey *k2 = NULL;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoKey_Import((char *)exp, n, KeyLocator_GetPassword(), &k2));
   EXPECT_TRUE(SameKey(k[2].get(), k2));
   CryptoKey_Free(k2);
   free(exp);

   /* Into an empty state: the first listed (k[2]) is the oldest, and the
    * keys come from the cache without the resolver. */
   TestResolver none;
   StatePtr t = NewState(&none);
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_ImportCache(t.get(), text.text.data(),
                                    text.text.size()));
   for (int i = 0; i < 3; i++) {
      ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(t.get(), l[i].get(), &got));
      EXPECT_TRUE(SameKey(k[i].get(), got.get()));
   }
   EXPECT_EQ(0, none.calls.load());
   CacheText again(t.get());
   EXPECT_EQ(Id(l[0].get()), again.Get("uniqueId0"));
   EXPECT_EQ(Id(l[2].get()), again.Get("uniqueId2"));
}


TEST(KeyLocatorCache, ImportRefusalsLeaveTheCacheEmpty)
{
   TestResolver r;
   StatePtr s = NewState(&r);
   LocatorPtr role = NewRole();
   KeyPtr key = NewKey();
   r.byId[Id(role.get())] = RawText(key.get());
   KeyPtr got;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(s.get(), role.get(), &got));
   std::string good = CacheText(s.get()).text;
   std::string entry = good.substr(good.find("uniqueId0"));
   std::string expKey = good.substr(good.find("expKey0=") + 8);

   struct Case {
      std::string text;
      KeyLocatorError expect;
   } cases[] = {
      { "size=51", KEYLOCATOR_ERROR_CACHE_INVALID },
      { "uniqueId0=x", KEYLOCATOR_ERROR_CRYPTO },
      { "size=abc", KEYLOCATOR_ERROR_CRYPTO },
      { "size=1:expKey0=" + expKey, KEYLOCATOR_ERROR_CACHE_INVALID },
      { "size=1:uniqueId0=x:expKey0=!!", KEYLOCATOR_ERROR_CRYPTO },
      { "size=1:uniqueId0=x:expKey0=AAAA", KEYLOCATOR_ERROR_CRYPTO },
      { "size=2:" + entry + ":uniqueId1=" + Id(role.get()) + ":expKey1=" +
           expKey,
        KEYLOCATOR_ERROR_CACHE_DUPLICATE },
   };
   for (const Case &c : cases) {
      /* Start from a full cache each time. */
      ASSERT_EQ(KEYLOCATOR_SUCCESS,
                KeyLocator_ImportCache(s.get(), good.data(), good.size()));
      EXPECT_EQ(c.expect, KeyLocator_ImportCache(s.get(), c.text.data(),
                                                 c.text.size()))
         << c.text;
      EXPECT_EQ("0", CacheText(s.get()).Get("size")) << c.text;
   }
}


TEST(KeyLocatorCache, DisabledCacheRefusesAndKeepsEntries)
{
   TestResolver r;
   r.passphrase = "pw";
   StatePtr s = NewState(&r);
   LocatorPtr phrase = NewPhrase();
   KeyPtr got;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(s.get(), phrase.get(), &got));

   KeyLocator_DisableCache(s.get());
   char *text = (char *)1;
   size_t n = 1;
   EXPECT_EQ(KEYLOCATOR_ERROR_CACHE_DISABLED,
             KeyLocator_ExportCache(s.get(), &text, &n));
   EXPECT_EQ(nullptr, text);
   EXPECT_EQ(0u, n);
   EXPECT_EQ(KEYLOCATOR_ERROR_CACHE_DISABLED,
             KeyLocator_ImportCache(s.get(), "size=0", 6));
   KeyLocator_ClearCache(s.get());
   /* Lookups miss while disabled. */
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(s.get(), phrase.get(), &got));
   EXPECT_EQ(2, r.phraseCalls.load());

   KeyLocator_EnableCache(s.get());
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(s.get(), phrase.get(), &got));
   EXPECT_EQ(2, r.phraseCalls.load());
   EXPECT_EQ("1", CacheText(s.get()).Get("size"));
}


TEST(KeyLocatorCache, UnlockPairCachesTheLockingKey)
{
   TestResolver r;
   StatePtr s = NewState(&r);
   KeyPtr key = NewKey(), wrong = NewKey();
   LocatorPtr phrase = NewPhrase();
   KeyLocator *l = NULL;
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_CreatePair(phrase.get(), key.get(), "data", 4, &l));
   LocatorPtr pair(l);

   uint8 *data = (uint8 *)1;
   size_t n = 1;
   EXPECT_EQ(KEYLOCATOR_ERROR_CRYPTO,
             KeyLocator_UnlockPair(s.get(), pair.get(), wrong.get(), TRUE,
                                   &data, &n));
   EXPECT_EQ(nullptr, data);
   EXPECT_EQ(0u, n);
   EXPECT_EQ(KEYLOCATOR_ERROR_WRONG_TYPE,
             KeyLocator_UnlockPair(s.get(), phrase.get(), key.get(), TRUE,
                                   &data, &n));
   EXPECT_EQ("0", CacheText(s.get()).Get("size"));

   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_UnlockPair(s.get(), pair.get(), key.get(), TRUE,
                                   &data, &n));
   EXPECT_EQ("data", std::string((char *)data, n));
   free(data);

   /* The phrase now unlocks from the cache, with no resolver asked. */
   KeyPtr got;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(s.get(), phrase.get(), &got));
   EXPECT_EQ(key.get(), got.get());
   EXPECT_EQ(0, r.calls.load());
}


/* A resolver that itself unlocks through the same state: the state's
 * lock must not be held while a resolver runs. */
struct NestedResolver {
   KeyLocatorState *state = NULL;
   KeyLocator *inner = NULL;
   TestResolver innerResolver;

   static Bool Resolve(KeyLocatorState *state, void *data,
                       const KeyLocatorIndirect *, uint8 **buffer,
                       size_t *length)
   {
      NestedResolver *self = static_cast<NestedResolver *>(data);
      CryptoKey *k = NULL;
      *buffer = NULL;
      *length = 0;
      if (KeyLocator_Unlock(state, self->inner, TRUE, TestResolver::Resolve,
                            &self->innerResolver, &k) != KEYLOCATOR_SUCCESS) {
         return FALSE;
      }
      std::string text = RawText(k);
      CryptoKey_Free(k);
      return TestResolver::Hand(text, text.size(), buffer, length);
   }
};


TEST(KeyLocatorConcurrency, ResolverMayUnlockThroughTheState)
{
   NestedResolver nested;
   nested.innerResolver.passphrase = "inner";
   KeyLocatorState *s = NULL;
   ASSERT_TRUE(KeyLocator_CreateState(NestedResolver::Resolve, &nested, &s));
   StatePtr state(s);
   KeyLocator_EnableCache(s);
   LocatorPtr inner = NewPhrase();
   nested.state = s;
   nested.inner = inner.get();

   LocatorPtr role = NewRole();
   KeyPtr got, innerKey;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(s, role.get(), &got));
   ASSERT_EQ(KEYLOCATOR_SUCCESS, Unlock(s, inner.get(), &innerKey));
   EXPECT_TRUE(SameKey(got.get(), innerKey.get()));
   EXPECT_EQ("2", CacheText(s).Get("size"));
}


TEST(KeyLocatorConcurrency, ThreadsShareOneCache)
{
   TestResolver r;
   StatePtr s = NewState(&r);
   std::vector<LocatorPtr> roles;
   std::vector<KeyPtr> keys;
   for (int i = 0; i < 8; i++) {
      roles.push_back(NewRole());
      keys.push_back(NewKey());
      r.byId[Id(roles.back().get())] = RawText(keys.back().get());
   }

   std::atomic<int> wrong{0};
   std::vector<std::thread> threads;
   for (int t = 0; t < 4; t++) {
      threads.emplace_back([&, t]() {
         for (int round = 0; round < 20; round++) {
            int i = (t + round) % 8;
            CryptoKey *k = NULL;
            if (KeyLocator_Unlock(s.get(), roles[i].get(), TRUE, NULL, NULL,
                                  &k) != KEYLOCATOR_SUCCESS ||
                !SameKey(k, keys[i].get())) {
               wrong++;
            }
            CryptoKey_Free(k);
         }
      });
   }
   for (std::thread &th : threads) {
      th.join();
   }
   EXPECT_EQ(0, wrong.load());
   EXPECT_EQ("8", CacheText(s.get()).Get("size"));
}
