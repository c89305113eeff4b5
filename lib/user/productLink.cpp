/* productLink.cpp --
 *    Product-information links: the table of link ids with the
 *    parameters each may carry, their values, and the link builder.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "preference.h"
#include "productLinkInt.h"
#include "str.h"
#include "vm_assert.h"

#define PRODUCTLINK_DEFAULT_BASE "http://www.halvex.example"
#define PRODUCTLINK_ENCODE_SIZE  1024
#define PRODUCTLINK_MAX_PARAMS   2

typedef struct ProductLinkRow {
   int id;
   ProductLinkParam params[PRODUCTLINK_MAX_PARAMS];
   int paramCount;
} ProductLinkRow;

static const ProductLinkRow productLinkTable[] = {
   { 1, {}, 0 }, { 2, {}, 0 }, { 3, {}, 0 }, { 4, {}, 0 }, { 5, {}, 0 },
   { 6, {}, 0 }, { 7, {}, 0 },
   { 8, { PRODUCTLINK_PARAM_LOGFILE, PRODUCTLINK_PARAM_CORELOCATION }, 2 },
   { 9, {}, 0 }, { 10, {}, 0 }, { 11, {}, 0 }, { 12, {}, 0 }, { 13, {}, 0 },
   { 127, {}, 0 }, { 17, {}, 0 }, { 18, {}, 0 }, { 19, {}, 0 }, { 50, {}, 0 },
   { 128, {}, 0 }, { 26, {}, 0 }, { 27, {}, 0 }, { 28, {}, 0 }, { 33, {}, 0 },
   { 34, {}, 0 }, { 35, {}, 0 }, { 39, {}, 0 }, { 40, {}, 0 }, { 154, {}, 0 },
   { 43, {}, 0 }, { 47, {}, 0 }, { 46, {}, 0 }, { 230, {}, 0 }, { 131, {}, 0 },
   { 235, {}, 0 }, { 231, {}, 0 }, { 132, {}, 0 }, { 236, {}, 0 },
   { 97, {}, 0 }, { 98, {}, 0 }, { 99, {}, 0 }, { 100, {}, 0 },
   { 151, {}, 0 }, { 152, {}, 0 }, { 153, {}, 0 },
};
static_assert(sizeof productLinkTable / sizeof productLinkTable[0] == 44,
              "the link table has 44 ids");

static const char *const productLinkParamNames[PRODUCTLINK_PARAM_COUNT] = {
   "logFile",
   "coreLocation",
};

static std::mutex productLinkLock;
static char *productLinkParams[PRODUCTLINK_PARAM_COUNT];


/*
 * ProductLink_SetParam --
 *    Replaces the parameter's value by a copy of value; NULL clears it.
 */
void
ProductLink_SetParam(ProductLinkParam param, const char *value)
{
   char *copy = NULL;

   ASSERT((unsigned)param < PRODUCTLINK_PARAM_COUNT);
   if (value != NULL) {
      copy = strdup(value);
      if (copy == NULL) {
         PANIC_MEM_FAILURE();
      }
   }
   std::lock_guard<std::mutex> guard(productLinkLock);
   free(productLinkParams[param]);
   productLinkParams[param] = copy;
}


void
ProductLink_ClearParams(void)
{
   std::lock_guard<std::mutex> guard(productLinkLock);
   for (char *&value : productLinkParams) {
      free(value);
      value = NULL;
   }
}


const char *
ProductLinkGetParam(ProductLinkParam param)
{
   ASSERT((unsigned)param < PRODUCTLINK_PARAM_COUNT);
   std::lock_guard<std::mutex> guard(productLinkLock);
   return productLinkParams[param];
}


/*
 * Url_EncodeNonAlnum --
 *    str, buf, size. See productLink.h.
 */
void
Url_EncodeNonAlnum(const char *str, char *buf, size_t size)
{
   size_t pos = 0;

   if (size == 0) {
      return;
   }
   for (const unsigned char *p = (const unsigned char *)str;
        *p != '\0' && pos + 4 < size; p++) {
      if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') ||
          (*p >= '0' && *p <= '9')) {
         buf[pos++] = (char)*p;
      } else {
         snprintf(buf + pos, size - pos, "%%%02x", *p);
         pos += 3;
      }
   }
   buf[pos] = '\0';
}


/*
 * ProductLink_BuildUrl --
 *    id, withParams. See productLink.h.
 */
char *
ProductLink_BuildUrl(int id, Bool withParams)
{
   const ProductLinkRow *row = NULL;
   char *base;
   char *link;

   if (id == 0) {
      return NULL;
   }
   for (const ProductLinkRow &r : productLinkTable) {
      if (r.id == id) {
         row = &r;
         break;
      }
   }
   if (row == NULL) {
      return NULL;
   }

   base = Preference_GetString(PRODUCTLINK_DEFAULT_BASE, "productLink.baseUrl");
   link = Str_Asprintf(NULL, "%s/info?id=%d",
                       base != NULL ? base : PRODUCTLINK_DEFAULT_BASE, id);
   free(base);
   if (link == NULL || !withParams) {
      return link;
   }

   for (int i = 0; i < row->paramCount; i++) {
      char name[PRODUCTLINK_ENCODE_SIZE];
      char value[PRODUCTLINK_ENCODE_SIZE];
      ProductLinkParam param = row->params[i];

      {
         std::lock_guard<std::mutex> guard(productLinkLock);
         if (productLinkParams[param] == NULL) {
            continue;
         }
         Url_EncodeNonAlnum(productLinkParams[param], value, sizeof value);
      }
      Url_EncodeNonAlnum(productLinkParamNames[param], name, sizeof name);
      char *longer = Str_Asprintf(NULL, "%1$s&%2$s=%3$s", link, name, value);
      free(link);
      link = longer;
      if (link == NULL) {
         return NULL;
      }
   }
   return link;
}
