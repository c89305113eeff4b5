/* nat.h --
 *    Process-wide state of the NAT daemon, its exit codes, start-up, the
 *    main loop, cleanup and panic.
 */
#ifndef NAT_H
#define NAT_H

#include <signal.h>
#include <stdarg.h>
#include <sys/types.h>

#include "vm_basic_types.h"

/* Exit status of every way the daemon ends. */
enum NatExitCode {
   NAT_EXIT_OK              = 0,
   NAT_EXIT_FWD_CREATE      = 105,  /* forwarding entry cannot be created */
   NAT_EXIT_FWD_DEST_ADDR   = 106,  /* forwarding destination address */
   NAT_EXIT_FWD_DEST_PORT   = 107,  /* forwarding destination port */
   NAT_EXIT_FWD_NO_COLON    = 108,  /* forwarding value without ':' */
   NAT_EXIT_FWD_HOST_PORT   = 109,  /* forwarding host port */
   NAT_EXIT_MASK_RANGE      = 110,  /* prefix length outside 1..30 */
   NAT_EXIT_MASK_NOT_NUMBER = 111,
   NAT_EXIT_MASK_HOLES      = 112,
   NAT_EXIT_MASK_NOT_ADDR   = 113,
   NAT_EXIT_BAD_IP          = 114,  /* also: device refused the NAT MAC */
   NAT_EXIT_BAD_MAC         = 115,  /* also: device did not report its MAC */
   NAT_EXIT_DEV_FLAGS       = 116,
   NAT_EXIT_DEV_POLLING     = 117,
   NAT_EXIT_DEV_WATCH       = 118,
   NAT_EXIT_DEV_OPEN        = 119,
   NAT_EXIT_USAGE           = 120,
   NAT_EXIT_PIDFILE         = 121,
   NAT_EXIT_CONFIG          = 122,  /* configuration file unreadable or
                                     * a line or value that does not parse */
   NAT_EXIT_SIGNAL          = 123,  /* unexpected signal */
   NAT_EXIT_HELP            = 124,
   NAT_EXIT_BAD_OPTION      = 126,
   NAT_EXIT_FORK            = 127,
   NAT_EXIT_HOSTMAC         = 128,
   NAT_EXIT_MODULE_VERSION  = 129,
   NAT_EXIT_MODULE_MISMATCH = 130,
   NAT_EXIT_PRIV_PORT       = 131,
   NAT_EXIT_PANIC           = 255,
};

/*
 * Virtual-adapter address constants. Guests' adapters carry one of the two
 * OUIs; the host's own virtual adapters carry the host-adapter prefix.
 * These are locally administered values, so they can never collide with a
 * real maker's adapter on the outside network.
 */
extern const uint8 natPrimaryOUI[3];     /* 02:4E:57 */
extern const uint8 natSecondaryOUI[3];   /* 02:4E:58 */
extern const uint8 natHostAdapterPrefix[5];  /* 02:4E:57:C0:00 */
extern const uint8 natDefaultHostMAC[6];     /* 02:4E:57:C0:00:01 */

/* Default paths. */
#define NAT_DEFAULT_CONFIG_PATH  "/etc/halvex/nat.conf"
#define NAT_DEFAULT_MACFILE_PATH "/var/run/ketlan-nat.mac"

/*
 * Settings fixed before the main loop starts; every module reads them.
 * Addresses are IPv4 in network byte order.
 */
extern char *natConfigPath;     /* -c; never NULL after Nat_InitSettings */
extern char *natMacFilePath;    /* -m */
extern char *natPidFilePath;    /* -d; NULL when not detaching */
extern int natDebug;            /* one per -D */
extern char *natDeviceName;     /* device argument or [host] device */
extern uint32 natGatewayAddr;   /* -I, then [host] ip */
extern uint32 natNetmask;
extern uint32 natNetwork;
extern uint32 natBroadcast;
extern uint32 natExtIP;         /* [host] extIP; 0 = any */
extern uint8 natHostMAC[6];     /* all zero = not given */
extern uint8 natMAC[6];         /* the device's MAC, as the device reports it */
extern const char *natProgName; /* argv[0] after its last '/' */

/* Loopback, mapped to the gateway address by the UDP and TCP NAT. */
#define NAT_LOOPBACK_ADDR 0x7F000001u   /* host order */

/*
 * Source ports of the TCP and UDP NAT's outside sockets. Some servers
 * serve only clients on a port below 1024; each NAT hands those out from
 * its own counter, downwards from 1023, wrapping after 257.
 */
/* The next port of the counter *next (the last port handed out). */
uint16 Nat_NextPrivPort(int *next);
/* Whether a socket for guestPort toward outsidePort (network order) needs
 * a privileged source port: with autodetect for every guest port below
 * 1024, and for each of the count ports listed (host order). */
Bool Nat_NeedsPrivilegedPort(Bool autodetect, const uint16 *ports, int count,
                             uint16 guestPort, uint16 outsidePort);
/* Binds fd to addr:port (network order). bind's result. */
int Nat_BindTo(int fd, uint32 addr, uint16 port);

/*
 * Start-up steps that belong to other modules. Each is called in the
 * start-up order; a NULL entry is skipped. Ports are in network order.
 */
typedef struct NatStartHooks {
   /* Opens the virtual network device and registers it in the poll set;
    * sets natMAC. Returns 0, or the exit code after printing its message. */
   int (*openDevice)(const char *deviceName);
   /* Opens the raw ICMP socket. Failures are its own business. */
   void (*openIcmp)(void);
   /* Creates a persistent TCP forwarding listener: bound to the external
    * address and hostPort, toward guestAddr:guestPort, accepting only
    * connections from allowedSrc (0 = any). Returns 0 or -1. */
   int (*createTCPForward)(uint32 guestAddr, uint16 guestPort,
                           uint32 allowedSrc, uint16 hostPort);
   /* Creates a UDP forwarding socket bound to bindAddr:hostPort toward
    * guestAddr:guestPort. Returns 0 on success, 1 or 2 on failure. */
   int (*createUDPForward)(uint32 guestAddr, uint16 guestPort,
                           uint32 bindAddr, uint16 hostPort);
   /* Opens the control listeners. Failures are silent. */
   void (*openControl)(void);
} NatStartHooks;

extern NatStartHooks natStartHooks;

/* Sets the initial values of the settings above (fresh copies of the
 * default paths, the default gateway, a zero host MAC) and the program name
 * from argv0. Safe to call again; frees earlier copies. */
void Nat_InitSettings(const char *argv0);

/* The whole program: start-up, then the main loop until a signal ends the
 * process. Returns only an exit code for main to return (never, in
 * practice: every end is an exit). */
int Nat_Main(int argc, char **argv);

/* One turn of the main loop: build the poll set, poll, read the clock,
 * dispatch, run expired timers, destroy the objects closed in the turn. */
void Nat_LoopTurn(void);

/* Prints the usage line on stdout. */
void Nat_Usage(void);

/* Removes the pid file this process wrote, closes and destroys every poll
 * object and terminates the resolver children. Safe to call twice. */
void Nat_Cleanup(void);

/* Runs the cleanup and exits with code. */
void Nat_CleanupExit(int code) NORETURN;

/* Prints "Halvex NAT Panic: <message>" on stderr and exits with 255,
 * without the cleanup. The foundation's string functions end here too. */
void Nat_Panic(const char *fmt, ...) PRINTF_DECL(1, 2) NORETURN;
void Nat_PanicV(const char *fmt, va_list args) NORETURN;

/* Seeds rand() with the microseconds of the time of day. */
void Nat_SeedRandom(void);

/* Writes pid as "%u\n" to path without following a link (mode 0644);
 * removes the file on a short write. 0, or -1 with errno set. */
int Nat_WritePidFile(const char *path, pid_t pid);

/*
 * Signals. INT, TERM and HUP only note the signal on a self-pipe that the
 * poll loop reads; the loop then cleans up and exits 0. The unexpected
 * signals end the process at once on an async-signal-safe path (messages,
 * pid and control-socket files removed, resolver children terminated,
 * exit 123).
 */
/* Creates the self-pipe, registers it in the poll set and installs every
 * disposition. */
void NatSignal_Init(void);
/* The path the fatal-signal path removes as the control socket's file
 * (a copy is kept; NULL forgets it). */
void NatSignal_KeepSocketPath(const char *path);
/* The path the fatal-signal path removes as the pid file (copy kept). */
void NatSignal_KeepPidPath(const char *path);

/* Resolver children: from Nat_MarkChildren on, the cleanup sends SIGTERM
 * to the daemon's process group (with SIGTERM blocked in the daemon itself)
 * and waits until no child is left. A resolver child clears the flag. */
extern volatile sig_atomic_t natResolverChildren;
void Nat_MarkChildren(void);
void NatDNS_KillChildren(void);

#endif
