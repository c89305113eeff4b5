/* scsiEnum.cpp --
 *    The SCSI enumeration interface of a host without one: callers get
 *    NOTSUPPORTED and fail their own operation instead of the process
 *    stopping.
 */
#include <stddef.h>

#include "scsiEnum.h"


DiskLibError
ScsiEnum_Prepare(void)
{
   return DISKLIBERR_NOTSUPPORTED;
}


DiskLibError
ScsiEnum_OpenUnit(const char *, ScsiEnumUnit **unit, AIOMgrHandle **handle)
{
   if (unit != NULL) {
      *unit = NULL;
   }
   if (handle != NULL) {
      *handle = NULL;
   }
   return DISKLIBERR_NOTSUPPORTED;
}


DiskLibError
ScsiEnum_ReleaseUnit(ScsiEnumUnit *)
{
   return DISKLIBERR_NOTSUPPORTED;
}


DiskLibError
ScsiEnum_Release(void)
{
   return DISKLIBERR_NOTSUPPORTED;
}
