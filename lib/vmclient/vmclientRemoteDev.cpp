/* vmclientRemoteDev.cpp --
 *    A drive of this host offered to a powered-on virtual machine of
 *    another host: the host's daemon connects us to the VM's
 *    "remoteDevice" service and the remote-device library serves the
 *    VM's requests over that connection.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "log.h"
#include "remoteDevice.h"
#include "vmclientInt.h"

void
RemoteDeviceDisconnect(void *data, uint32 event, uint32 value)
{
   (void)data;
   Log("RemoteDeviceDisconnect %d:%d\n", (int)event, (int)value);
}


int
VMClient_ConnectRemoteDevice(VMClient *client, const char *vmPath,
                             const char *deviceName, const void *deviceDesc)
{
   VMClientClearLastError(client);
   char path[VMDB_PATH_BUF_SIZE];
   if (!VMClientNormalizePath(vmPath, path)) {
      return VMDB_E_INVALIDARG;
   }
   std::string vm = path;
   if (VMClientGetStr(client->ctx, vm + "vmx/execState/val") != "poweredOn") {
      return VMDB_E_BADSTATE;
   }
   std::string cfgPath = VMClientGetStr(client->ctx, vm + "cfgPath");
   const char *cnxPath = NULL;
   const char *user = NULL;
   const char *password = NULL;
   char hostName[VMDB_PATH_BUF_SIZE];
   int32 port = 0;
   VMClientFindVMHost(client, path, &cnxPath, hostName, sizeof hostName,
                      &port, &user, &password);
   if (hostName[0] == '\0') {
      return VMDB_E_HOSTONLYDEVICE;
   }
   VMClientHost *host = VMClientFindHost(client, cnxPath);
   VMClientCnxInfo info;
   int ret = VMClientConnectServiceFor(client, hostName, port, user, password,
                                       cfgPath.c_str(), "remoteDevice", &info);
   if (ret < 0) {
      return ret;
   }
   RemoteDeviceHandle *handle = RemoteDevice_Open(deviceDesc);
   if (handle == NULL) {
      close(info.fd);
      return VMDB_E_INVALIDARG;
   }
   /* The library owns the descriptor and the name's copy from now on. */
   RemoteDeviceCnxDesc desc;
   memset(&desc, 0, sizeof desc);
   desc.kind = REMDEV_CNX_FD;
   desc.fd = info.fd;
   desc.tls = host != NULL && host->ssl;
   desc.deviceName = deviceName;
   RemoteDevice_Connect(&desc, handle, RemoteDeviceDisconnect, NULL);
   return 0;
}
