/* impersonate.cpp --
 *    Identity switching. The process keeps its own identity here, so each
 *    call reports success without doing anything.
 */
#include "impersonate.h"


Bool
Impersonate_AsConnectionUser(void *connection, uintptr_t arg1, uintptr_t arg2)
{
   (void)connection;
   (void)arg1;
   (void)arg2;
   return TRUE;
}


void
Impersonate_ForPath(const char *path)
{
   (void)path;
}


Bool
Impersonate_AsUser(const char *user, uintptr_t token)
{
   (void)user;
   (void)token;
   return TRUE;
}


Bool
Impersonate_Undo(void)
{
   return TRUE;
}
