/* vmDevice.h --
 *    cui::vmdevice::Device: one piece of virtual hardware of an editable
 *    configuration, holding its settings in memory. It is read from its
 *    node of a configuration tree (an element of "dev/#/") and written
 *    back by the device list that owns it; every real change of a setting
 *    is emitted on changed and marks the device modified, so that a save
 *    writes only what changed. The two mix-ins add the controller a
 *    device sits on and the connection flags of removable devices.
 *    Main thread only.
 */
#ifndef CUI_VM_DEVICE_H
#define CUI_VM_DEVICE_H

#include <string>

#include <sigc++/sigc++.h>

#include "vmdbLayout/Context.h"

namespace cui {

class VMEditable;

namespace vmdevice {

class Controller;
class DeviceListBase;

/* One numbering for the device classes, the device lists, the host's
 * limits and device list, and the VM model's device listing. */
enum DeviceType {
   TYPE_CPU = 0,
   TYPE_SCSI_CTLR = 1,
   TYPE_IDE_CTLR = 2,
   TYPE_MEMORY = 3,
   TYPE_CLOCK = 4,
   TYPE_IDE_DEVICE = 5,
   TYPE_SCSI_DEVICE = 6,   /* also the generic SCSI device */
   TYPE_FLOPPY = 7,
   TYPE_NIC = 8,
   TYPE_SERIAL = 9,
   TYPE_PARALLEL = 10,
   TYPE_USB_CTLR = 11,
   TYPE_AUDIO = 12,
   TYPE_VIDEO = 13,
   TYPE_MOUSE = 14,
   TYPE_HARD_DISK = 15,
   TYPE_CDROM = 16,
};

class Device : public virtual sigc::trackable {
public:
   /* owner is not owned. */
   explicit Device(VMEditable *owner);
   virtual ~Device();

   /* Sets the name from the class's label text. */
   virtual void UpdateLabel() = 0;
   /* Read and write the class's own nodes below classPath (the node path
    * followed by "class/", the class text and "/"); database failures
    * pass as vmdb::Error. */
   virtual void Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) = 0;
   virtual void Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) = 0;
   virtual int GetType() const = 0;
   /* The device has a node of its own that its list creates and writes. */
   virtual bool IsRemovable() const { return true; }
   virtual bool CanAutodetect() const { return false; }
   /* The node's class text, or the subclass for a device on a controller. */
   virtual std::string GetClassKey() const = 0;

   VMEditable *GetOwner() const { return owner_; }
   const std::string &GetName() const { return name_; }
   void SetName(const std::string &name) { Store(name_, name); }
   const std::string &GetKey() const { return key_; }
   void SetKey(const std::string &key) { Store(key_, key); }
   /* Relative to the context of loading and saving; empty without a node. */
   const std::string &GetPath() const { return path_; }
   void SetPath(const std::string &path) { Store(path_, path); }
   /* The slot in the list, or the unit on a controller. */
   int GetIndex() const { return index_; }
   void SetIndex(int index) { Store(index_, index); }
   bool IsNew() const { return new_; }
   void SetNew(bool isNew) { Store(new_, isNew); }
   bool IsModified() const { return modified_; }
   /* Stores without emitting. */
   void SetModified(bool modified) { modified_ = modified; }
   bool GetAutodetect() const { return autodetect_; }
   void SetAutodetect(bool autodetect) { Store(autodetect_, autodetect); }

   sigc::signal<void> changed;

protected:
   /* What the list that loads the device has already read of its node
    * and stored, during Load only: ix/ into the index, and
    * media/removable/startConnected/ into the start-connected flag. */
   struct ListRead {
      bool index = false;
      bool startConnected = false;
   };
   const ListRead &GetListRead() const { return listRead_; }

   /* The setter rule: an equal value does nothing, a new one is stored,
    * marks the device modified before any listener hears, and is
    * emitted once. */
   template <class V>
   void Store(V &field, const V &value) {
      if (field == value) {
         return;
      }
      field = value;
      modified_ = true;
      if (holder_ != NULL) {
         holder_->modified_ = true;
      }
      changed.emit();
   }

private:
   Device(const Device &) = delete;
   Device &operator=(const Device &) = delete;

   friend class DeviceListBase;
   friend class Controller;
   ListRead listRead_;
   /* The controller whose list holds the device: a change of the device
    * marks it modified too, so that its list saves it. */
   Device *holder_ = NULL;

   VMEditable *owner_;
   std::string path_;
   int index_ = 0;
   bool modified_ = false;
   bool new_ = false;
   bool autodetect_ = false;
   std::string name_;
   std::string key_;
};


/* A device that sits on a controller; the most-derived class builds the
 * Device part with the controller's owner. */
class ControlledDevice : public virtual Device {
public:
   explicit ControlledDevice(Controller *controller);
   ~ControlledDevice() override;

   Controller *GetController() const { return controller_; }

protected:
   /* The owner the most-derived class gives the Device part: the
    * controller's (none without a controller). */
   static VMEditable *OwnerOf(Controller *controller);

private:
   Controller *controller_;
};


/* A device that can be connected and disconnected; the most-derived class
 * builds the Device part. */
class RemovableDevice : public virtual Device {
public:
   explicit RemovableDevice(VMEditable *owner);
   ~RemovableDevice() override;

   /* Stored as the node's media/removable/startConnected/. */
   bool GetStartConnected() const { return startConnected_; }
   void SetStartConnected(bool flag) { Store(startConnected_, flag); }
   /* The run-time connection state while the machine runs. */
   bool IsConnected() const { return connected_; }
   void SetConnected(bool flag) { Store(connected_, flag); }

private:
   bool startConnected_ = true;
   bool connected_ = true;
};

} // namespace vmdevice
} // namespace cui

#endif
