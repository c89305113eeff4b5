/* vmdbDeclSchemaRun.cpp --
 *    A declaration run: its state, its steps, and the runner of tables
 *    of steps with which the schema trees are written.
 */
#include <string.h>

#include "vmdbDeclSchema.h"

namespace {

/*
 * SourceName --
 *    The declaring file as the log names it: from its "lib/" on, so the
 *    line reads the same in every build tree.
 */
const char *
SourceName(const char *file)
{
   if (file == NULL) {
      return NULL;
   }
   const char *best = NULL;
   for (const char *p = strstr(file, "lib/"); p != NULL;
        p = strstr(p + 1, "lib/")) {
      if (p == file || p[-1] == '/') {
         best = p;
      }
   }
   return best != NULL ? best : file;
}

/* status := ret, checked. */
void
Keep(VmdbDeclSchemaState *st, const char *file, int line, int ret)
{
   st->status = ret;
   VmdbDeclSchema_Check(SourceName(file), line, ret);
}

uint32
FlagsOf(const VmdbDeclSchemaState *st, uint32 flags)
{
   if (flags != VMDB_DECL_LEVEL) {
      return flags;
   }
   return st->depth >= 0 && st->depth < VMDB_DECL_MAX_DEPTH
             ? st->flags[st->depth]
             : 0;
}

/* Tells the observer about the node at join(path, name). */
void
Observe(VmdbDeclSchemaState *st, const char *name)
{
   char buf[VMDB_PATH_BUF_SIZE];
   if (st->observer == NULL || st->status < 0) {
      return;
   }
   const char *p = VmdbPathJoin(st->path, name, buf);
   if (p != NULL) {
      st->observer(st->observerData, p);
   }
}

/* A copy declares its nodes in path order, the walk's order. */
void
ObserveSubtree(VmdbDeclSchemaState *st, const char *name)
{
   char buf[VMDB_PATH_BUF_SIZE];
   if (st->observer == NULL || st->status < 0) {
      return;
   }
   const char *p = VmdbPathJoin(st->path, name, buf);
   if (p == NULL) {
      return;
   }
   VmdbDb_WalkSubtree(
      st->db, p, TRUE,
      [](void *data, const char *, const char *key, void *) {
         auto s = static_cast<VmdbDeclSchemaState *>(data);
         s->observer(s->observerData, key);
         return 0;
      },
      st);
}

} // namespace


void
VmdbDeclSchema_Begin(VmdbDeclSchemaState *st, VmdbDb *db, const char *path,
                     uint32 flags)
{
   memset(st, 0, sizeof *st);
   st->db = db;
   st->flags[0] = flags;
   strcpy(st->path, "/");
   if (path != NULL) {
      char buf[VMDB_PATH_BUF_SIZE];
      const char *p = VmdbPathJoin("/", path, buf);
      if (p != NULL && strlen(p) < sizeof st->path) {
         strcpy(st->path, p);
      }
   }
}


int
VmdbDeclSchema_Finish(VmdbDeclSchemaState *st, const char *file, int line)
{
   if (st->depth != 0) {
      Keep(st, file, line, VMDB_E_FAIL);
   }
   return st->status < 0 ? st->status : 0;
}


void
VmdbDeclSchema_StepNode(VmdbDeclSchemaState *st, const char *file, int line,
                        const char *name, uint32 flags, uintptr_t type,
                        const char *defaultValue)
{
   if (st->status < 0) {
      return;
   }
   st->name = name;
   Keep(st, file, line,
        VmdbDeclSchema_Node(st->db, st->path, name, FlagsOf(st, flags), type,
                            defaultValue));
   Observe(st, name);
}


void
VmdbDeclSchema_StepEnum(VmdbDeclSchemaState *st, const char *file, int line,
                        const char *name, uint32 flags,
                        const char *const *values, const char *defaultValue)
{
   if (st->status < 0) {
      return;
   }
   size_t n = 0;
   while (values != NULL && values[n] != NULL) {
      if (n + 1 >= VMDB_DECL_MAX_VALUES) {
         st->name = name;
         Keep(st, file, line, VMDB_E_INVALIDARG);
         return;
      }
      st->enumValues[n] = values[n];
      n++;
   }
   st->enumValues[n] = NULL;
   VmdbDeclSchema_StepNode(st, file, line, name, flags,
                           VMDB_DECL_ENUM(st->enumValues), defaultValue);
}


void
VmdbDeclSchema_StepXref(VmdbDeclSchemaState *st, const char *file, int line,
                        const char *name, uint32 flags, const char *target)
{
   if (st->status < 0) {
      return;
   }
   st->name = name;
   Keep(st, file, line,
        VmdbDeclSchema_Xref(st->db, st->path, name, FlagsOf(st, flags),
                            target));
   Observe(st, name);
}


void
VmdbDeclSchema_StepDescend(VmdbDeclSchemaState *st, const char *file,
                           int line)
{
   if (st->status < 0) {
      return;
   }
   Keep(st, file, line,
        st->name == NULL ? VMDB_E_BADPATH
                         : VmdbDeclSchema_Push(st->path, st->name));
   if (st->depth + 1 >= VMDB_DECL_MAX_DEPTH) {
      Keep(st, file, line, VMDB_E_BADPATH);
      return;
   }
   st->depth++;
   st->flags[st->depth] = st->flags[st->depth - 1];
}


void
VmdbDeclSchema_StepClimb(VmdbDeclSchemaState *st, const char *file, int line)
{
   if (st->status < 0) {
      return;
   }
   Keep(st, file, line, VmdbDeclSchema_Pop(st->path));
   st->name = NULL;
   st->depth--;
   if (st->depth < 0) {
      Keep(st, file, line, VMDB_E_FAIL);
   }
}


void
VmdbDeclSchema_StepMove(VmdbDeclSchemaState *st, const char *file, int line,
                        const char *relPath)
{
   if (st->status < 0) {
      return;
   }
   Keep(st, file, line, VmdbDeclSchema_Cd(st->path, relPath));
   st->name = NULL;
}


void
VmdbDeclSchema_StepLevelFlags(VmdbDeclSchemaState *st, uint32 flags)
{
   if (st->depth >= 0 && st->depth < VMDB_DECL_MAX_DEPTH) {
      st->flags[st->depth] = flags;
   }
}


void
VmdbDeclSchema_StepCopy(VmdbDeclSchemaState *st, const char *file, int line,
                        const char *name, const char *templatePath)
{
   if (st->status < 0) {
      return;
   }
   st->name = name;
   Keep(st, file, line,
        VmdbDeclSchema_CopyOf(st->db, st->path, name, templatePath));
   ObserveSubtree(st, name);
}


void
VmdbDeclSchema_StepSubtreeFlags(VmdbDeclSchemaState *st, const char *file,
                                int line, const char *name, uint32 flags)
{
   if (st->status < 0) {
      return;
   }
   VmdbDeclSchema_SetFlags(st->db, st->path, name, flags);
   VmdbDeclSchema_Check(SourceName(file), line, st->status);
}


void
VmdbDeclSchema_Run(VmdbDeclSchemaState *st, const VmdbDeclStep *steps,
                   size_t count)
{
   for (size_t i = 0; i < count; i++) {
      const VmdbDeclStep *s = &steps[i];
      switch (s->op) {
      case VMDB_DECL_OP_NODE:
         VmdbDeclSchema_StepNode(st, s->file, s->line, s->name, s->flags,
                                 s->type, s->text);
         break;
      case VMDB_DECL_OP_ENUM: {
         /* The values are one "a|b|c" text in the row. */
         char text[1024];
         const char *values[VMDB_DECL_MAX_VALUES];
         size_t n = 0;
         size_t len = s->values == NULL ? 0 : strlen(s->values);
         if (len >= sizeof text) {
            if (st->status >= 0) {
               st->name = s->name;
               Keep(st, s->file, s->line, VMDB_E_INVALIDARG);
            }
            break;
         }
         memcpy(text, s->values == NULL ? "" : s->values, len + 1);
         for (char *v = text; len > 0 && n + 1 < VMDB_DECL_MAX_VALUES;) {
            values[n++] = v;
            char *bar = strchr(v, '|');
            if (bar == NULL) {
               break;
            }
            *bar = '\0';
            v = bar + 1;
         }
         values[n] = NULL;
         VmdbDeclSchema_StepEnum(st, s->file, s->line, s->name, s->flags,
                                 values, s->text);
         st->enumValues[0] = NULL;    /* they pointed into text */
         break;
      }
      case VMDB_DECL_OP_XREF:
         VmdbDeclSchema_StepXref(st, s->file, s->line, s->name, s->flags,
                                 s->text);
         break;
      case VMDB_DECL_OP_DESCEND:
         VmdbDeclSchema_StepDescend(st, s->file, s->line);
         break;
      case VMDB_DECL_OP_CLIMB:
         VmdbDeclSchema_StepClimb(st, s->file, s->line);
         break;
      case VMDB_DECL_OP_MOVE:
         VmdbDeclSchema_StepMove(st, s->file, s->line, s->text);
         break;
      case VMDB_DECL_OP_LEVEL_FLAGS:
         VmdbDeclSchema_StepLevelFlags(st, s->flags);
         break;
      case VMDB_DECL_OP_COPY:
         VmdbDeclSchema_StepCopy(st, s->file, s->line, s->name, s->text);
         break;
      case VMDB_DECL_OP_SUBTREE_FLAGS:
         VmdbDeclSchema_StepSubtreeFlags(st, s->file, s->line, s->name,
                                         s->flags);
         break;
      case VMDB_DECL_OP_CALL:
         if (s->routine != NULL) {
            s->routine(st);
         }
         break;
      }
   }
}
