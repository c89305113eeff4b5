/* keyLocatorText.cpp --
 *    The "halvex:key/..." text form of key locators: the writer and the
 *    strict reader. Fields are escaped so that only ASCII letters and
 *    digits stand raw; "/", "," and parentheses are the syntax.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "escape.h"
#include "base64.h"
#include "keyLocatorInt.h"
#include "vm_assert.h"

namespace {

const char scheme[] = "halvex:key";
const char nullMarker[] = "<HALVEX-NULL>";
const char emptyMarker[] = "<HALVEX-EMPTYSTRING>";
const char hexDigits[] = "0123456789abcdef";

/* Indexed by type; [0] unused. */
const char *const typeNames[] = {
   NULL, "null", "rawkey", "phrase", "ldap", "script", "role", "list", "pair",
};

/* Indexed by role. */
const char *const roleNames[] = {
   "obfuscation", "adminIdent", "adminRecovery",
};


/*
 * SecBuf --
 *    A growing text buffer that clears every block it lets go of: the
 *    texts built here hold wrapped keys.
 */
struct SecBuf {
   char *data = NULL;
   size_t size = 0;
   size_t cap = 0;
   bool failed = false;

   ~SecBuf() { KeyLocatorFreeBytes(data, cap); }

   void Append(const void *bytes, size_t n)
   {
      if (failed) {
         return;
      }
      if (size + n > cap) {
         size_t newCap = cap == 0 ? 256 : cap * 2;
         while (newCap < size + n) {
            newCap *= 2;
         }
         char *p = (char *)malloc(newCap);
         if (p == NULL) {
            failed = true;
            return;
         }
         if (size > 0) {
            memcpy(p, data, size);
         }
         KeyLocatorFreeBytes(data, cap);
         data = p;
         cap = newCap;
      }
      if (n > 0) {
         memcpy(data + size, bytes, n);
      }
      size += n;
   }

   void Append(const char *s) { Append(s, strlen(s)); }

   void AppendEscaped(const void *bytes, size_t n)
   {
      const uint8 *p = (const uint8 *)bytes;
      for (size_t i = 0; i < n; i++) {
         uint8 c = p[i];
         if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
             (c >= '0' && c <= '9')) {
            Append(&c, 1);
         } else {
            char e[3] = { '%', hexDigits[c >> 4], hexDigits[c & 0xF] };
            Append(e, 3);
         }
      }
   }

   /* A field: NULL and empty ones as their (raw) markers. */
   void AppendField(const char *s, size_t n)
   {
      if (s == NULL) {
         Append(nullMarker);
      } else if (n == 0) {
         Append(emptyMarker);
      } else {
         AppendEscaped(s, n);
      }
   }

   void AppendField(const char *s)
   {
      AppendField(s, s != NULL ? strlen(s) : 0);
   }

   /* Hands the buffer over. */
   char *Detach()
   {
      char *p = data;
      data = NULL;
      cap = size = 0;
      return p;
   }
};


KeyLocatorError
WriteLocator(SecBuf *b, const KeyLocator *l)
{
   ASSERT(l->type >= KEYLOCATOR_TYPE_NULL && l->type <= KEYLOCATOR_TYPE_PAIR);
   b->AppendEscaped(typeNames[l->type], strlen(typeNames[l->type]));
   b->Append("/");

   switch (l->type) {
   case KEYLOCATOR_TYPE_NULL:
      b->AppendEscaped(emptyMarker, strlen(emptyMarker));
      break;
   case KEYLOCATOR_TYPE_RAWKEY: {
      char *exp;
      size_t expLength;
      if (CryptoKey_Export(l->u.key, KeyLocator_GetPassword(), &exp,
                           &expLength) != CRYPTO_ERROR_SUCCESS) {
         return KEYLOCATOR_ERROR_CRYPTO;
      }
      b->AppendEscaped(exp, expLength);
      KeyLocatorFreeBytes(exp, expLength);
      break;
   }
   case KEYLOCATOR_TYPE_PHRASE:
   case KEYLOCATOR_TYPE_LDAP:
   case KEYLOCATOR_TYPE_SCRIPT:
   case KEYLOCATOR_TYPE_ROLE: {
      const KeyLocatorIndirect *ind = l->u.indirect;
      b->AppendField(ind->uniqueId);
      b->Append("/");
      if (l->type == KEYLOCATOR_TYPE_PHRASE) {
         b->AppendField(ind->u.phrase.params, ind->u.phrase.paramsLength);
      } else if (l->type == KEYLOCATOR_TYPE_LDAP) {
         char number[16];
         snprintf(number, sizeof number, "%d", (int)ind->u.ldap.number);
         b->AppendField(ind->u.ldap.text1);
         b->Append("/");
         b->AppendField(ind->u.ldap.text2);
         b->Append("/");
         b->AppendField(number);
         b->Append("/");
         b->AppendField(ind->u.ldap.flag ? "TRUE" : "FALSE");
         b->Append("/");
         b->AppendField(ind->u.ldap.text3);
      } else if (l->type == KEYLOCATOR_TYPE_SCRIPT) {
         b->AppendField(ind->u.script.path);
         b->Append("/");
         /* The data is text; a read one counts its NUL, which is not
          * written, so the form is stable across round trips. */
         const char *data = (const char *)ind->u.script.data;
         size_t n = 0;
         if (data != NULL) {
            n = strnlen(data, ind->u.script.dataLength);
         }
         b->AppendField(data, n);
      } else {
         KeyLocatorRole role = ind->u.role.role;
         b->AppendField(role < ARRAYSIZE(roleNames) ? roleNames[role] : NULL);
      }
      break;
   }
   case KEYLOCATOR_TYPE_LIST: {
      b->Append("(");
      for (KeyLocator *m = KeyLocator_ListFirst(l); m != NULL;
           m = KeyLocator_ListNext(l, m)) {
         if (m != KeyLocator_ListFirst(l)) {
            b->Append(",");
         }
         KeyLocatorError err = WriteLocator(b, m);
         if (err != KEYLOCATOR_SUCCESS) {
            return err;
         }
      }
      b->Append(")");
      break;
   }
   case KEYLOCATOR_TYPE_PAIR: {
      const KeyLocatorPair *p = l->u.pair;
      char *b64;
      b->Append("(");
      KeyLocatorError err = WriteLocator(b, p->lockingLocator);
      if (err != KEYLOCATOR_SUCCESS) {
         return err;
      }
      const char *mac = CryptoKeyedHash_ToString(p->mac);
      b->Append(",");
      b->AppendEscaped(mac, strlen(mac));
      b->Append(",");
      if (p->dataLength == 0) {
         /* Empty Base64 would be an empty field, which no reader takes;
          * "=" ends the Base64 at once and reads back as no bytes. */
         b->AppendEscaped("=", 1);
         b->Append(")");
         break;
      }
      if (!Base64_EncodeAlloc(p->data, p->dataLength, &b64)) {
         return KEYLOCATOR_ERROR_NO_MEM;
      }
      b->AppendEscaped(b64, strlen(b64));
      free(b64);
      b->Append(")");
      break;
   }
   default:
      NOT_REACHED();
   }
   return b->failed ? KEYLOCATOR_ERROR_NO_MEM : KEYLOCATOR_SUCCESS;
}


/* ---- Reading ---- */

/* A run of text being read: [p, end). */
struct Cursor {
   const char *p;
   const char *end;
};

/* Deepest nesting of lists and pairs the reader follows: texts come
 * from outside (disk descriptors, files), and each level recurses. */
const int maxDepth = 32;

/* A delimiter that no byte matches: read to the end of the run. */
const int noDelimiter = -1;


/*
 * Field --
 *    One unescaped token; owns and clears its bytes. isNull marks the
 *    NULL marker.
 */
struct Field {
   char *s = NULL;
   size_t len = 0;
   bool isNull = false;

   ~Field() { KeyLocatorFreeBytes(s, len + 1); }
   Field() = default;
   Field(const Field &) = delete;
   Field &operator=(const Field &) = delete;
};

/*
 * ReadField --
 *    c: the run; delim: the byte ending the token (consumed when
 *    present); nullable: whether the NULL marker is allowed; f (out).
 *    Returns 0, 7 for an empty token, a bad escape or a refused NULL
 *    marker, 1 on memory.
 */
KeyLocatorError
ReadField(Cursor *c, int delim, bool nullable, Field *f)
{
   const char *start = c->p;
   const char *q = start;
   while (q < c->end && (unsigned char)*q != delim) {
      q++;
   }
   size_t n = q - start;
   c->p = q < c->end ? q + 1 : q;
   if (n == 0) {
      return KEYLOCATOR_ERROR_MALFORMED;
   }

   f->s = (char *)malloc(n + 1);
   if (f->s == NULL) {
      return KEYLOCATOR_ERROR_NO_MEM;
   }
   size_t o = 0;
   for (size_t i = 0; i < n; i++) {
      if (start[i] != '%') {
         f->s[o++] = start[i];
         continue;
      }
      int hi, lo;
      if (n - i < 3 || (hi = Escape_HexValue(start[i + 1])) < 0 ||
          (lo = Escape_HexValue(start[i + 2])) < 0) {
         f->len = o;
         return KEYLOCATOR_ERROR_MALFORMED;
      }
      f->s[o++] = (char)(hi << 4 | lo);
      i += 2;
   }
   f->s[o] = '\0';
   f->len = o;

   if (f->len == strlen(emptyMarker) && strcasecmp(f->s, emptyMarker) == 0) {
      Crypto_Zero(f->s, f->len);
      f->len = 0;
   } else if (f->len == strlen(nullMarker) &&
              strcasecmp(f->s, nullMarker) == 0) {
      if (!nullable) {
         return KEYLOCATOR_ERROR_MALFORMED;
      }
      f->isNull = true;
   }
   return KEYLOCATOR_SUCCESS;
}

/*
 * ReadGroup --
 *    c: the run, at "("; sep: what may follow the ")" (consumed);
 *    content (out): the bytes between the parentheses. Returns 0 or 7.
 */
KeyLocatorError
ReadGroup(Cursor *c, char sep, Cursor *content)
{
   if (c->p >= c->end || *c->p != '(') {
      return KEYLOCATOR_ERROR_MALFORMED;
   }
   int depth = 0;
   const char *q = c->p;
   for (; q < c->end; q++) {
      if (*q == '(') {
         depth++;
      } else if (*q == ')' && --depth == 0) {
         break;
      }
   }
   if (q >= c->end) {
      return KEYLOCATOR_ERROR_MALFORMED;
   }
   content->p = c->p + 1;
   content->end = q;
   q++;
   if (q < c->end) {
      if (*q != sep) {
         return KEYLOCATOR_ERROR_MALFORMED;
      }
      q++;
   }
   c->p = q;
   return KEYLOCATOR_SUCCESS;
}

/* A copy of a read field's text (NULL for the NULL marker) in *out. */
KeyLocatorError
TakeString(Field *f, char **out)
{
   *out = NULL;
   if (f->isNull) {
      return KEYLOCATOR_SUCCESS;
   }
   *out = f->s;
   f->s = NULL;
   f->len = 0;
   return KEYLOCATOR_SUCCESS;
}

/* TRUE when the field is exactly word, ignoring case (a NUL inside the
 * field never matches). */
bool
Is(const Field &f, const char *word)
{
   return f.s != NULL && f.len == strlen(word) && strcasecmp(f.s, word) == 0;
}

/* TRUE when the field holds no NUL byte. */
bool
IsText(const Field &f)
{
   return f.s != NULL && strlen(f.s) == f.len;
}

/* Parses a whole signed decimal int32. */
bool
ParseInt32(const char *s, int32 *value)
{
   const char *p = s;
   if (*p == '-' || *p == '+') {
      p++;
   }
   if (*p < '0' || *p > '9') {
      return false;
   }
   for (const char *q = p; *q != '\0'; q++) {
      if (*q < '0' || *q > '9') {
         return false;
      }
   }
   errno = 0;
   char *end;
   long long v = strtoll(s, &end, 10);
   if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) {
      return false;
   }
   *value = (int32)v;
   return true;
}

KeyLocatorError ReadLocator(Cursor *c, char sep, int depth, KeyLocator **out);

/* The type fields of an indirect locator, after its type name. */
KeyLocatorError
ReadIndirect(Cursor *c, char sep, KeyLocatorType type, KeyLocator **out)
{
   Field id;
   KeyLocatorError err = ReadField(c, '/', false, &id);
   if (err != KEYLOCATOR_SUCCESS) {
      return err;
   }

   /* Build on a fresh record, then put the read id in. */
   KeyLocator *l = (KeyLocator *)calloc(1, sizeof *l);
   KeyLocatorIndirect *ind = (KeyLocatorIndirect *)calloc(1, sizeof *ind);
   if (l == NULL || ind == NULL) {
      free(l);
      free(ind);
      return KEYLOCATOR_ERROR_NO_MEM;
   }
   RingList_Init(&l->link);
   l->type = type;
   l->u.indirect = ind;
   ind->type = type;
   TakeString(&id, &ind->uniqueId);

   switch (type) {
   case KEYLOCATOR_TYPE_PHRASE: {
      Field params;
      err = ReadField(c, sep, false, &params);
      if (err == KEYLOCATOR_SUCCESS) {
         ind->u.phrase.paramsLength = params.len;
         TakeString(&params, &ind->u.phrase.params);
      }
      break;
   }
   case KEYLOCATOR_TYPE_LDAP: {
      Field t1, t2, number, flag, t3;
      if ((err = ReadField(c, '/', true, &t1)) == KEYLOCATOR_SUCCESS &&
          (err = ReadField(c, '/', true, &t2)) == KEYLOCATOR_SUCCESS &&
          (err = ReadField(c, '/', false, &number)) == KEYLOCATOR_SUCCESS &&
          (err = ReadField(c, '/', false, &flag)) == KEYLOCATOR_SUCCESS &&
          (err = ReadField(c, sep, false, &t3)) == KEYLOCATOR_SUCCESS) {
         if (!IsText(number) || !ParseInt32(number.s, &ind->u.ldap.number)) {
            err = KEYLOCATOR_ERROR_MALFORMED;
         } else if (Is(flag, "TRUE")) {
            ind->u.ldap.flag = TRUE;
         } else if (Is(flag, "FALSE")) {
            ind->u.ldap.flag = FALSE;
         } else {
            err = KEYLOCATOR_ERROR_MALFORMED;
         }
      }
      if (err == KEYLOCATOR_SUCCESS) {
         TakeString(&t1, &ind->u.ldap.text1);
         TakeString(&t2, &ind->u.ldap.text2);
         TakeString(&t3, &ind->u.ldap.text3);
      }
      break;
   }
   case KEYLOCATOR_TYPE_SCRIPT: {
      Field path, data;
      if ((err = ReadField(c, '/', false, &path)) == KEYLOCATOR_SUCCESS &&
          (err = ReadField(c, sep, true, &data)) == KEYLOCATOR_SUCCESS) {
         TakeString(&path, &ind->u.script.path);
         if (!data.isNull) {
            /* The length counts the terminating NUL. */
            ind->u.script.data =
               (uint8 *)KeyLocatorCopyBytes(data.s, data.len + 1);
            if (ind->u.script.data == NULL) {
               err = KEYLOCATOR_ERROR_NO_MEM;
            } else {
               ind->u.script.dataLength = data.len + 1;
            }
         }
      }
      break;
   }
   case KEYLOCATOR_TYPE_ROLE: {
      Field name;
      err = ReadField(c, sep, false, &name);
      if (err == KEYLOCATOR_SUCCESS) {
         err = KEYLOCATOR_ERROR_MALFORMED;
         for (size_t r = 0; r < ARRAYSIZE(roleNames); r++) {
            if (Is(name, roleNames[r])) {
               ind->u.role.role = (KeyLocatorRole)r;
               err = KEYLOCATOR_SUCCESS;
            }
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
   *out = l;
   return KEYLOCATOR_SUCCESS;
}

KeyLocatorError
ReadPair(Cursor *content, int depth, KeyLocator **out)
{
   const CryptoKeyedHash *mac;
   Field macName, data;
   uint8 *bytes;
   size_t length;
   KeyLocator *locking = NULL;

   KeyLocatorError err = ReadLocator(content, ',', depth, &locking);
   if (err != KEYLOCATOR_SUCCESS) {
      return err;
   }
   if ((err = ReadField(content, ',', false, &macName)) != KEYLOCATOR_SUCCESS ||
       (err = ReadField(content, noDelimiter, false, &data)) !=
          KEYLOCATOR_SUCCESS) {
      KeyLocator_Destroy(locking);
      return err;
   }
   if (!IsText(macName) ||
       CryptoKeyedHash_FromString(macName.s, &mac) != CRYPTO_ERROR_SUCCESS) {
      KeyLocator_Destroy(locking);
      return KEYLOCATOR_ERROR_CRYPTO;
   }
   if (!IsText(data) || !Base64_DecodeAlloc(data.s, &bytes, &length)) {
      KeyLocator_Destroy(locking);
      return KEYLOCATOR_ERROR_NO_MEM;
   }

   KeyLocator *l = (KeyLocator *)calloc(1, sizeof *l);
   KeyLocatorPair *p = (KeyLocatorPair *)calloc(1, sizeof *p);
   if (l == NULL || p == NULL) {
      free(l);
      free(p);
      KeyLocatorFreeBytes(bytes, length);
      KeyLocator_Destroy(locking);
      return KEYLOCATOR_ERROR_NO_MEM;
   }
   RingList_Init(&l->link);
   l->type = KEYLOCATOR_TYPE_PAIR;
   l->u.pair = p;
   p->lockingLocator = locking;
   p->mac = mac;
   p->data = bytes;
   p->dataLength = length;
   *out = l;
   return KEYLOCATOR_SUCCESS;
}

/*
 * ReadLocator --
 *    c: the run; sep: the separator at this level ("/" at the top, ","
 *    inside a group); depth: groups around it; out (out): the locator
 *    read. Returns 0 or the code.
 */
KeyLocatorError
ReadLocator(Cursor *c, char sep, int depth, KeyLocator **out)
{
   Field name;
   KeyLocatorType type = 0;

   *out = NULL;
   KeyLocatorError err = ReadField(c, '/', false, &name);
   if (err != KEYLOCATOR_SUCCESS) {
      return err;
   }
   for (KeyLocatorType t = KEYLOCATOR_TYPE_NULL; t <= KEYLOCATOR_TYPE_PAIR;
        t++) {
      if (Is(name, typeNames[t])) {
         type = t;
      }
   }

   switch (type) {
   case KEYLOCATOR_TYPE_NULL: {
      Field f;
      err = ReadField(c, sep, false, &f);
      if (err == KEYLOCATOR_SUCCESS && f.len != 0) {
         err = KEYLOCATOR_ERROR_MALFORMED;
      }
      if (err == KEYLOCATOR_SUCCESS) {
         err = KeyLocator_CreateNull(out);
      }
      return err;
   }
   case KEYLOCATOR_TYPE_RAWKEY: {
      Field f;
      CryptoKey *key;
      err = ReadField(c, sep, false, &f);
      if (err != KEYLOCATOR_SUCCESS) {
         return err;
      }
      if (CryptoKey_Import(f.s, f.len, KeyLocator_GetPassword(), &key) !=
          CRYPTO_ERROR_SUCCESS) {
         return KEYLOCATOR_ERROR_CRYPTO;
      }
      err = KeyLocator_CreateRawKey(key, out);
      CryptoKey_Free(key);
      return err;
   }
   case KEYLOCATOR_TYPE_PHRASE:
   case KEYLOCATOR_TYPE_LDAP:
   case KEYLOCATOR_TYPE_SCRIPT:
   case KEYLOCATOR_TYPE_ROLE:
      return ReadIndirect(c, sep, type, out);
   case KEYLOCATOR_TYPE_LIST: {
      Cursor content;
      KeyLocator *list;
      if (depth >= maxDepth) {
         return KEYLOCATOR_ERROR_MALFORMED;
      }
      err = ReadGroup(c, sep, &content);
      if (err != KEYLOCATOR_SUCCESS) {
         return err;
      }
      err = KeyLocator_CreateList(&list);
      while (err == KEYLOCATOR_SUCCESS && content.p < content.end) {
         KeyLocator *m;
         err = ReadLocator(&content, ',', depth + 1, &m);
         if (err == KEYLOCATOR_SUCCESS) {
            KeyLocator_ListAppend(list, m);
         }
      }
      if (err != KEYLOCATOR_SUCCESS) {
         KeyLocator_Destroy(list);
         return err;
      }
      *out = list;
      return KEYLOCATOR_SUCCESS;
   }
   case KEYLOCATOR_TYPE_PAIR: {
      Cursor content;
      if (depth >= maxDepth) {
         return KEYLOCATOR_ERROR_MALFORMED;
      }
      err = ReadGroup(c, sep, &content);
      if (err != KEYLOCATOR_SUCCESS) {
         return err;
      }
      return ReadPair(&content, depth + 1, out);
   }
   default:
      return KEYLOCATOR_ERROR_MALFORMED;
   }
}

} // namespace


/*
 * KeyLocator_Export --
 *    locator: what to write; text (out): a new NUL-terminated text.
 *    Returns 0, 10 for a raw key that cannot be exported, 1 otherwise.
 */
KeyLocatorError
KeyLocator_Export(const KeyLocator *locator, char **text)
{
   SecBuf b;

   *text = NULL;
   b.Append(scheme);
   b.Append("/");
   KeyLocatorError err = WriteLocator(&b, locator);
   if (err != KEYLOCATOR_SUCCESS) {
      return err == KEYLOCATOR_ERROR_CRYPTO ? err
                                            : (KeyLocatorError)KEYLOCATOR_ERROR_NO_MEM;
   }
   b.Append("", 1);
   if (b.failed) {
      return KEYLOCATOR_ERROR_NO_MEM;
   }
   *text = b.Detach();
   return KEYLOCATOR_SUCCESS;
}


/*
 * KeyLocator_Import --
 *    text: a NUL-terminated key-locator text; locator (out). Returns 0,
 *    7 for bad syntax, 10 for an unreadable raw key or unknown MAC, 1 for
 *    bad pair Base64 or memory.
 */
KeyLocatorError
KeyLocator_Import(const char *text, KeyLocator **locator)
{
   Cursor c = { text, text + strlen(text) };
   Field s;

   *locator = NULL;
   KeyLocatorError err = ReadField(&c, '/', false, &s);
   if (err != KEYLOCATOR_SUCCESS) {
      return err;
   }
   if (!Is(s, scheme)) {
      return KEYLOCATOR_ERROR_MALFORMED;
   }
   return ReadLocator(&c, '/', 0, locator);
}
