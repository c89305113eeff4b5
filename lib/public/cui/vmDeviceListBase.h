/* vmDeviceListBase.h --
 *    cui::vmdevice::DeviceListBase: the devices of one class of an editable
 *    configuration (or the devices on one controller), numbered by slot
 *    within a limit. It loads them from the device nodes of a
 *    configuration tree, adds and removes them, reuses the node of a
 *    removed stored device for the next one added, and writes back only
 *    new, modified and removed devices. DeviceList<T> binds it to one
 *    device class. The list owns its devices. Main thread only.
 */
#ifndef CUI_VM_DEVICE_LIST_BASE_H
#define CUI_VM_DEVICE_LIST_BASE_H

#include <list>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/vmDevice.h"
#include "vmdbLayout/Context.h"

namespace cui {

class VM;
class VMEditable;

namespace vmdevice {

class DeviceListBase : public virtual sigc::trackable {
public:
   /* The node of a removed device that had one, for the next addition. */
   struct RemovedNode {
      std::string path;
      int index;
   };

   /* No devices, no slots, no device type (the controllers set them). */
   explicit DeviceListBase(VMEditable *owner);
   /* A limit of 0 is the host's limit for deviceType (owner's host). */
   DeviceListBase(VMEditable *owner, int deviceType, int limit);
   /* Deletes every device. */
   virtual ~DeviceListBase();

   /* A new device of the list's class for the node at nodePath (ctx null
    * and the path empty for a device the user adds). */
   virtual Device *CreateDevice(const vmdb::RefPtr<vmdb::Context> &ctx,
                                const std::string &nodePath) = 0;
   /* Whether a listed node belongs to this list; true. */
   virtual bool AcceptsNode(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &nodePath);
   /* The class text written into a new node; the device's class key. */
   virtual std::string GetDeviceClass(Device *device);

   int GetDeviceType() const { return deviceType_; }
   void SetDeviceType(int deviceType) { deviceType_ = deviceType; }
   int GetMaxDevices() const { return limit_; }
   /* n free slots in place of the slot map, whatever the list holds (a
    * negative n counts as 0). */
   void SetMaxDevices(int n);
   VMEditable *GetOwner() const { return owner_; }

   const std::vector<Device *> &GetDevices() const { return devices_; }
   /* More than one slot: indexes are read from and written to ix/. */
   bool AllowsMultiple() const { return limit_ > 1; }
   bool HasFreeSlot() const;
   /* The most recently removed first. */
   const std::list<RemovedNode> &GetRemovedNodes() const { return removed_; }
   /* By configuration key, each device before the devices on it; null
    * when none matches. */
   Device *FindDevice(const std::string &key) const;

   /* LoadNodes with the class paths of vm's present devices of the
    * list's type. ctx's current path is the configuration tree. */
   void Load(const vmdb::RefPtr<vmdb::Context> &ctx, VM *vm);
   /* The devices of the nodes of classPaths in place of the list's
    * contents; changed is emitted once at the end. A node whose ix/ lies
    * outside the slots is skipped with a warning. A database failure
    * passes as vmdb::Error: the devices before the failing node stay,
    * changed is not emitted. */
   void LoadNodes(const vmdb::RefPtr<vmdb::Context> &ctx,
                  const std::list<std::string> &classPaths);
   /* Takes device into the lowest free slot, or into the node and index
    * of the most recently removed stored device; the list owns it then.
    * A full list throws cui::Error and does not take it. */
   void AddDevice(Device *device);
   /* CreateDevice and AddDevice; a refused device is deleted before the
    * error passes. */
   Device *AddNewDevice();
   /* Removes and deletes a device of the list; cui::Error unless the
    * owner is powered off. A device of another list is a fatal stop. */
   void RemoveDevice(Device *device);
   /* Deletes every device, frees every slot and forgets the removed
    * nodes; emits nothing. */
   void Clear();
   /* Writes the removed nodes' present/ false and the new and modified
    * devices (a new device gets a new element of "dev/#/"). */
   void Save(const vmdb::RefPtr<vmdb::Context> &ctx);

   sigc::signal<void> changed;

protected:
   /* The class text of the node at nodePath: the one its listed path
    * named while LoadNodes loads that node, else read. */
   std::string NodeClass(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &nodePath);
   /* The texts of subclass/ and ctlrIx/ below the node's class: the
    * ones the machine's device table read while Load loads that node
    * from it, else read. */
   std::string NodeSubclass(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &nodePath);
   std::string NodeCtlrIx(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &nodePath);

private:
   DeviceListBase(const DeviceListBase &) = delete;
   DeviceListBase &operator=(const DeviceListBase &) = delete;

   void MarkSlot(int index, bool used);
   /* One node of a load: the device it makes, unless the list does not
    * take it or its index lies outside the slots. */
   void LoadListed(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &node,
                   const std::string &classText);
   /* Forgets the node being loaded when the load ends, also by an error. */
   struct Loading {
      explicit Loading(DeviceListBase *list) : self(list) {}
      ~Loading();
      DeviceListBase *self;
   };

   VMEditable *owner_;
   int deviceType_ = -1;
   std::vector<bool> slots_;
   std::vector<Device *> devices_;
   std::list<RemovedNode> removed_;
   int limit_ = 0;
   /* The node LoadNodes is at and its class text, when the listed path
    * gave them. */
   std::string loadingNode_;
   std::string loadingClass_;
   /* The device table's texts below the class of that node, when it
    * came from the table. */
   bool loadingBelow_ = false;
   std::string loadingSubclass_;
   std::string loadingCtlrIx_;
};


/* The list of one device class T, built with the list's owner. */
template <class T>
class DeviceList : public DeviceListBase {
public:
   explicit DeviceList(VMEditable *owner) : DeviceListBase(owner) {}
   DeviceList(VMEditable *owner, int deviceType, int limit)
      : DeviceListBase(owner, deviceType, limit) {}

   Device *CreateDevice(const vmdb::RefPtr<vmdb::Context> &,
                        const std::string &) override {
      return new T(GetOwner());
   }

   /* A copy of the device vector, each device as a T (null when a device
    * added from outside is not one). */
   std::vector<T *> GetTypedDevices() const {
      std::vector<T *> typed;
      for (Device *device : GetDevices()) {
         typed.push_back(dynamic_cast<T *>(device));
      }
      return typed;
   }
};

} // namespace vmdevice
} // namespace cui

#endif
