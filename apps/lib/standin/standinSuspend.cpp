/* standinSuspend.cpp --
 *    What a suspend leaves beside the configuration, as a VM process
 *    leaves it: a small suspend file, recorded as the configuration's
 *    suspended state; and the resume that finds and clears both.
 */
#include "standin.h"
#include "standinPicture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "file.h"
#include "log.h"
#include "snapshot.h"

namespace standin {

/* "<dir>/<name>.hvss" for "<dir>/<name>.<ext>". */
std::string
SuspendFileName(const std::string &cfgPath)
{
   size_t slash = cfgPath.rfind('/');
   size_t dot = cfgPath.rfind('.');
   std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                         ? cfgPath.substr(0, dot) : cfgPath;
   return stem + ".hvss";
}


bool
SaveSuspendState(const std::string &cfgPath)
{
   std::string state = SuspendFileName(cfgPath);
   /* Tests make the write fail as a full disk would. */
   const char *how = getenv("HALVEX_STANDIN_SUSPEND");
   bool failWrite = how != NULL && strcmp(how, "fail-write") == 0;
   FILE *f = failWrite ? NULL : fopen(state.c_str(), "w");
   bool written = f != NULL && fputs("halvex-vmx suspended state\n", f) >= 0;
   if (f != NULL && fclose(f) != 0) {
      written = false;
   }
   if (!written) {
      Log("standin: cannot write the suspend file %s\n", state.c_str());
      unlink(state.c_str());
      return false;
   }
   SnapshotError err = Snapshot_SetVMState(cfgPath.c_str(), state.c_str(), FALSE);
   if (SNAPSHOT_FAILED(err)) {
      Log("standin: cannot record the suspend file: %s\n", Snapshot_ErrorText(err));
      unlink(state.c_str());
      return true;
   }
   Log("standin: suspended to %s\n", state.c_str());
   return true;
}


void
ResumeSuspendState(const std::string &cfgPath)
{
   char *state = NULL;
   Bool readOnly = FALSE;
   if (SNAPSHOT_FAILED(Snapshot_GetVMState(cfgPath.c_str(), &state, &readOnly)) ||
       state == NULL) {
      free(state);
      return;
   }
   Log("standin: resuming from %s\n", state);
   /* A read-only state is a snapshot's: it stays with the snapshot. */
   if (readOnly) {
      free(state);
      return;
   }
   /* The entry goes first: cleared, it no longer names a file to look
    * for. */
   SnapshotError err = Snapshot_SetVMState(cfgPath.c_str(), NULL, FALSE);
   if (SNAPSHOT_FAILED(err)) {
      Log("standin: cannot clear the suspended state: %s\n", Snapshot_ErrorText(err));
   }
   unlink(state);
   free(state);
}


int
WritePowerState(Db *db, const std::string &state)
{
   bool on = state == "poweredOn";
   int r = db->Set("vmx/execState/val", state);
   if (r == 0) r = db->Set("status", on ? "running" : "stopped");
   if (r == 0) r = db->Set("mks/present", on ? "1" : "0");
   if (r == 0 && on) r = db->Set("vmx/snapshot/powerOffActionEnabled", "1");
   if (r == 0 && on) r = PublishWindowSize(db);
   /* The devices are listed while the VM runs. */
   if (r == 0) r = on ? PublishRemovableDevices(db) : db->Unset("vmx/remDev");
   if (db->picture != nullptr) {
      db->picture->Schedule();
   }
   return r;
}

} // namespace standin
