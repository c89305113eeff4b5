/* productLink.h --
 *    Parameters carried by the links to the product-information pages.
 */
#ifndef PRODUCTLINK_H
#define PRODUCTLINK_H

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

#ifdef __cplusplus
}
#endif

#endif
