/* vmdbStdSecPolicyFile.cpp --
 *    The security policy file: dictionary lines turned into secgroups and
 *    rules below the policy's rules root.
 */

#include "vmdbStdSecPolicy.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "dictll.h"
#include "log.h"
#include "str.h"
#include "vmdbError.h"
#include "vmdbPath.h"

namespace {

/* The next field of text at *pos, cut at one of delims (leading
 * delimiters skipped, as strtok does). Empty when there is none. */
std::string
NextField(const std::string &text, size_t *pos, const char *delims)
{
   size_t start = text.find_first_not_of(delims, *pos);
   if (start == std::string::npos) {
      *pos = text.size();
      return std::string();
   }
   size_t end = text.find_first_of(delims, start);
   // The last field has no delimiter after it, so it runs to the end of the text. *pos then equals
   // the size, and a further call finds nothing and gives an empty string.
   if (end == std::string::npos) {
      end = text.size();
   }
   *pos = end < text.size() ? end + 1 : end;
   return text.substr(start, end - start);
}

/* Group names become element names of the rules subtree, so one that is
 * empty or holds "/" would write elsewhere. */
bool
UsableName(const std::string &name)
{
   return !name.empty() && name.find('/') == std::string::npos;
}

// Builds a path from fmt and sets it to value. A fmt with only two parts does not read b, which is
// why b may stay NULL.
int
SetPath(VmdbCtx *ctx, const char *value, const char *fmt, const char *root,
        const char *a, const char *b = NULL)
{
   char path[VMDB_PATH_BUF_SIZE];
   // A negative result ends the call before a broken path can reach the database.
   if (Str_Snprintf(path, VMDB_PATH_MAX + 1, fmt, root, a, b) < 0) {
      return VMDB_E_BADPATH;
   }
   return Vmdb_Set(ctx, path, value);
}

// With root "/p/", the value "ops, vms, W" sets /p/rules/#ops/group to ops,
// /p/rules/#ops/#vms/group to vms and /p/rules/#ops/#vms/access to W. A value with fewer than
// three fields, or with "/" in either group, writes nothing and gives 1, which is not an error.
int
ParseAllow(VmdbCtx *ctx, const char *value, const char *root)
{
   std::string text(value);
   size_t pos = 0;
   std::string subject = NextField(text, &pos, " ,");
   std::string object = NextField(text, &pos, " ,");
   // Only this last field also stops at a line end, so a value that still carries one gives a bare
   // access word.
   std::string access = NextField(text, &pos, " ,\r\n");
   if (!UsableName(subject) || !UsableName(object) || access.empty()) {
      return 1;
   }
   int ret = SetPath(ctx, subject.c_str(), "%srules/#%s/group", root,
                     subject.c_str());
   if (ret < 0) {
      return ret;
   }
   ret = SetPath(ctx, object.c_str(), "%srules/#%s/#%s/group", root,
                 subject.c_str(), object.c_str());
   if (ret < 0) {
      return ret;
   }
   return SetPath(ctx, access.c_str(), "%srules/#%s/#%s/access", root,
                  subject.c_str(), object.c_str());
}

int
AddSecGroup(VmdbCtx *ctx, const char *group, const char *value,
            const char *root)
{
   char array[VMDB_PATH_BUF_SIZE];
   char element[VMDB_PATH_BUF_SIZE];
   char saved[VMDB_PATH_BUF_SIZE];

   if (!UsableName(group)) {
      return 1;
   }
   if (Str_Snprintf(array, VMDB_PATH_MAX + 1, "%ssecgroups/#", root) < 0) {
      return VMDB_E_BADPATH;
   }
   int ret = Vmdb_NewArrayIndex(ctx, array, element);
   if (ret < 0) {
      return ret;
   }
   /* The element becomes current for the two writes; the caller's
    * current path is given back afterwards. */
   Vmdb_GetCurrentPath(ctx, saved);
   // With the element current, "rule" and "group" below are names relative to it.
   ret = Vmdb_SetCurrentPath(ctx, element);
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "rule", value);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "group", group);
   }
   // This runs after a failed write too, so the caller's relative paths keep their meaning; ret
   // still holds the first failure.
   Vmdb_SetCurrentPath(ctx, saved);
   return ret;
}

} // namespace


// A NULL group marks an allow rule, any other group a new secgroups element. A negative result is
// an error, and 1 means the line was left out for its names or missing fields.
int
VmdbStdSecPolicyFileParseLine(VmdbCtx *ctx, const char *group,
                              const char *value, const char *root)
{
   if (ctx == NULL || value == NULL || root == NULL) {
      return VMDB_E_INVALIDARG;
   }
   // Both parsers may build std::string objects; running out of memory there becomes a code, so
   // the exception does not reach the caller.
   try {
      return group == NULL ? ParseAllow(ctx, value, root)
                           : AddSecGroup(ctx, group, value, root);
   } catch (const std::bad_alloc &) {
      return VMDB_E_NOMEM;
   }
}


int
VmdbStdSecPolicyFile_ParseSecPolicyFile(VmdbCtx *ctx, FILE *file,
                                        const char *root)
{
   Warning("VmdbStdSecPolicyFile_ParseSecPolicyFile() using the security "
           "policy file\n");
   for (;;) {
      char *line = NULL;
      char *name = NULL;
      char *value = NULL;
      if (DictLL_ReadLine(file, &line, &name, &value) != DICTLL_READ_LINE) {
         break;
      }
      if (name != NULL && value != NULL) {
         if (strcmp(name, "allow") == 0) {
            Log("rules: '%s'\n", value);
            VmdbStdSecPolicyFileParseLine(ctx, NULL, value, root);
         } else {
            Log("secGroup: '%s', '%s'\n", name, value);
            VmdbStdSecPolicyFileParseLine(ctx, name, value, root);
         }
      }
      // The three strings belong to this loop and are freed on each pass. A name or value that is
      // NULL needs no test, since free accepts it.
      free(line);
      free(name);
      free(value);
   }
   return 0;
}
