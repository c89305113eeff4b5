/* vmclientService.cpp --
 *    A connection to one service of a host through its authentication
 *    daemon (the local daemon when there is no host name), as the guest
 *    screen, remote devices and remote hosts need it: the connected
 *    descriptor and what the daemon announced.
 */
#include <stdlib.h>

#include "connect.h"
#include "vmclientInt.h"

int
VMClientConnectService(const char *host, int32 port, const char *user,
                       const char *password, const char *cfgPath,
                       const char *service, VMClientCnxInfo *info,
                       char **errorText)
{
   *errorText = NULL;
   info->fd = -1;
   info->sslRequired = FALSE;
   info->mksDisplayProtocols = 0;
   if (host != NULL) {
      user = user != NULL ? user : "";
      password = password != NULL ? password : "";
   }

   CnxConnection *connection = Cnx_NewConnection();
   CnxParams *params = Cnx_NewVmdbParams(host, port, user, password, cfgPath,
                                         service);
   if (connection == NULL || params == NULL) {
      Cnx_FreeParams(params);
      Cnx_FreeConnection(connection);
      return VMDB_E_NOMEM;
   }
   int ret = 0;
   if (Cnx_Connect(params, connection)) {
      info->fd = Cnx_GetFd(connection, TRUE);
      info->sslRequired = Cnx_IsSSLRequired(connection);
      info->mksDisplayProtocols = Cnx_GetMKSDisplayProtocol(connection);
   } else {
      int code = Cnx_GetError(connection, errorText);
      ret = host != NULL && (code == CNX_ERR_UNEXPECTED ||
                             code == CNX_ERR_MALFORMED)
               ? VMDB_E_NOPEER
               : VMDB_E_MESSAGE;
   }
   Cnx_FreeParams(params);
   Cnx_FreeConnection(connection);
   return ret;
}


int
VMClientConnectServiceFor(VMClient *client, const char *host, int32 port,
                          const char *user, const char *password,
                          const char *cfgPath, const char *service,
                          VMClientCnxInfo *info)
{
   char *text = NULL;
   int ret = VMClientConnectService(host, port, user, password, cfgPath,
                                    service, info, &text);
   if (ret < 0 && text != NULL) {
      VMClientSetLastError(client, "%s", text);
   }
   free(text);
   return ret;
}
