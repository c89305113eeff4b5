/* uuid.cpp --
 *    UUIDs: the host UUID and its cache, random, tagged and location UUIDs
 *    from SHA-1, and the text forms.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "hostinfo.h"
#include "log.h"
#include "preference.h"
#include "random.h"
#include "sha1.h"
#include "str.h"
#include "util.h"
#include "uuidInt.h"
#include "vm_assert.h"

namespace {

/* The host UUID, computed on first use. */
pthread_mutex_t uuidHostLock = PTHREAD_MUTEX_INITIALIZER;
char uuidHostText[UUID_TEXT_SIZE];
Bool uuidHostPending = TRUE;

const char *uuidMemPath = NULL;
Bool (*uuidRandomSource)(size_t, void *) = Random_Crypto;


/* The cached host UUID text (owned here). */
const char *
HostText(void)
{
   pthread_mutex_lock(&uuidHostLock);
   if (uuidHostPending) {
      char smbios[UUID_TEXT_SIZE];

      if (Preference_GetBool(TRUE, "uuid.getHostUuid") &&
          UUIDSmbiosRead(uuidMemPath != NULL ? uuidMemPath : "/dev/mem",
                         smbios)) {
         Str_Strcpy(uuidHostText, smbios, sizeof uuidHostText);
      } else {
         /* gethostid() is a 32-bit id that a long sign-extends. */
         Str_Sprintf(uuidHostText, sizeof uuidHostText, "%08lx",
                     (unsigned long)((uint32)gethostid()));
      }
      uuidHostPending = FALSE;
   }
   pthread_mutex_unlock(&uuidHostLock);
   return uuidHostText;
}


/*
 * CreateRandomKind --
 *    SHA-1 of the host UUID, the time of day and 16 random bytes, marked
 *    with kind. Bytes the random device did not give count as zeros; the
 *    time and host still make the UUID differ.
 */
char *
CreateRandomKind(int kind, uint8 tag)
{
   const char *host = HostText();
   uint8 random[16];
   uint8 digest[SHA1_HASH_LEN];
   VmTimeType now;
   Sha1Context ctx;

   Hostinfo_GetTimeOfDay(&now);
   if (!uuidRandomSource(sizeof random, random)) {
      Warning("UUID: could not read random bytes; the UUID rests on the "
              "time and the host alone\n");
      memset(random, 0, sizeof random);
   }

   Sha1_Init(&ctx);
   Sha1_Update(&ctx, host, strlen(host));
   Sha1_Update(&ctx, &now, sizeof now);
   Sha1_Update(&ctx, random, sizeof random);
   Sha1_Final(digest, &ctx);
   memset(random, 0, sizeof random);

   UUIDMark(digest, kind, tag);
   return UUID_ToText(digest);
}

} // namespace


void
UUIDMark(uint8 uuid[UUID_SIZE], int kind, uint8 tag)
{
   switch (kind) {
   case UUID_KIND_LOCATION:
      uuid[0] = 'V';
      uuid[1] = 'M';
      break;
   case UUID_KIND_RANDOM:
      uuid[0] = 'R';
      break;
   case UUID_KIND_TAGGED:
      uuid[0] = 'P';
      uuid[1] = tag;
      break;
   default:
      NOT_REACHED();
   }
}


Bool
UUIDIsKind(const uint8 uuid[UUID_SIZE], int kind, uint8 tag)
{
   switch (kind) {
   case UUID_KIND_LOCATION:
      return uuid[0] == 'V' && uuid[1] == 'M';
   case UUID_KIND_RANDOM:
      return uuid[0] == 'R';
   case UUID_KIND_TAGGED:
      return uuid[0] == 'P' && uuid[1] == tag;
   default:
      NOT_REACHED();
   }
}


void
UUIDFormat(const uint8 u[UUID_SIZE], char text[UUID_TEXT_SIZE])
{
   Str_Sprintf(text, UUID_TEXT_SIZE,
               "%02x %02x %02x %02x %02x %02x %02x %02x-"
               "%02x %02x %02x %02x %02x %02x %02x %02x",
               u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7],
               u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
}


void
UUIDSetMemPath(const char *path)
{
   uuidMemPath = path;
}


void
UUIDResetHostCache(void)
{
   pthread_mutex_lock(&uuidHostLock);
   uuidHostPending = TRUE;
   memset(uuidHostText, 0, sizeof uuidHostText);
   pthread_mutex_unlock(&uuidHostLock);
}


void
UUIDSetRandomSource(Bool (*source)(size_t, void *))
{
   uuidRandomSource = source != NULL ? source : Random_Crypto;
}


char *
UUID_GetHostUUID(void)
{
   return strdup(HostText());
}


char *
UUID_CreateRandom(void)
{
   return CreateRandomKind(UUID_KIND_RANDOM, 0);
}


char *
UUID_CreateTagged(uint8 tag)
{
   return CreateRandomKind(UUID_KIND_TAGGED, tag);
}


Bool
UUID_IsTagged(const uint8 uuid[UUID_SIZE], uint8 tag)
{
   return UUIDIsKind(uuid, UUID_KIND_TAGGED, tag);
}


char *
UUID_CreateLocation(const char *path, Bool canonicalise)
{
   const char *host = HostText();
   char *canonical = NULL;
   const char *used = path;
   uint8 digest[SHA1_HASH_LEN];
   Sha1Context ctx;
   char *text;

   if (canonicalise) {
      canonical = Util_GetCanonicalPath(path);
      if (canonical == NULL) {
         Log("UUID: couldn't get canonical path\n");
      } else {
         Log("UUID: canonical path is %s\n", canonical);
         used = canonical;
      }
   }

   Sha1_Init(&ctx);
   Sha1_Update(&ctx, host, strlen(host));
   Sha1_Update(&ctx, used, strlen(used));
   Sha1_Final(digest, &ctx);
   free(canonical);

   UUIDMark(digest, UUID_KIND_LOCATION, 0);
   text = UUID_ToText(digest);
   Log("UUID: location-UUID is %s\n", text);
   return text;
}


Bool
UUID_FromText(uint8 uuid[UUID_SIZE], const char *text)
{
   /* Read into longs: a number too big for 32 bits must not wrap into
    * range. */
   unsigned long v[UUID_SIZE];

   if (text == NULL) {
      return FALSE;
   }
   if (sscanf(text, "%lx %lx %lx %lx %lx %lx %lx %lx-"
                    "%lx %lx %lx %lx %lx %lx %lx %lx",
              &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
              &v[8], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14],
              &v[15]) != UUID_SIZE) {
      return FALSE;
   }
   for (int i = 0; i < UUID_SIZE; i++) {
      if (v[i] > 0xFF) {
         return FALSE;
      }
   }
   for (int i = 0; i < UUID_SIZE; i++) {
      uuid[i] = (uint8)v[i];
   }
   return TRUE;
}


char *
UUID_ToText(const uint8 uuid[UUID_SIZE])
{
   char text[UUID_TEXT_SIZE];
   char *copy;

   UUIDFormat(uuid, text);
   copy = strdup(text);
   if (copy == NULL) {
      PANIC_MEM_FAILURE();
   }
   return copy;
}


char *
UUID_ToCanonicalText(const char *text, char *buffer, size_t size)
{
   uint8 u[UUID_SIZE];

   if (!UUID_FromText(u, text) || buffer == NULL ||
       size < UUID_CANONICAL_SIZE) {
      return NULL;
   }
   Str_Sprintf(buffer, size,
               "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-"
               "%02x%02x%02x%02x%02x%02x",
               u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7],
               u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
   return buffer;
}
