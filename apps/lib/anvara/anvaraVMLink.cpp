/* anvaraVMLink.cpp --
 *    An open of a VM whose VM process already runs may link this
 *    process's database to the VM process's own (through the connection
 *    library's "vmx-vmdb" service) and have host services mount its
 *    subtrees under the VM's node; the handle's destruction undoes both.
 */
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "anvaraInitInt.h"
#include "anvaraVMPowerInt.h"
#include "connect.h"
#include "log.h"
#include "vmdbCnx.h"
#include "vmdbMount.h"
#include "vmdbPath.h"
#include "vmdbPipeStreams.h"
#include "vmhostsvcs.h"

namespace {

const char VMX_SERVICE[] = "vmx-vmdb";
const char *const MOUNTS[] = { "mks", "guest", "msg", "led", "status", nullptr };

/* The connection of each linked record, for undoing it. */
std::mutex linksLock;
std::map<AnvaraVMRecord *, std::string> linkPaths;


/* The connected descriptor of the VM's vmx-vmdb service, or -1. */
int
ConnectService(const char *configPath)
{
   CnxParams *params = Cnx_NewVmdbParams(nullptr, 0, nullptr, nullptr, configPath, VMX_SERVICE);
   if (params == nullptr) {
      return -1;
   }
   CnxConnection *cnx = Cnx_NewConnection();
   int fd = -1;
   if (Cnx_Connect(params, cnx)) {
      fd = Cnx_GetFd(cnx, TRUE);
      if (fd >= 0 && Cnx_IsSSLRequired(cnx)) {
         /* A link over TLS is not supported here. */
         Log("Anvara: the database of %s needs SSL; not linked\n", configPath);
         close(fd);
         fd = -1;
      }
   }
   Cnx_FreeConnection(cnx);
   Cnx_FreeParams(params);
   if (fd >= 0) {
      int flags = fcntl(fd, F_GETFL);
      if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
         close(fd);
         fd = -1;
      }
   }
   return fd;
}

} // namespace


AnvaraError
AnvaraVMConnectVMXDb(AnvaraVMRecord *vm, const char *vmPath)
{
   AnvaraLibraryState *lib = AnvaraLibrary_GetState();
   if (lib == nullptr || lib->db == nullptr || lib->hostServices == nullptr ||
       vm->configPath == nullptr) {
      return ANVARA_FAIL;
   }
   int fd = ConnectService(vm->configPath);
   if (fd < 0) {
      return ANVARA_FAIL;
   }
   VmdbPipe *pipe = VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(fd), VMDB_PIPE_STREAM_FD);
   if (pipe == nullptr) {
      close(fd);
      return ANVARA_FAIL;
   }
   /* Ours until the connection holds its own. */
   pipe = pipe->AddRef(pipe);
   char cnx[VMDB_PATH_BUF_SIZE] = "";
   int ret = Vmdb_Connect(lib->db, VMDB_CNX_SUBSCRIBER, pipe, lib->poll, cnx);
   pipe->Release(pipe);
   if (ret < 0) {
      return ANVARA_FAIL;
   }
   vm->links |= ANVARA_VMLINK_CONNECTED;
   {
      std::lock_guard<std::mutex> hold(linksLock);
      linkPaths[vm] = cnx;
   }
   if (VMHS_MountVMXDb(lib->hostServices, vmPath, cnx, MOUNTS) < 0) {
      return ANVARA_FAIL;
   }
   vm->links |= ANVARA_VMLINK_MOUNTED;
   return ANVARA_OK;
}


void
AnvaraVMUnlinkVMXDb(AnvaraVMRecord *vm)
{
   std::string cnx;
   {
      std::lock_guard<std::mutex> hold(linksLock);
      auto it = linkPaths.find(vm);
      if (it == linkPaths.end()) {
         return;
      }
      cnx = it->second;
      linkPaths.erase(it);
   }
   AnvaraLibraryState *lib = AnvaraLibrary_GetState();
   if (lib == nullptr || lib->db == nullptr) {
      return;
   }
   if ((vm->links & ANVARA_VMLINK_MOUNTED) != 0 && lib->ctx != nullptr &&
       VmdbMnt_Unmount(lib->ctx, cnx.c_str(), nullptr, FALSE) >= 0) {
      vm->links &= ~(uint32)ANVARA_VMLINK_MOUNTED;
   }
   if ((vm->links & ANVARA_VMLINK_CONNECTED) != 0 && Vmdb_Disconnect(lib->db, cnx.c_str()) >= 0) {
      vm->links &= ~(uint32)ANVARA_VMLINK_CONNECTED;
   }
}
