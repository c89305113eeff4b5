/* dictionaryInt.h --
 *    The dictionary's records, shared by the files of this module (the
 *    store, the file reader and writer, and the encrypted form).
 */
#ifndef DICTIONARYINT_H
#define DICTIONARYINT_H

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "byteBuf.h"
#include "dictionary.h"

#define DICT_LEVEL_PROGRAM  0   /* set by the program */
#define DICT_LEVEL_DEFAULT  1   /* default recorded by a getter */

#define DICT_INTERP_ARGS_SIZE   100

struct KeySafe;
struct CryptoKey;

typedef struct DictLine DictLine;

typedef union DictValue {
   char *s;        /* DICT_ANY, DICT_STRING (may be NULL) */
   Bool b;
   int32 i;        /* DICT_LONG, DICT_TRISTATE */
   double d;
} DictValue;

/* Packed (the flags beside the type), as a large file has one a line;
 * the name and, for a value read from a file, its text follow in the
 * same block. */
typedef struct DictEntry {
   int32 type;
   Bool modified;
   unsigned char level : 4;
   unsigned char valueInline : 1;  /* value.s lies in this block */
   Bool top;
   Bool clearText;
   DictValue value;
   DictLine *line;             /* NULL when not in the file */
   struct DictEntry *next;
   char name[];
} DictEntry;

/*
 * A line whose text is what its entry's name and value render to (the
 * usual `name = "value"`) keeps no text of its own: text is NULL and the
 * writer renders the entry. Before such an entry's value changes, the
 * line takes its text back (DictLineKeepText), so the file keeps the line
 * as it was read.
 */
struct DictLine {
   char *text;                 /* the line as read, without its end */
   Bool crlf;                  /* it ended with "\r\n" */
   Bool ownText;               /* text is a block of its own */
   DictEntry *entry;           /* the entry defined here, or NULL */
   DictLine *next;
};

/* The text of line l (a rendered one in *owned, freed by the caller with
 * DictionaryFreeText, when the line keeps none). */
char *DictLineText(const DictLine *l, char **owned);

/* A line that keeps no text gets its text back from its entry. */
void DictLineKeepText(DictLine *l);

/* Names folded to lower case as strcasecmp folds them. */
struct DictNameHash {
   size_t operator()(const char *s) const {
      const int32_t *lower = *__ctype_tolower_loc();
      uint64 h = 14695981039346656037ull;
      for (; *s != '\0'; s++) {
         h = (h ^ (uint32)lower[(int)(signed char)*s]) * 1099511628211ull;
      }
      return (size_t)h;
   }
};

/* Name -> entry, case-insensitive: open addressing over the entries
 * themselves (a pointer a slot), so a file of millions of keys loads in
 * linear time without a node of its own for every name. */
struct DictNameTable {
   DictEntry **slots = NULL;
   size_t mask = 0;            /* slots - 1; no slots while 0 and empty */
   size_t used = 0;

   ~DictNameTable() { free(slots); }
   DictEntry *Find(const char *name) const;
   /* FALSE when an entry of the name is there already. */
   bool Insert(DictEntry *e);
   /* Takes out the slot of e itself (not another entry of its name). */
   void Erase(DictEntry *e);
   void Clear();
};

struct Dictionary {
   DictEntry *firstEntry;
   DictEntry *lastEntry;
   DictLine *firstLine;
   DictLine *lastLine;
   const char *fileName;       /* while loading, for messages */
   int32 lineNumber;
   Bool linesChanged;
   char interpArgs[DICT_INTERP_ARGS_SIZE];
   DictNameTable *names;       /* name -> DictEntry, case-insensitive */
   struct KeySafe *keySafe;    /* held while an encrypted one is unlocked */
   struct CryptoKey *key;
};

/*
 * The encrypted form plugs in here when it unlocks a dictionary: it owns
 * the key safe and key types, so it frees them and encrypts the body.
 */
typedef struct DictionaryCryptoOps {
   /* Frees dict->keySafe and dict->key and clears both. */
   void (*dropKeys)(Dictionary *dict);
   /* Appends the two encryption lines for body to out; FALSE on failure. */
   Bool (*encrypt)(Dictionary *dict, const void *body, size_t len,
                   ByteBuf *out);
} DictionaryCryptoOps;

extern const DictionaryCryptoOps *dictionaryCryptoOps;

/* TRUE when the dictionary holds a key safe or a key. */
static inline Bool
DictionaryHoldsKeys(const Dictionary *dict)
{
   return dict->keySafe != NULL || dict->key != NULL;
}

/* The entry of name, or NULL. */
DictEntry *DictionaryFind(Dictionary *dict, const char *name);
/* Empties entries and lines; drops the key safe and key unless keepKeys. */
void DictionaryEmpty(Dictionary *dict, Bool keepKeys);
/* Adds a line (text copied) at the end, or at the front. */
/* Clears text, which may be the clear text of an encrypted dictionary,
 * and frees it. NULL is ignored. */
void DictionaryFreeText(char *text);

DictLine *DictionaryAddLine(Dictionary *dict, const char *text, Bool crlf,
                            Bool front);
/* A new line holding a copy of text, in no list; freed (its text
 * cleared) with DictionaryFreeLine. */
DictLine *DictionaryNewLine(const char *text, Bool crlf);
void DictionaryFreeLine(DictLine *l);
/* Takes one parsed line of a load (name and value are taken over; NULL
 * name for a plain line). Returns FALSE for a second definition, after
 * appending the message when report is set. */
Bool DictionaryLoadLine(Dictionary *dict, char *text, Bool crlf, char *name,
                        char *value, int levelTag, Bool report);
/* The text of a value for the file (TRUE/FALSE, %i, %g), rendered into
 * buf when it is a number; NULL for a NULL string. */
const char *DictionaryFileText(const DictEntry *e, char *buf, size_t size);
/* Drops name's entry and line (every entry of that name). */
void DictionaryRemove(Dictionary *dict, const char *name);

#endif
