/* standinControl.cpp --
 *    The stand-ins' test-only control channel: its line parser, the
 *    script of outcomes and held items, and the server.
 */
#include "standinControl.h"
#include "standinPicture.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>

#include "log.h"
#include "standin.h"

namespace standin {

namespace {

const char *const kKinds[] = {
   "exec", "window", "grab", "capture", "resolution", "upgrade", "snapshot", "channel",
   "console", "tools", "usb", "remdev", "cfgstate",
};

/* Splits at single spaces; false for an empty word (two spaces, a
 * leading or trailing one). */
bool
Words(const std::string &s, std::vector<std::string> *out)
{
   size_t at = 0;
   for (;;) {
      size_t sp = s.find(' ', at);
      std::string w = s.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
      if (w.empty()) {
         return false;
      }
      out->push_back(w);
      if (sp == std::string::npos) {
         return true;
      }
      at = sp + 1;
   }
}

bool
ValidPath(const std::string &p)
{
   if (p.empty() || p[0] == '/') {
      return false;
   }
   for (char c : p) {
      /* ":" names the IDE and SCSI devices' elements (#_ideDev1:0). */
      if (!(g_ascii_isalnum(c) || strchr("_#.-/:", c) != nullptr)) {
         return false;
      }
   }
   std::string rest = p;
   if (rest.back() == '/') {
      rest.pop_back();
   }
   size_t at = 0;
   for (;;) {
      size_t sl = rest.find('/', at);
      std::string comp = rest.substr(at, sl == std::string::npos ? std::string::npos : sl - at);
      if (comp.empty() || comp == "." || comp == "..") {
         return false;
      }
      if (sl == std::string::npos) {
         return true;
      }
      at = sl + 1;
   }
}

/* A decimal number in [lo, hi], nothing else. */
bool
Number(const std::string &s, long lo, long hi, long *out)
{
   if (s.empty() || s.size() > 11) {
      return false;
   }
   char *end = nullptr;
   errno = 0;
   long v = strtol(s.c_str(), &end, 10);
   if (errno != 0 || *end != '\0' || !(g_ascii_isdigit(s.back())) || v < lo || v > hi) {
      return false;
   }
   *out = v;
   return true;
}

bool
Fail(std::string *error, const char *why)
{
   *error = why;
   return false;
}

bool
ParseOutcome(const std::vector<std::string> &w, const std::string &line, Outcome *o,
             std::string *error)
{
   const std::string &what = w[2];
   if (what == "done") {
      o->kind = Outcome::Done;
      for (size_t i = 3; i < w.size(); i++) {
         size_t eq = w[i].find('=');
         if (eq == std::string::npos || !ValidPath(w[i].substr(0, eq))) {
            return Fail(error, "an output is <path>=<value>");
         }
         o->outputs.emplace_back(w[i].substr(0, eq), w[i].substr(eq + 1));
      }
      return true;
   }
   if (what == "error") {
      long code = 0;
      if (w.size() < 4 || !Number(w[3], -1000000, 1000000, &code) || code == 0) {
         return Fail(error, "error needs a code other than 0");
      }
      o->kind = Outcome::Error;
      o->code = (int)code;
      /* The text is the rest of the line, spaces and all. */
      size_t at = 0;
      for (int i = 0; i < 4; i++) {
         at = line.find(' ', at);
         if (at == std::string::npos) {
            break;
         }
         at++;
      }
      if (at != std::string::npos && w.size() > 4) {
         o->text = line.substr(at);
      }
      return true;
   }
   if (what == "progress") {
      long pct = 0;
      if (w.size() != 4 || !Number(w[3], 0, 100, &pct)) {
         return Fail(error, "progress needs a percentage");
      }
      o->kind = Outcome::Progress;
      o->percent = (int)pct;
      return true;
   }
   struct Plain { const char *name; Outcome::Kind kind; } plain[] = {
      {"cancelled", Outcome::Cancelled}, {"hold", Outcome::Hold}, {"die", Outcome::Die},
   };
   for (const Plain &p : plain) {
      if (what == p.name) {
         if (w.size() != 3) {
            return Fail(error, "too many words");
         }
         o->kind = p.kind;
         return true;
      }
   }
   return Fail(error, "unknown outcome");
}

} // namespace


bool
IsControlKind(const std::string &kind)
{
   for (const char *k : kKinds) {
      if (kind == k) {
         return true;
      }
   }
   return false;
}


bool
ParseControlLine(const std::string &line, ControlLine *out, std::string *error)
{
   *out = ControlLine();
   if (line.size() > kControlMaxLine) {
      return Fail(error, "line too long");
   }
   for (unsigned char c : line) {
      if (c < 0x20 || c >= 0x7f) {
         return Fail(error, "control or non-ASCII byte");
      }
   }
   /* The value of a set is the rest of the line and may hold spaces. */
   if (line.compare(0, 4, "set ") == 0) {
      size_t sp = line.find(' ', 4);
      if (sp == std::string::npos) {
         return Fail(error, "set needs a path and a value");
      }
      out->op = ControlLine::Set;
      out->path = line.substr(4, sp - 4);
      out->value = line.substr(sp + 1);
      return ValidPath(out->path) || Fail(error, "bad path");
   }
   std::vector<std::string> w;
   if (!Words(line, &w)) {
      return Fail(error, "empty word");
   }
   const std::string &cmd = w[0];
   if (cmd == "unset") {
      if (w.size() != 2 || !ValidPath(w[1])) {
         return Fail(error, "unset needs one path");
      }
      out->op = ControlLine::Unset;
      out->path = w[1];
      return true;
   }
   if (cmd == "begin" || cmd == "commit") {
      if (w.size() != 1) {
         return Fail(error, "too many words");
      }
      out->op = cmd == "begin" ? ControlLine::Begin : ControlLine::Commit;
      return true;
   }
   if (cmd == "drop") {
      if (w.size() != 2 || w[1] != "channel") {
         return Fail(error, "drop takes channel");
      }
      out->op = ControlLine::DropChannel;
      return true;
   }
   if (cmd == "guest") {
      if (w.size() != 2 || w[1] != "poweroff") {
         return Fail(error, "guest takes poweroff");
      }
      out->op = ControlLine::GuestPowerOff;
      return true;
   }
   if (cmd == "release") {
      if (w.size() != 2 || !IsControlKind(w[1])) {
         return Fail(error, "release needs a kind");
      }
      out->op = ControlLine::Release;
      out->kind = w[1];
      return true;
   }
   if (cmd == "next") {
      if (w.size() < 3) {
         return Fail(error, "next needs a kind and an outcome");
      }
      size_t colon = w[1].find(':');
      out->kind = w[1].substr(0, colon);
      if (colon != std::string::npos) {
         out->selector = w[1].substr(colon + 1);
         if (out->selector.empty()) {
            return Fail(error, "empty selector");
         }
      }
      if (!IsControlKind(out->kind)) {
         return Fail(error, "unknown kind");
      }
      out->op = ControlLine::Next;
      return ParseOutcome(w, line, &out->outcome, error);
   }
   return Fail(error, "unknown command");
}


void
Script::Push(const std::string &kind, const std::string &selector, const Outcome &o)
{
   next_.push_back(Entry{kind, selector, o});
}


Outcome
Script::Take(const std::string &kind, const std::string &selector)
{
   for (auto it = next_.begin(); it != next_.end(); ++it) {
      if (it->kind == kind && (it->selector.empty() || it->selector == selector)) {
         Outcome o = it->outcome;
         next_.erase(it);
         return o;
      }
   }
   return Outcome();
}


void
Script::Hold(const std::string &kind, std::function<void()> resume)
{
   held_.emplace_back(kind, std::move(resume));
}


int
Script::Release(const std::string &kind)
{
   std::vector<std::function<void()>> run;
   for (auto it = held_.begin(); it != held_.end();) {
      if (it->first == kind) {
         run.push_back(std::move(it->second));
         it = held_.erase(it);
      } else {
         ++it;
      }
   }
   /* A resumed item may hold again; that waits for the next release. */
   for (auto &fn : run) {
      fn();
   }
   return (int)run.size();
}


Outcome
TakeOutcome(Db *db, const std::string &kind, const std::string &selector,
            const std::string &item)
{
   if (db->script == nullptr) {
      return Outcome();
   }
   Outcome o = db->script->Take(kind, selector);
   if (o.kind == Outcome::Die) {
      Log("standin: dying at %s %s\n", kind.c_str(), item.c_str());
      _exit(1);
   }
   if (o.kind == Outcome::Hold || o.kind == Outcome::Progress) {
      Log("standin: holding %s %s\n", kind.c_str(), item.c_str());
   }
   return o;
}


int
EndItem(Db *db, const std::string &elem, const Outcome &o,
        const std::function<int(Db *)> &more)
{
   int r = db->Begin();
   if (r != 0) {
      return r;
   }
   if (more) {
      r = more(db);
   }
   if (o.kind == Outcome::Error) {
      if (r == 0) r = db->Set(elem + "status", "error");
      if (r == 0) r = db->Set(elem + "status/error/id", std::to_string(o.code));
      if (r == 0) r = db->Set(elem + "status/error/text",
                              o.text.empty() ? Vmdb_GetErrorText(o.code) : o.text);
   } else if (o.kind == Outcome::Cancelled) {
      if (r == 0) r = db->Set(elem + "status", "canceled");
   } else {
      for (const auto &out : o.outputs) {
         if (r == 0) r = db->Set(elem + out.first, out.second);
      }
      if (r == 0) r = db->Set(elem + "status", "done");
   }
   if (r != 0) {
      Vmdb_EndTransaction(db->ctx(), FALSE);
      Log("standin: cannot answer %s: %s\n", elem.c_str(), Vmdb_GetErrorText(r));
      return r;
   }
   return db->Commit();
}


namespace {

gboolean
OnListener(gint, GIOCondition, gpointer data)
{
   static_cast<Control *>(data)->Accept();
   return TRUE;
}

} // namespace


Control::~Control()
{
   Stop();
}


bool
Control::Start(Db *db, const std::string &path, std::function<void()> dropChannel)
{
   db_ = db;
   dropChannel_ = std::move(dropChannel);
   struct sockaddr_un sa;
   if (path.empty() || path.size() >= sizeof sa.sun_path) {
      Log("standin: control path unusable: %s\n", path.c_str());
      return false;
   }
   if (!RemoveStaleSocket(path)) {
      Log("standin: %s exists and is no socket\n", path.c_str());
      return false;
   }
   /* Nobody else may script this process. */
   int fd = ListenUnix(path, true, 8);
   if (fd < 0) {
      Log("standin: cannot serve control at %s: %s\n", path.c_str(), strerror(errno));
      return false;
   }
   listener_ = fd;
   path_ = path;
   watch_ = g_unix_fd_add(listener_, G_IO_IN, OnListener, this);
   Log("standin: control at %s\n", path.c_str());
   return true;
}


void
Control::Stop()
{
   clients_.DropAll();
   if (watch_ != 0) {
      g_source_remove(watch_);
      watch_ = 0;
   }
   if (listener_ >= 0) {
      /* Only the name this process made: a later stand-in may own it. */
      struct stat byName, byFd;
      if (stat(path_.c_str(), &byName) == 0 && fstat(listener_, &byFd) == 0 &&
          byName.st_ino == byFd.st_ino) {
         unlink(path_.c_str());
      }
      close(listener_);
      listener_ = -1;
   }
}


void
Control::Accept()
{
   int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
   if (fd < 0) {
      return;
   }
   clients_.Add(fd);
}


void
Control::Lines(Client *c)
{
   for (;;) {
      size_t nl = c->in.find('\n');
      if (nl == std::string::npos) {
         if (c->in.size() > kControlMaxLine) {
            const char tooLong[] = "error line too long\n";
            send(c->fd, tooLong, sizeof tooLong - 1, MSG_NOSIGNAL);
            clients_.Drop(c);
         }
         return;
      }
      std::string line = c->in.substr(0, nl);
      c->in.erase(0, nl + 1);
      std::string reply = Run(c, line) + "\n";
      Log("standin: control \"%s\": %s", line.c_str(), reply.c_str());
      if (send(c->fd, reply.data(), reply.size(), MSG_NOSIGNAL) != (ssize_t)reply.size()) {
         clients_.Drop(c);
         return;
      }
   }
}


/* One line: "ok", "ok <n>" for a release, or "error <reason>". */
std::string
Control::Run(Client *c, const std::string &line)
{
   ControlLine cl;
   std::string why;
   if (!ParseControlLine(line, &cl, &why)) {
      return "error " + why;
   }
   switch (cl.op) {
   case ControlLine::Set:
   case ControlLine::Unset:
      if (c->begun) {
         c->pending.push_back(cl);
         return "ok";
      }
      c->pending.assign(1, cl);
      break;
   case ControlLine::Begin:
      if (c->begun) {
         return "error already begun";
      }
      c->begun = true;
      c->pending.clear();
      return "ok";
   case ControlLine::Commit:
      if (!c->begun) {
         return "error nothing begun";
      }
      c->begun = false;
      break;
   case ControlLine::Next:
      if (db_->script != nullptr) {
         db_->script->Push(cl.kind, cl.selector, cl.outcome);
      }
      return "ok";
   case ControlLine::Release:
      return "ok " + std::to_string(db_->script != nullptr ? db_->script->Release(cl.kind)
                                                           : 0);
   case ControlLine::DropChannel:
      if (dropChannel_) {
         dropChannel_();
      }
      return "ok";
   case ControlLine::GuestPowerOff: {
      /* As a guest shutting down: the state changes on its own. */
      int p = db_->Begin();
      if (p == 0) p = WritePowerState(db_, "poweredOff");
      if (p != 0) {
         Vmdb_EndTransaction(db_->ctx(), FALSE);
      } else {
         p = db_->Commit();
      }
      Log("standin: guest powered off\n");
      return p == 0 ? "ok" : std::string("error ") + Vmdb_GetErrorText(p);
   }
   }
   /* The writes, in one commit. */
   std::vector<ControlLine> writes;
   writes.swap(c->pending);
   int r = db_->Begin();
   for (const ControlLine &w : writes) {
      if (r == 0) {
         r = w.op == ControlLine::Set ? db_->Set(w.path, w.value) : db_->Unset(w.path);
      }
   }
   if (r != 0) {
      Vmdb_EndTransaction(db_->ctx(), FALSE);
      return std::string("error ") + Vmdb_GetErrorText(r);
   }
   r = db_->Commit();
   /* Our own writes reach no watch of ours: the picture looks again at
    * what it follows (the console, its view, the grab). */
   if (r == 0 && db_->picture != nullptr) {
      db_->picture->Schedule();
   }
   return r == 0 ? "ok" : std::string("error ") + Vmdb_GetErrorText(r);
}

} // namespace standin
