/* standinArgs.cpp --
 *    The stand-ins' command lines and the failure switches of their
 *    environment.
 */
#include "standin.h"

#include <ctype.h>
#include <string.h>
#include <sys/un.h>

namespace standin {

namespace {

std::string
Trim(const std::string &s)
{
   size_t b = s.find_first_not_of(" \t");
   if (b == std::string::npos) {
      return "";
   }
   size_t e = s.find_last_not_of(" \t");
   return s.substr(b, e - b + 1);
}

bool
IsHexId(const std::string &s)
{
   if (s.empty() || s.size() > 16) {
      return false;
   }
   for (char c : s) {
      if (!isxdigit((unsigned char)c)) {
         return false;
      }
   }
   return true;
}

bool
Fail(std::string *error, const std::string &why)
{
   *error = why;
   return false;
}

} // namespace


bool
ParseFields(const std::string &text, std::map<std::string, std::string> *out)
{
   out->clear();
   size_t start = 0;
   while (start <= text.size()) {
      size_t end = text.find(';', start);
      if (end == std::string::npos) {
         end = text.size();
      }
      std::string field = Trim(text.substr(start, end - start));
      start = end + 1;
      if (field.empty()) {
         continue;
      }
      size_t eq = field.find('=');
      if (eq == std::string::npos) {
         return false;
      }
      std::string key = Trim(field.substr(0, eq));
      if (key.empty() || out->count(key) != 0) {
         return false;
      }
      (*out)[key] = Trim(field.substr(eq + 1));
   }
   return true;
}


bool
ParseVmxArgs(int argc, const char *const *argv, VmxArgs *out,
             std::string *error)
{
   *out = VmxArgs();
   if (argc != 4) {
      return Fail(error, "expected 3 arguments, got " +
                            std::to_string(argc > 0 ? argc - 1 : 0));
   }
   /* The SELinux form has the configuration file first. */
   bool selinux = strcmp(argv[1], "-@") != 0;
   if (selinux && strcmp(argv[2], "-@") != 0) {
      return Fail(error, "no -@ argument");
   }
   const char *pipeArg = selinux ? argv[3] : argv[2];
   const char *cfg = selinux ? argv[1] : argv[3];

   std::map<std::string, std::string> f;
   if (!ParseFields(pipeArg, &f)) {
      return Fail(error, "malformed pipe argument");
   }
   const char *known[] = {"pipe", "vm", "user", "useSELinux"};
   size_t nKnown = selinux ? 4 : 2;
   for (const auto &kv : f) {
      bool ok = false;
      for (size_t i = 0; i < nKnown; i++) {
         ok = ok || kv.first == known[i];
      }
      if (!ok) {
         return Fail(error, "unknown field " + kv.first);
      }
   }
   if (f["pipe"].empty()) {
      return Fail(error, "no socket path");
   }
   if (f["pipe"].size() >= sizeof(((struct sockaddr_un *)0)->sun_path)) {
      return Fail(error, "socket path too long");
   }
   if (!IsHexId(f["vm"])) {
      return Fail(error, "bad VM id");
   }
   if (selinux && (f["user"].empty() || f["useSELinux"] != "true")) {
      return Fail(error, "incomplete SELinux argument");
   }
   if (cfg[0] == '\0') {
      return Fail(error, "no configuration path");
   }
   out->socketPath = f["pipe"];
   out->vmId = f["vm"];
   out->cfgPath = cfg;
   out->user = f["user"];
   out->selinux = selinux;
   return true;
}


bool
ParseMode(const char *text, Mode *mode)
{
   static const struct {
      const char *name;
      Mode mode;
   } kModes[] = {
      {"", Mode::Normal},
      {"exit-at-once", Mode::ExitAtOnce},
      {"never-accept", Mode::NeverAccept},
      {"drop-before-mount", Mode::DropBeforeMount},
      {"drop-after-mount", Mode::DropAfterMount},
      {"ignore-requests", Mode::IgnoreRequests},
      {"fail-poweron", Mode::FailPowerOn},
      {"stop-at-handshake", Mode::StopAtHandshake},
      {"stop-before-listen", Mode::StopBeforeListen},
   };
   for (const auto &m : kModes) {
      if (strcmp(text == NULL ? "" : text, m.name) == 0) {
         *mode = m.mode;
         return true;
      }
   }
   return false;
}


bool
ParseError(const std::string &text, std::string *id, std::string *errText)
{
   size_t colon = text.find(':');
   if (colon == std::string::npos || colon == 0) {
      return false;
   }
   *id = text.substr(0, colon);
   *errText = text.substr(colon + 1);
   return true;
}


bool
ParseQuestion(const std::string &text, std::string *question,
              std::vector<std::string> *choices)
{
   size_t bar = text.rfind('|');
   if (bar == std::string::npos || bar == 0) {
      return false;
   }
   *question = text.substr(0, bar);
   choices->clear();
   std::string rest = text.substr(bar + 1);
   size_t start = 0;
   for (;;) {
      size_t comma = rest.find(',', start);
      std::string c = rest.substr(start, comma == std::string::npos
                                            ? std::string::npos
                                            : comma - start);
      if (c.empty()) {
         return false;
      }
      choices->push_back(c);
      if (comma == std::string::npos) {
         return true;
      }
      start = comma + 1;
   }
}


int
ParseMillis(const char *text, int dflt)
{
   if (text == NULL || *text == '\0' || strlen(text) > 8) {
      return dflt;
   }
   int v = 0;
   for (const char *p = text; *p != '\0'; p++) {
      if (*p < '0' || *p > '9') {
         return dflt;
      }
      v = v * 10 + (*p - '0');
   }
   return v >= 1 && v <= 86400000 ? v : dflt;
}


namespace {

/* A descriptor number in decimal: 0..65535, nothing else. */
bool
ParseFd(const std::string &s, int *out)
{
   if (s.empty() || s.size() > 5) {
      return false;
   }
   int v = 0;
   for (char c : s) {
      if (!isdigit((unsigned char)c)) {
         return false;
      }
      v = v * 10 + (c - '0');
   }
   if (v > 65535) {
      return false;
   }
   *out = v;
   return true;
}

} // namespace


bool
ParseMksArgs(int argc, const char *const *argv, MksArgs *out,
             std::string *error)
{
   *out = MksArgs();
   if (argc != 10) {
      return Fail(error, "expected 9 arguments, got " +
                            std::to_string(argc > 0 ? argc - 1 : 0));
   }
   if (strcmp(argv[1], "-@") != 0 || strcmp(argv[3], "-H") != 0 ||
       strcmp(argv[5], "-R") != 0 || strcmp(argv[8], "-P") != 0) {
      return Fail(error, "arguments out of order");
   }
   if (strcmp(argv[6], "-I") != 0 && argv[6][0] != '\0') {
      return Fail(error, "seventh argument is neither -I nor empty");
   }
   if (strcmp(argv[7], "-M") != 0 && argv[7][0] != '\0') {
      return Fail(error, "eighth argument is neither -M nor empty");
   }
   std::map<std::string, std::string> f;
   if (!ParseFields(argv[2], &f) || f.size() != 3 ||
       f.count("vmdbPipeHandle") == 0 || f.count("vm") == 0 ||
       f["gui"] != "true") {
      return Fail(error, "malformed pipe argument");
   }
   if (!ParseFd(f["vmdbPipeHandle"], &out->pipeFd)) {
      return Fail(error, "bad pipe descriptor");
   }
   const std::string &id = f["vm"];
   if (!IsHexId(id)) {
      return Fail(error, "bad VM id");
   }
   if (!ParseFd(argv[4], &out->passFd)) {
      return Fail(error, "bad -H descriptor");
   }
   int bits = 0;
   if (!ParseFd(argv[9], &bits) || bits > 3) {
      return Fail(error, "bad protocol bits");
   }
   out->vmId = id;
   out->insecure = argv[6][0] != '\0';
   out->wantM = argv[7][0] != '\0';
   out->protocols = bits;
   return true;
}

bool
ParseCompatArgs(int argc, const char *const *argv, CompatArgs *out,
                std::string *error)
{
   *out = CompatArgs();
   if (argc != 7 && argc != 9) {
      return Fail(error, "expected 6 or 8 arguments, got " +
                            std::to_string(argc > 0 ? argc - 1 : 0));
   }
   if (strcmp(argv[1], "-@") != 0 || strcmp(argv[3], "-H") != 0 ||
       (argc == 9 && strcmp(argv[7], "-c") != 0)) {
      return Fail(error, "arguments out of order");
   }
   if (strcmp(argv[5], "-I") != 0 && argv[5][0] != '\0') {
      return Fail(error, "sixth argument is neither -I nor empty");
   }
   if (strcmp(argv[6], "-U") != 0 && argv[6][0] != '\0') {
      return Fail(error, "seventh argument is neither -U nor empty");
   }
   std::map<std::string, std::string> f;
   size_t want = argc == 9 ? 4 : 3;
   if (!ParseFields(argv[2], &f) || f.size() != want ||
       f.count("vmdbPipeHandle") == 0 || f.count("hostUUID") == 0 ||
       f.count("hostName") == 0 || (argc == 9 && f.count("vm") == 0)) {
      return Fail(error, "malformed pipe argument");
   }
   if (!ParseFd(f["vmdbPipeHandle"], &out->pipeFd)) {
      return Fail(error, "bad pipe descriptor");
   }
   const std::string &host = f["hostUUID"];
   if (host.size() != 16 || !IsHexId(host)) {
      return Fail(error, "bad host id");
   }
   const std::string &name = f["hostName"];
   if (name.empty() || name.size() > 255 ||
       name.find_first_of("/#; \t") != std::string::npos) {
      return Fail(error, "bad host name");
   }
   if (argc == 9 && !IsHexId(f["vm"])) {
      return Fail(error, "bad VM id");
   }
   if (!ParseFd(argv[4], &out->serviceFd)) {
      return Fail(error, "bad -H descriptor");
   }
   if (argc == 9 && argv[8][0] != '/') {
      return Fail(error, "configuration path not absolute");
   }
   out->hostId = host;
   out->hostName = name;
   out->vmId = argc == 9 ? f["vm"] : "";
   out->insecure = argv[5][0] != '\0';
   out->wantU = argv[6][0] != '\0';
   out->cfgPath = argc == 9 ? argv[8] : "";
   return true;
}


bool
ParseLegacyHost(const std::string &text, std::vector<LegacyVm> *vms,
                std::string *error)
{
   const size_t kMaxVms = 64;
   std::vector<LegacyVm> found;
   vms->clear();
   size_t at = 0;
   while (at < text.size()) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) {
         break;
      }
      std::string line = text.substr(at, nl - at);
      at = nl + 1;
      for (char c : line) {
         if ((unsigned char)c < 0x20 || c == 0x7f) {
            return Fail(error, "control byte in a line");
         }
      }
      if (line == "end") {
         *vms = found;
         return true;
      }
      if (line.compare(0, 3, "vm ") != 0) {
         return Fail(error, "unknown line");
      }
      size_t sp = line.find(' ', 3);
      if (sp == std::string::npos) {
         return Fail(error, "vm line without a configuration path");
      }
      LegacyVm vm;
      vm.id = line.substr(3, sp - 3);
      vm.cfgPath = line.substr(sp + 1);
      if (!IsHexId(vm.id) || vm.cfgPath.empty() || vm.cfgPath[0] != '/') {
         return Fail(error, "bad vm line");
      }
      for (const LegacyVm &v : found) {
         if (v.id == vm.id) {
            return Fail(error, "vm given twice");
         }
      }
      if (found.size() == kMaxVms) {
         return Fail(error, "too many VMs");
      }
      found.push_back(vm);
   }
   return Fail(error, "no end line");
}

} // namespace standin
