/* rpcSchema.h --
 *    The small schema of the remote-call tests: a command array, a state
 *    with its request array, and a job array, under /vm/#/. Each status
 *    one-of also declares "weird", a text outside the calls' sets.
 */
#ifndef VMDBLAYOUT_RPC_SCHEMA_H
#define VMDBLAYOUT_RPC_SCHEMA_H

#include <string>
#include <vector>

#include "vmdb.h"

/* A static table of paths, types and defaults gives in-process and peer tests the same schema. The
   first call to RpcSchemaRows extends the table with a copy of the state subtree under another
   name, and later calls return the same rows. RpcDeclareSchema feeds them to a local database,
   while the peer test turns each row into a text command. Parents stand before their children, and
   both users keep that order. */
struct RpcSchemaRow {
   const char *path;
   uint32 type;
   const char *extra;   /* default, or the target of an XREF */
};

static inline const std::vector<RpcSchemaRow> &
RpcSchemaRows()
{
   /* Owns the text of the generated paths. The rows hold bare pointers into it, so it has to last
      as long as they do. */
   static std::vector<std::string> names;
   static std::vector<RpcSchemaRow> rows = {
      {"/vm/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/cmd/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/cmd/##/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/cmd/##/op/", VMDB_TYPE_ONEOF, NULL},
      {"/vm/#/cmd/##/op/powerOn/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/cmd/##/op/powerOn/in/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/cmd/##/op/powerOn/in/opt/", VMDB_TYPE_STR, NULL},
      {"/vm/#/cmd/##/op/powerOn/out/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/cmd/##/op/powerOn/out/result/", VMDB_TYPE_STR, NULL},
      {"/vm/#/cmd/##/op/plain/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/cmd/##/status/", VMDB_TYPE_ONEOF, NULL},
      {"/vm/#/cmd/##/status/done/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/cmd/##/status/weird/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/cmd/##/status/inProgress/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/cmd/##/status/inProgress/percentDone/", VMDB_TYPE_INT, "-1"},
      {"/vm/#/cmd/##/status/error/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/cmd/##/status/error/errCode/", VMDB_TYPE_INT, "-1"},
      {"/vm/#/cmd/##/status/error/errMsg/", VMDB_TYPE_STR, NULL},
      {"/vm/#/cmd/##/allowCancel/", VMDB_TYPE_BOOL, "0"},
      {"/vm/#/cmd/##/cancel/", VMDB_TYPE_BOOL, "0"},

      {"/vm/#/st/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/st/val/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/st/val/x/", VMDB_TYPE_STR, NULL},
      {"/vm/#/st/req/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/st/req/#/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/st/req/#/val/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/st/req/#/val/x/", VMDB_TYPE_STR, NULL},
      {"/vm/#/st/req/#/status/", VMDB_TYPE_ONEOF, NULL},
      {"/vm/#/st/req/#/status/progress/", VMDB_TYPE_INT, "0"},
      {"/vm/#/st/req/#/status/done/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/st/req/#/status/canceled/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/st/req/#/status/weird/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/st/req/#/status/error/", VMDB_TYPE_INT, "0"},
      {"/vm/#/st/req/#/status/error/text/", VMDB_TYPE_STR, NULL},
      {"/vm/#/st/req/#/allowCancel/", VMDB_TYPE_BOOL, "1"},
      {"/vm/#/st/req/#/cancel/", VMDB_TYPE_BOOL, "0"},
      {"/vm/#/st/new/", VMDB_TYPE_XREF, "/vm/#/st/req/#"},

      {"/vm/#/job/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/job/#/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/job/#/in/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/job/#/in/width/", VMDB_TYPE_INT, "0"},
      {"/vm/#/job/#/run/", VMDB_TYPE_BOOL, "0"},
      {"/vm/#/job/#/status/", VMDB_TYPE_ONEOF, NULL},
      {"/vm/#/job/#/status/progress/", VMDB_TYPE_INT, "0"},
      {"/vm/#/job/#/status/done/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/job/#/status/canceled/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/job/#/status/weird/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/job/#/status/error/", VMDB_TYPE_NONE, NULL},
      {"/vm/#/job/#/status/error/text/", VMDB_TYPE_STR, NULL},
      {"/vm/#/job/#/allowCancel/", VMDB_TYPE_BOOL, "0"},
      {"/vm/#/job/#/cancel/", VMDB_TYPE_BOOL, "0"},
   };
   /* A second state whose "new/" is plain text, so that it can hold an
    * empty value. */
   if (names.empty()) {
      /* Growing this vector could move its strings and leave the stored c_str() pointers dangling.
         The 17 state rows fit within the reserved 64. */
      names.reserve(64);
      /* Taken before the loop appends, so that just the literal rows are scanned. */
      size_t n = rows.size();
      for (size_t i = 0; i < n; i++) {
         std::string p = rows[i].path;
         if (p.compare(0, 9, "/vm/#/st/") != 0) {
            continue;
         }
         /* The prefix is 9 characters long, so "/vm/#/st/val/x/" becomes "/vm/#/st2/val/x/", and
            the state's own row becomes "/vm/#/st2/". */
         names.push_back("/vm/#/st2/" + p.substr(9));
         /* A copy, not a reference: push_back below may reallocate the rows. */
         RpcSchemaRow r = rows[i];
         r.path = names.back().c_str();
         if (r.type == VMDB_TYPE_XREF) {
            r.type = VMDB_TYPE_STR;
            /* The target would otherwise be declared as the default text. */
            r.extra = NULL;
         }
         rows.push_back(r);
      }
   }
   return rows;
}

/* Declares the rows with the given protection flags; 0 or a code. */
static inline int
RpcDeclareSchema(VmdbDb *db, uint32 flags)
{
   for (const RpcSchemaRow &r : RpcSchemaRows()) {
      /* Zeroed so that members not assigned below do not carry stray values. */
      VmdbSchemaInfo info = {};
      info.flags = flags;
      info.type = r.type;
      /* The type decides how the extra column is read: "/vm/#/st/req/#" is a target, "-1" on an
         integer row a default. NULL means no default. */
      if (r.type == VMDB_TYPE_XREF) {
         info.target = r.extra;
      } else {
         info.defaultValue = r.extra;
      }
      int ret = VmdbDb_AddSchema(db, r.path, &info);
      /* Only negative codes stop the loop, leaving earlier rows declared; a positive result counts
         as success and is not passed on. */
      if (ret < 0) {
         return ret;
      }
   }
   return 0;
}

#endif
