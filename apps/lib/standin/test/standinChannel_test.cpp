/* What the stand-in reads on its test-automation channel: the five
 * connection texts and framed requests, with their refusals. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anvaraMsg.h"
#include "standinChannel.h"

namespace {

// Builds a frame as it arrives on the channel: a 35-byte header followed by the body. The 7
// reappears in the golden header below as 07000000.
std::vector<uint8_t>
Request(uint32_t opcode, const std::vector<uint8_t> &body)
{
   uint8_t *msg = AnvaraMsg_AllocRequest(35 + (uint32_t)body.size(), (int32_t)opcode, 7, 0);
   // Copies just the header; the body comes from the argument, so the rest of the allocation is
   // never read and can be freed at once.
   std::vector<uint8_t> out(msg, msg + 35);
   free(msg);
   AnvaraMsg_Put32(out.data(), ANVARA_MSG_OFF_BODY_LEN, (uint32_t)body.size());
   out.insert(out.end(), body.begin(), body.end());
   return out;
}


TEST(StandinChannel, ConnectionTexts)
{
   // The explicit length keeps the embedded NULs. The five texts take 3 + 6 + 1 + 6 + 2 = 18
   // bytes, the count returned; the 4 bytes of "tail" are left to the caller.
   const std::string block("me\0local\0\0PROXY\0x\0tail", 22);
   std::vector<std::string> texts;
   EXPECT_EQ(18, standin::ParseChannelData((const uint8_t *)block.data(), block.size(), &texts));
   EXPECT_EQ((std::vector<std::string>{"me", "local", "", "PROXY", "x"}), texts);
   /* Four texts so far: more is needed; 1024 bytes without them: refused. */
   EXPECT_EQ(0, standin::ParseChannelData((const uint8_t *)block.data(), 16, &texts));
   // Four texts were complete in those 16 bytes, but an unfinished block hands out none of them.
   EXPECT_TRUE(texts.empty());
   std::vector<uint8_t> big(1024, 'a');
   EXPECT_EQ(-1, standin::ParseChannelData(big.data(), big.size(), &texts));
}


TEST(StandinChannel, Requests)
{
   // The body is the number 2 in little-endian order, which makes a frame of 35 + 4 = 39 bytes.
   std::vector<uint8_t> off = Request(1, {2, 0, 0, 0});
   /* Golden: the header of a power-off with its option word. */
   EXPECT_EQ(std::string("01000dd0") + "0200" + "23000000" + "04000000" + "01" +
                "01000000" + "00000000" + "ffffffff" + "07000000" + "00000000" + "02000000",
             standin::Hex(off.data(), off.size()));
   // A positive result is the number of bytes used, 0 asks for more and -1 refuses. Cut at 38
   // bytes the frame lacks one byte of body, at 20 it lacks part of the header; both must wait. A
   // request without a body has the word 0.
   struct Case {
      const char *what;
      std::vector<uint8_t> bytes;
      long expect;
      uint32_t opcode, word;
   } cases[] = {
      {"power-off", off, 39, 1, 2},
      {"no body", Request(2, {}), 35, 2, 0},
      {"short", std::vector<uint8_t>(off.begin(), off.begin() + 38), 0, 0, 0},
      {"header only so far", std::vector<uint8_t>(off.begin(), off.begin() + 20), 0, 0, 0},
      {"bad magic", std::vector<uint8_t>(40, 0), -1, 0, 0},
   };
   for (Case &c : cases) {
      standin::ChannelRequest req;
      EXPECT_EQ(c.expect, standin::ParseChannelRequest(c.bytes.data(), c.bytes.size(), &req))
         << c.what;
      if (c.expect > 0) {
         EXPECT_EQ(c.opcode, req.opcode) << c.what;
         EXPECT_EQ(c.word, req.word) << c.what;
         EXPECT_EQ((size_t)c.expect, req.bytes.size()) << c.what;
      }
   }
   std::vector<uint8_t> reply = off;
   // The golden header has 01 in this byte; with 0 the frame is no request and is refused.
   reply[ANVARA_MSG_OFF_FLAGS] = 0;
   standin::ChannelRequest req;
   EXPECT_EQ(-1, standin::ParseChannelRequest(reply.data(), reply.size(), &req));
   std::vector<uint8_t> huge = off;
   // Only 4 body bytes are present, so a parser that waited for the rest would return 0. The -1
   // shows that the length is judged from the header alone.
   AnvaraMsg_Put32(huge.data(), ANVARA_MSG_OFF_BODY_LEN, standin::kChannelMaxBody + 1);
   EXPECT_EQ(-1, standin::ParseChannelRequest(huge.data(), huge.size(), &req));
}


TEST(StandinChannel, SnapshotRequestTexts)
{
   /* options, 0, 1, name length, description length, then the texts. */
   auto body = [](uint32_t nameLen, uint32_t descLen, const std::string &texts) {
      // The fixed part is 14 bytes: a 1 at offset 5, the name length at 6, the description length
      // at 10, and the texts after it.
      std::vector<uint8_t> b(14, 0);
      b[5] = 1;
      AnvaraMsg_Put32(b.data(), 6, nameLen);
      AnvaraMsg_Put32(b.data(), 10, descLen);
      b.insert(b.end(), texts.begin(), texts.end());
      return b;
   };
   // Lengths leave out the NUL, which must follow the text: after "live" an X is refused. A name
   // of length 0 takes no room, so in "no name" the description starts at the first text byte. The
   // length 0xFFFFFFFF would wrap to 0 if 1 were added in 32 bits.
   struct Case {
      const char *what;
      std::vector<uint8_t> body;
      bool ok;
      const char *name, *desc;
   } cases[] = {
      { "both", body(4, 4, std::string("live\0desc\0", 10)), true, "live", "desc" },
      { "no name", body(0, 1, std::string("d\0\0", 3)), true, "", "d" },
      { "neither", body(0, 0, std::string("\0\0", 2)), true, "", "" },
      { "no NUL", body(4, 0, std::string("liveX\0", 6)), false, "", "" },
      { "name past the end", body(9, 0, std::string("live\0\0", 6)), false, "", "" },
      { "huge length", body(0xFFFFFFFFu, 0, std::string("\0\0", 2)), false, "", "" },
      { "short body", std::vector<uint8_t>(10, 0), false, "", "" },
   };
   for (const Case &c : cases) {
      standin::ChannelRequest req;
      std::vector<uint8_t> bytes = Request(38, c.body);
      // Framing must succeed even for the bad bodies, so that the refusal below comes from the
      // snapshot parser.
      ASSERT_EQ((long)bytes.size(), standin::ParseChannelRequest(bytes.data(), bytes.size(), &req))
         << c.what;
      // Starting from "x" shows that an empty name or description is really written.
      std::string name = "x", desc = "x";
      EXPECT_EQ(c.ok, standin::ParseSnapshotRequest(req, &name, &desc)) << c.what;
      if (c.ok) {
         EXPECT_EQ(c.name, name) << c.what;
         EXPECT_EQ(c.desc, desc) << c.what;
      }
   }
}


TEST(StandinChannel, Switches)
{
   // The error form needs a plain decimal number after the colon; a missing one, a sign or
   // trailing letters are refused. Mode and number are compared only for accepted texts.
   struct Case { const char *text; bool ok; standin::ChannelMode mode; uint32_t error; } cases[] = {
      {nullptr, true, standin::ChannelMode::Answer, 0},
      {"", true, standin::ChannelMode::Answer, 0},
      {"silent", true, standin::ChannelMode::Silent, 0},
      {"close", true, standin::ChannelMode::Close, 0},
      {"error:3006", true, standin::ChannelMode::Error, 3006},
      {"error:", false, standin::ChannelMode::Answer, 0},
      {"error:-1", false, standin::ChannelMode::Answer, 0},
      {"error:12x", false, standin::ChannelMode::Answer, 0},
      {"loud", false, standin::ChannelMode::Answer, 0},
   };
   for (const Case &c : cases) {
      standin::ChannelMode mode = standin::ChannelMode::Answer;
      uint32_t error = 0;
      EXPECT_EQ(c.ok, standin::ParseChannelMode(c.text, &mode, &error)) << (c.text ? c.text : "-");
      if (c.ok) {
         EXPECT_EQ(c.mode, mode);
         EXPECT_EQ(c.error, error);
      }
   }
}

} // namespace
