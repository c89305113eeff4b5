/* The request and reply headers: their bytes and their checks. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "anvaraError.h"
#include "anvaraMsg.h"

namespace {

std::string
Hex(const uint8 *p, size_t n)
{
   std::string s;
   char b[3];
   for (size_t i = 0; i < n; i++) {
      snprintf(b, sizeof b, "%02x", p[i]);
      s += b;
   }
   return s;
}


TEST(AnvaraMsg, GoldenRequestAndReply)
{
   uint8 *req = AnvaraMsg_AllocRequest(39, 2, 0x11223344u, 0);
   ASSERT_NE(nullptr, req);
   memcpy(req + 35, "\xaa\xbb\xcc\xdd", 4);
   EXPECT_EQ("01000dd0" "0200" "23000000" "04000000" "01"
             "02000000" "00000000" "ffffffff" "44332211" "00000000"
             "aabbccdd",
             Hex(req, 39));
   EXPECT_EQ(0, AnvaraMsg_ValidateRequest(req, 39));
   EXPECT_EQ(ANVARA_INVALID_MESSAGE_HEADER, AnvaraMsg_ValidateRequest(req, 34));
   EXPECT_EQ(0, AnvaraMsg_ValidateHeader(req, 39));
   EXPECT_EQ(ANVARA_INVALID_MESSAGE_HEADER, AnvaraMsg_ValidateReply(req, 43));

   uint32 total = 0;
   uint8 *reply = AnvaraMsg_AllocReply(req, 0, 7, 0, 0, nullptr, &total);
   ASSERT_NE(nullptr, reply);
   EXPECT_EQ(43u, total);
   EXPECT_EQ("01000dd0" "0200" "2b000000" "00000000" "00"
             "4433221100000000" "00000000" "ffffffff" "00000000" "07000000" "00000000",
             Hex(reply, total));
   EXPECT_EQ(0, AnvaraMsg_ValidateReply(reply, 43));
   EXPECT_EQ(ANVARA_INVALID_MESSAGE_HEADER, AnvaraMsg_ValidateRequest(reply, 43));
   EXPECT_EQ(ANVARA_INVALID_MESSAGE_HEADER, AnvaraMsg_ValidateReply(reply, 42));
   free(reply);

   /* A body and an error; no request gives a zero identity. */
   reply = AnvaraMsg_AllocReply(nullptr, 3006, -1, 0, 2, "\x01\x02", &total);
   EXPECT_EQ(45u, total);
   EXPECT_EQ("01000dd0" "0200" "2b000000" "02000000" "00"
             "0000000000000000" "00000000" "ffffffff" "be0b0000" "ffffffff" "00000000"
             "0102",
             Hex(reply, total));
   free(reply);
   free(req);
}


TEST(AnvaraMsg, SizesOfRepliesAndRequests)
{
   struct Case {
      uint32 total, bodyLen;
      bool withBody;
      uint32 size;      /* 0: refused */
      uint32 bodyField;
   } cases[] = {
      { 0, 0, false, 43, 0 },
      { 0, 5, false, 43, 0 },   /* no body given: length 0 */
      { 0, 5, true, 48, 5 },
      { 60, 5, true, 60, 5 },   /* room after the body stays zero */
      { 47, 5, true, 0, 0 },    /* too small for header and body */
      { 20, 0, false, 0, 0 },
   };
   const uint8 body[5] = { 1, 2, 3, 4, 5 };
   for (const Case &c : cases) {
      uint32 total = 0;
      uint8 *r = AnvaraMsg_AllocReply(nullptr, 0, 0, c.total, c.bodyLen,
                                      c.withBody ? body : nullptr, &total);
      if (c.size == 0) {
         EXPECT_EQ(nullptr, r) << c.total;
         continue;
      }
      ASSERT_NE(nullptr, r);
      EXPECT_EQ(c.size, total);
      EXPECT_EQ(c.bodyField, AnvaraMsg_Get32(r, ANVARA_MSG_OFF_BODY_LEN));
      for (uint32 i = 43 + c.bodyField; i < total; i++) {
         EXPECT_EQ(0, r[i]);
      }
      free(r);
   }
   EXPECT_EQ(nullptr, AnvaraMsg_AllocRequest(34, 0, 1, 0));
   uint8 *req = AnvaraMsg_AllocRequest(35, 30, 9, 0);
   EXPECT_EQ(0u, AnvaraMsg_Get32(req, ANVARA_MSG_OFF_BODY_LEN));
   free(req);
}


TEST(AnvaraMsg, ValidationCases)
{
   uint32 total = 0;
   uint8 *good = AnvaraMsg_AllocReply(nullptr, 0, 0, 0, 0, nullptr, &total);
   struct Case {
      const char *what;
      uint32 offset;
      uint32 width;
      uint32 value;
      int32 header, reply;
   } cases[] = {
      { "as built", 0, 0, 0, 0, 0 },
      { "version 3", ANVARA_MSG_OFF_VERSION, 2, 3, 10000, 10000 },
      { "version 1", ANVARA_MSG_OFF_VERSION, 2, 1, 10000, 10000 },
      { "other magic", ANVARA_MSG_OFF_MAGIC, 4, 0xd00d0002u, 10000, 10000 },
      { "header length 14", ANVARA_MSG_OFF_HEADER_LEN, 4, 14, 10000, 10000 },
      { "header length 35", ANVARA_MSG_OFF_HEADER_LEN, 4, 35, 0, 10000 },
      { "header length 44", ANVARA_MSG_OFF_HEADER_LEN, 4, 44, 0, 10000 },
      { "request flag", ANVARA_MSG_OFF_FLAGS, 1, 1, 0, 10000 },
      { "other flag bits", ANVARA_MSG_OFF_FLAGS, 1, 0xfe, 0, 0 },
   };
   for (const Case &c : cases) {
      std::vector<uint8> m(good, good + total);
      if (c.width == 4) {
         AnvaraMsg_Put32(m.data(), c.offset, c.value);
      } else if (c.width == 2) {
         AnvaraMsg_Put16(m.data(), c.offset, (uint16)c.value);
      } else if (c.width == 1) {
         m[c.offset] = (uint8)c.value;
      }
      EXPECT_EQ(c.header, AnvaraMsg_ValidateHeader(m.data(), total)) << c.what;
      EXPECT_EQ(c.reply, AnvaraMsg_ValidateReply(m.data(), total)) << c.what;
   }
   EXPECT_EQ(10000, AnvaraMsg_ValidateHeader(nullptr, 43));
   EXPECT_EQ(10000, AnvaraMsg_ValidateHeader(good, 14));
   EXPECT_EQ(0, AnvaraMsg_ValidateHeader(good, 15));
   free(good);
}

TEST(AnvaraMsg, BodyFieldsOfShortBodies)
{
   uint32 total = 0;
   uint8 *r = AnvaraMsg_AllocReply(nullptr, 0, 0, 0, 9, "\x01\x02\x03\x04" "ab\0cd", &total);
   uint32 w = 0;
   uint8 b = 0;
   char text[8];
   struct Case {
      const char *what;
      uint32 length;   /* of the buffer handed over */
      uint32 offset, width;
      int32 result;
   } cases[] = {
      { "word at 0", total, 0, 4, 0 },
      { "word at 5", total, 5, 4, 0 },
      { "word at 6 runs past", total, 6, 4, 10001 },
      { "word of a header-only delivery", 43, 0, 4, 10001 },
      { "byte at 8", total, 8, 1, 0 },
      { "byte at 9", total, 9, 1, 10001 },
      { "offset past 4 GiB wraps nothing", total, 0xFFFFFFFEu, 4, 10001 },
   };
   for (const Case &c : cases) {
      int32 got = c.width == 4 ? AnvaraMsg_ReadBodyWord(r, c.length, c.offset, &w)
                               : AnvaraMsg_ReadBodyByte(r, c.length, c.offset, &b);
      EXPECT_EQ(c.result, got) << c.what;
   }
   EXPECT_EQ(0, AnvaraMsg_ReadBodyWord(r, total, 0, &w));
   EXPECT_EQ(0x04030201u, w);
   /* The body length field bounds the read even when the buffer is longer. */
   AnvaraMsg_Put32(r, ANVARA_MSG_OFF_BODY_LEN, 3);
   EXPECT_EQ(10001, AnvaraMsg_ReadBodyWord(r, total, 0, &w));
   AnvaraMsg_Put32(r, ANVARA_MSG_OFF_BODY_LEN, 9);

   EXPECT_EQ(0, AnvaraMsg_ReadBodyText(r, total, 4, 5, text, sizeof text));
   EXPECT_STREQ("ab", text) << "stops at a NUL";
   EXPECT_EQ(0, AnvaraMsg_ReadBodyText(r, total, 0, 2, text, sizeof text));
   EXPECT_STREQ("\x01\x02", text) << "unterminated text is terminated";
   EXPECT_EQ(0, AnvaraMsg_ReadBodyText(r, total, 0, 4, text, 3));
   EXPECT_STREQ("\x01\x02", text) << "cut to the buffer";
   EXPECT_EQ(10001, AnvaraMsg_ReadBodyText(r, total, 4, 6, text, sizeof text));
   free(r);
}

} // namespace
