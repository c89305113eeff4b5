/* snapshotConfigDict.cpp --
 *    Typed getters and compare-and-set setters over the two files of a
 *    snapshot configuration, and the flush that writes what changed.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "processConfig.h"
#include "snapshotInt.h"
#include "util.h"
#include "vm_assert.h"


namespace {

/* Formats the key; a key that does not fit is cut, as the dictionary
 * cuts its own names. */
void
FormatKey(char *key, const char *fmt, va_list args)
{
   vsnprintf(key, SNAPSHOT_KEY_MAX, fmt, args);
}

#define KEY_FROM_ARGS(key, fmt)           \
   char key[SNAPSHOT_KEY_MAX];            \
   do {                                   \
      va_list args_;                      \
      va_start(args_, fmt);               \
      FormatKey(key, fmt, args_);         \
      va_end(args_);                      \
   } while (0)

/* An absent key answers its default without a look-up: the dictionary
 * would record the default as an entry in that place, and the writer's
 * keys must first appear in the writer's order. */
Bool
Absent(SnapshotConfigDict *d, const char *key)
{
   return d->dict != NULL && Dictionary_NotSet(d->dict, key);
}

int32
GetInt(SnapshotConfigDict *d, int32 def, const char *key)
{
   if (Absent(d, key)) {
      return def;
   }
   return d->dict == NULL ? ProcessConfig_GetInt(def, key)
                          : Dict_GetInt(d->dict, def, "%s", key);
}

Bool
GetBool(SnapshotConfigDict *d, Bool def, const char *key)
{
   if (Absent(d, key)) {
      return def;
   }
   return d->dict == NULL ? ProcessConfig_GetBool(def, key)
                          : Dict_GetBool(d->dict, def, "%s", key);
}

char *
GetString(SnapshotConfigDict *d, const char *def, const char *key)
{
   char *value = NULL;

   if (!Absent(d, key)) {
      value = d->dict == NULL ? ProcessConfig_GetString(NULL, key)
                              : Dict_GetString(d->dict, NULL, "%s", key);
   }
   if (value == NULL || value[0] == '\0') {
      free(value);
      value = def == NULL || def[0] == '\0' ? NULL : SNAPSHOT_STRDUP(def);
   }
   return value;
}

int32
GetCount(SnapshotConfigDict *d, int32 def, Bool nested, const char *key)
{
   if (d->dict == NULL || Dictionary_NotSet(d->dict, key)) {
      return def;
   }

   int32 value = GetInt(d, def, key);
   int32 cap = d->entries > def ? d->entries : def;

   if (nested && cap > d->budget) {
      cap = d->budget;
   }
   if (value < 0) {
      value = 0;
   }
   if (value > cap) {
      value = cap;
   }
   if (nested) {
      d->budget -= value;
   }
   return value;
}

} // namespace


int32
SnapshotConfigGetInt(SnapshotConfigDict *d, int32 def, const char *fmt, ...)
{
   KEY_FROM_ARGS(key, fmt);
   return GetInt(d, def, key);
}


Bool
SnapshotConfigGetBool(SnapshotConfigDict *d, Bool def, const char *fmt, ...)
{
   KEY_FROM_ARGS(key, fmt);
   return GetBool(d, def, key);
}


char *
SnapshotConfigGetString(SnapshotConfigDict *d, const char *def,
                        const char *fmt, ...)
{
   KEY_FROM_ARGS(key, fmt);
   return GetString(d, def, key);
}


/*
 * SnapshotConfigGetCount --
 *    Counts in the files size loops and allocations, so a damaged one may
 *    not ask for more items than the file has lines.
 */
int32
SnapshotConfigGetCount(SnapshotConfigDict *d, int32 def, const char *fmt, ...)
{
   KEY_FROM_ARGS(key, fmt);
   return GetCount(d, def, FALSE, key);
}


/*
 * SnapshotConfigGetNestedCount --
 *    Counts of the snapshot records (disks, clones) share one allowance
 *    of the file's lines, so that records times items stay within it.
 */
int32
SnapshotConfigGetNestedCount(SnapshotConfigDict *d, int32 def,
                             const char *fmt, ...)
{
   KEY_FROM_ARGS(key, fmt);
   return GetCount(d, def, TRUE, key);
}


SnapshotConfigList *
SnapshotConfigGetList(SnapshotConfigDict *d, const char *countKey,
                      const char *itemKey, Bool nested)
{
   int32 count = GetCount(d, 0, nested, countKey);
   SnapshotConfigList *head = NULL;
   SnapshotConfigList **tail = &head;

   for (int32 i = 0; i < count; i++) {
      SnapshotConfigList *item =
         (SnapshotConfigList *)calloc(1, sizeof *item);
      ASSERT_MEM_ALLOC(item);
      item->str = SnapshotConfigGetString(d, NULL, "%s%d", itemKey, i);
      *tail = item;
      tail = &item->next;
   }
   return head;
}


void
SnapshotConfigSetInt(int32 value, SnapshotConfigDict *d, int32 def,
                     const char *fmt, ...)
{
   KEY_FROM_ARGS(key, fmt);
   if (GetInt(d, def, key) == value) {
      return;
   }
   d->changed = TRUE;
   if (d->dict == NULL) {
      ProcessConfig_SetInt(value, key);
   } else {
      Dict_SetInt(d->dict, value, "%s", key);
   }
}


void
SnapshotConfigSetBool(Bool value, SnapshotConfigDict *d, Bool def,
                      const char *fmt, ...)
{
   KEY_FROM_ARGS(key, fmt);
   if (!GetBool(d, def, key) == !value) {
      return;
   }
   d->changed = TRUE;
   if (d->dict == NULL) {
      ProcessConfig_SetBool(value, key);
   } else {
      Dict_SetBool(d->dict, value, "%s", key);
   }
}


/*
 * SnapshotConfigSetString --
 *    A NULL value removes the key, so the file no longer holds it.
 */
void
SnapshotConfigSetString(const char *value, SnapshotConfigDict *d,
                        const char *def, const char *fmt, ...)
{
   KEY_FROM_ARGS(key, fmt);
   char *current = GetString(d, def, key);
   Bool same = (current == NULL && value == NULL) ||
               (current != NULL && value != NULL && strcmp(current, value) == 0);

   free(current);
   if (same) {
      return;
   }
   d->changed = TRUE;
   if (d->dict == NULL) {
      ProcessConfig_SetString(value, key);
   } else if (value == NULL) {
      Dictionary_Unset(d->dict, key);
   } else {
      Dict_SetString(d->dict, value, "%s", key);
   }
}


void
SnapshotConfigSetList(SnapshotConfigList *list, SnapshotConfigDict *d,
                      const char *countKey, const char *itemKey)
{
   int32 n = 0;

   for (SnapshotConfigList *l = list; l != NULL; l = l->next, n++) {
      SnapshotConfigSetString(l->str, d, NULL, "%s%d", itemKey, n);
   }
   SnapshotConfigSetInt(n, d, 0, "%s", countKey);
}


SnapshotError
SnapshotConfigFlush(SnapshotConfigInfo *info)
{
   if (info->cfgDict.changed) {
      Bool ok = info->cfgDict.dict == NULL
                   ? ProcessConfig_Save()
                   : Dictionary_Write(info->cfgDict.dict, info->cfgFilename);
      if (!ok) {
         Log("SNAPSHOT: Unable to write '%s'.\n", info->cfgFilename);
         return Snapshot_MakeError(SSTERR_DICTIONARY, 0);
      }
      info->cfgDict.changed = FALSE;
      DiskLibStopPoint("snapshot.config.cfgWritten");
   }
   if (info->hvsdDict.changed) {
      if (!Dictionary_Write(info->hvsdDict.dict, info->hvsdFilename)) {
         Log("SNAPSHOT: Unable to write '%s'.\n", info->hvsdFilename);
         return Snapshot_MakeError(SSTERR_DICTIONARY, 0);
      }
      info->hvsdDict.changed = FALSE;
   }
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}
