/* A VM configuration and its .hvsd of any bytes (split at the first NUL):
 * a record that reads must write back into files that read again with
 * the same tree, and its flat tree must be built; the files it names
 * pass the check of what may be changed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "msg.h"
#include "snapshotInt.h"

namespace {

struct Dir {
   char path[64] = "/tmp/tw-fuzz-snapshot-XXXXXX";
   Dir() {
      if (mkdtemp(path) == NULL) {
         abort();
      }
   }
   /* Run at exit, also when the fuzzer stops on its time limit. */
   ~Dir() {
      for (const char *name : {"/vm.hvx", "/vm.hvsd"}) {
         unlink((std::string(path) + name).c_str());
      }
      rmdir(path);
   }
};

void
Put(const std::string &path, const uint8_t *data, size_t size)
{
   FILE *f = fopen(path.c_str(), "wb");
   if (f == NULL) {
      abort();
   }
   fwrite(data, 1, size, f);
   fclose(f);
}

int32
Count(SnapshotConfigNode *root)
{
   int32 n = 0;
   SnapshotConfigNodeWalk(
      root,
      [](SnapshotConfigNode *node, void *data) {
         *(int32 *)data += node->filename != NULL;
         return Snapshot_MakeError(SSTERR_SUCCESS, 0);
      },
      &n);
   return n;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static Dir dir;
   static bool quiet = (Msg_SetWaitForEnter(FALSE), true);
   (void)quiet;
   std::string cfg = std::string(dir.path) + "/vm.hvx";
   std::string hvsd = std::string(dir.path) + "/vm.hvsd";
   const uint8_t *split = (const uint8_t *)memchr(data, 0, size);
   size_t cfgSize = split == NULL ? size : (size_t)(split - data);

   Put(cfg, data, cfgSize);
   if (split != NULL) {
      Put(hvsd, split + 1, size - cfgSize - 1);
   } else {
      unlink(hvsd.c_str());
   }

   SnapshotConfigInfo *info = NULL;
   if (SNAPSHOT_SUCCEEDED(SnapshotConfigInfoRead(cfg.c_str(), FALSE,
                                                 SNAPSHOT_LOCK_NONE, &info))) {
      SnapshotConfigInfoExpandVMState(info);
      SnapshotConfigInfoExpandDisks(info, TRUE, NULL);
      /* The names a deletion or revert would change pass the VM's
       * directory check (nothing is changed here). */
      SnapshotMayChange(info, info->vmState);
      SnapshotMayChange(info, info->nvramFile);
      SnapshotConfigNodeWalk(
         info->root,
         [](SnapshotConfigNode *node, void *data) {
            SnapshotConfigInfo *i = (SnapshotConfigInfo *)data;
            char *checkpoint = NULL;
            if (node->filename != NULL &&
                SnapshotFindFile(i, node->filename, &checkpoint)) {
               SnapshotMayChange(i, checkpoint);
            }
            free(checkpoint);
            return Snapshot_MakeError(SSTERR_SUCCESS, 0);
         },
         info);
      int32 snapshots = Count(info->root);
      if (SNAPSHOT_SUCCEEDED(SnapshotConfigInfoWrite(info))) {
         SnapshotConfigInfo *again = NULL;
         if (SNAPSHOT_FAILED(SnapshotConfigInfoRead(cfg.c_str(), FALSE,
                                                    SNAPSHOT_LOCK_NONE, &again)) ||
             Count(again->root) != snapshots) {
            abort();
         }
         SnapshotConfigInfoFree(again);
         SnapshotTreeInfo *tree = NULL;
         if (SNAPSHOT_FAILED(Snapshot_GetTree(cfg.c_str(), &tree)) ||
             tree->numSnapshots != snapshots) {
            abort();
         }
         Snapshot_FreeTree(tree);
      }
      SnapshotConfigInfoFree(info);
   }
   Msg_Reset(FALSE);
   unlink(cfg.c_str());
   unlink(hvsd.c_str());
   return 0;
}
