/* standinUsb.h --
 *    The VM process stand-in's USB devices: it answers the connect and
 *    disconnect requests of the devices a test publishes under
 *    vmx/usbDev/# through the control channel.
 */
#ifndef STANDIN_USB_H
#define STANDIN_USB_H

namespace standin {

class Db;

/* Registers the watch of every USB device's connectState/new. 0 or a
 * code. */
int StartUsbDevices(Db *db);

} // namespace standin

#endif
