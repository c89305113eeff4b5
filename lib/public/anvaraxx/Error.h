/* Error.h --
 *    anvara::Error: the object layer's exception, carrying an API error
 *    code and that code's localized text.
 */
#ifndef ANVARAXX_ERROR_H
#define ANVARAXX_ERROR_H

#include <string>

#include "anvaraError.h"
#include "vmdbLayout/Error.h"

namespace anvara {

/* The localized text of an API error code. */
std::string GetErrorText(AnvaraError code);

class Error : public cui::Error {
public:
   /* The code's localized text. */
   explicit Error(AnvaraError code);
   /* The text as given, code 1 (ANVARA_FAIL). */
   explicit Error(const std::string &text);
   ~Error() override {}

   virtual AnvaraError GetCode() const { return code_; }

private:
   AnvaraError code_;
};

} // namespace anvara

#endif
