/* poll.cpp --
 *    The public poll entry points: each goes to the implementation whose
 *    state sits in common-state slot 0.
 */
#include "commonState.h"
#include "pollGtk.h"
#include "pollInt.h"
#include "vm_assert.h"

// Forwards every public poll call through the function table at the start of the installed state,
// so callers need not know which loop runs. The timer helpers reduce to the general add and remove
// calls on POLL_CS_MAIN, and the loop calls differ only in the table entry and limit they use. An
// init function must have filled the slot before the first call here.
static const PollImpl *
PollGetImpl(void)
{
   PollStateHeader *state = (PollStateHeader *)CommonState_GetSlot(COMMONSTATE_POLL);

   ASSERT_BUG(5315, state != NULL);
   return state->impl;
}


int
Poll_AddCallback(PollClassSet classSet, PollFlags flags, PollerFunction f,
                 void *clientData, PollEventType type, int32 info)
{
   return PollGetImpl()->addCallback(classSet, flags, f, clientData, type, info);
}


Bool
Poll_RemoveCallback(PollClassSet classSet, PollFlags flags, PollerFunction f,
                    void *clientData)
{
   return PollGetImpl()->removeCallback(classSet, flags, f, clientData);
}


int
Poll_CallbackTimer(PollerFunction f, void *clientData, int32 delayUs, Bool periodic)
{
   // These flags become part of the registration's identity, because removal compares them
   // exactly. Poll_RemoveTimer has to rebuild the same value, so a timer added with periodic TRUE
   // is not found with FALSE.
   return Poll_AddCallback(POLL_CS_MAIN,
                           periodic ? POLL_FLAG_RTIME | POLL_FLAG_PERIODIC : POLL_FLAG_RTIME,
                           f, clientData, POLL_REALTIME, delayUs);
}


Bool
Poll_RemoveTimer(PollerFunction f, void *clientData, Bool periodic)
{
   return Poll_RemoveCallback(POLL_CS_MAIN,
                              periodic ? POLL_FLAG_RTIME | POLL_FLAG_PERIODIC
                                       : POLL_FLAG_RTIME,
                              f, clientData);
}


void
Poll_Loop(Bool loop, Bool *exit, PollClassSet classSet)
{
   // -1 means no limit.
   PollGetImpl()->loop(loop, exit, classSet, -1);
}


void
Poll_LoopTimeout(Bool loop, Bool *exit, PollClassSet classSet, int32 timeoutUs)
{
   PollGetImpl()->loop(loop, exit, classSet, timeoutUs);
}


void
Poll_LoopPass(PollClassSet classSet, int32 timeoutUs)
{
   PollGetImpl()->pass(classSet, timeoutUs);
}
