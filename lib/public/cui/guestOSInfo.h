/* guestOSInfo.h --
 *    Plain value records of the host's guest operating system tables:
 *    one guest (cui::GuestOSInfo) and one family (cui::GuestOSFamilyInfo).
 *    cui::Host builds them from the table of a hardware version; they
 *    belong to the caller and are copied freely.
 */
#ifndef CUI_GUESTOSINFO_H
#define CUI_GUESTOSINFO_H

#include <string>

#include "vm_basic_types.h"
#include "vmdbLayout/Context.h"

namespace cui {

struct GuestOSInfo {
   /* Texts empty, the rest 0 and false: the editable configuration
    * copies such a placeholder before it assigns a real one. */
   GuestOSInfo();
   /* Reads every field of the guest element guest (relative to root)
    * of the family element family through ctx, whose current path is
    * root. Throws vmdb::Error on a failed read or conversion. */
   GuestOSInfo(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &root,
               const std::string &family, const std::string &guest);

   std::string path;        /* absolute path of the guest's element */
   std::string key;
   std::string name;
   std::string familyKey;   /* from the family element, not the guest */
   bool supported;
   bool defaultScsiDisk;
   bool defaultLsiAdapter;
   bool defaultUsb;
   bool defaultAudio;
   bool is64Bit;
   int64 defaultDiskSize;   /* bytes */
   int defaultColorDepth;
   int memMinMb;
   int memMaxMb;
   int memDefaultMb;
   int memMinHostMb;
   bool memWarning;
};

struct GuestOSFamilyInfo {
   std::string key;
   std::string name;
   std::string defaultGuest;   /* the key of the family's default guest */
};

} // namespace cui

#endif
