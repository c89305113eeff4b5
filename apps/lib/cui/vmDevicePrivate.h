/* vmDevicePrivate.h --
 *    What the virtual hardware model's source files share: the source
 *    names of their fatal stops, which carry fixed line numbers.
 */
#ifndef CUI_VM_DEVICE_PRIVATE_H
#define CUI_VM_DEVICE_PRIVATE_H

#include "panic.h"

namespace cui {
namespace vmdevice {

extern const char kDeviceAudioSource[];      /* "apps/lib/cui/vmDeviceAudio" */
extern const char kDeviceListBaseSource[];   /* "apps/lib/cui/vmDeviceListBase" */

} // namespace vmdevice
} // namespace cui

/* The stops name a fixed source line: callers and logs match on it. */
#define CUI_DEVICE_NOT_IMPLEMENTED(source, line) \
   Panic("NOT_IMPLEMENTED %s:%d\n", (source), (line))
#define CUI_DEVICE_NOT_REACHED(source, line) Panic("NOT_REACHED %s:%d\n", (source), (line))

#endif
