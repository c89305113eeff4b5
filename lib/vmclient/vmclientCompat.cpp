/* vmclientCompat.cpp --
 *    Hosts whose server database uses the older schema: a local
 *    compatibility client program speaks the host's own protocol over
 *    the daemon's connection and presents a database we link to.
 */
#include <stdlib.h>

#include "panic.h"

#include "vmclientInt.h"
#include "vmdbVmCfg.h"

char *
VMClientCompatHostId(const char *url)
{
   char *id = VmdbVmCfg_HashPath(url != NULL ? url : "", NULL);
   if (id == NULL) {
      Panic("Unrecoverable memory allocation failure at %s:%d\n",
            "lib/vmclient/vmclient", __LINE__);
   }
   return id;
}


int
VMClientConnectLegacyHost(VMClient *client, const char *hostSpec,
                          const char *user, const char *password,
                          char *cnxPath)
{
   (void)client; (void)hostSpec; (void)user; (void)password;
   cnxPath[0] = '\0';
   return VMDB_E_FAIL;
}


int
VMClientMountLegacyVM(VMClient *client, VMClientHost *host,
                      const VMClientVMEntry *entry)
{
   (void)client; (void)host; (void)entry;
   return VMDB_E_FAIL;
}
