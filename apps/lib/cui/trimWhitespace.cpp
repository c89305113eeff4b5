/* trimWhitespace.cpp --
 *    Unicode white space cut from both ends of a UTF-8 text, for snapshot
 *    names and descriptions typed by the user.
 */
#include <glib.h>

#include "cui/snapshotTree.h"

namespace cui {

/*
 * Bytes that are not valid UTF-8 are not decoded into characters: such a
 * text comes back as it is, and the checks then count its bytes.
 */
std::string
TrimWhitespace(const std::string &utf8)
{
   const gchar *begin = utf8.data();
   const gchar *end = begin + utf8.size();
   if (!g_utf8_validate(begin, static_cast<gssize>(utf8.size()), NULL)) {
      return utf8;
   }
   while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) {
      begin = g_utf8_next_char(begin);
   }
   while (end > begin) {
      const gchar *last = g_utf8_find_prev_char(begin, end);
      if (last == NULL || !g_unichar_isspace(g_utf8_get_char(last))) {
         break;
      }
      end = last;
   }
   return std::string(begin, static_cast<size_t>(end - begin));
}

} // namespace cui
