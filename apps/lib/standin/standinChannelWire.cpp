/* standinChannelWire.cpp --
 *    What arrives on the stand-in's test-automation channel: the
 *    connection texts after the passed descriptor and the framed API
 *    requests.
 */
#include "standinChannel.h"

#include <stdlib.h>
#include <string.h>

#include "anvaraMsg.h"

namespace standin {

const char kChannelName[] = "testAutomation-fd";

namespace {

const size_t kDataBlockLimit = 1024;
const int kTexts = 5;

} // namespace


int
ParseChannelData(const uint8_t *buf, size_t len, std::vector<std::string> *texts)
{
   texts->clear();
   size_t start = 0;
   for (size_t i = 0; i < len && i < kDataBlockLimit; i++) {
      if (buf[i] != '\0') {
         continue;
      }
      texts->push_back(std::string((const char *)buf + start, i - start));
      start = i + 1;
      if ((int)texts->size() == kTexts) {
         return (int)start;
      }
   }
   bool more = len < kDataBlockLimit;
   texts->clear();
   return more ? 0 : -1;
}


long
ParseChannelRequest(const uint8_t *buf, size_t len, ChannelRequest *out)
{
   if (len < ANVARA_MSG_REQUEST_LEN) {
      /* Refuse a bad start as soon as it shows. */
      if (len >= 4 && AnvaraMsg_Get32(buf, ANVARA_MSG_OFF_MAGIC) != ANVARA_MSG_MAGIC) {
         return -1;
      }
      return 0;
   }
   if (AnvaraMsg_ValidateRequest(buf, ANVARA_MSG_REQUEST_LEN) != 0) {
      return -1;
   }
   uint32_t body = AnvaraMsg_Get32(buf, ANVARA_MSG_OFF_BODY_LEN);
   if (body > kChannelMaxBody) {
      return -1;
   }
   size_t total = ANVARA_MSG_REQUEST_LEN + (size_t)body;
   if (len < total) {
      return 0;
   }
   out->bytes.assign(buf, buf + total);
   out->opcode = AnvaraMsg_Get32(buf, ANVARA_MSG_OFF_OPCODE);
   out->hasWord = body >= 4;
   out->word = out->hasWord ? AnvaraMsg_Get32(buf, ANVARA_MSG_REQUEST_LEN) : 0;
   return (long)total;
}


std::string
Hex(const uint8_t *buf, size_t len)
{
   static const char digits[] = "0123456789abcdef";
   std::string out;
   out.reserve(len * 2);
   for (size_t i = 0; i < len; i++) {
      out += digits[buf[i] >> 4];
      out += digits[buf[i] & 0xf];
   }
   return out;
}


bool
ParseChannelMode(const char *text, ChannelMode *mode, uint32_t *error)
{
   *error = 0;
   if (text == nullptr || *text == '\0') {
      *mode = ChannelMode::Answer;
      return true;
   }
   if (strcmp(text, "silent") == 0) {
      *mode = ChannelMode::Silent;
      return true;
   }
   if (strcmp(text, "close") == 0) {
      *mode = ChannelMode::Close;
      return true;
   }
   const char prefix[] = "error:";
   if (strncmp(text, prefix, sizeof prefix - 1) != 0) {
      return false;
   }
   const char *digits = text + sizeof prefix - 1;
   if (*digits < '0' || *digits > '9' || strlen(digits) > 9) {
      return false;
   }
   char *end = nullptr;
   unsigned long n = strtoul(digits, &end, 10);
   if (*end != '\0') {
      return false;
   }
   *mode = ChannelMode::Error;
   *error = (uint32_t)n;
   return true;
}


bool
ParseSnapshotRequest(const ChannelRequest &req, std::string *name, std::string *description)
{
   const std::vector<uint8_t> &b = req.bytes;
   const size_t body = ANVARA_MSG_REQUEST_LEN;
   const size_t texts = body + 14;
   if (b.size() < texts) {
      return false;
   }
   uint32_t lengths[2] = { AnvaraMsg_Get32(b.data(), body + 6),
                           AnvaraMsg_Get32(b.data(), body + 10) };
   std::string *outs[2] = { name, description };
   size_t pos = texts;
   for (int i = 0; i < 2; i++) {
      outs[i]->clear();
      if (lengths[i] == 0) {
         continue;   /* an absent text has no bytes */
      }
      if (lengths[i] >= b.size() || pos + lengths[i] >= b.size() || b[pos + lengths[i]] != 0) {
         return false;
      }
      outs[i]->assign((const char *)b.data() + pos, lengths[i]);
      pos += lengths[i] + 1;
   }
   return true;
}

} // namespace standin
