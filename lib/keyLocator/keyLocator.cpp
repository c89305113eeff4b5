/* keyLocator.cpp --
 *    Key-locator records: constructors, deep copies, freeing, accessors,
 *    list membership and the locator password setting.
 */
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "base64.h"
#include "cryptoDict.h"
#include "keyLocatorInt.h"
#include "vm_assert.h"

namespace {

/* The cipher of new phrase locators. */
const char phraseCipherName[] = CRYPTO_NAME_AES_128;
const char phrasePass2KeyName[] = CRYPTO_NAME_PBKDF2_HMAC_SHA_1;
const uint32 phraseRounds = 1000;
const size_t phraseSaltSize = 16;
const size_t uniqueIdBytes = 8;

std::atomic<const char *> locatorPassword{NULL};


/* A new, empty locator of type, or NULL. */
KeyLocator *
NewLocator(KeyLocatorType type)
{
   KeyLocator *l = (KeyLocator *)calloc(1, sizeof *l);
   if (l == NULL) {
      return NULL;
   }
   RingList_Init(&l->link);
   l->type = type;
   if (type == KEYLOCATOR_TYPE_LIST) {
      RingList_Init(&l->u.members);
   }
   return l;
}

/* Copies a NUL-terminated string (NULL stays NULL); FALSE on memory. */
Bool
CopyString(const char *s, char **out)
{
   *out = NULL;
   if (s == NULL) {
      return TRUE;
   }
   *out = strdup(s);
   return *out != NULL;
}

/* A new unique id: 8 random bytes in Base64. */
KeyLocatorError
NewUniqueId(char **id)
{
   uint8 bytes[uniqueIdBytes];

   *id = NULL;
   if (CryptoRandom_GetBytes(bytes, sizeof bytes) != CRYPTO_ERROR_SUCCESS) {
      return KEYLOCATOR_ERROR_CRYPTO;
   }
   Bool ok = Base64_EncodeAlloc(bytes, sizeof bytes, id);
   Crypto_Zero(bytes, sizeof bytes);
   return ok ? KEYLOCATOR_SUCCESS : KEYLOCATOR_ERROR_NO_MEM;
}

void
FreeIndirect(KeyLocatorIndirect *ind)
{
   if (ind == NULL) {
      return;
   }
   KeyLocatorFreeString(ind->uniqueId);
   switch (ind->type) {
   case KEYLOCATOR_TYPE_PHRASE:
      KeyLocatorFreeBytes(ind->u.phrase.params, ind->u.phrase.paramsLength);
      break;
   case KEYLOCATOR_TYPE_LDAP:
      KeyLocatorFreeString(ind->u.ldap.text1);
      KeyLocatorFreeString(ind->u.ldap.text2);
      KeyLocatorFreeString(ind->u.ldap.text3);
      break;
   case KEYLOCATOR_TYPE_SCRIPT:
      KeyLocatorFreeString(ind->u.script.path);
      if (ind->u.script.data != NULL) {
         KeyLocatorFreeBytes(ind->u.script.data, ind->u.script.dataLength + 1);
      }
      break;
   default:
      break;
   }
   Crypto_Zero(ind, sizeof *ind);
   free(ind);
}

/* A new indirect locator of type with a fresh unique id (or the given
 * one copied). */
KeyLocatorError
NewIndirect(KeyLocatorType type, const char *uniqueId, KeyLocator **out)
{
   *out = NULL;
   KeyLocator *l = NewLocator(type);
   KeyLocatorIndirect *ind =
      (KeyLocatorIndirect *)calloc(1, sizeof *ind);
   if (l == NULL || ind == NULL) {
      free(l);
      free(ind);
      return KEYLOCATOR_ERROR_NO_MEM;
   }
   ind->type = type;
   l->u.indirect = ind;

   KeyLocatorError err = KEYLOCATOR_SUCCESS;
   if (uniqueId == NULL) {
      err = NewUniqueId(&ind->uniqueId);
   } else if (!CopyString(uniqueId, &ind->uniqueId)) {
      err = KEYLOCATOR_ERROR_NO_MEM;
   }
   if (err != KEYLOCATOR_SUCCESS) {
      KeyLocator_Destroy(l);
      return err;
   }
   *out = l;
   return KEYLOCATOR_SUCCESS;
}

/* Fills the type fields of dst from the given values (copies). */
KeyLocatorError
FillScript(KeyLocatorIndirect *ind, const char *path, const void *data,
           size_t length)
{
   if (!CopyString(path, &ind->u.script.path)) {
      return KEYLOCATOR_ERROR_NO_MEM;
   }
   if (data != NULL) {
      ind->u.script.data = (uint8 *)KeyLocatorCopyBytes(data, length);
      if (ind->u.script.data == NULL) {
         return KEYLOCATOR_ERROR_NO_MEM;
      }
      ind->u.script.dataLength = length;
   }
   return KEYLOCATOR_SUCCESS;
}

KeyLocatorError
FillLDAP(KeyLocatorIndirect *ind, const char *text1, const char *text2,
         int32 number, Bool flag, const char *text3)
{
   ind->u.ldap.number = number;
   ind->u.ldap.flag = flag ? TRUE : FALSE;
   if (!CopyString(text1, &ind->u.ldap.text1) ||
       !CopyString(text2, &ind->u.ldap.text2) ||
       !CopyString(text3 != NULL ? text3 : "", &ind->u.ldap.text3)) {
      return KEYLOCATOR_ERROR_NO_MEM;
   }
   return KEYLOCATOR_SUCCESS;
}

/* The parameter text of a new phrase locator. */
KeyLocatorError
MakePhraseParams(char **params, size_t *length)
{
   const CryptoCipher *cipher;
   const CryptoPass2Key *pass2key;
   uint8 salt[phraseSaltSize];
   CryptoDict *dict = NULL;

   *params = NULL;
   *length = 0;
   if (CryptoCipher_FromString(phraseCipherName, &cipher) !=
          CRYPTO_ERROR_SUCCESS ||
       CryptoPass2Key_FromString(phrasePass2KeyName, &pass2key) !=
          CRYPTO_ERROR_SUCCESS ||
       CryptoRandom_GetBytes(salt, sizeof salt) != CRYPTO_ERROR_SUCCESS) {
      return KEYLOCATOR_ERROR_CRYPTO;
   }
   if (CryptoDict_Create(&dict) != CRYPTO_ERROR_SUCCESS) {
      return KEYLOCATOR_ERROR_NO_MEM;
   }
   CryptoDict_Set(dict, "pass2key", CryptoPass2Key_ToString(pass2key));
   CryptoDict_Set(dict, "cipher", CryptoCipher_ToString(cipher));
   CryptoDict_SetUint(dict, "rounds", phraseRounds);
   CryptoError cerr = CryptoDict_SetBase64(dict, "salt", salt, sizeof salt);
   Crypto_Zero(salt, sizeof salt);

   KeyLocatorError err = KEYLOCATOR_SUCCESS;
   if (cerr != CRYPTO_ERROR_SUCCESS || CryptoDict_HasFailed(dict) ||
       CryptoDict_Export(dict, FALSE, params, length) !=
          CRYPTO_ERROR_SUCCESS) {
      err = KEYLOCATOR_ERROR_NO_MEM;
   }
   CryptoDict_Free(dict);
   return err;
}

KeyLocatorError
CloneIndirect(const KeyLocatorIndirect *src, KeyLocator **out)
{
   KeyLocator *l;
   KeyLocatorError err = NewIndirect(src->type, src->uniqueId, &l);
   if (err != KEYLOCATOR_SUCCESS) {
      *out = NULL;
      return err;
   }
   KeyLocatorIndirect *ind = l->u.indirect;
   switch (src->type) {
   case KEYLOCATOR_TYPE_PHRASE:
      ind->u.phrase.params = KeyLocatorCopyBytes(src->u.phrase.params,
                                                 src->u.phrase.paramsLength);
      ind->u.phrase.paramsLength = src->u.phrase.paramsLength;
      if (ind->u.phrase.params == NULL) {
         ind->u.phrase.paramsLength = 0;
         err = KEYLOCATOR_ERROR_NO_MEM;
      }
      break;
   case KEYLOCATOR_TYPE_LDAP:
      err = FillLDAP(ind, src->u.ldap.text1, src->u.ldap.text2,
                     src->u.ldap.number, src->u.ldap.flag, src->u.ldap.text3);
      break;
   case KEYLOCATOR_TYPE_SCRIPT:
      err = FillScript(ind, src->u.script.path, src->u.script.data,
                       src->u.script.dataLength);
      break;
   case KEYLOCATOR_TYPE_ROLE:
      ind->u.role.role = src->u.role.role;
      break;
   default:
      NOT_REACHED();
   }
   if (err != KEYLOCATOR_SUCCESS) {
      KeyLocator_Destroy(l);
      l = NULL;
   }
   *out = l;
   return err;
}

} // namespace


/*
 * KeyLocatorFreeString, KeyLocatorFreeBytes, KeyLocatorCopyBytes --
 *    Helpers for buffers that may hold secrets.
 */
void
KeyLocatorFreeString(char *s)
{
   if (s != NULL) {
      Crypto_Zero(s, strlen(s));
      free(s);
   }
}

void
KeyLocatorFreeBytes(void *p, size_t length)
{
   if (p != NULL) {
      Crypto_Zero(p, length);
      free(p);
   }
}

char *
KeyLocatorCopyBytes(const void *p, size_t length)
{
   char *c = (char *)malloc(length + 1);
   if (c != NULL) {
      if (length > 0) {
         memcpy(c, p, length);
      }
      c[length] = '\0';
   }
   return c;
}


/*
 * KeyLocator_GetPassword, KeyLocator_SetPassword --
 *    The locator password setting; NULL restores the default.
 */
const char *
KeyLocator_GetPassword(void)
{
   const char *p = locatorPassword.load();
   return p != NULL ? p : KEYLOCATOR_DEFAULT_PASSWORD;
}

void
KeyLocator_SetPassword(const char *password)
{
   locatorPassword.store(password);
}


/*
 * KeyLocator_CreateNull --
 *    locator (out): a new null locator.
 */
KeyLocatorError
KeyLocator_CreateNull(KeyLocator **locator)
{
   *locator = NewLocator(KEYLOCATOR_TYPE_NULL);
   return *locator != NULL ? KEYLOCATOR_SUCCESS : KEYLOCATOR_ERROR_NO_MEM;
}


/*
 * KeyLocator_CreateRawKey --
 *    key: referenced anew; locator (out).
 */
KeyLocatorError
KeyLocator_CreateRawKey(CryptoKey *key, KeyLocator **locator)
{
   ASSERT(key != NULL);
   *locator = NewLocator(KEYLOCATOR_TYPE_RAWKEY);
   if (*locator == NULL) {
      return KEYLOCATOR_ERROR_NO_MEM;
   }
   (*locator)->u.key = CryptoKey_Ref(key);
   return KEYLOCATOR_SUCCESS;
}


/*
 * KeyLocator_CreatePhrase --
 *    locator (out): a phrase locator with a fresh id and salt.
 */
KeyLocatorError
KeyLocator_CreatePhrase(KeyLocator **locator)
{
   KeyLocator *l;
   KeyLocatorError err = NewIndirect(KEYLOCATOR_TYPE_PHRASE, NULL, &l);
   if (err == KEYLOCATOR_SUCCESS) {
      KeyLocatorIndirect *ind = l->u.indirect;
      err = MakePhraseParams(&ind->u.phrase.params,
                             &ind->u.phrase.paramsLength);
      if (err != KEYLOCATOR_SUCCESS) {
         KeyLocator_Destroy(l);
         l = NULL;
      }
   }
   *locator = err == KEYLOCATOR_SUCCESS ? l : NULL;
   return err;
}


/*
 * KeyLocator_CreateLDAP --
 *    text1, text2 (may be NULL), number, flag, text3: copied; locator
 *    (out).
 */
KeyLocatorError
KeyLocator_CreateLDAP(const char *text1, const char *text2, int32 number,
                      Bool flag, const char *text3, KeyLocator **locator)
{
   KeyLocator *l;
   KeyLocatorError err = NewIndirect(KEYLOCATOR_TYPE_LDAP, NULL, &l);
   if (err == KEYLOCATOR_SUCCESS) {
      err = FillLDAP(l->u.indirect, text1, text2, number, flag, text3);
      if (err != KEYLOCATOR_SUCCESS) {
         KeyLocator_Destroy(l);
      }
   }
   *locator = err == KEYLOCATOR_SUCCESS ? l : NULL;
   return err;
}


/*
 * KeyLocator_CreateScript --
 *    path, data (may be NULL), length: copied; locator (out).
 */
KeyLocatorError
KeyLocator_CreateScript(const char *path, const void *data, size_t length,
                        KeyLocator **locator)
{
   KeyLocator *l;
   KeyLocatorError err = NewIndirect(KEYLOCATOR_TYPE_SCRIPT, NULL, &l);
   if (err == KEYLOCATOR_SUCCESS) {
      err = FillScript(l->u.indirect, path != NULL ? path : "", data, length);
      if (err != KEYLOCATOR_SUCCESS) {
         KeyLocator_Destroy(l);
      }
   }
   *locator = err == KEYLOCATOR_SUCCESS ? l : NULL;
   return err;
}


/*
 * KeyLocator_CreateLinkToRole --
 *    role; locator (out).
 */
KeyLocatorError
KeyLocator_CreateLinkToRole(KeyLocatorRole role, KeyLocator **locator)
{
   KeyLocator *l;
   KeyLocatorError err = NewIndirect(KEYLOCATOR_TYPE_ROLE, NULL, &l);
   if (err == KEYLOCATOR_SUCCESS) {
      l->u.indirect->u.role.role = role;
   }
   *locator = err == KEYLOCATOR_SUCCESS ? l : NULL;
   return err;
}


/*
 * KeyLocator_CreateList --
 *    locator (out): an empty list.
 */
KeyLocatorError
KeyLocator_CreateList(KeyLocator **locator)
{
   *locator = NewLocator(KEYLOCATOR_TYPE_LIST);
   return *locator != NULL ? KEYLOCATOR_SUCCESS : KEYLOCATOR_ERROR_NO_MEM;
}


/*
 * KeyLocator_CreatePair --
 *    lockingLocator: copied; key: the key it yields; data, length: the
 *    secret, sealed under key; pair (out).
 */
KeyLocatorError
KeyLocator_CreatePair(const KeyLocator *lockingLocator, const CryptoKey *key,
                      const void *data, size_t length, KeyLocator **pair)
{
   const CryptoKeyedHash *mac;

   *pair = NULL;
   KeyLocator *l = NewLocator(KEYLOCATOR_TYPE_PAIR);
   KeyLocatorPair *p = (KeyLocatorPair *)calloc(1, sizeof *p);
   if (l == NULL || p == NULL) {
      free(l);
      free(p);
      return KEYLOCATOR_ERROR_NO_MEM;
   }
   l->u.pair = p;

   KeyLocatorError err = KeyLocator_Clone(lockingLocator, &p->lockingLocator);
   if (err == KEYLOCATOR_SUCCESS) {
      if (CryptoKeyedHash_FromString(CRYPTO_NAME_HMAC_SHA_1, &mac) !=
             CRYPTO_ERROR_SUCCESS ||
          CryptoKey_EncryptWithMAC(key, mac, data, length, &p->data,
                                   &p->dataLength) != CRYPTO_ERROR_SUCCESS) {
         err = KEYLOCATOR_ERROR_CRYPTO;
      } else {
         p->mac = mac;
      }
   }
   if (err != KEYLOCATOR_SUCCESS) {
      KeyLocator_Destroy(l);
      return err;
   }
   *pair = l;
   return KEYLOCATOR_SUCCESS;
}


/*
 * KeyLocator_Clone --
 *    locator: the original; copy (out): a deep copy.
 */
KeyLocatorError
KeyLocator_Clone(const KeyLocator *locator, KeyLocator **copy)
{
   KeyLocator *l = NULL;
   KeyLocatorError err = KEYLOCATOR_SUCCESS;

   *copy = NULL;
   switch (locator->type) {
   case KEYLOCATOR_TYPE_NULL:
      err = KeyLocator_CreateNull(&l);
      break;
   case KEYLOCATOR_TYPE_RAWKEY:
      err = KeyLocator_CreateRawKey(locator->u.key, &l);
      break;
   case KEYLOCATOR_TYPE_PHRASE:
   case KEYLOCATOR_TYPE_LDAP:
   case KEYLOCATOR_TYPE_SCRIPT:
   case KEYLOCATOR_TYPE_ROLE:
      err = CloneIndirect(locator->u.indirect, &l);
      break;
   case KEYLOCATOR_TYPE_LIST: {
      err = KeyLocator_CreateList(&l);
      for (KeyLocator *m = KeyLocator_ListFirst(locator);
           err == KEYLOCATOR_SUCCESS && m != NULL;
           m = KeyLocator_ListNext(locator, m)) {
         KeyLocator *mc;
         err = KeyLocator_Clone(m, &mc);
         if (err == KEYLOCATOR_SUCCESS) {
            KeyLocator_ListAppend(l, mc);
         }
      }
      break;
   }
   case KEYLOCATOR_TYPE_PAIR: {
      const KeyLocatorPair *src = locator->u.pair;
      KeyLocatorPair *p = (KeyLocatorPair *)calloc(1, sizeof *p);
      l = NewLocator(KEYLOCATOR_TYPE_PAIR);
      if (p == NULL || l == NULL) {
         free(p);
         free(l);
         return KEYLOCATOR_ERROR_NO_MEM;
      }
      l->u.pair = p;
      p->mac = src->mac;
      err = KeyLocator_Clone(src->lockingLocator, &p->lockingLocator);
      if (err == KEYLOCATOR_SUCCESS) {
         p->data = (uint8 *)KeyLocatorCopyBytes(src->data, src->dataLength);
         if (p->data == NULL) {
            err = KEYLOCATOR_ERROR_NO_MEM;
         } else {
            p->dataLength = src->dataLength;
         }
      }
      break;
   }
   default:
      NOT_REACHED();
   }
   if (err != KEYLOCATOR_SUCCESS) {
      KeyLocator_Destroy(l);
      return err;
   }
   *copy = l;
   return KEYLOCATOR_SUCCESS;
}


/*
 * KeyLocator_Destroy --
 *    locator (NULL allowed): freed with everything it holds. It must not
 *    be a list member any more.
 */
void
KeyLocator_Destroy(KeyLocator *locator)
{
   if (locator == NULL) {
      return;
   }
   ASSERT(!RingList_IsLinked(&locator->link));
   switch (locator->type) {
   case KEYLOCATOR_TYPE_RAWKEY:
      CryptoKey_Free(locator->u.key);
      break;
   case KEYLOCATOR_TYPE_PHRASE:
   case KEYLOCATOR_TYPE_LDAP:
   case KEYLOCATOR_TYPE_SCRIPT:
   case KEYLOCATOR_TYPE_ROLE:
      FreeIndirect(locator->u.indirect);
      break;
   case KEYLOCATOR_TYPE_LIST: {
      RingList *cur, *nxt;
      RINGLIST_FOR_EACH_SAFE(cur, nxt, &locator->u.members) {
         RingList_Unlink(cur);
         KeyLocator_Destroy(RINGLIST_CONTAINER(cur, KeyLocator, link));
      }
      break;
   }
   case KEYLOCATOR_TYPE_PAIR:
      if (locator->u.pair != NULL) {
         KeyLocator_Destroy(locator->u.pair->lockingLocator);
         KeyLocatorFreeBytes(locator->u.pair->data,
                             locator->u.pair->dataLength);
         free(locator->u.pair);
      }
      break;
   default:
      break;
   }
   free(locator);
}


/*
 * Accessors.
 */
KeyLocatorType
KeyLocator_GetType(const KeyLocator *locator)
{
   return locator->type;
}

KeyLocatorClass
KeyLocator_GetClass(const KeyLocator *locator)
{
   switch (locator->type) {
   case KEYLOCATOR_TYPE_NULL:
   case KEYLOCATOR_TYPE_RAWKEY:
      return KEYLOCATOR_CLASS_DIRECT;
   case KEYLOCATOR_TYPE_LIST:
   case KEYLOCATOR_TYPE_PAIR:
      return KEYLOCATOR_CLASS_COMPOUND;
   default:
      return KEYLOCATOR_CLASS_INDIRECT;
   }
}

KeyLocatorIndirect *
KeyLocator_GetIndirect(const KeyLocator *locator)
{
   return KeyLocator_GetClass(locator) == KEYLOCATOR_CLASS_INDIRECT
             ? locator->u.indirect : NULL;
}

KeyLocatorPair *
KeyLocator_GetPair(const KeyLocator *locator)
{
   return locator->type == KEYLOCATOR_TYPE_PAIR ? locator->u.pair : NULL;
}

KeyLocatorError
KeyLocator_GetRawKey(const KeyLocator *locator, CryptoKey **key)
{
   if (locator->type != KEYLOCATOR_TYPE_RAWKEY) {
      *key = NULL;
      return KEYLOCATOR_ERROR_WRONG_TYPE;
   }
   *key = CryptoKey_Ref(locator->u.key);
   return KEYLOCATOR_SUCCESS;
}


/*
 * List operations. The ring order is the logical order.
 */
Bool
KeyLocator_ListIsEmpty(const KeyLocator *list)
{
   return list->type == KEYLOCATOR_TYPE_LIST &&
          !RingList_IsLinked(&list->u.members);
}

KeyLocator *
KeyLocator_ListFirst(const KeyLocator *list)
{
   if (list->type != KEYLOCATOR_TYPE_LIST ||
       list->u.members.next == &list->u.members) {
      return NULL;
   }
   return RINGLIST_CONTAINER(list->u.members.next, KeyLocator, link);
}

KeyLocator *
KeyLocator_ListLast(const KeyLocator *list)
{
   if (list->type != KEYLOCATOR_TYPE_LIST ||
       list->u.members.prev == &list->u.members) {
      return NULL;
   }
   return RINGLIST_CONTAINER(list->u.members.prev, KeyLocator, link);
}

KeyLocator *
KeyLocator_ListNext(const KeyLocator *list, const KeyLocator *member)
{
   if (list->type != KEYLOCATOR_TYPE_LIST ||
       member->link.next == &list->u.members) {
      return NULL;
   }
   return RINGLIST_CONTAINER(member->link.next, KeyLocator, link);
}

KeyLocator *
KeyLocator_ListPrev(const KeyLocator *list, const KeyLocator *member)
{
   if (list->type != KEYLOCATOR_TYPE_LIST ||
       member->link.prev == &list->u.members) {
      return NULL;
   }
   return RINGLIST_CONTAINER(member->link.prev, KeyLocator, link);
}

Bool
KeyLocator_ListAdd(KeyLocator *list, KeyLocator *member)
{
   if (list->type != KEYLOCATOR_TYPE_LIST) {
      return FALSE;
   }
   ASSERT(!RingList_IsLinked(&member->link));
   RingList_LinkFirst(&list->u.members, &member->link);
   return TRUE;
}

Bool
KeyLocator_ListAppend(KeyLocator *list, KeyLocator *member)
{
   if (list->type != KEYLOCATOR_TYPE_LIST) {
      return FALSE;
   }
   ASSERT(!RingList_IsLinked(&member->link));
   RingList_LinkLast(&list->u.members, &member->link);
   return TRUE;
}

Bool
KeyLocator_ListInsertAfter(KeyLocator *list, KeyLocator *member,
                           KeyLocator *newMember)
{
   if (list->type != KEYLOCATOR_TYPE_LIST) {
      return FALSE;
   }
   ASSERT(!RingList_IsLinked(&newMember->link));
   RingList_Splice(&member->link, &newMember->link);
   return TRUE;
}

Bool
KeyLocator_ListInsertBefore(KeyLocator *list, KeyLocator *member,
                            KeyLocator *newMember)
{
   if (list->type != KEYLOCATOR_TYPE_LIST) {
      return FALSE;
   }
   ASSERT(!RingList_IsLinked(&newMember->link));
   RingList_Splice(member->link.prev, &newMember->link);
   return TRUE;
}

Bool
KeyLocator_ListRemove(KeyLocator *list, KeyLocator *member)
{
   if (list->type != KEYLOCATOR_TYPE_LIST) {
      return FALSE;
   }
   RingList_Unlink(&member->link);
   return TRUE;
}
