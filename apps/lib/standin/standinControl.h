/* standinControl.h --
 *    The stand-ins' test-only control channel: a UNIX socket (mode 0600)
 *    at the path in HALVEX_STANDIN_CONTROL that takes one command a line
 *    and answers each with one line. It sets or unsets nodes of the
 *    stand-in's own tree (one commit, or several lines in one commit
 *    between "begin" and "commit"), scripts the outcome of the next item
 *    of a kind (an execution or console state request, a console or
 *    upgrade job, a snapshot command, a request on the test-automation
 *    channel), releases what it held, and drops the test-automation
 *    channel while the process goes on.
 *
 *    Without the variable nothing is served.
 */
#ifndef STANDIN_CONTROL_H
#define STANDIN_CONTROL_H

#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "standinSocket.h"

namespace standin {

class Db;

/* What a scripted item does instead of its usual answer. */
struct Outcome {
   enum Kind {
      None,        /* nothing scripted: the usual answer */
      Done,        /* the usual answer, with outputs written beside it */
      Error,       /* an error with code and text */
      Cancelled,   /* cancelled */
      Progress,    /* reports progress, then holds */
      Hold,        /* nothing at all until released */
      Die,         /* the process ends at once, answering nothing */
   };
   Kind kind = None;
   int code = 0;                /* Error */
   std::string text;            /* Error; may be empty */
   int percent = 0;             /* Progress, 0..100 */
   /* Done: nodes relative to the item's element, each with its value. */
   std::vector<std::pair<std::string, std::string>> outputs;
};

/* One control line, parsed. */
struct ControlLine {
   enum Op { Set, Unset, Begin, Commit, Next, Release, DropChannel, GuestPowerOff };
   Op op = Set;
   std::string path;            /* Set, Unset: relative to the VM */
   std::string value;           /* Set */
   std::string kind;            /* Next, Release */
   std::string selector;        /* Next: "" matches every item of the kind */
   Outcome outcome;             /* Next */
};

/* The kinds of item a line may script: "exec", "window", "grab",
 * "capture", "resolution", "upgrade", "snapshot", "channel", "console",
 * "tools", "usb", "remdev", "cfgstate". */
bool IsControlKind(const std::string &kind);

/* The longest line taken, without its newline. */
const size_t kControlMaxLine = 4096;

/*
 * One line without its newline (untrusted text):
 *    set <path> <value>     the value is the rest of the line, maybe empty
 *    unset <path>
 *    begin | commit
 *    next <kind>[:<selector>] done [<path>=<value> ...]
 *    next <kind>[:<selector>] error <code> [<text>]
 *    next <kind>[:<selector>] cancelled | hold | die
 *    next <kind>[:<selector>] progress <0..100>
 *    release <kind>
 *    drop channel
 *    guest poweroff         the guest powers the VM off on its own
 * Paths are relative to the VM's node: letters, digits and "_#.-/:",
 * no empty, "." or ".." component. False with a one-line reason.
 */
bool ParseControlLine(const std::string &line, ControlLine *out, std::string *error);


/*
 * The outcomes scripted so far and the items held, shared by every
 * server of the process.
 */
class Script {
public:
   void Push(const std::string &kind, const std::string &selector, const Outcome &o);
   /* The first outcome scripted for kind whose selector is "" or equals
    * selector, taken; None when there is none. */
   Outcome Take(const std::string &kind, const std::string &selector);
   /* Keeps resume for the next release of kind. */
   void Hold(const std::string &kind, std::function<void()> resume);
   /* Runs what is held for kind, in order; how many. */
   int Release(const std::string &kind);

private:
   struct Entry {
      std::string kind, selector;
      Outcome outcome;
   };
   std::list<Entry> next_;
   std::list<std::pair<std::string, std::function<void()>>> held_;
};

/* The script of db, taken for one item (None without a control
 * channel). Die ends the process here, logging what it died at. */
Outcome TakeOutcome(Db *db, const std::string &kind, const std::string &selector,
                    const std::string &item);

/* Ends a request or job element (absolute, ending in '/') in one
 * commit: "done" (with the outputs), "error" with "status/error/id" and
 * "status/error/text", or "canceled"; more(db) adds writes to the
 * commit first. 0 or the code. */
int EndItem(Db *db, const std::string &elem, const Outcome &o,
            const std::function<int(Db *)> &more = nullptr);


class Control {
public:
   ~Control();
   /* Serves path (a stale socket there is replaced, nothing else) for
    * db; dropChannel runs on "drop channel". False (logged) when it
    * cannot. */
   bool Start(Db *db, const std::string &path, std::function<void()> dropChannel);
   void Stop();

   struct Client {
      int fd = -1;
      unsigned watch = 0;
      std::string in;
      bool begun = false;
      std::vector<ControlLine> pending;   /* between begin and commit */
   };
   void Accept();

private:
   /* The whole lines c sent so far, each answered. */
   void Lines(Client *c);
   std::string Run(Client *c, const std::string &line);

   Db *db_ = nullptr;
   std::string path_;
   int listener_ = -1;
   unsigned watch_ = 0;
   std::function<void()> dropChannel_;
   Clients<Client> clients_{[this](Client *c) { Lines(c); }};
};

} // namespace standin

#endif
