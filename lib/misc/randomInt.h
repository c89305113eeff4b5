/* randomInt.h --
 *    Internal: the random reader with its device path as a parameter, so
 *    that the failure paths can be driven from a test.
 */
#ifndef RANDOM_INT_H
#define RANDOM_INT_H

#include "vm_basic_types.h"

Bool RandomFromDevice(const char *path, size_t size, void *buffer);

#endif
