/* vmDeviceHardDisk.h --
 *    cui::vmdevice::HardDisk: a hard disk on a controller, backed by a
 *    disk file (preallocated or growing, in one piece or split, with its
 *    size) or by a host disk, with its disk mode and write caching. Its
 *    nodes lie below subclass/disk/ of its class path; file/ is read and
 *    written for both backings.
 */
#ifndef CUI_VM_DEVICE_HARD_DISK_H
#define CUI_VM_DEVICE_HARD_DISK_H

#include "cui/vmDevice.h"
#include "vm_basic_types.h"

namespace cui {
namespace vmdevice {

class HardDisk : public ControlledDevice {
public:
   /* Disk modes (GetMode), as mode/ names them. */
   enum {
      MODE_PERSISTENT = 0,
      MODE_UNDOABLE = 1,
      MODE_NONPERSISTENT = 2,
      MODE_APPEND = 3,
      MODE_INDEPENDENT_PERSISTENT = 4,
      MODE_INDEPENDENT_NONPERSISTENT = 5,
   };

   /* On controller, with its owner. */
   explicit HardDisk(Controller *controller);
   ~HardDisk() override;

   void UpdateLabel() override;
   /* A hostif/ other than "device" or "file" leaves the backing as it
    * was; a mode/ outside the table is a fatal stop. */
   void Load(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   /* A mode outside the table is a fatal stop. */
   void Save(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &classPath) override;
   int GetType() const override;
   std::string GetClassKey() const override;

   /* A host disk (true) or a disk file. */
   bool UsesHostDevice() const { return useHostDevice_; }
   void SetUseHostDevice(bool flag) { Store(useHostDevice_, flag); }
   const std::string &GetFilePath() const { return filePath_; }
   void SetFilePath(const std::string &path) { Store(filePath_, path); }
   /* The disk file is preallocated. */
   bool IsFlat() const { return flat_; }
   void SetFlat(bool flag) { Store(flat_, flag); }
   /* The disk file is split into several files (hostif/file/mono/ holds
    * the negation). */
   bool IsSplit() const { return split_; }
   void SetSplit(bool flag) { Store(split_, flag); }
   int64 GetSize() const { return size_; }
   void SetSize(int64 size) { Store(size_, size); }
   int GetMode() const { return mode_; }
   void SetMode(int mode) { Store(mode_, mode); }
   /* writethru/ holds the negation. */
   bool IsWriteCaching() const { return writeCaching_; }
   void SetWriteCaching(bool flag) { Store(writeCaching_, flag); }

private:
   bool useHostDevice_ = false;
   std::string filePath_;
   bool flat_ = false;
   bool split_ = false;
   int64 size_ = 0;
   int mode_ = MODE_PERSISTENT;
   bool writeCaching_ = false;
};

} // namespace vmdevice
} // namespace cui

#endif
