/* vmdbDbDeclSchema.cpp --
 *    The database's own subtrees: /db/ (its connections and command
 *    interface) and /rmtDb/#/, where a peer's command interface is
 *    mounted. Every node lets a peer read it and nothing more.
 */
#include <string.h>

#include "vmdbDeclSchema.h"
#include "vmdbInt.h"
#include "vmdbPath.h"

namespace {

const uint32 FLAGS = VMDB_PROT_READ;

/*
 * A declaration run: the declaration path, the depth reached from the
 * start and the first failure. Once a step failed the rest are skipped.
 */
class Decl {
public:
   explicit Decl(VmdbDb *db) : db_(db), status_(0), depth_(0)
   {
      strcpy(path_, "/");
   }

   /* A node of the given type (and default) at the current level. */
   void Node(int line, const char *name, uintptr_t type,
             const char *def = NULL)
   {
      if (status_ >= 0) {
         Check(line, VmdbDeclSchema_Node(db_, path_, name, FLAGS, type, def));
      }
   }

   /* An interior node (or a ONEOF), entered at once. */
   void Dir(int line, const char *name, uintptr_t type = VMDB_TYPE_NONE)
   {
      Node(line, name, type);
      Push(line, name);
   }

   void Xref(int line, const char *name, const char *target)
   {
      if (status_ >= 0) {
         Check(line, VmdbDeclSchema_Xref(db_, path_, name, FLAGS, target));
      }
   }

   void CopyOf(int line, const char *name, const char *source)
   {
      if (status_ >= 0) {
         Check(line, VmdbDeclSchema_CopyOf(db_, path_, name, source));
      }
   }

   void Push(int line, const char *name)
   {
      if (status_ >= 0 && Check(line, VmdbDeclSchema_Push(path_, name)) >= 0) {
         depth_++;
      }
   }

   void Pop(int line, int levels = 1)
   {
      for (int i = 0; i < levels && status_ >= 0; i++) {
         if (Check(line, VmdbDeclSchema_Pop(path_)) >= 0) {
            depth_--;
         }
      }
   }

   int Result() const
   {
      if (status_ < 0) {
         return status_;
      }
      return depth_ == 0 ? 0 : VMDB_E_FAIL;
   }

private:
   int Check(int line, int status)
   {
      VmdbDeclSchema_Check(__FILE__, line, status);
      if (status < 0) {
         status_ = status;
      }
      return status;
   }

   VmdbDb *db_;
   char path_[VMDB_PATH_BUF_SIZE];
   int status_;
   int depth_;
};

#define NODE(...)   d.Node(__LINE__, __VA_ARGS__)
#define DIR(...)    d.Dir(__LINE__, __VA_ARGS__)
#define XREF(n, t)  d.Xref(__LINE__, n, t)
#define COPYOF(n, s) d.CopyOf(__LINE__, n, s)
#define POP(n)      d.Pop(__LINE__, n)

/* A mount-state request element, at mountState/. */
void
DeclareRequest(Decl &d)
{
   DIR("req");
   DIR("#");
   COPYOF("val", "../../../val");
   DIR("status", VMDB_TYPE_ONEOF);
   NODE("done", VMDB_TYPE_NONE);
   NODE("error", VMDB_TYPE_INT, "0");
   POP(3);
   XREF("new", "../req/#");
}

/* The command interface, "info" at the current level. */
void
DeclareInfo(Decl &d)
{
   DIR("info");
   NODE("cmdEnabled", VMDB_TYPE_BOOL, "0");
   DIR("cmd");
   DIR("##");
   DIR("op", VMDB_TYPE_ONEOF);
   DIR("query");
   DIR("in");
   NODE("searchPath", VMDB_TYPE_STR);
   NODE("filter", VMDB_TYPE_STR);
   DIR("tuplePath");
   NODE("#", VMDB_TYPE_STR);
   POP(1);
   POP(1);
   DIR("out");
   DIR("match");
   DIR("#");
   NODE("path", VMDB_TYPE_STR);
   DIR("tupleValue");
   NODE("#", VMDB_TYPE_STR);
   POP(1);
   POP(5);                        /* back to ##/ */
   NODE("user", VMDB_TYPE_STR);
   DIR("status", VMDB_TYPE_ONEOF);
   NODE("done", VMDB_TYPE_NONE);
   DIR("inProgress");
   NODE("percentDone", VMDB_TYPE_INT, "-1");
   POP(1);
   DIR("error");
   NODE("errCode", VMDB_TYPE_INT, "-1");
   NODE("errMsg", VMDB_TYPE_STR);
   POP(1);
   POP(4);                        /* ##/, cmd/, info/, the start */
}

} // namespace


int
VmdbDbDeclareSchema(VmdbDb *db)
{
   Decl d(db);

   DIR("db");
   DIR("connection");
   DIR("#");
   NODE("lastError", VMDB_TYPE_INT, "0");
   NODE("tag", VMDB_TYPE_STR);
   NODE("user", VMDB_TYPE_STR);
   XREF("rmtDb", "/rmtDb/#/");

   DIR("type", VMDB_TYPE_ONEOF);
   DIR("sub");
   DIR("mountState");
   DIR("val");
   DIR("path");
   DIR("#");
   NODE("present", VMDB_TYPE_BOOL, "1");
   NODE("local", VMDB_TYPE_STR);
   NODE("remote", VMDB_TYPE_STR);
   NODE("doUnset", VMDB_TYPE_BOOL, "1");
   POP(3);                        /* mountState/ */
   DeclareRequest(d);

   POP(2);                        /* type/ */
   DIR("pub");
   DIR("mountState");
   DIR("val");
   DIR("path");
   DIR("#");
   NODE("present", VMDB_TYPE_BOOL, "1");
   NODE("local", VMDB_TYPE_STR);
   POP(3);
   DeclareRequest(d);
   POP(5);                        /* /db/ */

   DeclareInfo(d);

   POP(1);                        /* the root */
   DIR("rmtDb");
   DIR("#");
   DeclareInfo(d);
   POP(2);

   return d.Result();
}
