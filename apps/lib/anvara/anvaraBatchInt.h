/* anvaraBatchInt.h --
 *    Inside the API: the operations of the Batch type.
 */
#ifndef ANVARA_BATCH_INT_H
#define ANVARA_BATCH_INT_H

#include "anvaraHandleInt.h"

extern const AnvaraTypeOps anvaraBatchOps;

#endif
