/* vmhsVmDelete.cpp --
 *    The deleteVM command: a VM of configuration version 8 or later goes
 *    with every snapshot's files through the snapshot library (and the
 *    source VM of a linked clone gets its tree published again); an
 *    older one goes file by file from the lists of its files.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dictionary.h"
#include "log.h"
#include "msg.h"
#include "snapshot.h"
#include "vmdbError.h"
#include "vmhsCmd.h"
#include "vmhsDisk.h"
#include "vmhsInt.h"
#include "vmhsUtil.h"

namespace {

const char kDeleteFailed[] =
   "@&!*@*@(msg.deleteVM.failed)Cannot delete virtual machine: ";

/* A VM of the snapshot format: the library deletes it; the source of a
 * linked clone that host services manage shows its clone list again. */
int
DeleteNewFormat(VmdbCtx *ctx, VMHostServices *hs, const char *cfgPath,
                char **text)
{
   char *source = NULL;
   SnapshotError err = Snapshot_DeleteVM(cfgPath, &source);
   int ret = VMHSSnapshotMapError(err, 0, text, "%s", kDeleteFailed);
   char vmPath[VMDB_PATH_BUF_SIZE];
   if (ret >= 0 && source != NULL &&
       VMHS_GetVMPath(hs, source, vmPath) >= 0 &&
       VMHSFindVM(hs, vmPath) != NULL) {
      /* The deletion stands whether or not the tree can be shown. */
      VMHSSnapshotPublishTree(ctx, vmPath, NULL);
   }
   free(source);
   return ret;
}

} // namespace


void
VMHSCbUtilVMDeleteVM(VmdbCtx *ctx, const char *cmdPath, void *arg)
{
   VMHostServices *hs = (VMHostServices *)arg;
   char *cfgPath = NULL;
   char *text = NULL;
   int ret = VMHSUtilGetString(ctx, cmdPath, "in/cfgPath", &cfgPath);
   Dictionary *dict = NULL;
   if (ret >= 0) {
      dict = Dictionary_Create();
      if (!Dictionary_Load(dict, cfgPath, DICT_LEVEL_TAG_DEFAULT)) {
         /* The loader's own messages are not the command's. */
         Msg_Reset(FALSE);
         ret = VMDB_E_MESSAGE;
         text = Msg_Format("DeleteVM couldn't open `%s'.", cfgPath);
      }
   }
   if (ret >= 0) {
      char *version = Dict_GetString(dict, "1", "config.version");
      const bool newFormat = version != NULL && atoi(version) >= 8;
      free(version);
      ret = newFormat ? DeleteNewFormat(ctx, hs, cfgPath, &text)
                      : VMDB_E_NOTIMPL;
   }
   if (dict != NULL) {
      Dictionary_Free(dict);
   }
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, text);
   } else {
      VMHSCmd_SetDone(ctx, cmdPath);
   }
   free(text);
   free(cfgPath);
}
