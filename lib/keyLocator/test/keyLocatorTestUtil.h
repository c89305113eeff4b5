/* keyLocatorTestUtil.h --
 *    Helpers of the key-locator tests: owning wrappers, a counting random
 *    source, keys, and a scripted resolver.
 */
#ifndef KEYLOCATORTESTUTIL_H
#define KEYLOCATORTESTUTIL_H

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "keyLocator.h"

struct LocatorFree {
   void operator()(KeyLocator *l) const { KeyLocator_Destroy(l); }
};
typedef std::unique_ptr<KeyLocator, LocatorFree> LocatorPtr;

struct KeyFree {
   void operator()(CryptoKey *k) const { CryptoKey_Free(k); }
};
typedef std::unique_ptr<CryptoKey, KeyFree> KeyPtr;

struct StateFree {
   void operator()(KeyLocatorState *s) const { KeyLocator_DestroyState(s); }
};
typedef std::unique_ptr<KeyLocatorState, StateFree> StatePtr;

/* Takes a malloc'd text, returns it as a string and frees it. */
inline std::string
TakeText(char *text)
{
   std::string s = text != NULL ? text : "";
   free(text);
   return s;
}

inline std::string
TakeText(char *text, size_t length)
{
   std::string s = text != NULL ? std::string(text, length) : "";
   free(text);
   return s;
}

/* The locator's text form (empty on failure). */
inline std::string
ExportText(const KeyLocator *l)
{
   char *text = NULL;
   if (KeyLocator_Export(l, &text) != KEYLOCATOR_SUCCESS) {
      return "";
   }
   return TakeText(text);
}

inline LocatorPtr
ImportText(const std::string &text, KeyLocatorError expect = KEYLOCATOR_SUCCESS)
{
   KeyLocator *l = NULL;
   EXPECT_EQ(expect, KeyLocator_Import(text.c_str(), &l)) << text;
   return LocatorPtr(l);
}

inline KeyPtr
NewKey()
{
   const CryptoCipher *cipher;
   CryptoKey *key = NULL;
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoCipher_FromString(CRYPTO_NAME_AES_128, &cipher));
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &key));
   return KeyPtr(key);
}

inline std::string
KeyBytes(const CryptoKey *key)
{
   const uint8 *b;
   size_t n;
   CryptoKey_GetKeyData(key, &b, &n);
   return std::string((const char *)b, n);
}

inline bool
SameKey(const CryptoKey *a, const CryptoKey *b)
{
   return a != NULL && b != NULL && KeyBytes(a) == KeyBytes(b);
}

/* A random source that hands out 0, 1, 2, ... for its life. */
class CountingRandom {
public:
   CountingRandom() : source_{Fill, Fill, NULL}, next_(0)
   {
      old_ = CryptoRandom_SetSource(&source_);
   }
   ~CountingRandom() { CryptoRandom_SetSource(old_); }

private:
   static CryptoError Fill(CryptoRandomSource *s, uint8 *buf, size_t n)
   {
      CountingRandom *self = reinterpret_cast<CountingRandom *>(
         reinterpret_cast<char *>(s) - offsetof(CountingRandom, source_));
      for (size_t i = 0; i < n; i++) {
         buf[i] = self->next_++;
      }
      return CRYPTO_ERROR_SUCCESS;
   }

   CryptoRandomSource source_;
   uint8 next_;
   CryptoRandomSource *old_;
};

/*
 * TestResolver --
 *    The resolver of the tests: phrases get the passphrase (or are
 *    declined when it is empty), role and ldap locators get the text
 *    recorded for them, scripts are always declined (nothing here runs
 *    a path). Counts its calls.
 */
struct TestResolver {
   std::string passphrase;
   std::map<KeyLocatorRole, std::string> roleTexts;
   std::string ldapText;
   /* Answers by unique id, before the rules by type (not for phrases). */
   std::map<std::string, std::string> byId;
   /* Length to report for a role answer: the text's, plus this. */
   int lengthBias = 0;
   std::atomic<int> calls{0};
   std::atomic<int> phraseCalls{0};

   static Bool Resolve(KeyLocatorState *, void *data,
                       const KeyLocatorIndirect *ind, uint8 **buffer,
                       size_t *length)
   {
      TestResolver *self = static_cast<TestResolver *>(data);
      *buffer = NULL;
      *length = 0;
      self->calls++;
      if (ind->type != KEYLOCATOR_TYPE_PHRASE) {
         auto it = self->byId.find(ind->uniqueId);
         if (it != self->byId.end()) {
            return Hand(it->second, it->second.size(), buffer, length);
         }
      }
      switch (ind->type) {
      case KEYLOCATOR_TYPE_PHRASE:
         self->phraseCalls++;
         if (self->passphrase.empty()) {
            return FALSE;
         }
         return Hand(self->passphrase, self->passphrase.size(), buffer,
                     length);
      case KEYLOCATOR_TYPE_ROLE: {
         auto it = self->roleTexts.find(ind->u.role.role);
         if (it == self->roleTexts.end()) {
            return FALSE;
         }
         return Hand(it->second, it->second.size() + self->lengthBias,
                     buffer, length);
      }
      case KEYLOCATOR_TYPE_LDAP:
         if (self->ldapText.empty()) {
            return FALSE;
         }
         return Hand(self->ldapText, self->ldapText.size(), buffer, length);
      default:
         return FALSE;
      }
   }

   static Bool Hand(const std::string &s, size_t reported, uint8 **buffer,
                    size_t *length)
   {
      *buffer = (uint8 *)malloc(s.size() + 1);
      memcpy(*buffer, s.c_str(), s.size() + 1);
      *length = reported;
      return TRUE;
   }
};

#endif
