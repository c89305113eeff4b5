/* productLinkInt.h --
 *    Read access to the link parameters for the link builder and tests.
 */
#ifndef PRODUCTLINKINT_H
#define PRODUCTLINKINT_H

#include "productLink.h"

/* The parameter's value (owned by the module) or NULL. */
const char *ProductLinkGetParam(ProductLinkParam param);

#endif
