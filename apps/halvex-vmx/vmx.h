/* vmx.h --
 *    The VM process stand-in's serving of the VM's own state: execution
 *    state requests and the one question it may ask.
 */
#ifndef HALVEX_VMX_H
#define HALVEX_VMX_H

#include <string>
#include <vector>

#include "standin.h"

struct VmxState {
   standin::Db *db = nullptr;
   standin::Mode mode = standin::Mode::Normal;
   std::string cfgPath;                   /* published under vmx/cfgState */
   std::string errId, errText;            /* fail-poweron */
   std::string question;                  /* "" when none is asked */
   std::vector<std::string> choices;
   bool asked = false;
   int delayMs = 0;                       /* between progress and done */
   int jobDelayMs = 0;                    /* the same for upgrade jobs */
   /* A power-on still running after a second reports itself busy. */
   unsigned busyTimer = 0;                /* armed until then, 0 for none */
   bool busy = false;                     /* status/ says so */
   std::string statusBefore;              /* given back if it fails */
};

/* Writes the start values (with the configuration's state, when the
 * file loads) and registers the watches; 0 or a code. */
int Vmx_Start(VmxState *vmx);
/* Registers the watches of upgrade jobs and migration commands. */
int Vmx_StartJobs(VmxState *vmx);
/* Registers the watches of the snapshot commands the host forwards. */
int Vmx_StartSnapshot(VmxState *vmx);
/* Registers the watches of guest commands, tools install requests and
 * Ctrl+Alt+Del events. */
int Vmx_StartGuest(VmxState *vmx);
/* Registers the watch of configuration requests (control kind
 * "cfgstate"). */
int Vmx_StartCfgState(VmxState *vmx);

#endif
