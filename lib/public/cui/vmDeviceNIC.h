/* vmDeviceNIC.h --
 *    cui::vmdevice::NIC: a virtual Ethernet adapter of a configuration:
 *    how it is connected to the host's networks, the adapter model the
 *    guest sees, and whether it is connected now and at power-on. While
 *    the owner's machine is powered on, loading takes the connected state
 *    from the machine's remote-device list and saving puts the wanted
 *    state into the remote-device list of the configuration change, so
 *    that it reaches the running machine. Main thread only.
 */
#ifndef CUI_VM_DEVICE_NIC_H
#define CUI_VM_DEVICE_NIC_H

#include "cui/vmDevice.h"

namespace cui {
namespace vmdevice {

class NIC : public RemovableDevice {
public:
   /* Connection types (GetConnectionType), as hostif/ names them. */
   enum {
      CONNECTION_BRIDGED = 0,
      CONNECTION_NAT = 1,
      CONNECTION_HOST_ONLY = 2,
      CONNECTION_CUSTOM = 3,
      CONNECTION_MONITOR_DEV = 4,
      CONNECTION_DEVAZERI = 5,
      CONNECTION_PVN = 6,
   };
   /* Adapter models (GetEmulation), as emulation/ names them. */
   enum { EMULATION_VLANCE = 0, EMULATION_E1000 = 1, EMULATION_HVXNET = 2 };

   /* Starts connected at power-on but disconnected now: the construction
    * itself marks a new adapter modified. */
   explicit NIC(VMEditable *owner);
   ~NIC() override;

   void UpdateLabel() override;
   /* Reads ix/ and the node's start-connected flag too; a hostif/ or
    * emulation/ outside the tables is a fatal stop. */
   void Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   /* Powered on, also the adapter's element of the remote-device list one
    * level above ctx's current path (the same element at every save of
    * this object). A type or model outside the tables is a fatal stop. */
   void Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   int GetType() const override;
   std::string GetClassKey() const override;

   int GetConnectionType() const { return connectionType_; }
   void SetConnectionType(int type) { Store(connectionType_, type); }
   /* The custom virtual network of a "custom" connection. */
   const std::string &GetCustomNetwork() const { return customNetwork_; }
   void SetCustomNetwork(const std::string &network) { Store(customNetwork_, network); }
   /* The private LAN segment of a "pvn" connection. */
   const std::string &GetPvnID() const { return pvnID_; }
   void SetPvnID(const std::string &id) { Store(pvnID_, id); }
   int GetEmulation() const { return emulation_; }
   void SetEmulation(int emulation) { Store(emulation_, emulation); }

private:
   int connectionType_ = CONNECTION_BRIDGED;
   std::string customNetwork_;
   std::string pvnID_;
   int emulation_ = EMULATION_VLANCE;
   /* The element the first powered-on save made, relative to the parent
    * of the save context's current path. */
   std::string remDev_;
};

} // namespace vmdevice
} // namespace cui

#endif
