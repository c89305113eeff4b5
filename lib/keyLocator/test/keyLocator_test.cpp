/* keyLocator_test.cpp --
 *    Key-locator records, copies, lists and the text form.
 */
#include <vector>

#include "keyLocatorTestUtil.h"

namespace {

const char nullText[] = "halvex:key/null/%3cHALVEX%2dEMPTYSTRING%3e";
/* The unique id the counting source makes first: bytes 0..7. */
const char firstId[] = "AAECAwQFBgc=";
const char firstIdEscaped[] = "AAECAwQFBgc%3d";

LocatorPtr
Make(KeyLocatorError (*fn)(KeyLocator **))
{
   KeyLocator *l = NULL;
   EXPECT_EQ(KEYLOCATOR_SUCCESS, fn(&l));
   return LocatorPtr(l);
}

LocatorPtr
Role(KeyLocatorRole role)
{
   KeyLocator *l = NULL;
   EXPECT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreateLinkToRole(role, &l));
   return LocatorPtr(l);
}

LocatorPtr
Clone(const KeyLocator *l)
{
   KeyLocator *c = NULL;
   EXPECT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_Clone(l, &c));
   return LocatorPtr(c);
}

/* The member list of a list locator. */
std::vector<KeyLocator *>
Members(const KeyLocator *list)
{
   std::vector<KeyLocator *> v;
   for (KeyLocator *m = KeyLocator_ListFirst(list); m != NULL;
        m = KeyLocator_ListNext(list, m)) {
      v.push_back(m);
   }
   return v;
}

} // namespace


TEST(KeyLocatorText, GoldenDirectAndCompoundForms)
{
   CountingRandom counting;

   LocatorPtr null = Make(KeyLocator_CreateNull);
   EXPECT_EQ(nullText, ExportText(null.get()));

   LocatorPtr list = Make(KeyLocator_CreateList);
   EXPECT_EQ("halvex:key/list/()", ExportText(list.get()));

   /* A role link (id from bytes 0..7) after a null locator. */
   KeyLocator_ListAdd(list.get(), Role(KEYLOCATOR_ROLE_ADMIN_IDENT).release());
   KeyLocator_ListAdd(list.get(), Make(KeyLocator_CreateNull).release());
   EXPECT_EQ(std::string("halvex:key/list/(null/%3cHALVEX%2dEMPTYSTRING%3e,"
                         "role/") + firstIdEscaped + "/adminIdent)",
             ExportText(list.get()));

   /* Reads back in the same order. */
   LocatorPtr back = ImportText(ExportText(list.get()));
   ASSERT_TRUE(back);
   std::vector<KeyLocator *> m = Members(back.get());
   ASSERT_EQ(2u, m.size());
   EXPECT_EQ(KEYLOCATOR_TYPE_NULL, KeyLocator_GetType(m[0]));
   EXPECT_EQ(KEYLOCATOR_TYPE_ROLE, KeyLocator_GetType(m[1]));
   EXPECT_STREQ(firstId, KeyLocator_GetIndirect(m[1])->uniqueId);
   EXPECT_EQ(KEYLOCATOR_ROLE_ADMIN_IDENT,
             KeyLocator_GetIndirect(m[1])->u.role.role);

   LocatorPtr nullBack = ImportText(nullText);
   ASSERT_TRUE(nullBack);
   EXPECT_EQ(KEYLOCATOR_TYPE_NULL, KeyLocator_GetType(nullBack.get()));
}


TEST(KeyLocatorText, GoldenPhraseForm)
{
   CountingRandom counting;

   /* Id from bytes 0..7, salt from bytes 8..23. */
   LocatorPtr phrase = Make(KeyLocator_CreatePhrase);
   const KeyLocatorIndirect *ind = KeyLocator_GetIndirect(phrase.get());
   ASSERT_NE(nullptr, ind);
   EXPECT_EQ(KEYLOCATOR_TYPE_PHRASE, ind->type);
   EXPECT_STREQ(firstId, ind->uniqueId);
   EXPECT_EQ("pass2key=PBKDF2-HMAC-SHA-1:cipher=AES-128:rounds=1000:"
             "salt=CAkKCwwNDg8QERITFBUWFw%3d%3d",
             std::string(ind->u.phrase.params, ind->u.phrase.paramsLength));
   EXPECT_EQ(std::string("halvex:key/phrase/") + firstIdEscaped +
                "/pass2key%3dPBKDF2%2dHMAC%2dSHA%2d1%3acipher%3dAES%2d128"
                "%3arounds%3d1000%3asalt%3dCAkKCwwNDg8QERITFBUWFw%253d%253d",
             ExportText(phrase.get()));
}


TEST(KeyLocatorText, PairWritesEscapedMacAndReadsBack)
{
   KeyPtr key = NewKey();
   LocatorPtr null = Make(KeyLocator_CreateNull);
   KeyLocator *pair = NULL;
   const char secret[] = "the secret";
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_CreatePair(null.get(), key.get(), secret,
                                   sizeof secret, &pair));
   LocatorPtr pairPtr(pair);

   std::string text = ExportText(pair);
   EXPECT_EQ(0u, text.find(std::string("halvex:key/pair/(") +
                           (nullText + strlen("halvex:key/")) +
                           ",HMAC%2dSHA%2d1,"))
      << text;
   EXPECT_EQ(')', text.back());

   LocatorPtr back = ImportText(text);
   ASSERT_TRUE(back);
   const KeyLocatorPair *p = KeyLocator_GetPair(back.get());
   ASSERT_NE(nullptr, p);
   EXPECT_EQ(KEYLOCATOR_TYPE_NULL, KeyLocator_GetType(p->lockingLocator));
   EXPECT_STREQ("HMAC-SHA-1", CryptoKeyedHash_ToString(p->mac));

   uint8 *data;
   size_t length;
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_UnlockPair(NULL, back.get(), key.get(), FALSE, &data,
                                   &length));
   EXPECT_EQ(std::string(secret, sizeof secret),
             std::string((char *)data, length));
   free(data);
}


TEST(KeyLocatorText, FieldsAreEscapedAndRoundTrip)
{
   CountingRandom counting;
   KeyLocator *l = NULL;

   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_CreateLDAP(NULL, "a/b,c", -5, TRUE, "(x)", &l));
   LocatorPtr ldap(l);
   EXPECT_EQ(std::string("halvex:key/ldap/") + firstIdEscaped +
                "/<HALVEX-NULL>/a%2fb%2cc/%2d5/TRUE/%28x%29",
             ExportText(ldap.get()));
   LocatorPtr back = ImportText(ExportText(ldap.get()));
   ASSERT_TRUE(back);
   const KeyLocatorIndirect *ind = KeyLocator_GetIndirect(back.get());
   EXPECT_EQ(nullptr, ind->u.ldap.text1);
   EXPECT_STREQ("a/b,c", ind->u.ldap.text2);
   EXPECT_EQ(-5, ind->u.ldap.number);
   EXPECT_TRUE(ind->u.ldap.flag);
   EXPECT_STREQ("(x)", ind->u.ldap.text3);

   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_CreateScript("/opt/caf\xe9", "arg", 3, &l));
   LocatorPtr script(l);
   std::string text = ExportText(script.get());
   EXPECT_NE(std::string::npos, text.find("/%2fopt%2fcaf%e9/arg")) << text;
   back = ImportText(text);
   ASSERT_TRUE(back);
   ind = KeyLocator_GetIndirect(back.get());
   EXPECT_STREQ("/opt/caf\xe9", ind->u.script.path);
   /* A read data field counts its NUL; writing it again is stable. */
   EXPECT_EQ(4u, ind->u.script.dataLength);
   EXPECT_STREQ("arg", (const char *)ind->u.script.data);
   EXPECT_EQ(text, ExportText(back.get()));

   /* Empty fields are the empty marker. */
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_CreateLDAP("", NULL, 0, FALSE, "", &l));
   LocatorPtr empty(l);
   text = ExportText(empty.get());
   EXPECT_NE(std::string::npos,
             text.find("/<HALVEX-EMPTYSTRING>/<HALVEX-NULL>/0/FALSE/"
                       "<HALVEX-EMPTYSTRING>"))
      << text;
   back = ImportText(text);
   ASSERT_TRUE(back);
   EXPECT_STREQ("", KeyLocator_GetIndirect(back.get())->u.ldap.text1);
   EXPECT_EQ(nullptr, KeyLocator_GetIndirect(back.get())->u.ldap.text2);
}


TEST(KeyLocatorText, ScriptWithoutDataReadsBack)
{
   KeyLocator *l = NULL;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreateScript("p", NULL, 0, &l));
   LocatorPtr script(l);
   std::string text = ExportText(script.get());
   EXPECT_EQ("<HALVEX-NULL>", text.substr(text.size() - 13));
   LocatorPtr back = ImportText(text);
   ASSERT_TRUE(back);
   EXPECT_EQ(nullptr, KeyLocator_GetIndirect(back.get())->u.script.data);
   EXPECT_EQ(0u, KeyLocator_GetIndirect(back.get())->u.script.dataLength);
}


/* Pair data that decodes to no bytes is written so that it reads back. */
TEST(KeyLocatorText, EmptyPairDataReadsBack)
{
   for (const char *data : { "%3d", "%3d%3d", "%3dAAAA" }) {
      SCOPED_TRACE(data);
      LocatorPtr first = ImportText(
         std::string("halvex:key/pair/(null/<HALVEX-EMPTYSTRING>,"
                     "HMAC%2dSHA%2d1,") + data + ")");
      ASSERT_TRUE(first);
      ASSERT_EQ(0u, KeyLocator_GetPair(first.get())->dataLength);
      std::string text = ExportText(first.get());
      LocatorPtr second = ImportText(text);
      ASSERT_TRUE(second);
      EXPECT_EQ(0u, KeyLocator_GetPair(second.get())->dataLength);
      EXPECT_EQ(text, ExportText(second.get()));
   }
}


TEST(KeyLocatorText, ReaderIgnoresCase)
{
   LocatorPtr l = ImportText("HALVEX:KEY/ROLE/abc/ADMINRECOVERY");
   ASSERT_TRUE(l);
   EXPECT_EQ(KEYLOCATOR_TYPE_ROLE, KeyLocator_GetType(l.get()));
   EXPECT_EQ(KEYLOCATOR_ROLE_ADMIN_RECOVERY,
             KeyLocator_GetIndirect(l.get())->u.role.role);
   EXPECT_STREQ("abc", KeyLocator_GetIndirect(l.get())->uniqueId);

   l = ImportText("halvex:key/ldap/i/x/y/7/true/z");
   ASSERT_TRUE(l);
   EXPECT_TRUE(KeyLocator_GetIndirect(l.get())->u.ldap.flag);
}


TEST(KeyLocatorText, ReaderRefusals)
{
   struct Case {
      const char *text;
      KeyLocatorError expect;
   } cases[] = {
      { "halvex:key/role/%4/obfuscation", KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/role/%zz/obfuscation", KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/role/ab%4", KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/bogus/x", KEYLOCATOR_ERROR_MALFORMED },
      { "role/id/obfuscation", KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:lock/null/%3cHALVEX%2dEMPTYSTRING%3e",
        KEYLOCATOR_ERROR_MALFORMED },
      { "", KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/ldap/i/a/b/1/YES/c", KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/ldap/i/a/b/1x/TRUE/c", KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/ldap/i/a/b/99999999999/TRUE/c",
        KEYLOCATOR_ERROR_MALFORMED },
      /* NULL is allowed only in ldap texts 1 and 2 (and script data). */
      { "halvex:key/phrase/i/<HALVEX-NULL>", KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/ldap/i/a/b/1/TRUE/<HALVEX-NULL>",
        KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/role/i/nobody", KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/role/i", KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/role//obfuscation", KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/null/x", KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/null%00/%3cHALVEX%2dEMPTYSTRING%3e",
        KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/list/(", KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/list/()x", KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/list/(role/i/bad)", KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/list", KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/pair/(null/<HALVEX-EMPTYSTRING>,HMAC%2dMD5,AAAA)",
        KEYLOCATOR_ERROR_CRYPTO },
      { "halvex:key/pair/(null/<HALVEX-EMPTYSTRING>,HMAC%2dSHA%2d1,%21%21)",
        KEYLOCATOR_ERROR_NO_MEM },
      { "halvex:key/pair/(null/<HALVEX-EMPTYSTRING>,HMAC%2dSHA%2d1)",
        KEYLOCATOR_ERROR_MALFORMED },
      { "halvex:key/rawkey/notakey", KEYLOCATOR_ERROR_CRYPTO },
   };
   for (const Case &c : cases) {
      ImportText(c.text, c.expect);
   }

   /* Nesting from outside text is bounded, not followed into a stack
    * overflow. */
   auto nested = [](int depth) {
      std::string t = "halvex:key/";
      for (int i = 0; i < depth; i++) {
         t += "list/(";
      }
      return t + std::string(depth, ')');
   };
   EXPECT_TRUE(ImportText(nested(32)));
   ImportText(nested(33), KEYLOCATOR_ERROR_MALFORMED);
   ImportText(nested(100000), KEYLOCATOR_ERROR_MALFORMED);

   /* Accepted: NULL in ldap text 1, bytes after a locator. */
   EXPECT_TRUE(ImportText("halvex:key/ldap/i/<HALVEX-NULL>/b/1/FALSE/c"));
   EXPECT_TRUE(ImportText("halvex:key/role/i/obfuscation/trailing"));
   EXPECT_TRUE(ImportText("halvex:key/list/()/trailing"));
}


TEST(KeyLocatorText, RawKeyUsesTheLocatorPassword)
{
   KeyPtr key = NewKey();
   KeyLocator *l = NULL;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreateRawKey(key.get(), &l));
   LocatorPtr raw(l);
   std::string text = ExportText(raw.get());
   ASSERT_EQ(0u, text.find("halvex:key/rawkey/"));
   /* The key stands only wrapped in the text. */
   EXPECT_EQ(std::string::npos, text.find("type%3dkey"));

   LocatorPtr back = ImportText(text);
   ASSERT_TRUE(back);
   CryptoKey *k = NULL;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_GetRawKey(back.get(), &k));
   KeyPtr kp(k);
   EXPECT_TRUE(SameKey(key.get(), k));

   /* Another password setting cannot read it; the default comes back. */
   static const char other[] = "{00000000-0000-0000-0000-000000000000}";
   KeyLocator_SetPassword(other);
   EXPECT_STREQ(other, KeyLocator_GetPassword());
   ImportText(text, KEYLOCATOR_ERROR_CRYPTO);
   KeyLocator_SetPassword(NULL);
   EXPECT_STREQ("{C8D1F3A0-6B72-4E95-B04A-7F3E9D2C1B58}",
                KeyLocator_GetPassword());
   EXPECT_TRUE(ImportText(text));
}


TEST(KeyLocator, ConstructorsAndAccessors)
{
   KeyPtr key = NewKey();
   KeyLocator *l = NULL;

   struct Row {
      KeyLocatorError (*make)(KeyLocator **);
      KeyLocatorType type;
      KeyLocatorClass cls;
   } rows[] = {
      { KeyLocator_CreateNull, KEYLOCATOR_TYPE_NULL, KEYLOCATOR_CLASS_DIRECT },
      { KeyLocator_CreatePhrase, KEYLOCATOR_TYPE_PHRASE,
        KEYLOCATOR_CLASS_INDIRECT },
      { KeyLocator_CreateList, KEYLOCATOR_TYPE_LIST,
        KEYLOCATOR_CLASS_COMPOUND },
   };
   for (const Row &r : rows) {
      LocatorPtr p = Make(r.make);
      EXPECT_EQ(r.type, KeyLocator_GetType(p.get()));
      EXPECT_EQ(r.cls, KeyLocator_GetClass(p.get()));
      EXPECT_EQ(r.cls == KEYLOCATOR_CLASS_INDIRECT,
                KeyLocator_GetIndirect(p.get()) != nullptr);
      EXPECT_EQ(nullptr, KeyLocator_GetPair(p.get()));
      CryptoKey *k = key.get();
      EXPECT_EQ(KEYLOCATOR_ERROR_WRONG_TYPE, KeyLocator_GetRawKey(p.get(), &k));
      EXPECT_EQ(nullptr, k);
   }

   /* Unique ids: 12 Base64 characters ending in "=", fresh each time. */
   LocatorPtr a = Role(KEYLOCATOR_ROLE_OBFUSCATION);
   LocatorPtr b = Role(KEYLOCATOR_ROLE_OBFUSCATION);
   const char *idA = KeyLocator_GetIndirect(a.get())->uniqueId;
   EXPECT_EQ(12u, strlen(idA));
   EXPECT_EQ('=', idA[11]);
   EXPECT_STRNE(idA, KeyLocator_GetIndirect(b.get())->uniqueId);

   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreateRawKey(key.get(), &l));
   LocatorPtr raw(l);
   EXPECT_EQ(KEYLOCATOR_CLASS_DIRECT, KeyLocator_GetClass(raw.get()));
   CryptoKey *k = NULL;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_GetRawKey(raw.get(), &k));
   EXPECT_EQ(key.get(), k);
   CryptoKey_Free(k);
}


TEST(KeyLocator, PhraseNeedsRandomBytes)
{
   struct Failing {
      static CryptoError Fill(CryptoRandomSource *, uint8 *, size_t)
      {
         return CRYPTO_ERROR_RANDOM_DEVICE;
      }
   };
   CryptoRandomSource failing = { Failing::Fill, Failing::Fill, NULL };
   CryptoRandomSource *old = CryptoRandom_SetSource(&failing);
   KeyLocator *l = (KeyLocator *)1;
   EXPECT_EQ(KEYLOCATOR_ERROR_CRYPTO, KeyLocator_CreatePhrase(&l));
   EXPECT_EQ(nullptr, l);
   CryptoRandom_SetSource(old);
}


TEST(KeyLocator, CloneIsDeepAndKeepsIds)
{
   KeyPtr key = NewKey();
   KeyLocator *l = NULL;

   LocatorPtr list = Make(KeyLocator_CreateList);
   LocatorPtr phrase = Make(KeyLocator_CreatePhrase);
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_CreatePair(phrase.get(), key.get(), "s", 1, &l));
   KeyLocator_ListAppend(list.get(), l);
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_CreateRawKey(key.get(), &l));
   KeyLocator_ListAppend(list.get(), l);
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_CreateScript("/p", "d", 1, &l));
   KeyLocator_ListAppend(list.get(), l);
   ASSERT_EQ(KEYLOCATOR_SUCCESS,
             KeyLocator_CreateLDAP("a", NULL, 3, FALSE, "c", &l));
   KeyLocator_ListAppend(list.get(), l);

   LocatorPtr copy = Clone(list.get());
   /* Raw keys are wrapped with a fresh salt each time; compare the rest
    * by structure instead of the whole text. */
   std::vector<KeyLocator *> orig = Members(list.get());
   std::vector<KeyLocator *> dup = Members(copy.get());
   ASSERT_EQ(orig.size(), dup.size());
   for (size_t i = 0; i < orig.size(); i++) {
      EXPECT_NE(orig[i], dup[i]);
      EXPECT_EQ(KeyLocator_GetType(orig[i]), KeyLocator_GetType(dup[i]));
   }

   const KeyLocatorPair *p0 = KeyLocator_GetPair(orig[0]);
   const KeyLocatorPair *p1 = KeyLocator_GetPair(dup[0]);
   EXPECT_NE(p0->data, p1->data);
   EXPECT_EQ(std::string((char *)p0->data, p0->dataLength),
             std::string((char *)p1->data, p1->dataLength));
   EXPECT_STREQ(KeyLocator_GetIndirect(phrase.get())->uniqueId,
                KeyLocator_GetIndirect(p1->lockingLocator)->uniqueId);
   EXPECT_EQ(ExportText(p0->lockingLocator), ExportText(p1->lockingLocator));

   CryptoKey *k = NULL;
   ASSERT_EQ(KEYLOCATOR_SUCCESS, KeyLocator_GetRawKey(dup[1], &k));
   EXPECT_EQ(key.get(), k);
   CryptoKey_Free(k);
   EXPECT_EQ(ExportText(orig[2]), ExportText(dup[2]));
   EXPECT_EQ(ExportText(orig[3]), ExportText(dup[3]));

   /* The copy outlives the original. */
   list.reset();
   EXPECT_NE(std::string::npos,
             ExportText(copy.get()).find("script/"));
}


TEST(KeyLocator, ListOperations)
{
   LocatorPtr list = Make(KeyLocator_CreateList);
   EXPECT_TRUE(KeyLocator_ListIsEmpty(list.get()));
   EXPECT_EQ(nullptr, KeyLocator_ListFirst(list.get()));
   EXPECT_EQ(nullptr, KeyLocator_ListLast(list.get()));

   KeyLocator *a = Role(0).release();
   KeyLocator *b = Role(1).release();
   KeyLocator *c = Role(2).release();
   KeyLocator *d = Make(KeyLocator_CreateNull).release();

   EXPECT_TRUE(KeyLocator_ListAppend(list.get(), b));      /* b */
   EXPECT_TRUE(KeyLocator_ListAdd(list.get(), a));         /* a b */
   EXPECT_TRUE(KeyLocator_ListInsertAfter(list.get(), b, d)); /* a b d */
   EXPECT_TRUE(KeyLocator_ListInsertBefore(list.get(), d, c)); /* a b c d */
   EXPECT_FALSE(KeyLocator_ListIsEmpty(list.get()));
   EXPECT_EQ((std::vector<KeyLocator *>{a, b, c, d}), Members(list.get()));
   EXPECT_EQ(a, KeyLocator_ListFirst(list.get()));
   EXPECT_EQ(d, KeyLocator_ListLast(list.get()));
   EXPECT_EQ(nullptr, KeyLocator_ListNext(list.get(), d));
   EXPECT_EQ(nullptr, KeyLocator_ListPrev(list.get(), a));
   EXPECT_EQ(b, KeyLocator_ListPrev(list.get(), c));

   EXPECT_TRUE(KeyLocator_ListRemove(list.get(), b));
   EXPECT_EQ((std::vector<KeyLocator *>{a, c, d}), Members(list.get()));
   KeyLocator_Destroy(b);   /* the caller owns a removed member */

   /* Not a list: nothing happens. */
   LocatorPtr null = Make(KeyLocator_CreateNull);
   LocatorPtr lone = Role(0);
   EXPECT_FALSE(KeyLocator_ListIsEmpty(null.get()));
   EXPECT_EQ(nullptr, KeyLocator_ListFirst(null.get()));
   EXPECT_FALSE(KeyLocator_ListAdd(null.get(), lone.get()));
   EXPECT_FALSE(KeyLocator_ListAppend(null.get(), lone.get()));
   EXPECT_FALSE(KeyLocator_ListRemove(null.get(), lone.get()));
}
