/* vmdbSchemaSteps.h --
 *    Short row makers for the schema's tables of declaration steps. A
 *    table is a static array of rows run by VmdbDeclSchema_Run; every
 *    row keeps its file and line for the declaration error line.
 *
 *    Nodes take the protection of the run's current level unless the
 *    row gives its own (the _F rows).
 */
#ifndef VMDB_SCHEMA_STEPS_H
#define VMDB_SCHEMA_STEPS_H

#include "vmdbDeclSchema.h"

#define DECL_F(n, type, d, f) VMDB_STEP_NODE_F(n, type, d, f)
#define DECL(n, type, d)   DECL_F(n, type, d, VMDB_DECL_LEVEL)
#define NODE(n)            DECL(n, VMDB_TYPE_NONE, NULL)
#define ONEOF(n)           DECL(n, VMDB_TYPE_ONEOF, NULL)
#define STR(n)             DECL(n, VMDB_TYPE_STR, NULL)
#define STR_D(n, d)        DECL(n, VMDB_TYPE_STR, d)
#define INT(n, d)          DECL(n, VMDB_TYPE_INT, d)
#define BOOL(n, d)         DECL(n, VMDB_TYPE_BOOL, d)
/* values: "a|b|c", in their declared order. */
#define ENUM(n, v, d)      VMDB_STEP_ENUM_F(n, v, d, VMDB_DECL_LEVEL)
#define ENUM_F(n, v, d, f) VMDB_STEP_ENUM_F(n, v, d, f)
#define XREF(n, tgt)       VMDB_STEP_XREF_F(n, tgt, VMDB_DECL_LEVEL)
#define DOWN               VMDB_STEP_DESCEND()
#define UP                 VMDB_STEP_CLIMB()
#define MOVE(rel)          VMDB_STEP_MOVE(rel)
#define LEVEL_FLAGS(f)     VMDB_STEP_LEVEL_FLAGS(f)
#define COPY(n, tmpl)      VMDB_STEP_COPY(n, tmpl)
#define SUBTREE_FLAGS(n, f) VMDB_STEP_SUBTREE_FLAGS(n, f)
#define CALL(fn)           VMDB_STEP_CALL(fn)

/* Runs a whole static table. */
#define RUN_STEPS(st, table) \
   VmdbDeclSchema_Run((st), (table), sizeof(table) / sizeof((table)[0]))

/* A routine's table: not run at all once the status is negative, so that
 * a routine entered after a failure leaves even the level flags alone. */
#define RUN_ROUTINE(st, table)       \
   do {                              \
      if ((st)->status >= 0) {       \
         RUN_STEPS((st), (table));   \
      }                              \
   } while (0)

#endif
