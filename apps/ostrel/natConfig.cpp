/* natConfig.cpp --
 *    Reader of the configuration file. Nothing is cached: every lookup
 *    opens the file and scans it from the start, so a running daemon sees
 *    edits at its next lookup. No line is ever an error; lines that fit no
 *    rule are skipped.
 */
#include <sys/stat.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "nat.h"
#include "natConfig.h"


/*
 * NatConfig_Open --
 *    path: the file. Returns a handle with one reference, or NULL.
 */
NatConfigFile *
NatConfig_Open(const char *path)
{
   NatConfigFile *cf;

   if (path == NULL) {
      return NULL;
   }
   /* A device or a FIFO would be read for ever, or block; a folder
    * fails its first read. */
   struct stat sb;
   if (stat(path, &sb) == 0 && !S_ISREG(sb.st_mode) && !S_ISDIR(sb.st_mode)) {
      return NULL;
   }
   cf = (NatConfigFile *)malloc(sizeof *cf);
   if (cf == NULL) {
      return NULL;
   }
   cf->f = fopen(path, "r");
   if (cf->f == NULL) {
      free(cf);
      return NULL;
   }
   cf->refCount = 1;
   return cf;
}


void
NatConfig_Release(NatConfigFile *cf)
{
   if (--cf->refCount == 0) {
      fclose(cf->f);
      free(cf);
   }
}


const char *
NatConfig_SkipBlanks(const char *p)
{
   while (*p != '\0' && isspace((unsigned char)*p)) {
      p++;
   }
   return p;
}


/* TRUE when p (leading blanks skipped) is "[name]" followed by anything. */
static Bool
IsHeaderOf(const char *p, const char *name)
{
   size_t len = strlen(name);

   return p[0] == '[' && strncasecmp(p + 1, name, len) == 0 &&
          p[1 + len] == ']';
}


/*
 * ReadValue --
 *    p: first character of a value. A quote opens a quoted value that runs
 *    to the same quote; otherwise the value ends at the first blank. A
 *    backslash escapes the next character (n, r, t give control
 *    characters) and ends the value at the end of the line. crEnds: a
 *    carriage return also ends a quoted value. Returns a new string or
 *    NULL.
 */
char *
NatConfig_ReadValue(const char *p, Bool crEnds)
{
   char quote = 0;
   char *out = (char *)malloc(strlen(p) + 1);
   char *o = out;

   if (out == NULL) {
      return NULL;
   }
   if (*p == '"' || *p == '\'') {
      quote = *p++;
   }
   for (;;) {
      char c = *p;

      if (c == '\0' || c == '\n') {
         break;
      }
      if (quote != 0) {
         if (c == quote || (crEnds && c == '\r')) {
            break;
         }
      } else if (isspace((unsigned char)c)) {
         break;
      }
      if (c == '\\') {
         c = p[1];
         if (c == '\0' || c == '\n') {
            break;
         }
         p++;
         switch (c) {
         case 'n': c = '\n'; break;
         case 'r': c = '\r'; break;
         case 't': c = '\t'; break;
         default: break;
         }
      }
      *o++ = c;
      p++;
   }
   *o = '\0';
   return out;
}


/*
 * NatConfig_FindSection --
 *    Rewinds cf and reads up to the first header called name.
 */
Bool
NatConfig_FindSection(NatConfigFile *cf, const char *name)
{
   char *line = (char *)malloc(NAT_CONFIG_LINE_SIZE);
   Bool found = FALSE;

   if (line == NULL) {
      return FALSE;
   }
   rewind(cf->f);
   while (fgets(line, NAT_CONFIG_LINE_SIZE, cf->f) != NULL) {
      if (IsHeaderOf(NatConfig_SkipBlanks(line), name)) {
         found = TRUE;
         break;
      }
   }
   free(line);
   return found;
}


/*
 * NatConfig_Lookup --
 *    Searches every section called section, in file order, for a line
 *    "key <blanks> = or : <blanks> value". Returns a copy of the value or
 *    NULL.
 */
char *
NatConfig_Lookup(NatConfigFile *cf, const char *section, const char *key)
{
   char *line = (char *)malloc(NAT_CONFIG_LINE_SIZE);
   size_t keyLen = strlen(key);
   Bool inSection = FALSE;
   char *result = NULL;

   if (line == NULL) {
      return NULL;
   }
   rewind(cf->f);
   while (fgets(line, NAT_CONFIG_LINE_SIZE, cf->f) != NULL) {
      const char *p = NatConfig_SkipBlanks(line);

      if (*p == '[') {
         inSection = IsHeaderOf(p, section);
         continue;
      }
      if (!inSection || strncasecmp(p, key, keyLen) != 0) {
         continue;
      }
      p = NatConfig_SkipBlanks(p + keyLen);
      if (*p != '=' && *p != ':') {
         continue;
      }
      result = NatConfig_ReadValue(NatConfig_SkipBlanks(p + 1), FALSE);
      break;
   }
   free(line);
   return result;
}


NatConfigSection *
NatConfig_OpenSection(const char *name)
{
   NatConfigFile *cf = NatConfig_Open(natConfigPath);
   NatConfigSection *sect;

   if (cf == NULL) {
      return NULL;
   }
   if (!NatConfig_FindSection(cf, name)) {
      NatConfig_Release(cf);
      return NULL;
   }
   sect = (NatConfigSection *)malloc(sizeof *sect);
   if (sect == NULL) {
      NatConfig_Release(cf);
      return NULL;
   }
   sect->file = cf;
   sect->offset = ftell(cf->f);
   if (sect->offset < 0) {
      NatConfig_CloseSection(sect);
      return NULL;
   }
   return sect;
}


/*
 * NatConfig_NextEntry --
 *    Reads on from the iterator's offset to the next "key = value" line of
 *    the section; a header ends it.
 */
char *
NatConfig_NextEntry(NatConfigSection *sect, char **value)
{
   FILE *f;
   char *line;
   char *key = NULL;
   char *val = NULL;

   if (sect->offset < 0) {
      return NULL;
   }
   f = sect->file->f;
   clearerr(f);
   if (fseek(f, sect->offset, SEEK_SET) != 0) {
      return NULL;
   }
   line = (char *)malloc(NAT_CONFIG_LINE_SIZE);
   if (line == NULL) {
      return NULL;
   }
   for (;;) {
      char *p;
      char *sep;
      char *end;

      if (fgets(line, NAT_CONFIG_LINE_SIZE, f) == NULL) {
         sect->offset = -1;
         break;
      }
      p = (char *)NatConfig_SkipBlanks(line);
      if (*p == '\0' || *p == '#' || *p == ':' || *p == '=' ||
          *p == '\r' || *p == '\n') {
         continue;
      }
      if (*p == '[') {
         sect->offset = -1;
         break;
      }
      sep = strpbrk(p, "=:");
      if (sep == NULL) {
         continue;
      }
      end = sep;
      while (end > p && isspace((unsigned char)end[-1])) {
         end--;
      }
      sect->offset = ftell(f);
      key = (char *)malloc(end - p + 1);
      if (key == NULL) {
         break;
      }
      memcpy(key, p, end - p);
      key[end - p] = '\0';
      if (value != NULL) {
         val = NatConfig_ReadValue(NatConfig_SkipBlanks(sep + 1), TRUE);
         if (val == NULL) {
            free(key);
            key = NULL;
            break;
         }
         *value = val;
      }
      break;
   }
   free(line);
   return key;
}


void
NatConfig_CloseSection(NatConfigSection *sect)
{
   NatConfig_Release(sect->file);
   free(sect);
}


char *
NatConfig_GetString(const char *section, const char *key)
{
   NatConfigFile *cf = NatConfig_Open(natConfigPath);
   char *value;

   if (cf == NULL) {
      return NULL;
   }
   value = NatConfig_Lookup(cf, section, key);
   NatConfig_Release(cf);
   return value;
}


/*
 * Nat_StrToUlong32 --
 *    The daemon was written for 32-bit unsigned long: reproduce strtoul's
 *    result there (leading blanks, optional sign, negation modulo 2^32,
 *    0xFFFFFFFF on overflow) so settings keep their meaning.
 */
Bool
Nat_StrToUlong32(const char *text, uint32 *out)
{
   const char *p = NatConfig_SkipBlanks(text);
   Bool negative = FALSE;
   Bool overflow = FALSE;
   uint64 value = 0;
   const char *digits;

   if (*p == '+' || *p == '-') {
      negative = *p == '-';
      p++;
   }
   digits = p;
   while (*p >= '0' && *p <= '9') {
      if (!overflow) {
         value = value * 10 + (uint64)(*p - '0');
         if (value > 0xFFFFFFFFull) {
            overflow = TRUE;
         }
      }
      p++;
   }
   if (p == digits) {
      /* No number at all: strtoul leaves the end pointer at the start. */
      *out = 0;
      return *text == '\0';
   }
   if (overflow) {
      *out = 0xFFFFFFFFu;
   } else {
      *out = negative ? (uint32)(0u - (uint32)value) : (uint32)value;
   }
   return *p == '\0';
}


int
NatConfig_GetInt(const char *section, const char *key, int def)
{
   char *value = NatConfig_GetString(section, key);
   uint32 number;
   Bool whole;

   if (value == NULL) {
      return def;
   }
   whole = Nat_StrToUlong32(value, &number);
   free(value);
   return whole ? (int)(int32)number : def;
}


NatConfigSection *
NatConfig_OpenSections(void)
{
   NatConfigFile *cf = NatConfig_Open(natConfigPath);
   NatConfigSection *iter;

   if (cf == NULL) {
      return NULL;
   }
   iter = (NatConfigSection *)malloc(sizeof *iter);
   if (iter == NULL) {
      NatConfig_Release(cf);
      return NULL;
   }
   iter->file = cf;
   iter->offset = 0;
   return iter;
}


char *
NatConfig_NextSection(NatConfigSection *iter)
{
   FILE *f;
   char *line;
   char *name = NULL;

   if (iter->offset < 0) {
      return NULL;
   }
   f = iter->file->f;
   clearerr(f);
   if (fseek(f, iter->offset, SEEK_SET) != 0) {
      return NULL;
   }
   line = (char *)malloc(NAT_CONFIG_LINE_SIZE);
   if (line == NULL) {
      return NULL;
   }
   for (;;) {
      const char *p;
      const char *close;

      if (fgets(line, NAT_CONFIG_LINE_SIZE, f) == NULL) {
         iter->offset = -1;
         break;
      }
      p = NatConfig_SkipBlanks(line);
      if (*p != '[' || (close = strchr(p + 1, ']')) == NULL) {
         continue;
      }
      iter->offset = ftell(f);
      name = strndup(p + 1, close - (p + 1));
      break;
   }
   free(line);
   return name;
}


void
NatConfig_CloseSections(NatConfigSection *iter)
{
   NatConfig_CloseSection(iter);
}
