/* vmdbCmdMod.cpp --
 *    The database command module: serves the "query" operation of the
 *    command elements under /db/info/cmd/##, reading as the issuing
 *    peer's user and writing the results back into the element.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "vm_assert.h"
#include "vmdbCmdMod.h"
#include "vmdbPath.h"
#include "vmdbQuery.h"

struct VmdbCmdMod {
   VmdbCtx *ctx;
};

namespace {

const char kOpPath[] = "/db/info/cmd/##/op/";
const char kEnabledPath[] = "/db/info/cmdEnabled";

/* A search path is pasted into the query text, so it must stay one
 * token that cannot end the source or start a condition. */
bool
SearchPathIsPlain(const char *path)
{
   for (const char *p = path; *p != '\0'; p++) {
      if (strchr(" \t\n\v\f\r\"()=<>!", *p) != NULL) {
         return false;
      }
   }
   return true;
}

/* TRUE when the element's name carries a connection id (##<id>_...). */
bool
NamesConnection(const char *element)
{
   const char *name = VmdbPathCmdElementName(element);
   if (name == NULL) {
      return false;
   }
   const char *slash = strchr(name, '/');
   size_t n = slash != NULL ? (size_t)(slash - name) : strlen(name);
   return memchr(name, '_', n) != NULL;
}

/* Builds "SELECT FROM $<search> WHERE <filter>" in malloc'd memory. */
char *
QueryText(const char *search, const char *filter)
{
   if (filter == NULL) {
      filter = "$/ = $/";   /* true for every element */
   }
   int n = snprintf(NULL, 0, "SELECT FROM $%s WHERE %s", search, filter);
   if (n < 0) {
      return NULL;
   }
   char *text = static_cast<char *>(malloc((size_t)n + 1));
   if (text != NULL) {
      snprintf(text, (size_t)n + 1, "SELECT FROM $%s WHERE %s", search,
               filter);
   }
   return text;
}

/* Writes the values of in/tuplePath/# read at the current path of u
 * under out/match/#<n>/tupleValue/ (c at op/query). */
int
WriteTupleValues(VmdbCtx *c, VmdbCtx *u, uint64 n)
{
   char elem[VMDB_PATH_BUF_SIZE] = "in/tuplePath/#";
   char next[VMDB_PATH_BUF_SIZE];
   for (;;) {
      int ret = Vmdb_GetNextSibling(c, elem, next);
      if (ret != 0) {
         return ret;
      }
      strcpy(elem, next);
      char tuplePath[VMDB_PATH_MAX + 1];
      ret = Vmdb_Get(c, elem, tuplePath, sizeof tuplePath);
      if (ret < 0) {
         return ret;
      }
      char *value = NULL;
      ret = Vmdb_AllocGet(u, NULL, tuplePath, &value);
      if (ret < 0) {
         return ret;
      }
      char leaf[VMDB_PATH_BUF_SIZE];
      char out[VMDB_PATH_BUF_SIZE + 64];
      ret = VmdbPath_GetLeaf(elem, leaf);
      if (ret == 0) {
         snprintf(out, sizeof out, "out/match/#%" PRIx64 "/tupleValue/%s", n,
                  leaf);
         ret = Vmdb_Set(c, out, value != NULL ? value : "");
      }
      free(value);
      if (ret < 0) {
         return ret;
      }
   }
}

} // namespace


int
VmdbCmdMod_Init(VmdbCtx *ctx, VmdbPoll *poll, VmdbCmdMod **module)
{
   *module = NULL;
   VmdbCmdMod *mod = static_cast<VmdbCmdMod *>(calloc(1, sizeof *mod));
   if (mod == NULL) {
      return VMDB_E_NOMEM;
   }
   int ret = Vmdb_CloneCtx(ctx, VMDB_CLONE_USER, &mod->ctx);
   if (ret >= 0) {
      ret = Vmdb_PollRegister(mod->ctx, poll);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCtxParam(mod->ctx, VMDB_CTXPARAM_CALLBACK_FN,
                             (uintptr_t)VmdbCmdMod_Handle);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCtxParam(mod->ctx, VMDB_CTXPARAM_CALLBACK_CTX,
                             (uintptr_t)mod);
   }
   if (ret >= 0) {
      ret = Vmdb_RegisterCallback(mod->ctx, kOpPath, VMDB_CBMASK_LIST, NULL);
   }
   if (ret >= 0) {
      ret = Vmdb_BeginTransaction(mod->ctx);
      if (ret >= 0) {
         Bool enabled = FALSE;
         ret = Vmdb_GetBool(mod->ctx, kEnabledPath, &enabled);
         if (ret >= 0 && enabled) {
            ret = VMDB_E_EXISTS;
         }
         if (ret >= 0) {
            ret = Vmdb_SetBool(mod->ctx, kEnabledPath, TRUE);
         }
         int end = Vmdb_EndTransaction(mod->ctx, ret >= 0);
         if (ret >= 0) {
            /* Another module enabled it first. */
            ret = end == VMDB_E_STALE ? VMDB_E_EXISTS : end;
         }
      }
   }
   if (ret < 0) {
      Vmdb_FreeCtx(mod->ctx);
      free(mod);
      return ret;
   }
   *module = mod;
   return 0;
}


void
VmdbCmdMod_Exit(VmdbCmdMod *module)
{
   if (module != NULL) {
      Vmdb_FreeCtx(module->ctx);
      free(module);
   }
}


int
VmdbCmdMod_Query(VmdbCmdMod *module, const char *element)
{
   VmdbCtx *c = module->ctx;
   VmdbCmdAuthInfo auth;
   int ret = Vmdb_GetCmdAuthInfo(c, NULL, element, &auth);
   if (ret < 0) {
      return ret;
   }
   if (ret == VMDB_S_NOTFOUND && NamesConnection(element)) {
      /* The issuing peer is gone; never run its query with no user. */
      free(auth.cmdUser);
      return VMDB_E_ACCESS;
   }

   VmdbCtx *u = NULL;
   char *filter = NULL;
   char *text = NULL;
   VmdbQuery *query = NULL;
   char search[VMDB_PATH_MAX + 1];

   ret = Vmdb_AllocCtxEx(Vmdb_GetDb(c), 0, auth.cnxUser, &u);
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(c, element);
   }
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(c, "op/query");
   }
   if (ret >= 0) {
      ret = Vmdb_Get(c, "in/searchPath", search, sizeof search);
   }
   if (ret >= 0) {
      ret = Vmdb_AllocGet(c, NULL, "in/filter", &filter);
   }
   if (ret >= 0 && !SearchPathIsPlain(search)) {
      ret = VMDB_E_INVALIDARG;
   }
   if (ret >= 0) {
      text = QueryText(search, filter);
      query = text != NULL ? VmdbQuery_Alloc() : NULL;
      if (query == NULL) {
         ret = VMDB_E_NOMEM;
      }
   }
   if (ret >= 0) {
      ret = VmdbQuery_Parse(query, text);
   }
   if (ret >= 0) {
      ret = VmdbQuery_Run(query, u);
   }
   for (uint64 n = 1; ret >= 0; n++) {
      char result[VMDB_PATH_BUF_SIZE];
      ret = VmdbQuery_NextResult(query, result);
      if (ret != 0) {
         break;   /* 1: the results ran out */
      }
      char out[64];
      snprintf(out, sizeof out, "out/match/#%" PRIx64 "/path", n);
      ret = Vmdb_Set(c, out, result);
      if (ret >= 0) {
         ret = Vmdb_SetCurrentPath(u, result);
      }
      if (ret >= 0) {
         ret = WriteTupleValues(c, u, n);
      }
   }

   free(auth.cnxUser);
   free(auth.cmdUser);
   free(filter);
   free(text);
   VmdbQuery_Free(query);
   Vmdb_FreeCtx(u);
   return ret;
}


void
VmdbCmdMod_Handle(void *cbCtx, VmdbCbFunction fn, VmdbUpdate *changes)
{
   (void)fn;
   VmdbCmdMod *mod = static_cast<VmdbCmdMod *>(cbCtx);
   VmdbCtx *c = mod->ctx;

   for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
      /* Only a written operation name is a command; the element's own
       * removal must not start another one. */
      if (u->action != VMDB_ACTION_SET || u->path == NULL) {
         continue;
      }
      char element[VMDB_PATH_BUF_SIZE];
      if (VmdbPath_Join(u->path, "..", element) != 0) {
         continue;
      }
      if (Vmdb_BeginTransaction(c) < 0) {
         NOT_IMPLEMENTED();
      }
      int ret = u->value != NULL && strcmp(u->value, "query") == 0
                   ? VmdbCmdMod_Query(mod, element)
                   : VMDB_E_INVALIDARG;
      if (Vmdb_SetCurrentPath(c, element) < 0) {
         NOT_IMPLEMENTED();
      }
      if (ret < 0) {
         /* Partial results go with the aborted transaction. */
         Vmdb_EndTransaction(c, FALSE);
         if (Vmdb_BeginTransaction(c) < 0 ||
             Vmdb_Set(c, "status", "error") < 0 ||
             Vmdb_SetInt(c, "status/error/errCode", ret) < 0) {
            NOT_IMPLEMENTED();
         }
      } else if (Vmdb_Set(c, "status", "done") < 0) {
         NOT_IMPLEMENTED();
      }
      if (Vmdb_EndTransaction(c, TRUE) < 0) {
         NOT_IMPLEMENTED();
      }
      /* The peer keeps the element with its results; this database
       * forgets it. */
      Vmdb_LocalArrayUnset(c, element, FALSE);
   }
}
