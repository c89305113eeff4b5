/* vmdbType_test.cpp --
 *    The type rule of each of the eight value types.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>

#include "vmdbError.h"
#include "vmdbType.h"

namespace {

// Checks VmdbCheckValueType against a table of type, value and wanted return code, then repeats
// ENUM, XREF and ONEOF with the schema data left out. The checker asks IsDeclared whether a joined
// path exists, and that callback looks it up in this set, handed over as the opaque data pointer.
// "/a/x/" is in the set so that the ONEOF value "../x", which joins with "/a/node/" to a declared
// path, is rejected for its form and not for a missing node.
const std::set<std::string> kDeclared = { "/a/node/x/", "/a/x/" };

Bool
IsDeclared(void *data, const char *path)
{
   // The pointer must be a set of this exact type. The caller had to cast const away for the void
   // * parameter, so it is put back here and the set is just read.
   auto *declared = static_cast<const std::set<std::string> *>(data);
   return declared->count(path) != 0;
}

TEST(VmdbType, CheckTable)
{
   const char *const enumValues[] = { "poweredOn", "poweredOff" };
   const char *target = "../req/#";
   const char *path = "/a/node/";

   // INT needs a readable start, not a whole number: "12abc" reads as 12, and "0x10" reads as 0
   // and stops at the x. The last two rows put the type test ahead of the value: 8 fails even with
   // nullptr, and 0x10000 must not be cut to 16 bits, where it would become 0.
   struct { uint32 type; const char *value; int want; } cases[] = {
      { VMDB_TYPE_NONE,   nullptr,       0 },
      { VMDB_TYPE_NONE,   "",            VMDB_E_TYPEMISMATCH },
      { VMDB_TYPE_NONE,   "x",           VMDB_E_TYPEMISMATCH },

      { VMDB_TYPE_STR,    nullptr,       0 },
      { VMDB_TYPE_STR,    "",            0 },
      { VMDB_TYPE_STR,    "any text",    0 },

      /* as far as scanf "%lld" reads a number */
      { VMDB_TYPE_INT,    "-5",          0 },
      { VMDB_TYPE_INT,    "12abc",       0 },
      { VMDB_TYPE_INT,    "0x10",        0 },
      { VMDB_TYPE_INT,    " 7",          0 },
      { VMDB_TYPE_INT,    "abc",         VMDB_E_TYPEMISMATCH },
      { VMDB_TYPE_INT,    "",            VMDB_E_TYPEMISMATCH },
      { VMDB_TYPE_INT,    nullptr,       VMDB_E_TYPEMISMATCH },

      { VMDB_TYPE_BOOL,   "1",           0 },
      { VMDB_TYPE_BOOL,   "0",           0 },
      { VMDB_TYPE_BOOL,   "true",        VMDB_E_TYPEMISMATCH },
      { VMDB_TYPE_BOOL,   "01",          VMDB_E_TYPEMISMATCH },
      { VMDB_TYPE_BOOL,   nullptr,       VMDB_E_TYPEMISMATCH },

      { VMDB_TYPE_ENUM,   "poweredOff",  0 },
      { VMDB_TYPE_ENUM,   "poweredoff",  VMDB_E_TYPEMISMATCH },
      { VMDB_TYPE_ENUM,   "",            VMDB_E_TYPEMISMATCH },
      { VMDB_TYPE_ENUM,   nullptr,       VMDB_E_TYPEMISMATCH },

      /* the value's schema path against the target, trailing "/" free */
      { VMDB_TYPE_XREF,   nullptr,       0 },
      { VMDB_TYPE_XREF,   "../req/#3",   0 },
      { VMDB_TYPE_XREF,   "../req/#3/",  0 },
      { VMDB_TYPE_XREF,   "../req/",     VMDB_E_TYPEMISMATCH },
      { VMDB_TYPE_XREF,   "../other/#3", VMDB_E_TYPEMISMATCH },

      /* a child name whose node is declared */
      { VMDB_TYPE_ONEOF,  nullptr,       0 },
      { VMDB_TYPE_ONEOF,  "x",           0 },
      { VMDB_TYPE_ONEOF,  "y",           VMDB_E_TYPEMISMATCH },
      { VMDB_TYPE_ONEOF,  "x/",          VMDB_E_TYPEMISMATCH },
      { VMDB_TYPE_ONEOF,  "../x",        VMDB_E_TYPEMISMATCH },
      /* joins to the declared parent, but names no child */
      { VMDB_TYPE_ONEOF,  "..",          VMDB_E_TYPEMISMATCH },

      { VMDB_TYPE_BINARY, nullptr,       0 },
      { VMDB_TYPE_BINARY, "",            0 },
      { VMDB_TYPE_BINARY, "AQ==",        0 },
      { VMDB_TYPE_BINARY, "A*",          VMDB_E_TYPEMISMATCH },

      { 8,                nullptr,       VMDB_E_BADTYPE },
      { 0x10000,          "x",           VMDB_E_BADTYPE },
   };
   for (const auto &c : cases) {
      // The 2 is the number of entries in enumValues and has to change with it.
      int ret = VmdbCheckValueType(c.type, enumValues, 2, target, path,
                                   c.value, IsDeclared,
                                   const_cast<std::set<std::string> *>(
                                      &kDeclared));
      // EXPECT lets the remaining rows run after a mismatch, so the message has to name the row.
      EXPECT_EQ(ret, c.want) << "type " << c.type << " value "
                             << (c.value ? c.value : "(null)");
   }
}

TEST(VmdbType, MissingSchemaDataRejects)
{
   /* An ENUM without values, an XREF without target, a ONEOF without a
    * schema to ask: no text is accepted. */
   EXPECT_EQ(VmdbCheckValueType(VMDB_TYPE_ENUM, nullptr, 0, nullptr, "/a/",
                                "x", nullptr, nullptr),
             VMDB_E_TYPEMISMATCH);
   EXPECT_EQ(VmdbCheckValueType(VMDB_TYPE_XREF, nullptr, 0, nullptr, "/a/",
                                "/b/", nullptr, nullptr),
             VMDB_E_TYPEMISMATCH);
   // With no callback given, the checker has to reject before it would call through the null
   // pointer.
   EXPECT_EQ(VmdbCheckValueType(VMDB_TYPE_ONEOF, nullptr, 0, nullptr, "/a/",
                                "x", nullptr, nullptr),
             VMDB_E_TYPEMISMATCH);
}

} // namespace
