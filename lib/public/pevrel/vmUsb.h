/* vmUsb.h --
 *    The labels of the USB device menu (pevrel::VM::BuildUSBMenu).
 */
#ifndef PEVREL_VM_USB_H
#define PEVREL_VM_USB_H

#include <stddef.h>

#include <string>

namespace pevrel {

/* The label of the device at index (0-based) whose display name (its
 * underscores already doubled) is given: the letters a to z as
 * mnemonics for the first 26 devices, the name alone after them. */
std::string USBDeviceLabel(size_t index, const std::string &displayName);

} // namespace pevrel

#endif
