/* ddb.h --
 *    The disk database of a link: named text values, newest first.
 */
#ifndef DDB_H
#define DDB_H

#include "vm_basic_types.h"

typedef struct DDBEntry {
   struct DDBEntry *next;
   char *key;
   char *value;
} DDBEntry;

typedef struct DDB {
   DDBEntry *head;          /* the most recently added key */
} DDB;

DDB *DDB_Create(void);
void DDB_Free(DDB *ddb);
/* A new copy of the value, or NULL when the key is absent. */
char *DDB_Get(const DDB *ddb, const char *key);
/* TRUE when the value starts with a decimal number, stored in *value. */
Bool DDB_GetInt(const DDB *ddb, const char *key, int32 *value);
/* Replaces the value (a change is logged) or adds the key at the front. */
void DDB_Set(DDB *ddb, const char *key, const char *value);
void DDB_SetFormat(DDB *ddb, const char *key, const char *fmt, ...)
   PRINTF_DECL(3, 4);
/* A new NULL-terminated array of new copies of the keys, front first. */
char **DDB_GetKeys(const DDB *ddb);
/* Logs every entry. */
void DDB_Dump(const DDB *ddb);

#endif
