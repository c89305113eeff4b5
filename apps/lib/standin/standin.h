/* standin.h --
 *    The pieces the project's stand-ins for the VM process and the
 *    console helper share: their argument parsing, the failure switches
 *    a test sets in their environment, a database with the VM tree that
 *    a peer mounts over one link, and the console of one VM.
 *
 *    The stand-ins run no guest: they answer the requests a real VM
 *    process answers so that the host side can be exercised.
 */
#ifndef STANDIN_H
#define STANDIN_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vmdb.h"
#include "vmdbPipe.h"

namespace standin {

/*
 * Parsing. Every parser takes untrusted text and never fails otherwise
 * than by returning false.
 */

/* Splits "key=value;key=value" (blanks around keys and values dropped,
 * empty fields skipped) into out. False on a field without "=", an empty
 * key or a key given twice. */
bool ParseFields(const std::string &text,
                 std::map<std::string, std::string> *out);

/* What the host passes the VM process. */
struct VmxArgs {
   std::string socketPath;   /* pipe= */
   std::string vmId;         /* vm=, hexadecimal */
   std::string cfgPath;      /* the configuration file */
   std::string user;         /* user=, SELinux form only */
   bool selinux = false;
};

/*
 * The two command lines of the VM process:
 *    prog -@ "pipe=<socket>;vm=<id>" <cfg>
 *    prog <cfg> -@ "pipe=<socket>;vm=<id>;user=<u>;useSELinux=true"
 * (the second is how the kernel runs a configuration file whose first
 * line names the program). False with a one-line reason otherwise.
 */
bool ParseVmxArgs(int argc, const char *const *argv, VmxArgs *out,
                  std::string *error);

/* What the host passes the console helper. */
struct MksArgs {
   int pipeFd = -1;          /* vmdbPipeHandle= */
   std::string vmId;         /* vm=, hexadecimal */
   int passFd = -1;          /* -H: descriptors arrive here */
   bool insecure = false;    /* -I: the daemon asked for no SSL */
   bool wantM = false;       /* -M */
   int protocols = 0;        /* -P: display protocol bits */
};

/*
 * The console helper's command line, always ten entries:
 *    prog -@ "vmdbPipeHandle=<fd>; vm=<id>; gui=true" -H <fd> -R
 *         <"-I" or ""> <"-M" or ""> -P <bits>
 * False with a one-line reason otherwise.
 */
bool ParseMksArgs(int argc, const char *const *argv, MksArgs *out,
                  std::string *error);

/* What the VM client passes the compatibility client. */
struct CompatArgs {
   int pipeFd = -1;          /* vmdbPipeHandle= */
   std::string hostId;       /* hostUUID=, 16 hexadecimal digits */
   std::string hostName;     /* hostName= */
   std::string vmId;         /* vm=, hexadecimal; "" serves the host */
   int serviceFd = -1;       /* -H: the legacy host's connection */
   bool insecure = false;    /* -I */
   bool wantU = false;       /* -U */
   std::string cfgPath;      /* -c, with a VM only */
};

/*
 * The compatibility client's command line, seven entries for the host
 * and nine for one VM:
 *    prog -@ "vmdbPipeHandle=<fd>; hostUUID=<id>; hostName=<h>[; vm=<id>]"
 *         -H <fd> <"-I" or ""> <"-U" or ""> [-c <cfg>]
 * False with a one-line reason otherwise.
 */
bool ParseCompatArgs(int argc, const char *const *argv, CompatArgs *out,
                     std::string *error);

/* One VM of a legacy host. */
struct LegacyVm {
   std::string id;           /* hexadecimal */
   std::string cfgPath;      /* absolute */
};

/*
 * What a legacy host says of itself on its connection: lines
 * "vm <id> <cfgPath>" (at most 64) and a last line "end". False with a
 * reason for anything else (control bytes, relative or repeated
 * entries, no "end").
 */
bool ParseLegacyHost(const std::string &text, std::vector<LegacyVm> *vms,
                     std::string *error);

/* The failure switches (environment HALVEX_STANDIN_MODE). */
enum class Mode {
   Normal,
   ExitAtOnce,        /* "exit-at-once": exit 1 before listening */
   NeverAccept,       /* "never-accept": listen, never accept */
   DropBeforeMount,   /* "drop-before-mount": drop the link on the first
                         mount request, before serving it */
   DropAfterMount,    /* "drop-after-mount": once a mount is in place,
                         drop it on the peer's next write */
   IgnoreRequests,    /* "ignore-requests": answer no state request
                         (execution, window or grab state) */
   FailPowerOn,       /* "fail-poweron": refuse power-ons with the
                         HALVEX_STANDIN_ERROR "<id>:<text>" */
   StopAtHandshake,   /* "stop-at-handshake": stop (SIGSTOP) once the
                         connection is accepted, before reading the
                         peer's handshake; SIGCONT goes on as usual */
   StopBeforeListen,  /* "stop-before-listen": stop (SIGSTOP) before the
                         socket is made; SIGCONT goes on as usual */
};

/* NULL and "" are Normal. False for an unknown name. */
bool ParseMode(const char *text, Mode *mode);

/* "<id>:<text>", the id not empty and without ":". */
bool ParseError(const std::string &text, std::string *id,
                std::string *errText);

/* "<question>|<choice>,<choice>...": a non-empty question and at least
 * one non-empty choice. */
bool ParseQuestion(const std::string &text, std::string *question,
                   std::vector<std::string> *choices);

/* A decimal number of milliseconds in 1..86400000, or dflt for NULL or
 * anything else. */
int ParseMillis(const char *text, int dflt);


/*
 * The database.
 */

class Db;
class Link;
class Script;
class Picture;

/* A watch's handler: the database and one change record. */
typedef void (*Handler)(Db *db, const VmdbUpdate *change);

/*
 * A database with the VM tree declared at the root and a context whose
 * own writes do not come back to it; writes that arrive over the link
 * reach the handlers registered with Watch from the GLib loop.
 */
class Db {
public:
   Db();
   ~Db();
   /* Declares the tree and makes the context; false when either fails. */
   bool Init(const std::string &vmId);

   VmdbDb *db() const { return db_; }
   VmdbCtx *ctx() const { return ctx_; }
   /* "/vm/#<id>/". */
   const std::string &vmPath() const { return vmPath_; }

   /* path relative to the VM path; handler gets each change record. */
   int Watch(const std::string &path, uint32 mask, Handler handler);
   int Unwatch(const std::string &path, Handler handler);

   /* Reads relative to the VM path (absolute paths as they are); "" for
    * an unset node or a failure. */
   std::string Get(const std::string &path);
   int Set(const std::string &path, const std::string &value);
   int Unset(const std::string &path);
   /* The absolute form of path relative to the VM path. */
   std::string Abs(const std::string &path) const;

   /* A transaction: Begin, writes, Commit (which discards on failure). */
   int Begin();
   int Commit();

   void *owner = nullptr;   /* the program's own state */
   Link *link = nullptr;    /* the link, once connected */
   bool answerNothing = false;   /* state requests stay unanswered */
   Script *script = nullptr;     /* outcomes scripted over the control channel */
   Picture *picture = nullptr;   /* the test picture, when one is drawn */

private:
   static void Dispatch(void *cbCtx, VmdbCbFunction fn, VmdbUpdate *changes);

   VmdbDb *db_ = nullptr;
   VmdbCtx *ctx_ = nullptr;
   std::string vmPath_;
};


/*
 * The link: one publisher connection to the peer that mounts the VM's
 * subtrees.
 */

/* Wraps pipe (taking its reference) so that the first mount request
 * that arrives fails the pipe and shuts fd down: the peer sees its link
 * drop while the mount is asked for. A pipe with a reference of 0. */
VmdbPipe *DropOnMountPipe(VmdbPipe *pipe, int fd);

class Link {
public:
   /* Connects db as publisher over the connected descriptor fd (made
    * non-blocking and close-on-exec here; the link owns it). 0 or a
    * code. lost(data) runs once when the link goes. */
   int Connect(Db *db, int fd, Mode mode, void (*lost)(void *), void *data);
   const std::string &cnxPath() const { return cnxPath_; }
   /* In drop-after-mount mode, once a mount is in place: drops the link
    * on the peer's first write instead of serving it (true: swallowed). */
   bool Intercept(const VmdbUpdate *change);

private:
   static void OnCnx(Db *db, const VmdbUpdate *change);
   static void OnMounted(Db *db, const VmdbUpdate *change);
   /* A mount of the peer's is in place. */
   bool Mounted() const;
   /* From now on the peer's next write drops the link; logged once. */
   void Arm();

   Db *db_ = nullptr;
   std::string cnxPath_;
   Mode mode_ = Mode::Normal;
   void (*lost_)(void *) = nullptr;
   void *lostData_ = nullptr;
   bool gone_ = false;
   int fd_ = -1;            /* owned by the pipe */
   bool armed_ = false;
   bool dropped_ = false;
};


/*
 * The console of the VM: its start values and the answers to console
 * requests (window and grab state, screen captures, guest resolution).
 * Whoever runs it raises "present": the VM process while the VM is
 * powered on, the console helper once its link is up.
 */
class Console {
public:
   /* Writes the start values and registers the watches. 0 or a code. */
   int Start(Db *db);

private:
   static void OnStateNew(Db *db, const VmdbUpdate *change);
   static void OnCaptureRun(Db *db, const VmdbUpdate *change);
   static void OnResolutionRun(Db *db, const VmdbUpdate *change);
};

/* Serves the console's commands (scaling, recordings) and logs the
 * hooked-key list; Console::Start calls it. 0 or a code. */
int StartConsoleCommands(Db *db);

/*
 * The VM's power state as a VM process keeps it.
 */

/* The writes of a new execution state, inside the caller's commit: the
 * status, the console present exactly while the VM is powered on, and
 * the VM's own stop flag raised when it gets there. 0 or a code. */
int WritePowerState(Db *db, const std::string &state);
/* mks/windowSize set to mks/virtualScreen, inside the caller's commit. */
int PublishWindowSize(Db *db);
/* "vmx/remDev/" made anew, inside the caller's commit: one element per
 * present removable device of the loaded configuration (its key, and
 * "connected" unless it does not start connected). 0 or a code. */
int PublishRemovableDevices(Db *db);
/* Serves the devices' connection requests (the control channel's kind
 * "remdev"). 0 or a code. */
int StartRemovableDevices(Db *db);
/* "<dir>/<name>.hvss" beside the configuration "<dir>/<name>.<ext>". */
std::string SuspendFileName(const std::string &cfgPath);
/* Writes the suspend file and records it as the configuration's
 * suspended state. False (logged, nothing left) when the file cannot be
 * written (HALVEX_STANDIN_SUSPEND=fail-write makes every write fail): the
 * suspend fails. A record that fails is only logged, and the file goes. */
bool SaveSuspendState(const std::string &cfgPath);
/* A recorded suspended state is logged as a resume; the VM's own (not
 * read-only) has its file removed and the record cleared. Nothing
 * without one. */
void ResumeSuspendState(const std::string &cfgPath);

/*
 * Command elements ("<array>/##n/" with "op" and the op's "in/"), as the
 * VM process answers them.
 */

/* The element (ending in '/') and op of a command whose op change just
 * arrived, when it was set to a name and the command has no status yet;
 * false for anything else. */
bool NewCommand(Db *db, const VmdbUpdate *change, std::string *elem, std::string *op);
/* "inProgress" with its "percentDone", in one commit. */
void ReportCommandProgress(Db *db, const std::string &elem, int percent);
/* Ends the command in one commit, more's writes first: "done", or, when
 * code is negative, "error" with "status/error/errCode" and
 * "status/error/errMsg" (text). Logged when it cannot; 0 or the code. */
int AnswerCommand(Db *db, const std::string &elem, int code, const std::string &text,
                  const std::vector<std::pair<std::string, std::string>> &more = {});

/* The request a state's "new" link names (absolute), or "". */
std::string LinkedRequest(Db *db, const std::string &newPath);

/* Logs a change of the node called name, for tests to read:
 * "standin: <name> <value>", or "unset". */
void LogNodeChange(Db *db, const VmdbUpdate *change, const char *name);

/* The parent of an absolute path, ending in "/". */
std::string Parent(const std::string &path);

/* Lets SIGTERM and SIGINT end the GLib loop (quit(data)); SIGPIPE is
 * ignored so that a write to a closed peer fails instead. */
void HandleSignals(void (*quit)(void *), void *data);

} // namespace standin

#endif
