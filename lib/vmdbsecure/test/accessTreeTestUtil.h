/* accessTreeTestUtil.h --
 *    The policy tests' access tree: the VM tree schema's own access/,
 *    declared below a root of plain nodes, so that the policies are
 *    tested on the tree the host services declare.
 */
#ifndef ACCESS_TREE_TEST_UTIL_H
#define ACCESS_TREE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vmSchema.h"

/* root: an absolute path ending in "/"; its components that exist
 * already stay as they are. */
static inline void
DeclareAccessTree(VmdbDb *db, const char *root = "/access/")
{
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/", VMDB_PROT_READ);
   const std::string r(root);
   std::vector<std::string> names;
   names.reserve(r.size());
   for (size_t p = 1; p < r.size();) {
      size_t slash = r.find('/', p);
      names.push_back(r.substr(p, slash - p));
      VmdbDeclSchema_StepNode(&st, __FILE__, __LINE__, names.back().c_str(),
                              VMDB_DECL_LEVEL, VMDB_TYPE_NONE, NULL);
      VmdbDeclSchema_StepDescend(&st, __FILE__, __LINE__);
      p = slash + 1;
   }
   VmSchema_DeclareAccess(&st);
   while (st.depth > 0 && st.status >= 0) {
      VmdbDeclSchema_StepClimb(&st, __FILE__, __LINE__);
   }
   ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
}

#endif
