/* productLink.cpp --
 *    Parameters of the product-information links (the log registers its
 *    file here so the support link can carry it).
 */
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "productLinkInt.h"
#include "vm_assert.h"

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


const char *
ProductLinkGetParam(ProductLinkParam param)
{
   ASSERT((unsigned)param < PRODUCTLINK_PARAM_COUNT);
   std::lock_guard<std::mutex> guard(productLinkLock);
   return productLinkParams[param];
}
