/* anvaraPropertyList.h --
 *    Property lists: free-standing, ordered lists of typed property
 *    values, wrapped by PropertyList handles (type 10) that are read and
 *    written with the property calls of anvaraHandle.h.
 */
#ifndef ANVARA_PROPERTY_LIST_H
#define ANVARA_PROPERTY_LIST_H

#include "anvaraHandle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new PropertyList handle with an empty list. 3 null out, 1002 when no
 * record can be made. */
AnvaraError AnvaraPropertyList_Create(AnvaraHandle *handle);

#ifdef __cplusplus
}
#endif

#endif
