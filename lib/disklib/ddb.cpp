/* ddb.cpp --
 *    The disk database: a list of key/value texts, new keys at the front,
 *    changes logged.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ddb.h"
#include "log.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

namespace {

// Keeps text keys and values in a singly linked list that owns its nodes and both strings of each.
// Reads and writes go through one exact, case-sensitive lookup, and what a caller gets back is a
// fresh copy, so it outlives a later change or the list's release. Running out of memory panics
// instead of returning an error, and nothing here takes a lock.
char *
Dup(const char *s)
{
   return Util_StrdupOrPanic(-1, s, __FILE__, __LINE__);
}


DDBEntry *
Find(const DDB *ddb, const char *key)
{
   for (DDBEntry *e = ddb->head; e != NULL; e = e->next) {
      if (strcmp(e->key, key) == 0) {
         return e;
      }
   }
   return NULL;
}

} // namespace


DDB *
DDB_Create(void)
{
   DDB *ddb = (DDB *)calloc(1, sizeof *ddb);
   if (ddb == NULL) {
      PANIC_MEM_FAILURE();
   }
   return ddb;
}


void
DDB_Free(DDB *ddb)
{
   if (ddb == NULL) {
      return;
   }
   DDBEntry *e = ddb->head;
   while (e != NULL) {
      // The successor is read before the node that holds it is freed.
      DDBEntry *next = e->next;
      free(e->key);
      free(e->value);
      free(e);
      e = next;
   }
   free(ddb);
}


char *
DDB_Get(const DDB *ddb, const char *key)
{
   DDBEntry *e = Find(ddb, key);
   return e != NULL ? Dup(e->value) : NULL;
}


Bool
DDB_GetInt(const DDB *ddb, const char *key, int32 *value)
{
   DDBEntry *e = Find(ddb, key);
   int v;

   // Reading stops at the first character that is no digit: "12abc" gives 12, while "abc" returns
   // FALSE with *value untouched.
   if (e == NULL || sscanf(e->value, "%d", &v) != 1) {
      return FALSE;
   }
   *value = v;
   return TRUE;
}


void
DDB_Set(DDB *ddb, const char *key, const char *value)
{
   DDBEntry *e = Find(ddb, key);

   if (e != NULL) {
      if (strcmp(e->value, value) != 0) {
         Log("DISKLIB-DDB   : \"%s\" = \"%s\" (was \"%s\")\n", key, value,
             e->value);
      }
      // Copied before the old text is freed, so value may point into the entry being replaced.
      char *copy = Dup(value);
      free(e->value);
      e->value = copy;
      return;
   }
   e = (DDBEntry *)calloc(1, sizeof *e);
   if (e == NULL) {
      PANIC_MEM_FAILURE();
   }
   e->key = Dup(key);
   e->value = Dup(value);
   e->next = ddb->head;
   ddb->head = e;
}


void
DDB_SetFormat(DDB *ddb, const char *key, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   char *value = Str_Vasprintf(NULL, fmt, args);
   va_end(args);
   if (value == NULL) {
      PANIC_MEM_FAILURE();
   }
   DDB_Set(ddb, key, value);
   free(value);
}


char **
DDB_GetKeys(const DDB *ddb)
{
   size_t n = 0;
   for (DDBEntry *e = ddb->head; e != NULL; e = e->next) {
      n++;
   }
   // One slot beyond the n keys stays NULL from calloc and ends the array, even for an empty list.
   char **keys = (char **)calloc(n + 1, sizeof *keys);
   if (keys == NULL) {
      PANIC_MEM_FAILURE();
   }
   n = 0;
   for (DDBEntry *e = ddb->head; e != NULL; e = e->next) {
      keys[n++] = Dup(e->key);
   }
   return keys;
}


void
DDB_Dump(const DDB *ddb)
{
   for (DDBEntry *e = ddb->head; e != NULL; e = e->next) {
      Log("DISKLIB-DDB   : %20s = '%s'\n", e->key, e->value);
   }
}
