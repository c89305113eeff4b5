/* vmdbDeclSchema.cpp --
 *    The calls with which schema trees are declared: moving the
 *    declaration path and declaring nodes relative to it.
 */
#include <string.h>

#include "log.h"
#include "vmdbDeclSchema.h"
#include "vmdbPath.h"

namespace {

/* Type words at or above this are the address of an ENUM value list. */
const uintptr_t TYPE_WORD_LIMIT = 65536;

/*
 * NodePath --
 *    buffer := join(declPath, name). Returns the path or NULL.
 */
const char *
NodePath(const char *declPath, const char *name, char *buffer)
{
   if (declPath == NULL || name == NULL) {
      return NULL;
   }
   return VmdbPathJoin(declPath, name, buffer);
}

} // namespace


int
VmdbDeclSchema_Cd(char *declPath, const char *relPath)
{
   char buffer[VMDB_PATH_BUF_SIZE];

   if (declPath == NULL || relPath == NULL) {
      return VMDB_E_BADPATH;
   }
   const char *p = VmdbPathJoin(declPath, relPath, buffer);
   if (p == NULL) {
      return VMDB_E_BADPATH;
   }
   if (p != declPath) {
      memmove(declPath, p, strlen(p) + 1);
   }
   return 0;
}


int
VmdbDeclSchema_Push(char *declPath, const char *name)
{
   return VmdbDeclSchema_Cd(declPath, name);
}


int
VmdbDeclSchema_Pop(char *declPath)
{
   return VmdbDeclSchema_Cd(declPath, "../");
}


int
VmdbDeclSchema_Check(const char *file, int line, int status)
{
   if (status < 0) {
      Warning("%s:%d: Schema declaration error: %d, %s\n",
              file != NULL ? file : "(null)", line, status,
              Vmdb_GetErrorText(status));
   }
   return status;
}


int
VmdbDeclSchema_Node(VmdbDb *db, const char *declPath, const char *name,
                    uint32 flags, uintptr_t typeOrList,
                    const char *defaultValue)
{
   char path[VMDB_PATH_BUF_SIZE];
   const char *p = NodePath(declPath, name, path);
   if (p == NULL) {
      return VMDB_E_BADPATH;
   }

   VmdbSchemaInfo info;
   memset(&info, 0, sizeof info);
   info.flags = flags;
   info.defaultValue = defaultValue;
   if (typeOrList < TYPE_WORD_LIMIT) {
      info.type = (uint32)typeOrList;
   } else {
      const char **list = reinterpret_cast<const char **>(typeOrList);
      uint32 count = 0;
      while (list[count] != NULL) {
         count++;
      }
      info.type = VMDB_TYPE_ENUM;
      info.enumValues = list;
      info.enumCount = count;
   }
   return VmdbDb_AddSchema(db, p, &info);
}


int
VmdbDeclSchema_Xref(VmdbDb *db, const char *declPath, const char *name,
                    uint32 flags, const char *target)
{
   char path[VMDB_PATH_BUF_SIZE];
   const char *p = NodePath(declPath, name, path);
   if (p == NULL) {
      return VMDB_E_BADPATH;
   }

   VmdbSchemaInfo info;
   memset(&info, 0, sizeof info);
   info.flags = flags;
   info.type = VMDB_TYPE_XREF;
   info.target = target;
   return VmdbDb_AddSchema(db, p, &info);
}


int
VmdbDeclSchema_CopyOf(VmdbDb *db, const char *declPath, const char *name,
                      const char *source)
{
   char path[VMDB_PATH_BUF_SIZE];
   const char *p = NodePath(declPath, name, path);
   if (p == NULL) {
      return VMDB_E_BADPATH;
   }
   return VmdbDb_CopySchema(db, p, source);
}


int
VmdbDeclSchema_SetFlags(VmdbDb *db, const char *declPath, const char *name,
                        uint32 flags)
{
   char path[VMDB_PATH_BUF_SIZE];
   const char *p = NodePath(declPath, name, path);
   if (p == NULL) {
      return VMDB_E_BADPATH;
   }
   return VmdbDb_SetSchemaFlags(db, p, flags);
}
