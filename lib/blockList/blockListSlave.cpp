/* blockListSlave.cpp --
 *    The helper-process back-end ("slave"): the helper program asks its
 *    server for the map and prints it. It is started directly from an
 *    argument vector, with only its output pipe open, and always waited
 *    for.
 */
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "blockListInt.h"
#include "log.h"
#include "str.h"
#include "util.h"

extern char **environ;

namespace {

const char kDefaultHelper[] = "/usr/lib/halvex/bin/rpcslave";

std::mutex slaveLock;
std::string helperPath = kDefaultHelper;
char *slaveHost;
int slaveUsers;

/* A running helper and the read end of its output. */
struct Helper {
   FILE *out;
   pid_t pid;
};

/* The text is the helper's output. */
struct SlaveState {
   BlockListTextState text;
   pid_t pid;
   Bool haveHandle;
   uint64 handle;           /* the server's block-list handle */
};


/*
 * HelperStart --
 *    argv: the arguments after the program. FALSE when it cannot be
 *    started.
 */
Bool
HelperStart(const char *const *args, Helper *h)
{
   char *path = BlockListHelperPath();
   const char *argv[8];
   int n = 0;
   int fds[2];

   argv[n++] = path;
   for (int i = 0; args[i] != NULL && n < 7; i++) {
      argv[n++] = args[i];
   }
   argv[n] = NULL;
   h->out = NULL;
   h->pid = -1;
   if (pipe2(fds, O_CLOEXEC) != 0) {
      free(path);
      return FALSE;
   }
   posix_spawn_file_actions_t fa;
   posix_spawn_file_actions_init(&fa);
   posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
   posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
   posix_spawn_file_actions_addclosefrom_np(&fa, 3);
   pid_t pid;
   int rc = posix_spawn(&pid, path, &fa, NULL, (char *const *)argv, environ);
   posix_spawn_file_actions_destroy(&fa);
   close(fds[1]);
   if (rc != 0) {
      Log("Could not start %s: %s\n", path, strerror(rc));
      close(fds[0]);
      free(path);
      return FALSE;
   }
   free(path);
   h->out = fdopen(fds[0], "r");
   if (h->out == NULL) {
      close(fds[0]);
   }
   h->pid = pid;
   return TRUE;
}


/* Closes the helper's output and waits for it to end. */
void
HelperEnd(Helper *h)
{
   if (h->out != NULL) {
      fclose(h->out);
      h->out = NULL;
   }
   if (h->pid > 0) {
      int status;
      while (waitpid(h->pid, &status, 0) < 0 && errno == EINTR) {
      }
      h->pid = -1;
   }
}


/* Runs the helper for a "*RESULT* %d" answer. */
uint32
HelperResult(const char *const *args)
{
   Helper h;
   char line[BLOCKLIST_LINE_MAX + 1];
   int code = 0;
   int end = -1;

   if (!HelperStart(args, &h)) {
      return BLOCKLIST_RPC;
   }
   Bool ok = h.out != NULL &&
             BlockListReadLine(h.out, line, BLOCKLIST_LINE_MAX) == 1 &&
             sscanf(line, "*RESULT* %d%n", &code, &end) == 1 && end >= 0;
   HelperEnd(&h);
   if (!ok) {
      Log("Could not read return code from rpcslave\n");
      return BLOCKLIST_RPC;
   }
   return (uint32)code;
}


/* Closes the map output and waits for its helper. */
void
EndOutput(SlaveState *s)
{
   Helper h = {s->text.in, s->pid};
   HelperEnd(&h);
   s->text.in = NULL;
   s->pid = -1;
}


uint32
SlaveInit(const char *host)
{
   std::lock_guard<std::mutex> guard(slaveLock);
   if (host == NULL || host[0] == '\0') {
      Log("Host name missing\n");
      return BLOCKLIST_BADARG;
   }
   if (slaveHost != NULL && strcmp(slaveHost, host) != 0) {
      Log("SlaveMapper is already initialized\n");
      return BLOCKLIST_INITTWICE;
   }
   if (slaveHost == NULL) {
      slaveHost = Util_StrdupOrPanic(-1, host, __FILE__, __LINE__);
   }
   slaveUsers++;
   return BLOCKLIST_SUCCESS;
}


char *
Host(void)
{
   std::lock_guard<std::mutex> guard(slaveLock);
   return slaveHost != NULL ? Util_StrdupOrPanic(-1, slaveHost, __FILE__,
                                                 __LINE__)
                            : NULL;
}


uint32
SlaveOpenMap(const char *fileName, Bool isVirtDisk, void *state)
{
   SlaveState *s = (SlaveState *)state;
   char line[BLOCKLIST_LINE_MAX + 1];
   char *host = Host();

   if (host == NULL) {
      return BLOCKLIST_NOTINIT;
   }
   const char *args[] = {host, "GetBlockList", isVirtDisk ? "VirtDisk" : "File",
                         fileName, "-", NULL};
   Helper helper;
   Bool started = HelperStart(args, &helper);
   free(host);
   if (!started) {
      return BLOCKLIST_RPC;
   }
   uint32 err = BLOCKLIST_RPC;
   unsigned int word = 0;
   uint64 handle = 0;
   int code = 0;
   int end = -1;
   s->text.in = helper.out;
   s->pid = helper.pid;
   if (helper.out != NULL &&
       BlockListReadLine(helper.out, line, BLOCKLIST_LINE_MAX) == 1) {
      if (sscanf(line, "*RESULT* %d%n", &code, &end) == 1 && end >= 0 &&
          code != 0) {
         err = (uint32)code;
      } else if (sscanf(line, "Handle: 0x%x 0x%" SCNx64 "%n", &word, &handle,
                        &end) == 2 && end >= 0) {
         s->handle = handle;
         s->haveHandle = TRUE;
         err = BlockListReader_FindHeader(helper.out, fileName, &s->text.size);
      } else {
         Log("Could not read block list handle\n");
      }
   } else {
      Log("Could not read block list handle\n");
   }
   if (err != BLOCKLIST_SUCCESS) {
      EndOutput(s);
   }
   return err;
}


/* Runs the helper with verb for the state's handle. */
uint32
HandleRequest(SlaveState *s, const char *verb)
{
   EndOutput(s);
   char *host = Host();
   if (host == NULL) {
      return BLOCKLIST_NOTINIT;
   }
   char handle[32];
   Str_Snprintf(handle, sizeof handle, "0x%08" PRIx64, s->handle);
   const char *args[] = {host, verb, "0x0", handle, "-", NULL};
   uint32 err = HelperResult(args);
   free(host);
   return err;
}


uint32
SlaveRenew(void *state)
{
   return HandleRequest((SlaveState *)state, "Renew");
}


/* A map the server never handed out has nothing to release there. */
uint32
SlaveRelease(void *state)
{
   SlaveState *s = (SlaveState *)state;
   uint32 err = BLOCKLIST_SUCCESS;

   EndOutput(s);
   if (s->haveHandle) {
      err = HandleRequest(s, "Release");
   }
   BlockListProps_Free(&s->text.props);
   return err;
}


void
SlaveExit(void)
{
   std::lock_guard<std::mutex> guard(slaveLock);
   if (slaveUsers > 0 && --slaveUsers == 0) {
      free(slaveHost);
      slaveHost = NULL;
   }
}

} // namespace


const BlockListMapperBackEnd blockListSlaveMapper = {
   "slave", SlaveInit, SlaveOpenMap, BlockListText_Size,
   BlockListText_NextMapping, SlaveRenew, BlockListText_ReadProperties,
   BlockListText_GetProperty, SlaveRelease, SlaveExit,
   sizeof(SlaveState),
};


/*
 * BlockList_SetHelperPath --
 *    path: absolute, or NULL for the built-in one.
 */
Bool
BlockList_SetHelperPath(const char *path)
{
   if (path != NULL && path[0] != '/') {
      return FALSE;
   }
   std::lock_guard<std::mutex> guard(slaveLock);
   helperPath = path != NULL ? path : kDefaultHelper;
   return TRUE;
}


char *
BlockListHelperPath(void)
{
   std::lock_guard<std::mutex> guard(slaveLock);
   return Util_StrdupOrPanic(-1, helperPath.c_str(), __FILE__, __LINE__);
}
