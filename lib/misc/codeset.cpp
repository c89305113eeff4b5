/* codeset.cpp --
 *    iconv conversions between UTF-8, UTF-16 and the locale's codeset;
 *    the message module shows its texts in the user's codeset with it.
 */
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <stdlib.h>

#include "codeset.h"

namespace {

/*
 * Convert --
 *    bufIn, sizeIn: input; toCode, fromCode: iconv names; db: output,
 *    appended to. Returns TRUE when everything converted reversibly and
 *    the converter closed; what was converted stays in db either way.
 */
bool
Convert(const char *bufIn, size_t sizeIn, const char *toCode,
        const char *fromCode, ByteBuf *db)
{
   iconv_t cd = iconv_open(toCode, fromCode);
   if (cd == (iconv_t)-1) {
      return false;
   }

   char *in = const_cast<char *>(bufIn);
   size_t inLeft = sizeIn;
   for (;;) {
      if (!ByteBuf_Grow(db, ByteBuf_GetAllocated(db) + 1)) {
         iconv_close(cd);
         return false;
      }
      size_t used = ByteBuf_GetSize(db);
      char *out = static_cast<char *>(ByteBuf_Get(db)) + used;
      size_t outFree = ByteBuf_GetAllocated(db) - used;
      size_t outStart = outFree;
      size_t res = iconv(cd, &in, &inLeft, &out, &outFree);
      int err = errno;
      ByteBuf_SetSize(db, used + (outStart - outFree));

      if (res == 0) {
         return iconv_close(cd) == 0;
      }
      if (res == (size_t)-1 && err == E2BIG) {
         continue;
      }
      /* Invalid or incomplete input, or irreversible conversions. */
      iconv_close(cd);
      return false;
   }
}

/*
 * ConvertToNewBuffer --
 *    As Convert into a new buffer ended by termSize zero bytes. strict:
 *    a conversion failure fails the call; otherwise the part converted is
 *    kept. Outputs are set only on success.
 */
Bool
ConvertToNewBuffer(const char *bufIn, size_t sizeIn, const char *toCode,
                   const char *fromCode, size_t termSize, bool strict,
                   char **bufOut, size_t *sizeOut)
{
   static const char zeros[4] = { 0, 0, 0, 0 };
   ByteBuf db;
   ByteBuf_Init(&db);

   bool ok = Convert(bufIn, sizeIn, toCode, fromCode, &db);
   if (!ok && strict) {
      ByteBuf_Destroy(&db);
      return FALSE;
   }
   size_t len = ByteBuf_GetSize(&db);
   if (!ByteBuf_Append(&db, zeros, termSize) || !ByteBuf_Trim(&db)) {
      ByteBuf_Destroy(&db);
      return FALSE;
   }
   *bufOut = static_cast<char *>(ByteBuf_Detach(&db));
   if (sizeOut != NULL) {
      *sizeOut = len;
   }
   return TRUE;
}

const char *
CurrentCodeset()
{
   return nl_langinfo(CODESET);
}

} // namespace


/*
 * CodeSet_Utf8ToCurrent --
 *    bufIn, sizeIn, bufOut, sizeOut (optional). A failed conversion keeps
 *    what was converted; FALSE only when memory ran out.
 */
Bool
CodeSet_Utf8ToCurrent(const char *bufIn, size_t sizeIn,
                      char **bufOut, size_t *sizeOut)
{
   return ConvertToNewBuffer(bufIn, sizeIn, CurrentCodeset(), "UTF-8", 4,
                             false, bufOut, sizeOut);
}


/*
 * CodeSet_CurrentToUtf8 --
 *    As CodeSet_Utf8ToCurrent, the other way, with one zero byte.
 */
Bool
CodeSet_CurrentToUtf8(const char *bufIn, size_t sizeIn,
                      char **bufOut, size_t *sizeOut)
{
   return ConvertToNewBuffer(bufIn, sizeIn, "UTF-8", CurrentCodeset(), 1,
                             false, bufOut, sizeOut);
}


/*
 * CodeSet_CurrentToUtf16 --
 *    The current codeset to "UTF-16", four zero bytes; partial as above.
 */
Bool
CodeSet_CurrentToUtf16(const char *bufIn, size_t sizeIn,
                       char **bufOut, size_t *sizeOut)
{
   return ConvertToNewBuffer(bufIn, sizeIn, "UTF-16", CurrentCodeset(), 4,
                             false, bufOut, sizeOut);
}


/*
 * CodeSet_Utf16leToUtf8Str --
 *    UTF-16LE to UTF-8 with one zero byte; FALSE for input that does not
 *    convert.
 */
Bool
CodeSet_Utf16leToUtf8Str(const char *bufIn, size_t sizeIn,
                         char **bufOut, size_t *sizeOut)
{
   return ConvertToNewBuffer(bufIn, sizeIn, "UTF-8", "UTF-16LE", 1,
                             true, bufOut, sizeOut);
}


/*
 * CodeSet_Utf8ToUtf16le --
 *    UTF-8 to UTF-16LE with four zero bytes; FALSE for input that does
 *    not convert.
 */
Bool
CodeSet_Utf8ToUtf16le(const char *bufIn, size_t sizeIn,
                      char **bufOut, size_t *sizeOut)
{
   return ConvertToNewBuffer(bufIn, sizeIn, "UTF-16LE", "UTF-8", 4,
                             true, bufOut, sizeOut);
}


/*
 * CodeSet_Utf16leToUtf8 --
 *    bufIn, sizeIn, db. Appends the UTF-8 conversion to db without a
 *    terminator; returns the conversion's result.
 */
Bool
CodeSet_Utf16leToUtf8(const char *bufIn, size_t sizeIn, ByteBuf *db)
{
   return Convert(bufIn, sizeIn, "UTF-8", "UTF-16LE", db) ? TRUE : FALSE;
}
