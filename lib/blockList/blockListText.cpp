/* blockListText.cpp --
 *    The map text that the map file holds and the helper prints: the
 *    header of a file, its mapping lines and its properties. Lines and
 *    fields are read with fixed bounds.
 */
#include <ctype.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "blockListInt.h"
#include "log.h"
#include "util.h"

namespace {

Bool
IsBlank(const char *s)
{
   while (*s != '\0' && isspace((unsigned char)*s)) {
      s++;
   }
   return *s == '\0';
}


/* The next line that holds more than blanks: as BlockListReadLine. */
int
ReadTextLine(FILE *f, char *buf, size_t max = BLOCKLIST_LINE_MAX)
{
   int r;
   while ((r = BlockListReadLine(f, buf, max)) == 1 && IsBlank(buf)) {
   }
   return r;
}


/* A word (no blanks) of at most BLOCKLIST_PROP_MAX characters at *p,
 * after blanks; *p moves past it. FALSE when there is none or it is
 * longer. */
Bool
ReadWord(const char **p, char *out)
{
   const char *s = *p;
   while (*s != '\0' && isspace((unsigned char)*s)) {
      s++;
   }
   const char *start = s;
   while (*s != '\0' && !isspace((unsigned char)*s)) {
      s++;
   }
   size_t n = (size_t)(s - start);
   if (n == 0 || n > BLOCKLIST_PROP_MAX) {
      return FALSE;
   }
   memcpy(out, start, n);
   out[n] = '\0';
   *p = s;
   return TRUE;
}


/* "PROPERTY: %s --- %s" with both words bounded. */
Bool
ScanProperty(const char *line, char *name, char *value)
{
   static const char kTag[] = "PROPERTY:";
   if (strncmp(line, kTag, sizeof kTag - 1) != 0) {
      return FALSE;
   }
   const char *p = line + sizeof kTag - 1;
   if (!ReadWord(&p, name)) {
      return FALSE;
   }
   while (*p != '\0' && isspace((unsigned char)*p)) {
      p++;
   }
   if (strncmp(p, "---", 3) != 0) {
      return FALSE;
   }
   p += 3;
   return ReadWord(&p, value);
}


char *
Dup(const char *s)
{
   return Util_StrdupOrPanic(-1, s, __FILE__, __LINE__);
}


/* Appends one pair; FALSE when out of memory. */
Bool
AddProp(BlockListProps *props, const char *name, const char *value)
{
   char **names = (char **)realloc(props->names,
                                   (props->count + 2) * sizeof *names);
   if (names == NULL) {
      return FALSE;
   }
   props->names = names;
   char **values = (char **)realloc(props->values,
                                    (props->count + 2) * sizeof *values);
   if (values == NULL) {
      return FALSE;
   }
   props->values = values;
   names[props->count] = Dup(name);
   values[props->count] = Dup(value);
   props->count++;
   names[props->count] = NULL;
   values[props->count] = NULL;
   return TRUE;
}

} // namespace


void
BlockListProps_Free(BlockListProps *props)
{
   for (uint32 i = 0; i < props->count; i++) {
      free(props->names[i]);
      free(props->values[i]);
   }
   free(props->names);
   free(props->values);
   props->count = 0;
   props->names = NULL;
   props->values = NULL;
}


const char *
BlockListProps_Get(const BlockListProps *props, const char *name)
{
   for (uint32 i = 0; i < props->count; i++) {
      if (strcmp(props->names[i], name) == 0) {
         return props->values[i];
      }
   }
   return NULL;
}


/*
 * BlockListReadLine --
 *    f: the text; buf: max + 1 bytes. Returns 1 with the line (its end
 *    kept) in buf, 0 at the end, -1 for a longer line.
 */
int
BlockListReadLine(FILE *f, char *buf, size_t max)
{
   size_t n = 0;
   int c;

   while ((c = getc(f)) != EOF) {
      if (n == max) {
         /* Too long: drop the rest of it. */
         while (c != EOF && c != '\n') {
            c = getc(f);
         }
         buf[n] = '\0';
         return -1;
      }
      buf[n++] = (char)c;
      if (c == '\n') {
         break;
      }
   }
   buf[n] = '\0';
   return n > 0 ? 1 : 0;
}


/*
 * BlockListReader_FindHeader --
 *    f: the text; fileName: the file asked for; size: its bytes. Headers
 *    of other files are skipped like any other line.
 */
uint32
BlockListReader_FindHeader(FILE *f, const char *fileName, uint64 *size)
{
   char line[BLOCKLIST_LINE_MAX + 1];
   char name[BLOCKLIST_LINE_MAX + 1];
   int r;

   while ((r = BlockListReadLine(f, line, BLOCKLIST_LINE_MAX)) != 0) {
      int64 bytes;
      int end = -1;
      if (r == 1 &&
          sscanf(line, "Mapping for file %2048s (%" SCNd64 " bytes in Size):%n",
                 name, &bytes, &end) == 2 && end >= 0 &&
          strcmp(name, fileName) == 0) {
         if (bytes < 0) {
            Log("Unexpected value in mapping file.\n");
            return BLOCKLIST_RPC;
         }
         *size = (uint64)bytes;
         return BLOCKLIST_SUCCESS;
      }
   }
   return BLOCKLIST_NOENT;
}


/*
 * BlockListReader_NextMapping --
 *    f: the text; expected: the start the mapping must have; m: what the
 *    line holds.
 */
uint32
BlockListReader_NextMapping(FILE *f, uint64 expected, BlockListMapping *m)
{
   char line[BLOCKLIST_LINE_MAX + 1];
   int64 start = 0, length = 0, physical = 0, ignored = 0;
   int tokens = 0;

   memset(m, 0, sizeof *m);
   if (ReadTextLine(f, line) == 1) {
      tokens = sscanf(line,
                      "[%" SCNd64 ":%" SCNd64 "] --> [ %107[^/]/%d:(%" SCNd64
                      " --> %" SCNd64 ")]",
                      &start, &length, m->lunName, &m->lunNumber, &physical,
                      &ignored);
      if (tokens < 0) {
         tokens = 0;
      }
   }
   if (tokens < 6) {
      Log("Unexpected value in mapping file.\n"
          "Could only map %d tokens (%d expected)\n", tokens, 6);
      return BLOCKLIST_RPC;
   }
   if (start < 0 || (uint64)start != expected) {
      Log("Non-sequential map queries are not handled by the file mapper "
          "engine.\n");
      return BLOCKLIST_GENERIC;
   }
   /* An empty mapping would never bring the reader to the end. */
   if (length <= 0 || physical < 0) {
      Log("Unexpected value in mapping file.\n"
          "Mapping of %" PRId64 " bytes at %" PRId64 " on %" PRId64 "\n",
          length, start, physical);
      return BLOCKLIST_RPC;
   }
   m->start = (uint64)start;
   m->length = (uint64)length;
   m->physical = (uint64)physical;
   return BLOCKLIST_SUCCESS;
}


/*
 * BlockListReader_ReadProperties --
 *    f: the text after the mappings; props: filled (freed on failure).
 */
uint32
BlockListReader_ReadProperties(FILE *f, BlockListProps *props)
{
   char line[BLOCKLIST_PROP_LINE_MAX + 1];
   int count = 0;
   int end = -1;
   uint32 err = BLOCKLIST_SUCCESS;

   memset(props, 0, sizeof *props);
   if (ReadTextLine(f, line) != 1 ||
       sscanf(line, "NUM_PROPERTIES: %d%n", &count, &end) != 1 || end < 0 ||
       count < 0) {
      Log("Could not determine the number of properties.\n");
      err = BLOCKLIST_RPC;
   }
   char *name = (char *)malloc(BLOCKLIST_PROP_MAX + 1);
   char *value = (char *)malloc(BLOCKLIST_PROP_MAX + 1);
   if (name == NULL || value == NULL) {
      if (err == BLOCKLIST_SUCCESS) {
         err = BLOCKLIST_NOMEM;
      }
   }
   for (int i = 0; err == BLOCKLIST_SUCCESS && i < count; i++) {
      if (ReadTextLine(f, line, BLOCKLIST_PROP_LINE_MAX) != 1 ||
          !ScanProperty(line, name, value)) {
         Log("Could not scan PROPERTY string\n");
         err = BLOCKLIST_RPC;
      } else if (!AddProp(props, name, value)) {
         err = BLOCKLIST_NOMEM;
      }
   }
   free(name);
   free(value);
   if (err != BLOCKLIST_SUCCESS) {
      fprintf(stderr, "Could not parse property list!\n");
      BlockListProps_Free(props);
   }
   return err;
}


uint32
BlockListText_Size(void *state, uint64 *bytes)
{
   *bytes = ((BlockListTextState *)state)->size;
   return BLOCKLIST_SUCCESS;
}


uint32
BlockListText_NextMapping(void *state, uint64 expected, BlockListMapping *m)
{
   BlockListTextState *t = (BlockListTextState *)state;
   if (t->in == NULL) {
      return BLOCKLIST_RPC;
   }
   return BlockListReader_NextMapping(t->in, expected, m);
}


uint32
BlockListText_ReadProperties(void *state, char ***names)
{
   BlockListTextState *t = (BlockListTextState *)state;
   *names = NULL;
   if (t->in == NULL) {
      return BLOCKLIST_RPC;
   }
   uint32 err = BlockListReader_ReadProperties(t->in, &t->props);
   if (err == BLOCKLIST_SUCCESS) {
      *names = t->props.names;
   }
   return err;
}


uint32
BlockListText_GetProperty(void *state, const char *name, const char **value)
{
   *value = BlockListProps_Get(&((BlockListTextState *)state)->props, name);
   return BLOCKLIST_SUCCESS;
}
