/* Value.h --
 *    The text of one database node, with its conversions to and from
 *    numbers and booleans. An unset node reads as the empty text.
 *    Conversions that fail throw vmdb::Error with code -1.
 */
#ifndef VMDBLAYOUT_VALUE_H
#define VMDBLAYOUT_VALUE_H

#include <string>

#include "vm_basic_types.h"

class Value {
public:
   Value(const char *text) : text_(text != NULL ? text : "") {}
   Value(const std::string &text) : text_(text) {}
   Value(int number);
   Value(int64 number);
   Value(bool flag) : text_(flag ? "1" : "0") {}

   /* Numbers are read as formatted stream input: leading blanks skipped,
    * trailing characters ignored, out of range fails. */
   operator int() const;
   operator unsigned int() const;
   operator int64() const;
   /* Through operator int: "true" fails with the int message. */
   operator bool() const;
   operator std::string() const { return text_; }

   const std::string &Text() const { return text_; }

private:
   std::string text_;
};

#endif
