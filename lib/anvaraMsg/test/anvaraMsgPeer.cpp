/* anvaraMsgPeer.cpp --
 *    A scripted VM message peer for the API's tests:
 *
 *    anvaraMsgPeer --fd N --log PATH [--answer SPEC]...
 *
 *    On the inherited descriptor N it reads requests, appends each as one
 *    line of hex to PATH, and answers the k-th request with the k-th SPEC
 *    (later requests get no answer). SPEC is comma-separated key=value:
 *    err, res (the reply's error and result), body (hex), w23 (the word at
 *    offset 23), id (the identity to echo instead of the request's), and
 *    mode: normal, bytewise (one byte at a time), badmagic or badversion
 *    (a bad header first, then the reply), twice (the reply two times),
 *    hugelen (a header announcing a body past any limit, nothing more),
 *    short (a header announcing more body than follows, then closing),
 *    close (closing without an answer). It exits when the API closes.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "anvaraMsg.h"

namespace {

struct Answer {
   int32 err = 0;
   int32 res = 0;
   std::vector<uint8> body;
   uint32 w23 = 0;
   bool hasId = false;
   uint32 id = 0;
   std::string mode = "normal";
};

int fd = -1;

bool
ReadAll(void *buf, size_t len)
{
   uint8 *p = static_cast<uint8 *>(buf);
   while (len > 0) {
      ssize_t n = read(fd, p, len);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         return false;
      }
      p += n;
      len -= (size_t)n;
   }
   return true;
}


void
WriteAll(const uint8 *p, size_t len, bool bytewise)
{
   while (len > 0) {
      ssize_t n = write(fd, p, bytewise ? 1 : len);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         exit(4);
      }
      p += n;
      len -= (size_t)n;
      if (bytewise) {
         usleep(300);
      }
   }
}


std::vector<uint8>
FromHex(const std::string &hex)
{
   std::vector<uint8> out;
   for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      out.push_back((uint8)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
   }
   return out;
}


Answer
Parse(const std::string &spec)
{
   Answer a;
   size_t start = 0;
   while (start <= spec.size()) {
      size_t comma = spec.find(',', start);
      std::string item = spec.substr(start, comma == std::string::npos ? std::string::npos
                                                                        : comma - start);
      size_t eq = item.find('=');
      std::string key = item.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
      if (key == "err") {
         a.err = (int32)strtol(value.c_str(), nullptr, 0);
      } else if (key == "res") {
         a.res = (int32)strtol(value.c_str(), nullptr, 0);
      } else if (key == "body") {
         a.body = FromHex(value);
      } else if (key == "w23") {
         a.w23 = (uint32)strtoul(value.c_str(), nullptr, 0);
      } else if (key == "id") {
         a.hasId = true;
         a.id = (uint32)strtoul(value.c_str(), nullptr, 0);
      } else if (key == "mode") {
         a.mode = value;
      } else if (!key.empty()) {
         fprintf(stderr, "anvaraMsgPeer: bad key %s\n", key.c_str());
         exit(2);
      }
      if (comma == std::string::npos) {
         break;
      }
      start = comma + 1;
   }
   return a;
}


void
Send(const Answer &a, const uint8 *request)
{
   if (a.mode == "close") {
      close(fd);
      exit(0);
   }
   uint32 total = 0;
   uint8 *reply = AnvaraMsg_AllocReply(request, a.err, a.res, 0, (uint32)a.body.size(),
                                       a.body.empty() ? nullptr : a.body.data(), &total);
   AnvaraMsg_Put32(reply, ANVARA_MSG_OFF_REPLY_WORD, a.w23);
   if (a.hasId) {
      AnvaraMsg_Put32(reply, ANVARA_MSG_OFF_REPLY_ID, a.id);
   }
   if (a.mode == "badmagic" || a.mode == "badversion") {
      uint8 bad[ANVARA_MSG_REPLY_LEN];
      memcpy(bad, reply, sizeof bad);
      AnvaraMsg_Put32(bad, ANVARA_MSG_OFF_BODY_LEN, 0);
      if (a.mode == "badmagic") {
         AnvaraMsg_Put32(bad, ANVARA_MSG_OFF_MAGIC, 0xd00d0002u);
      } else {
         AnvaraMsg_Put16(bad, ANVARA_MSG_OFF_VERSION, 3);
      }
      WriteAll(bad, sizeof bad, false);
   }
   if (a.mode == "hugelen") {
      AnvaraMsg_Put32(reply, ANVARA_MSG_OFF_BODY_LEN, ANVARA_MSG_MAX_BODY + 1);
      WriteAll(reply, ANVARA_MSG_REPLY_LEN, false);
   } else if (a.mode == "short") {
      AnvaraMsg_Put32(reply, ANVARA_MSG_OFF_BODY_LEN, (uint32)a.body.size() + 10);
      WriteAll(reply, total, false);
      close(fd);
      exit(0);
   } else {
      WriteAll(reply, total, a.mode == "bytewise");
      if (a.mode == "twice") {
         WriteAll(reply, total, false);
      }
   }
   free(reply);
}

} // namespace


int
main(int argc, char **argv)
{
   const char *logPath = nullptr;
   std::vector<Answer> answers;
   for (int i = 1; i + 1 < argc; i += 2) {
      std::string arg = argv[i];
      if (arg == "--fd") {
         fd = atoi(argv[i + 1]);
      } else if (arg == "--log") {
         logPath = argv[i + 1];
      } else if (arg == "--answer") {
         answers.push_back(Parse(argv[i + 1]));
      } else {
         fprintf(stderr, "anvaraMsgPeer: bad argument %s\n", arg.c_str());
         return 2;
      }
   }
   if (fd < 0 || logPath == nullptr) {
      fprintf(stderr, "anvaraMsgPeer: --fd and --log are needed\n");
      return 2;
   }
   FILE *log = fopen(logPath, "a");
   if (log == nullptr) {
      return 2;
   }
   for (size_t k = 0;; k++) {
      uint8 header[ANVARA_MSG_REQUEST_LEN];
      if (!ReadAll(header, sizeof header)) {
         return 0;
      }
      if (AnvaraMsg_ValidateRequest(header, sizeof header) != 0) {
         fprintf(log, "bad request header\n");
         return 3;
      }
      uint32 bodyLen = AnvaraMsg_Get32(header, ANVARA_MSG_OFF_BODY_LEN);
      if (bodyLen > ANVARA_MSG_MAX_BODY) {
         return 3;
      }
      std::vector<uint8> request(header, header + sizeof header);
      request.resize(sizeof header + bodyLen);
      if (bodyLen > 0 && !ReadAll(request.data() + sizeof header, bodyLen)) {
         return 0;
      }
      for (uint8 b : request) {
         fprintf(log, "%02x", b);
      }
      fprintf(log, "\n");
      fflush(log);
      if (k < answers.size()) {
         Send(answers[k], request.data());
      }
   }
}
