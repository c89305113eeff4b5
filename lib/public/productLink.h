/* productLink.h --
 *    Links to the pages of the product-information service: a numeric
 *    link id becomes "<base>/info?id=<id>", optionally with named
 *    parameters (the log registers its file so the support link can
 *    carry it). The base address is the preference "productLink.baseUrl".
 */
#ifndef PRODUCTLINK_H
#define PRODUCTLINK_H

#include <stddef.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ProductLinkParam {
   PRODUCTLINK_PARAM_LOGFILE,        /* "logFile" */
   PRODUCTLINK_PARAM_CORELOCATION,   /* "coreLocation" */
   PRODUCTLINK_PARAM_COUNT
} ProductLinkParam;

/* Frees the parameter's old value and stores a copy of value (NULL
 * clears it). */
void ProductLink_SetParam(ProductLinkParam param, const char *value);
/* Frees and clears every parameter value. */
void ProductLink_ClearParams(void);
/* A new string (caller frees): the link for id, with the id's parameters
 * that have values appended when withParams is set; NULL for an id that
 * is not in the link table (0 included). */
char *ProductLink_BuildUrl(int id, Bool withParams);
/* Copies str into buf (size bytes) with every byte but A-Z, a-z and 0-9
 * written as "%xx" (lower-case hexadecimal); writing stops 4 bytes before
 * the end, so an escape is never cut. Always terminates buf. */
void Url_EncodeNonAlnum(const char *str, char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
