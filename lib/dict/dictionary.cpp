/* dictionary.cpp --
 *    The dictionary store: entries and lines, typed access with parsing
 *    of raw text, merging, iteration, packing and the log dump.
 */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "crypto.h"
#include "dictionaryInt.h"
#include "log.h"
#include "msg.h"
#include "str.h"
#include "vm_assert.h"

// Keeps named values in a list in creation order, with a hash table over the same entries for
// lookups that ignore case, and beside them the list of file lines. Loaded values start as raw
// text; the first typed read or write converts the entry for good, and text that does not parse is
// reported and replaced by a fallback. A line may hold no text and be rendered from its entry, so
// code that changes a value first fixes the line's text. The printf-style accessors at the end
// format a name and go through Dictionary_Get and Dictionary_Set.
#define DICT_NAME_SIZE       1024
#define DICT_ITER_TEXT_SIZE  1000

// NULL until the encrypted form installs it; DictionaryEmpty calls through it only when the
// dictionary holds keys.
const DictionaryCryptoOps *dictionaryCryptoOps;

// What DictParse found wrong with a text. A fallback value is stored all the same, so these pick a
// message and do not stop the caller.
typedef enum DictParseError {
   DICT_PARSE_OK,
   DICT_PARSE_NOT_BOOL,
   DICT_PARSE_TOO_BIG,
   DICT_PARSE_NOT_INT,
   DICT_PARSE_NOT_FLOAT,
   DICT_PARSE_NOT_TRISTATE,
} DictParseError;


// Takes heap text or NULL. Text that lies inside the block of an entry or a line must not come
// here, as it cannot be freed by itself.
void
DictionaryFreeText(char *text)
{
   if (text != NULL) {
      Crypto_Zero(text, strlen(text));
      free(text);
   }
}


// NULL stays NULL, so an entry can hold "no value" as something distinct from an empty string.
static char *
DictStrdup(const char *s)
{
   char *copy;

   if (s == NULL) {
      return NULL;
   }
   copy = strdup(s);
   ASSERT_MEM_ALLOC(copy);
   return copy;
}


static inline Bool
DictIsTextType(int type)
{
   return type == DICT_ANY || type == DICT_STRING;
}


// Relies on DICT_ANY being the lowest type value and DICT_TRISTATE the highest; a type added
// outside that range is refused here.
static void
DictCheckType(int type)
{
   if (type < DICT_ANY || type > DICT_TRISTATE) {
      NOT_REACHED();
   }
}


/*
 * DictParseBool --
 *    text; *value (out). FALSE when text is not a boolean word.
 */
static Bool
DictParseBool(const char *text, Bool *value)
{
   static const char *const yes[] = { "true", "t", "yes", "y", "on", "1" };
   static const char *const no[] = { "false", "f", "no", "n", "off", "0" };

   // A name given with an empty value counts as switched on.
   if (text[0] == '\0') {
      *value = TRUE;
      return TRUE;
   }
   for (const char *word : yes) {
      if (strcasecmp(text, word) == 0) {
         *value = TRUE;
         return TRUE;
      }
   }
   for (const char *word : no) {
      if (strcasecmp(text, word) == 0) {
         *value = FALSE;
         return TRUE;
      }
   }
   return FALSE;
}


/*
 * DictParseInt --
 *    text; *value (out). Decimal, 0x hexadecimal or 0 octal; a value past
 *    the int32 range is read unsigned, so up to 4294967295 is kept as its
 *    32-bit pattern (a leading "-" negates it, as a 32-bit strtoul does).
 */
static DictParseError
DictParseInt(const char *text, int32 *value)
{
   char *end;
   long long v;

   // strtoll sets errno on overflow and otherwise leaves it alone, so an old ERANGE would be taken
   // for a failure of this call.
   errno = 0;
   v = strtoll(text, &end, 0);
   if (errno != ERANGE && v >= INT32_MIN && v <= INT32_MAX) {
      *value = (int32)v;
      // Trailing text is an error, but the number before it is kept: "12abc" stores 12 and gives
      // DICT_PARSE_NOT_INT. Empty text stores 0 and passes, because strtoll stops where it
      // started, at the terminator.
      return *end == '\0' ? DICT_PARSE_OK : DICT_PARSE_NOT_INT;
   }

   /* Unsigned, on the magnitude: strtoull alone would wrap at 64 bits. */
   const char *p = text;
   Bool negative = FALSE;
   unsigned long long mag;

   // The sign is taken off by hand because strtoull accepts one and negates in 64 bits:
   // "-18446744073709551615" would come back as 1 and pass the range test.
   while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
      p++;
   }
   if (*p == '+' || *p == '-') {
      negative = *p == '-';
      p++;
   }
   errno = 0;
   mag = strtoull(p, &end, 0);
   if (errno == ERANGE || mag > UINT32_MAX || *p == '-' || *p == '+') {
      *value = -1;
      return DICT_PARSE_TOO_BIG;
   }
   // "3000000000" becomes -1294967296 and "-3000000000" becomes 1294967296. The negation is done
   // unsigned, where wrapping is defined.
   uint32 bits = (uint32)mag;
   *value = (int32)(negative ? 0u - bits : bits);
   return *end == '\0' ? DICT_PARSE_OK : DICT_PARSE_NOT_INT;
}


/*
 * DictParse --
 *    text, type (not DICT_ANY); *out (out). Returns what went wrong; the
 *    value is then the fallback (FALSE, 0, the front of a number).
 */
static DictParseError
DictParse(const char *text, int type, DictValue *out)
{
   // A missing value reads like an empty one: TRUE for a boolean, 1 for a tristate, 0 for a
   // number.
   if (text == NULL) {
      text = "";
   }
   switch (type) {
   case DICT_STRING:
      out->s = DictStrdup(text);
      return DICT_PARSE_OK;
   case DICT_BOOL: {
      Bool b;
      if (!DictParseBool(text, &b)) {
         out->b = FALSE;
         return DICT_PARSE_NOT_BOOL;
      }
      out->b = b;
      return DICT_PARSE_OK;
   }
   case DICT_LONG:
      return DictParseInt(text, &out->i);
   case DICT_DOUBLE: {
      char *end;
      out->d = strtod(text, &end);
      return *end == '\0' ? DICT_PARSE_OK : DICT_PARSE_NOT_FLOAT;
   }
   case DICT_TRISTATE: {
      // The boolean words are tried first and give 1 or 0; -1 stands for the third state.
      Bool b;
      if (DictParseBool(text, &b)) {
         out->i = b ? 1 : 0;
      } else if (strcasecmp(text, "default") == 0 ||
                 strcasecmp(text, "dontcare") == 0 ||
                 strcasecmp(text, "auto") == 0) {
         out->i = -1;
      } else {
         out->i = 0;
         return DICT_PARSE_NOT_TRISTATE;
      }
      return DICT_PARSE_OK;
   }
   default:
      NOT_REACHED();
   }
}


// Both strings are printed with %s, so callers turn a NULL text into "" first.
static void
DictPostParseError(DictParseError err, const char *text, const char *name)
{
   switch (err) {
   case DICT_PARSE_OK:
      break;
   case DICT_PARSE_NOT_BOOL:
      Msg_Post(MSG_ERROR, MSGID(msg.dictionary.notBoolean)
               "Value `%s' for variable `%s' is not a valid boolean value.\n",
               text, name);
      break;
   case DICT_PARSE_TOO_BIG:
      Msg_Post(MSG_ERROR, MSGID(msg.dictionary.integerTooBig)
               "Value `%s' for variable `%s' is too large.\n", text, name);
      break;
   case DICT_PARSE_NOT_INT:
      Msg_Post(MSG_ERROR, MSGID(msg.dictionary.notInteger)
               "Value `%s' for variable `%s' is not a valid integer value.\n",
               text, name);
      break;
   case DICT_PARSE_NOT_FLOAT:
      Msg_Post(MSG_ERROR, MSGID(msg.dictionary.notFloat)
               "Value `%s' for variable `%s' is not a valid floating-point "
               "value.\n", text, name);
      break;
   case DICT_PARSE_NOT_TRISTATE:
      Msg_Post(MSG_ERROR, MSGID(msg.dictionary.notTristate)
               "Value `%s' for variable `%s' is not a valid tristate value.\n",
               text, name);
      break;
   }
}


/*
 * DictParseAndReport --
 *    Parses text for the entry named name into *out and posts the error,
 *    if any. The caller must have stored nothing it still needs in out.
 */
static void
DictParseAndReport(const char *text, int type, DictValue *out,
                   const char *name)
{
   DictParseError err = DictParse(text, type, out);

   if (err != DICT_PARSE_OK) {
      /* Copies: posting may come back into dictionaries. */
      char *textCopy = DictStrdup(text != NULL ? text : "");
      char *nameCopy = DictStrdup(name);
      DictPostParseError(err, textCopy, nameCopy);
      DictionaryFreeText(textCopy);
      free(nameCopy);
   }
}


/*
 * DictConvert --
 *    Gives an untyped entry the type for good, parsing its text. The new
 *    value is stored before a parse error is posted, so that a lookup made
 *    while posting finds the entry typed.
 */
static void
DictConvert(DictEntry *e, int type)
{
   DictParseError err;
   DictValue v;
   char *raw;

   // The first type given to an entry sticks: a typed entry is left alone, and asking for DICT_ANY
   // converts nothing.
   if (e->type != DICT_ANY || type == DICT_ANY) {
      return;
   }
   // The stored text already is the string value, so only the type changes; the pointer, the
   // inline flag and a line rendered from it all stay good.
   if (type == DICT_STRING) {
      e->type = DICT_STRING;
      return;
   }
   // The line may be rendered from value.s, which is about to be replaced by a parsed value, so
   // its text has to be fixed while the raw text is still in place.
   if (e->line != NULL) {
      DictLineKeepText(e->line);
   }
   // Pointer and inline flag are remembered because both are overwritten below, while the old text
   // is still needed for the message and must then be wiped.
   raw = e->value.s;
   Bool rawInline = e->valueInline;
   err = DictParse(raw, type, &v);
   e->type = type;
   e->value = v;
   e->valueInline = 0;
   if (err != DICT_PARSE_OK) {
      char *name = DictStrdup(e->name);
      DictPostParseError(err, raw != NULL ? raw : "", name);
      DictionaryFreeText(name);
   }
   // Inline text is part of the entry's own block: it is wiped in place and its memory goes when
   // the entry is freed.
   if (rawInline) {
      Crypto_Zero(raw, strlen(raw));
   } else {
      DictionaryFreeText(raw);
   }
}


static void
DictFreeValue(DictEntry *e)
{
   if (DictIsTextType(e->type)) {
      if (e->valueInline) {
         /* The value may be the clear text of an encrypted dictionary. */
         Crypto_Zero(e->value.s, strlen(e->value.s));
      } else {
         DictionaryFreeText(e->value.s);
      }
      // Cleared so that a second call finds nothing to free, and so that a heap pointer stored
      // here next is not taken for inline text.
      e->value.s = NULL;
      e->valueInline = 0;
   }
}


/* A copy of the value at pValue of the type. */
static DictValue
DictCopyValue(const void *pValue, int type)
{
   DictValue v;

   memset(&v, 0, sizeof v);
   switch (type) {
   case DICT_ANY:
   case DICT_STRING:
      // For text, pValue is the address of a char pointer, not the text itself. The result is a
      // copy that the entry will own.
      v.s = DictStrdup(*static_cast<char *const *>(pValue));
      break;
   case DICT_BOOL:
      v.b = *static_cast<const Bool *>(pValue) ? TRUE : FALSE;
      break;
   case DICT_LONG:
   case DICT_TRISTATE:
      v.i = *static_cast<const int32 *>(pValue);
      break;
   case DICT_DOUBLE:
      v.d = *static_cast<const double *>(pValue);
      break;
   default:
      NOT_REACHED();
   }
   return v;
}


static Bool
DictValuesEqual(const DictValue *a, const DictValue *b, int type)
{
   switch (type) {
   case DICT_ANY:
   case DICT_STRING:
      // NULL equals only NULL, so going from no value to an empty string counts as a change.
      if (a->s == NULL || b->s == NULL) {
         return a->s == b->s;
      }
      return strcmp(a->s, b->s) == 0;
   case DICT_BOOL:
      return (a->b != 0) == (b->b != 0);
   case DICT_LONG:
   case DICT_TRISTATE:
      return a->i == b->i;
   case DICT_DOUBLE:
      return a->d == b->d;
   default:
      NOT_REACHED();
   }
}


/*
 * DictUpdate --
 *    Gives the entry the value at pValue of type: a typed value converts
 *    an untyped entry first; raw text for a typed entry is parsed into the
 *    entry's type; a different type replaces the entry's. Marks the entry
 *    modified when the value changed.
 */
static void
DictUpdate(DictEntry *e, const void *pValue, int type)
{
   DictValue v;

   // Converting first lets both values be compared in one type: an untyped "5" that is set to the
   // integer 5 becomes 5 and counts as unchanged.
   if (type != DICT_ANY && e->type == DICT_ANY) {
      DictConvert(e, type);
   }
   // Raw text follows the type of the entry: "7" given to an integer entry stores the number 7,
   // and text that does not parse stores the fallback after a message.
   if (type == DICT_ANY && e->type != DICT_ANY) {
      type = e->type;
      DictParseAndReport(*static_cast<char *const *>(pValue), type, &v,
                         e->name);
   } else {
      v = DictCopyValue(pValue, type);
   }

   // Nothing changed, so the entry keeps its value, its line and its modified flag, and the copy
   // made above is dropped.
   if (type == e->type && DictValuesEqual(&e->value, &v, type)) {
      if (DictIsTextType(type)) {
         DictionaryFreeText(v.s);
      }
      return;
   }
   // Must come before DictFreeValue, since a line without text of its own is rendered from the old
   // value.
   if (e->line != NULL) {
      DictLineKeepText(e->line);
   }
   DictFreeValue(e);
   e->type = type;
   e->value = v;
   e->modified = TRUE;
}


/*
 * DictionaryFind --
 *    See dictionaryInt.h.
 */
DictEntry *
DictionaryFind(Dictionary *dict, const char *name)
{
   return dict->names->Find(name);
}


// Linear probing: starts at the slot the hash gives and walks to the first free one. Insert keeps
// some slots free, without which a miss would never end. DictNameHash has to give names that
// differ only in case the same hash, because the comparison ignores case.
DictEntry *
DictNameTable::Find(const char *name) const
{
   if (slots == NULL) {
      return NULL;
   }
   for (size_t i = DictNameHash()(name) & mask; slots[i] != NULL; i = (i + 1) & mask) {
      if (strcasecmp(slots[i]->name, name) == 0) {
         return slots[i];
      }
   }
   return NULL;
}


bool
DictNameTable::Insert(DictEntry *e)
{
   if (Find(e->name) != NULL) {
      return false;
   }
   /* At most three quarters full, so that a miss ends soon. */
   if (slots == NULL || (used + 1) * 4 > (mask + 1) * 3) {
      // The size stays a power of two so that the mask can stand in for a modulus. With 16 slots
      // the twelfth entry still fits (48 > 48 is false), and the thirteenth doubles the table to
      // 32.
      size_t size = slots == NULL ? 16 : 2 * (mask + 1);
      DictEntry **grown = static_cast<DictEntry **>(calloc(size, sizeof *grown));
      ASSERT_MEM_ALLOC(grown);
      for (size_t i = 0; slots != NULL && i <= mask; i++) {
         if (slots[i] != NULL) {
            // An entry's slot depends on the table size, so each one is placed anew; a plain copy
            // of the array would leave entries where Find does not look.
            size_t j = DictNameHash()(slots[i]->name) & (size - 1);
            while (grown[j] != NULL) {
               j = (j + 1) & (size - 1);
            }
            grown[j] = slots[i];
         }
      }
      free(slots);
      slots = grown;
      mask = size - 1;
   }
   size_t i = DictNameHash()(e->name) & mask;
   while (slots[i] != NULL) {
      i = (i + 1) & mask;
   }
   slots[i] = e;
   used++;
   return true;
}


void
DictNameTable::Erase(DictEntry *e)
{
   if (slots == NULL) {
      return;
   }
   size_t i = DictNameHash()(e->name) & mask;
   // Compared by address, not by name. Reaching a free slot means the entry is not in the table,
   // and nothing is changed.
   while (slots[i] != NULL && slots[i] != e) {
      i = (i + 1) & mask;
   }
   if (slots[i] == NULL) {
      return;
   }
   slots[i] = NULL;
   used--;
   /* The entries after it in its run move up where their probe allows,
    * so that no later find stops at the hole. */
   for (size_t j = (i + 1) & mask; slots[j] != NULL; j = (j + 1) & mask) {
      size_t home = DictNameHash()(slots[j]->name) & mask;
      // True when the home slot lies after the hole and no later than j, counted around the end of
      // the table; such an entry is found without crossing the hole and stays. With the hole at 3
      // and j at 4, home 4 stays and home 3 moves. With 16 slots, the hole at 15 and j at 0, home
      // 0 stays and home 15 moves.
      bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (!between) {
         slots[i] = slots[j];
         slots[j] = NULL;
         // The hole has moved to j, and the rest of the run is tested against its new place.
         i = j;
      }
   }
}


// Frees the slot array alone; the entries belong to the dictionary's list. The table can be used
// again, as Insert allocates when slots is NULL.
void
DictNameTable::Clear()
{
   free(slots);
   slots = NULL;
   mask = 0;
   used = 0;
}


/* A new entry at the end of the entry list, without a value; with text,
 * an untyped one whose value is a copy of text in its own block. */
static DictEntry *
DictNewEntryText(Dictionary *dict, const char *name, int type, unsigned level,
                 const char *text)
{
   size_t len = strlen(name);
   size_t textLen = text != NULL ? strlen(text) + 1 : 0;
   // One block holds the entry, its name and the text. For name "ab" and text "xyz" the name takes
   // 3 bytes and the text 4, and value.s points 3 bytes past the start of the name. The block must
   // not be moved, because value.s, the list and the name table point into it.
   DictEntry *e = static_cast<DictEntry *>(malloc(sizeof *e + len + 1 + textLen));

   ASSERT_MEM_ALLOC(e);
   memset(e, 0, sizeof *e);
   memcpy(e->name, name, len + 1);
   if (text != NULL) {
      e->value.s = e->name + len + 1;
      memcpy(e->value.s, text, textLen);
      e->valueInline = 1;
   }
   e->type = type;
   e->level = level & 0xF;
   if (dict->lastEntry != NULL) {
      dict->lastEntry->next = e;
   } else {
      dict->firstEntry = e;
   }
   dict->lastEntry = e;
   // The name must be new: callers look it up first, and Insert refuses one that is already there.
   VERIFY(dict->names->Insert(e));
   return e;
}


static DictEntry *
DictNewEntry(Dictionary *dict, const char *name, int type, unsigned level)
{
   return DictNewEntryText(dict, name, type, level, NULL);
}


static void
DictFreeEntry(DictEntry *e)
{
   DictFreeValue(e);
   free(e);
}


/*
 * DictionaryAddLine --
 *    See dictionaryInt.h.
 */
DictLine *
DictionaryNewLine(const char *text, Bool crlf)
{
   /* The text lives in the same block, after the line. */
   size_t len = strlen(text);
   // calloc leaves ownText FALSE, which tells DictionaryFreeLine that the text goes with the line
   // and needs no free of its own.
   DictLine *l = static_cast<DictLine *>(calloc(1, sizeof *l + len + 1));

   ASSERT_MEM_ALLOC(l);
   l->text = reinterpret_cast<char *>(l + 1);
   memcpy(l->text, text, len + 1);
   l->crlf = crlf;
   return l;
}


void
DictionaryFreeLine(DictLine *l)
{
   /* The text may be the clear text of an encrypted dictionary. */
   if (l->text != NULL) {
      Crypto_Zero(l->text, strlen(l->text));
      if (l->ownText) {
         free(l->text);
      }
   }
   free(l);
}


/* TRUE when text is what name and value render to with no escape. */
static Bool
DictIsRenderedText(const char *text, const char *name, const char *value)
{
   size_t n = strlen(name);
   size_t v = strlen(value);

   // The line must match byte for byte, spacing and the case of the name included: a = "b" passes
   // for name a and value b, a="b" does not. The tests run left to right, so a mismatch stops them
   // before a later one reads past the end of text.
   if (strncmp(text, name, n) != 0 || strncmp(text + n, " = \"", 4) != 0 ||
       strncmp(text + n + 4, value, v) != 0 || strcmp(text + n + 4 + v, "\"") != 0) {
      return FALSE;
   }
   for (const char *p = value; *p != '\0'; p++) {
      // Unsigned, so that bytes from 0x80 up are not taken for control characters where char is
      // signed.
      unsigned char c = (unsigned char)*p;
      if ((c < 0x20 && c != '\t') || c == '"' || c == '#' || c == '|' || c == 0x7F) {
         return FALSE;
      }
   }
   return TRUE;
}


// Through owned the caller gets the block it must free, or NULL when the returned text belongs to
// the line. A line without text needs an entry that still holds its raw text.
char *
DictLineText(const DictLine *l, char **owned)
{
   *owned = NULL;
   if (l->text != NULL) {
      return l->text;
   }
   const DictEntry *e = l->entry;
   size_t n = strlen(e->name);
   size_t v = strlen(e->value.s);
   // The six extra bytes are the four of the separator, the closing quote and the terminator; the
   // last copy below writes the final two together.
   char *text = static_cast<char *>(malloc(n + v + 6));

   ASSERT_MEM_ALLOC(text);
   memcpy(text, e->name, n);
   memcpy(text + n, " = \"", 4);
   memcpy(text + n + 4, e->value.s, v);
   memcpy(text + n + 4 + v, "\"", 2);
   *owned = text;
   return text;
}


void
DictLineKeepText(DictLine *l)
{
   if (l->text == NULL) {
      char *owned;
      // With no text stored, DictLineText allocates, so the result and owned are the same block,
      // which the line now takes over. From here on the line no longer depends on its entry's
      // value.
      l->text = DictLineText(l, &owned);
      l->ownText = TRUE;
   }
}


DictLine *
DictionaryAddLine(Dictionary *dict, const char *text, Bool crlf, Bool front)
{
   DictLine *l = DictionaryNewLine(text, crlf);

   if (front) {
      l->next = dict->firstLine;
      dict->firstLine = l;
      if (dict->lastLine == NULL) {
         dict->lastLine = l;
      }
   } else {
      if (dict->lastLine != NULL) {
         dict->lastLine->next = l;
      } else {
         dict->firstLine = l;
      }
      dict->lastLine = l;
   }
   return l;
}


static void
DictRemoveLine(Dictionary *dict, DictLine *line)
{
   DictLine *prev = NULL;

   // The list is singly linked, so it is walked to find the line before the one to unlink. A line
   // that is not in the list changes nothing.
   for (DictLine *l = dict->firstLine; l != NULL; prev = l, l = l->next) {
      if (l != line) {
         continue;
      }
      if (prev != NULL) {
         prev->next = l->next;
      } else {
         dict->firstLine = l->next;
      }
      if (dict->lastLine == l) {
         dict->lastLine = prev;
      }
      DictionaryFreeLine(l);
      return;
   }
}


/*
 * DictionaryRemove --
 *    See dictionaryInt.h.
 */
void
DictionaryRemove(Dictionary *dict, const char *name)
{
   DictEntry *prev = NULL;
   DictEntry *e = dict->firstEntry;

   while (e != NULL) {
      DictEntry *next = e->next;

      if (strcasecmp(e->name, name) != 0) {
         prev = e;
         e = next;
         continue;
      }
      if (prev != NULL) {
         prev->next = next;
      } else {
         dict->firstEntry = next;
      }
      if (dict->lastEntry == e) {
         dict->lastEntry = prev;
      }
      // Erase hashes the entry's name to find its slot, so this has to happen before the entry is
      // freed.
      dict->names->Erase(e);
      if (e->line != NULL) {
         DictRemoveLine(dict, e->line);
      }
      DictFreeEntry(e);
      e = next;
   }
}


/*
 * DictionaryEmpty --
 *    See dictionaryInt.h.
 */
void
DictionaryEmpty(Dictionary *dict, Bool keepKeys)
{
   dict->names->Clear();
   for (DictEntry *e = dict->firstEntry; e != NULL;) {
      DictEntry *next = e->next;
      DictFreeEntry(e);
      e = next;
   }
   // Lines can go after their entries: DictionaryFreeLine does not follow the entry pointer, even
   // for a line without text.
   for (DictLine *l = dict->firstLine; l != NULL;) {
      DictLine *next = l->next;
      DictionaryFreeLine(l);
      l = next;
   }
   dict->firstEntry = dict->lastEntry = NULL;
   dict->firstLine = dict->lastLine = NULL;
   dict->linesChanged = FALSE;
   dict->interpArgs[0] = '\0';

   if (!keepKeys && DictionaryHoldsKeys(dict)) {
      /* Only the encrypted form sets keys, and it installs the ops first. */
      ASSERT(dictionaryCryptoOps != NULL);
      dictionaryCryptoOps->dropKeys(dict);
      dict->keySafe = NULL;
      dict->key = NULL;
   }
}


/*
 * DictionaryLoadLine --
 *    See dictionaryInt.h. A name that only holds a recorded default takes
 *    the file's value: a getter that ran before the load must not hide it.
 */
Bool
DictionaryLoadLine(Dictionary *dict, char *text, Bool crlf, char *name,
                   char *value, int levelTag, Bool report)
{
   DictLine *line;
   DictEntry *e;

   e = name != NULL ? DictionaryFind(dict, name) : NULL;
   /* A new entry's usual line is rendered from it when written. */
   if (name != NULL && e == NULL && DictIsRenderedText(text, name, value)) {
      // DictLineText can rebuild the same bytes later, so no text is stored. This is limited to
      // new entries because an existing one may already be typed and would not keep this raw text.
      line = static_cast<DictLine *>(calloc(1, sizeof *line));
      ASSERT_MEM_ALLOC(line);
      line->crlf = crlf;
   } else {
      line = DictionaryNewLine(text, crlf);
   }
   // The function takes over text, name and value: each is freed on every path or, for value, may
   // be handed to the entry.
   DictionaryFreeText(text);
   if (dict->lastLine != NULL) {
      dict->lastLine->next = line;
   } else {
      dict->firstLine = line;
   }
   dict->lastLine = line;

   if (name == NULL) {
      DictionaryFreeText(value);
      return TRUE;
   }

   // The first definition wins. The repeated line stays in the list without an entry, and FALSE
   // tells the caller. An entry at the default level that has no line does not count as a
   // definition.
   if (e != NULL && (e->level != DICT_LEVEL_DEFAULT || e->line != NULL)) {
      if (report) {
         Msg_Append(MSGID(msg.dictionary.alreadyDefined)
                    "File \"%s\" line %d: Variable `%s' is already defined.\n",
                    dict->fileName != NULL ? dict->fileName : "",
                    dict->lineNumber, name);
      }
      DictionaryFreeText(name);
      DictionaryFreeText(value);
      return FALSE;
   }

   if (e != NULL) {
      if (e->type == DICT_ANY) {
         DictFreeValue(e);
         // The heap block is handed over, not copied; DictFreeValue has cleared valueInline, so it
         // will later be freed as a block of its own.
         e->value.s = value;
      } else {
         DictValue v;
         // A getter has already fixed the type, so the text is parsed into it: with an integer
         // default of 5 recorded, a file value of "7" loads as the number 7.
         DictParseAndReport(value, e->type, &v, e->name);
         DictFreeValue(e);
         e->value = v;
         DictionaryFreeText(value);
      }
      e->level = (unsigned)levelTag & 0xF;
      e->modified = FALSE;
   } else {
      e = DictNewEntryText(dict, name, DICT_ANY, (unsigned)levelTag, value);
      DictionaryFreeText(value);
   }
   DictionaryFreeText(name);
   // Linked both ways: the entry finds its line to fix or remove it, and the line finds the entry
   // to render its text.
   e->line = line;
   line->entry = e;
   return TRUE;
}


/*
 * DictionaryFileText --
 *    See dictionaryInt.h.
 */
const char *
DictionaryFileText(const DictEntry *e, char *buf, size_t size)
{
   // Only numbers are written to buf; a string is returned in place and may be NULL, so the result
   // lives no longer than buf or the entry's value.
   switch (e->type) {
   case DICT_ANY:
   case DICT_STRING:
      return e->value.s;
   case DICT_BOOL:
      return e->value.b ? "TRUE" : "FALSE";
   case DICT_LONG:
      snprintf(buf, size, "%i", e->value.i);
      return buf;
   case DICT_DOUBLE:
      snprintf(buf, size, "%g", e->value.d);
      return buf;
   case DICT_TRISTATE:
      return e->value.i == -1 ? "DEFAULT" : e->value.i == 1 ? "TRUE" : "FALSE";
   default:
      Panic("Dictionary internal error - unknown parameter type\n");
   }
}


/* The value text for iteration and packing; numbers go to buf. */
static const char *
DictIterText(const DictEntry *e, char *buf, size_t size)
{
   // Differs from DictionaryFileText in using lower-case words. A tristate other than -1 and 1
   // comes out as false.
   switch (e->type) {
   case DICT_ANY:
   case DICT_STRING:
      return e->value.s;
   case DICT_BOOL:
      return e->value.b ? "true" : "false";
   case DICT_LONG:
      snprintf(buf, size, "%d", e->value.i);
      return buf;
   case DICT_DOUBLE:
      snprintf(buf, size, "%g", e->value.d);
      return buf;
   case DICT_TRISTATE:
      return e->value.i == -1 ? "default" : e->value.i == 1 ? "true" : "false";
   default:
      NOT_REACHED();
   }
}


Dictionary *
Dictionary_Create(void)
{
   Dictionary *dict = static_cast<Dictionary *>(calloc(1, sizeof *dict));

   ASSERT_MEM_ALLOC(dict);
   dict->names = new DictNameTable();
   return dict;
}


void
Dictionary_Free(Dictionary *dict)
{
   if (dict == NULL) {
      return;
   }
   DictionaryEmpty(dict, FALSE);
   delete dict->names;
   free(dict);
}


/* The value of an entry read as type (converted for good when untyped),
 * or pDefault when the entry is of another type. */
static void *
DictTypedValue(DictEntry *e, const void *pDefault, int type)
{
   DictConvert(e, type);
   if (e->type != type) {
      /* Reading another type's bytes would misread (or crash on) them. */
      return const_cast<void *>(pDefault);
   }
   // The address of the value serves every type, which needs the members of DictValue to start at
   // the same address. It points into the entry, so it lasts only until the value is replaced or
   // the entry is removed.
   return &e->value;
}


/*
 * Dictionary_Get --
 *    dict, pDefault, type, name. Returns the address of the value (see
 *    dictionary.h).
 */
void *
Dictionary_Get(Dictionary *dict, const void *pDefault, int type,
               const char *name)
{
   DictEntry *e;

   DictCheckType(type);
   e = DictionaryFind(dict, name);
   if (e == NULL) {
      // Asking for a missing name records the default. From then on Dictionary_IsDefined is TRUE
      // while Dictionary_NotSet stays TRUE, and a file loaded later can still supply the value.
      e = DictNewEntry(dict, name, type, DICT_LEVEL_DEFAULT);
      e->value = DictCopyValue(pDefault, type);
      return &e->value;
   }
   return DictTypedValue(e, pDefault, type);
}


const void *
Dictionary_Find(Dictionary *dict, const void *pDefault, int type, const char *name)
{
   DictCheckType(type);
   DictEntry *e = DictionaryFind(dict, name);
   // Unlike Dictionary_Get this adds no entry and hands back pDefault as it is, but an untyped
   // entry that is found is still converted for good.
   return e != NULL ? DictTypedValue(e, pDefault, type) : pDefault;
}


/*
 * Dictionary_Set --
 *    dict, pValue, typeAndFlags, name.
 */
void
Dictionary_Set(Dictionary *dict, const void *pValue, int typeAndFlags,
               const char *name)
{
   int type = typeAndFlags & DICT_TYPE_MASK;
   Bool top = (typeAndFlags & DICT_FLAG_TOP) != 0;
   DictEntry *e;

   DictCheckType(type);
   e = DictionaryFind(dict, name);
   if (e == NULL) {
      e = DictNewEntry(dict, name, type, DICT_LEVEL_PROGRAM);
      e->value = DictCopyValue(pValue, type);
      // DICT_FLAG_TOP keeps a new entry from being marked modified. On an existing entry a changed
      // value still marks it, through DictUpdate; without the flag even an equal value does.
      e->modified = !top;
   } else {
      DictUpdate(e, pValue, type);
      e->level = DICT_LEVEL_PROGRAM;
      if (!top) {
         e->modified = TRUE;
      }
   }
   if (top) {
      e->top = TRUE;
   }
   if ((typeAndFlags & DICT_FLAG_CLEARTEXT) != 0) {
      e->clearText = TRUE;
   }
}


Bool
Dictionary_NotSet(Dictionary *dict, const char *name)
{
   DictEntry *e = DictionaryFind(dict, name);

   return e == NULL || e->level == DICT_LEVEL_DEFAULT;
}


Bool
Dictionary_IsDefined(Dictionary *dict, const char *name)
{
   return DictionaryFind(dict, name) != NULL;
}


void
Dictionary_Unset(Dictionary *dict, const char *name)
{
   DictionaryRemove(dict, name);
}


void
Dictionary_SetAll(Dictionary *dict, const char *prefix, int type,
                  const void *pValue)
{
   size_t len = strlen(prefix);

   DictCheckType(type);
   for (DictEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      // This comparison respects case, unlike lookups by name. An empty prefix matches every
      // entry.
      if (strncmp(e->name, prefix, len) != 0) {
         continue;
      }
      DictConvert(e, type);
      // Entries already of another type are passed over here, as DictUpdate would replace their
      // type.
      if (e->type != type) {
         continue;
      }
      DictUpdate(e, pValue, type);
      e->modified = TRUE;
      e->level = DICT_LEVEL_PROGRAM;
   }
}


void *
Dictionary_MarkModified(Dictionary *dict, const char *name)
{
   DictEntry *e = DictionaryFind(dict, name);

   if (e != NULL) {
      e->modified = TRUE;
      e->level = DICT_LEVEL_PROGRAM;
   }
   return e;
}


Bool
Dictionary_IsModified(Dictionary *dict)
{
   // Some changes to the lines leave no entry marked, so they have a flag of their own.
   if (dict->linesChanged) {
      return TRUE;
   }
   for (DictEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (e->modified) {
         return TRUE;
      }
   }
   return FALSE;
}


void
Dictionary_Clear(Dictionary *dict)
{
   DictionaryEmpty(dict, TRUE);
}


/*
 * Dictionary_Merge --
 *    to, from. An untyped side takes the other side's type first; equal
 *    types copy from's value into to; a new name is added without a line.
 */
void
Dictionary_Merge(Dictionary *to, Dictionary *from)
{
   for (DictEntry *f = from->firstEntry; f != NULL; f = f->next) {
      DictEntry *t = DictionaryFind(to, f->name);

      if (t == NULL) {
         t = DictNewEntry(to, f->name, f->type, DICT_LEVEL_PROGRAM);
         t->value = DictCopyValue(&f->value, f->type);
         continue;
      }
      // Either side may be converted, so from can change too: if to holds the integer 5 and from
      // the raw text "7", from's entry becomes the number 7 before it is copied.
      if (t->type == DICT_ANY) {
         DictConvert(t, f->type);
      } else {
         DictConvert(f, t->type);
      }
      if (t->type != f->type) {
         Warning("type mismatch updating %s -- not changing\n", f->name);
         continue;
      }
      DictUpdate(t, &f->value, f->type);
      t->level = DICT_LEVEL_PROGRAM;
      t->modified = TRUE;
   }
}


int
Dictionary_Iterate(Dictionary *dict, DictionaryIterateFn fn, void *clientData,
                   Bool includeDefaults)
{
   static char text[DICT_ITER_TEXT_SIZE];
   int index = 0;

   for (DictEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (e->level == DICT_LEVEL_DEFAULT && !includeDefaults) {
         continue;
      }
      // Text of a number sits in the shared static buffer and is overwritten by the next one, so
      // fn must copy what it wants to keep. It must not remove this entry, whose next pointer is
      // read afterwards.
      fn(e->name, DictIterText(e, text, sizeof text), index, clientData);
      index++;
   }
   return index;
}


/*
 * Dictionary_Drain --
 *    See dictionary.h.
 */
int
Dictionary_Drain(Dictionary *dict, DictionaryIterateFn fn, void *clientData,
                 Bool includeDefaults)
{
   static char text[DICT_ITER_TEXT_SIZE];
   int index = 0;

   /* The reader needs neither the lines nor the name table. */
   DictEntry *e = dict->firstEntry;
   // The entries are taken off the dictionary first, so that DictionaryEmpty frees the lines and
   // the name table but not what is about to be handed out. Keys are kept.
   dict->firstEntry = dict->lastEntry = NULL;
   DictionaryEmpty(dict, TRUE);
   while (e != NULL) {
      DictEntry *next = e->next;
      if (e->level != DICT_LEVEL_DEFAULT || includeDefaults) {
         fn(e->name, DictIterText(e, text, sizeof text), index, clientData);
         index++;
      }
      // Freed right after its callback, so name and value are valid only during the call.
      DictFreeEntry(e);
      e = next;
   }
   return index;
}


/*
 * Dictionary_LogDump --
 *    Logs the entries. Nothing of an encrypted dictionary's values goes to
 *    the log: they are what the encryption protects.
 */
void
Dictionary_LogDump(Dictionary *dict)
{
   Bool hide = DictionaryHoldsKeys(dict);

   for (DictEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (e->level == DICT_LEVEL_DEFAULT) {
         continue;
      }
      if (hide) {
         Log("DICT %25s = <not printed>\n", e->name);
         continue;
      }
      switch (e->type) {
      case DICT_ANY:
      case DICT_STRING:
         Log("DICT %25s = %s\n", e->name, e->value.s != NULL ? e->value.s : "");
         break;
      case DICT_BOOL:
         Log("DICT %25s = %s\n", e->name, e->value.b ? "TRUE" : "FALSE");
         break;
      case DICT_LONG:
      case DICT_TRISTATE:
         Log("DICT %25s = %i\n", e->name, e->value.i);
         break;
      case DICT_DOUBLE:
         Log("DICT %25s = %g\n", e->name, e->value.d);
         break;
      default:
         Log("DICT %25s = <unknown parameter type>\n", e->name);
         break;
      }
   }
}


static void
DictPack(Dictionary *dict, Bool all, char **buffer, size_t *size)
{
   char text[DICT_ITER_TEXT_SIZE];
   ByteBuf b;

   ByteBuf_Init(&b);
   for (DictEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      // A default entry that was modified is packed as well, despite its level.
      if (!all && e->level == DICT_LEVEL_DEFAULT && !e->modified) {
         continue;
      }
      const char *value = DictIterText(e, text, sizeof text);
      // Each record is the name with its terminator, then a byte 0 and the value with its
      // terminator, or a byte 1 alone when there is no value. Name "a" with value "b" takes 5
      // bytes, and without a value 3.
      Bool ok = ByteBuf_Append(&b, e->name, strlen(e->name) + 1);
      if (value != NULL) {
         ok = ok && ByteBuf_Append(&b, "\0", 1) &&
              ByteBuf_Append(&b, value, strlen(value) + 1);
      } else {
         ok = ok && ByteBuf_Append(&b, "\1", 1);
      }
      if (!ok) {
         Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
      }
   }
   *size = ByteBuf_GetSize(&b);
   *buffer = *size == 0 ? NULL : static_cast<char *>(ByteBuf_Detach(&b));
   ByteBuf_Destroy(&b);
}


void
Dictionary_PackAll(Dictionary *dict, char **buffer, size_t *size)
{
   DictPack(dict, TRUE, buffer, size);
}


void
Dictionary_PackNonDefaults(Dictionary *dict, char **buffer, size_t *size)
{
   DictPack(dict, FALSE, buffer, size);
}


/* Formats the accessor's name; longer names are cut. */
static void
DictFormatName(char *name, const char *fmt, va_list args)
{
   if (Str_Vsnprintf(name, DICT_NAME_SIZE, fmt, args) < 0) {
      name[DICT_NAME_SIZE - 1] = '\0';
   }
}

// Declares name in the calling function, so it can be used once per scope, and fmt must be the
// last parameter before the dots, as va_start requires. The loop around the rest makes the macro
// end in a semicolon like a call.
#define DICT_NAME_FROM_ARGS(name, fmt)        \
   char name[DICT_NAME_SIZE];                 \
   do {                                       \
      va_list args_;                          \
      va_start(args_, fmt);                   \
      DictFormatName(name, fmt, args_);       \
      va_end(args_);                          \
   } while (0)


char *
Dict_GetUntyped(Dictionary *dict, const char *defaultValue, const char *fmt,
                ...)
{
   DICT_NAME_FROM_ARGS(name, fmt);
   // Returns the dictionary's own pointer, not a copy, so the caller must not free it. An entry
   // that already has a type, string included, gives defaultValue instead.
   return *static_cast<char **>(
      Dictionary_Get(dict, &defaultValue, DICT_ANY, name));
}


void
Dict_SetUntyped(Dictionary *dict, const char *value, const char *fmt, ...)
{
   DICT_NAME_FROM_ARGS(name, fmt);
   Dictionary_Set(dict, &value, DICT_ANY, name);
}


char *
Dict_GetString(Dictionary *dict, const char *defaultValue, const char *fmt,
               ...)
{
   DICT_NAME_FROM_ARGS(name, fmt);
   // The caller gets its own copy to free, even when it is the default; NULL comes back as NULL.
   return DictStrdup(*static_cast<char **>(
      Dictionary_Get(dict, &defaultValue, DICT_STRING, name)));
}


void
Dict_SetString(Dictionary *dict, const char *value, const char *fmt, ...)
{
   DICT_NAME_FROM_ARGS(name, fmt);
   Dictionary_Set(dict, &value, DICT_STRING, name);
}


Bool
Dict_GetBool(Dictionary *dict, Bool defaultValue, const char *fmt, ...)
{
   DICT_NAME_FROM_ARGS(name, fmt);
   // The default is passed by address, and that address may be what comes back on a type mismatch,
   // so it is read here before the parameter goes away. The integer and double getters do the
   // same.
   return *static_cast<Bool *>(
      Dictionary_Get(dict, &defaultValue, DICT_BOOL, name));
}


void
Dict_SetBool(Dictionary *dict, Bool value, const char *fmt, ...)
{
   DICT_NAME_FROM_ARGS(name, fmt);
   Dictionary_Set(dict, &value, DICT_BOOL, name);
}


int32
Dict_GetInt(Dictionary *dict, int32 defaultValue, const char *fmt, ...)
{
   DICT_NAME_FROM_ARGS(name, fmt);
   return *static_cast<int32 *>(
      Dictionary_Get(dict, &defaultValue, DICT_LONG, name));
}


void
Dict_SetInt(Dictionary *dict, int32 value, const char *fmt, ...)
{
   DICT_NAME_FROM_ARGS(name, fmt);
   Dictionary_Set(dict, &value, DICT_LONG, name);
}


double
Dict_GetDouble(Dictionary *dict, double defaultValue, const char *fmt, ...)
{
   DICT_NAME_FROM_ARGS(name, fmt);
   return *static_cast<double *>(
      Dictionary_Get(dict, &defaultValue, DICT_DOUBLE, name));
}


void
Dict_SetDouble(Dictionary *dict, double value, const char *fmt, ...)
{
   DICT_NAME_FROM_ARGS(name, fmt);
   // On an entry of another type this replaces the type as well, through DictUpdate; an untyped
   // entry is first converted to a double.
   Dictionary_Set(dict, &value, DICT_DOUBLE, name);
}
