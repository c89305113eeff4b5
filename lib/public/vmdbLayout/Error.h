/* Error.h --
 *    The exceptions of the user-interface layers: cui::Error carries a
 *    message, vmdb::Error adds the database's result code.
 */
#ifndef VMDBLAYOUT_ERROR_H
#define VMDBLAYOUT_ERROR_H

#include <exception>
#include <string>

namespace cui {

class Error : public std::exception {
public:
   explicit Error(const std::string &message) : message_(message) {}
   ~Error() override {}
   /* Valid while the exception lives. */
   const char *what() const noexcept override { return message_.c_str(); }

private:
   std::string message_;
};

} // namespace cui

namespace vmdb {

class Error : public cui::Error {
public:
   /* The code's text ("Unrecognized VMDB error code" for unknown ones). */
   explicit Error(int code);
   /* The message as given, code -1. */
   explicit Error(const std::string &message);
   /* The message, or the code's text when the message is empty. */
   Error(int code, const std::string &message);
   ~Error() override {}

   virtual int GetCode() const { return code_; }

private:
   int code_;
};

} // namespace vmdb

#endif
