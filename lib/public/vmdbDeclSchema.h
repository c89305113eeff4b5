/* vmdbDeclSchema.h --
 *    Schema declaration: the calls with which code declares a tree of
 *    the VM database top-down, keeping a current declaration path.
 *
 *    A declaration path is a VMDB_PATH_BUF_SIZE buffer holding an
 *    absolute path that ends in "/" ("/" to start with). By convention a
 *    declaring routine passes each result to VmdbDeclSchema_Check and
 *    stops at the first negative one; 1 (the node was already declared
 *    the same way) is no error.
 */
#ifndef VMDB_DECLSCHEMA_H
#define VMDB_DECLSCHEMA_H

#include <stddef.h>

#include "vmdb.h"
#include "vmdbPath.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A type word for VmdbDeclSchema_Node that declares an ENUM with the
 * values of a NULL-terminated list, in order. Values below 65536 are
 * type codes. */
#define VMDB_DECL_ENUM(list) ((uintptr_t)(const char *const *)(list))

/* declPath := join(declPath, relPath) (a name, "../" or a longer relative
 * path). 0, or -16 with declPath unchanged. */
int VmdbDeclSchema_Cd(char *declPath, const char *relPath);
/* Descends into the child name. 0 / -16. */
int VmdbDeclSchema_Push(char *declPath, const char *name);
/* Climbs one level. 0 / -16 (at "/", which stays). */
int VmdbDeclSchema_Pop(char *declPath);

/* For a negative status logs "<file>:<line>: Schema declaration error:
 * <status>, <text>" as a Warning. Returns status. */
int VmdbDeclSchema_Check(const char *file, int line, int status);

/* Declares join(declPath, name) with flags, a type code or an ENUM list
 * (VMDB_DECL_ENUM) and a default (may be NULL). 1 when an identical node
 * exists, 0 when added, else the code of VmdbDb_AddSchema or -16. */
int VmdbDeclSchema_Node(VmdbDb *db, const char *declPath, const char *name,
                        uint32 flags, uintptr_t typeOrList,
                        const char *defaultValue);

/* Declares an XREF node whose value is a path matching target (absolute,
 * "#" for any element, or relative to the node). 1 / 0 / code. */
int VmdbDeclSchema_Xref(VmdbDb *db, const char *declPath, const char *name,
                        uint32 flags, const char *target);

/* Declares join(declPath, name) as a linked copy of the schema subtree at
 * join(node, source). 0 / code. */
int VmdbDeclSchema_CopyOf(VmdbDb *db, const char *declPath, const char *name,
                          const char *source);

/* Gives join(declPath, name) and every node under it these flags.
 * 0 / -16. */
int VmdbDeclSchema_SetFlags(VmdbDb *db, const char *declPath,
                            const char *name, uint32 flags);

/*
 * A declaration run: the state that declaring routines pass along, its
 * steps, and a runner for tables of steps.
 *
 * Every step but VmdbDeclSchema_StepLevelFlags does nothing once the
 * status is negative; every step but that one passes its result to
 * VmdbDeclSchema_Check with the declaring file and line. flags[d] is the
 * protection of nodes declared at depth d; a descent copies it.
 */
#define VMDB_DECL_MAX_DEPTH 256
#define VMDB_DECL_MAX_VALUES 256

/* Called with the absolute schema path of every node the run declares
 * (also one that was already there), in declaration order. */
typedef void (*VmdbDeclObserver)(void *data, const char *path);

typedef struct VmdbDeclSchemaState {
   const char *name;          /* declared last; NULL after a climb/move */
   const char *enumValues[VMDB_DECL_MAX_VALUES]; /* NULL-terminated */
   uint32 flags[VMDB_DECL_MAX_DEPTH];
   char path[VMDB_PATH_BUF_SIZE];
   VmdbDb *db;
   int status;                /* the first negative result stops the run */
   int depth;                 /* 0 at the starting path */
   VmdbDeclObserver observer; /* NULL, or a test's recorder */
   void *observerData;
} VmdbDeclSchemaState;

/* Starts a run at path (absolute, "/" when NULL): name none, status 0,
 * depth 0, flags[0] = flags. */
void VmdbDeclSchema_Begin(VmdbDeclSchemaState *st, VmdbDb *db,
                          const char *path, uint32 flags);
/* Ends a run: a depth other than 0 makes the status -1 (checked with
 * file and line). Returns the status, 1 counting as 0. */
int VmdbDeclSchema_Finish(VmdbDeclSchemaState *st, const char *file,
                          int line);

/* The steps. A NULL file checks with "(null)". */
void VmdbDeclSchema_StepNode(VmdbDeclSchemaState *st, const char *file,
                             int line, const char *name, uint32 flags,
                             uintptr_t type, const char *defaultValue);
/* The values (NULL-terminated, at most VMDB_DECL_MAX_VALUES - 1) are
 * copied into the state; flags as for StepNode. */
void VmdbDeclSchema_StepEnum(VmdbDeclSchemaState *st, const char *file,
                             int line, const char *name, uint32 flags,
                             const char *const *values,
                             const char *defaultValue);
void VmdbDeclSchema_StepXref(VmdbDeclSchemaState *st, const char *file,
                             int line, const char *name, uint32 flags,
                             const char *target);
void VmdbDeclSchema_StepDescend(VmdbDeclSchemaState *st, const char *file,
                                int line);
void VmdbDeclSchema_StepClimb(VmdbDeclSchemaState *st, const char *file,
                              int line);
void VmdbDeclSchema_StepMove(VmdbDeclSchemaState *st, const char *file,
                             int line, const char *relPath);
void VmdbDeclSchema_StepLevelFlags(VmdbDeclSchemaState *st, uint32 flags);
void VmdbDeclSchema_StepCopy(VmdbDeclSchemaState *st, const char *file,
                             int line, const char *name,
                             const char *templatePath);
void VmdbDeclSchema_StepSubtreeFlags(VmdbDeclSchemaState *st,
                                     const char *file, int line,
                                     const char *name, uint32 flags);

/* Steps as data: one row per step, run in order by VmdbDeclSchema_Run. */
typedef enum VmdbDeclOp {
   VMDB_DECL_OP_NODE,         /* name, type, text: default */
   VMDB_DECL_OP_ENUM,         /* name, values: "a|b|c", text: default */
   VMDB_DECL_OP_XREF,         /* name, text: target */
   VMDB_DECL_OP_DESCEND,
   VMDB_DECL_OP_CLIMB,
   VMDB_DECL_OP_MOVE,         /* text: relative path */
   VMDB_DECL_OP_LEVEL_FLAGS,  /* flags */
   VMDB_DECL_OP_COPY,         /* name, text: template */
   VMDB_DECL_OP_SUBTREE_FLAGS, /* name, flags */
   VMDB_DECL_OP_CALL,         /* routine */
} VmdbDeclOp;

/* flags of a NODE, ENUM or XREF row that takes the level's flags. */
#define VMDB_DECL_LEVEL 0xffffffffu

typedef struct VmdbDeclStep {
   VmdbDeclOp op;
   const char *file;
   int line;
   const char *name;
   uint32 type;
   const char *text;
   const char *values;
   uint32 flags;
   void (*routine)(VmdbDeclSchemaState *st);
} VmdbDeclStep;

/* Runs count rows in order. A CALL row always calls its routine (whose
 * own steps skip themselves on a negative status). */
void VmdbDeclSchema_Run(VmdbDeclSchemaState *st, const VmdbDeclStep *steps,
                        size_t count);

/* Row makers; F: an explicit protection instead of the level's. */
#define VMDB_DECL_ROW(op, name, type, text, values, flags, routine) \
   {(op), __FILE__, __LINE__, (name), (type), (text), (values), (flags), \
    (routine)}
#define VMDB_STEP_NODE_F(n, t, d, f) \
   VMDB_DECL_ROW(VMDB_DECL_OP_NODE, n, t, d, NULL, f, NULL)
#define VMDB_STEP_ENUM_F(n, v, d, f) \
   VMDB_DECL_ROW(VMDB_DECL_OP_ENUM, n, VMDB_TYPE_ENUM, d, v, f, NULL)
#define VMDB_STEP_XREF_F(n, tgt, f) \
   VMDB_DECL_ROW(VMDB_DECL_OP_XREF, n, VMDB_TYPE_XREF, tgt, NULL, f, NULL)
#define VMDB_STEP_DESCEND() \
   VMDB_DECL_ROW(VMDB_DECL_OP_DESCEND, NULL, 0, NULL, NULL, 0, NULL)
#define VMDB_STEP_CLIMB() \
   VMDB_DECL_ROW(VMDB_DECL_OP_CLIMB, NULL, 0, NULL, NULL, 0, NULL)
#define VMDB_STEP_MOVE(rel) \
   VMDB_DECL_ROW(VMDB_DECL_OP_MOVE, NULL, 0, rel, NULL, 0, NULL)
#define VMDB_STEP_LEVEL_FLAGS(f) \
   VMDB_DECL_ROW(VMDB_DECL_OP_LEVEL_FLAGS, NULL, 0, NULL, NULL, f, NULL)
#define VMDB_STEP_COPY(n, tmpl) \
   VMDB_DECL_ROW(VMDB_DECL_OP_COPY, n, 0, tmpl, NULL, 0, NULL)
#define VMDB_STEP_SUBTREE_FLAGS(n, f) \
   VMDB_DECL_ROW(VMDB_DECL_OP_SUBTREE_FLAGS, n, 0, NULL, NULL, f, NULL)
#define VMDB_STEP_CALL(fn) \
   VMDB_DECL_ROW(VMDB_DECL_OP_CALL, NULL, 0, NULL, NULL, 0, fn)

#ifdef __cplusplus
}
#endif

#endif
