/* nat.cpp --
 *    The daemon's spine: settings, command line, start-up order, the main
 *    loop, cleanup and panic.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "nat.h"
#include "natConfig.h"
#include "natControl.h"
#include "natDev.h"
#include "natICMP.h"
#include "natPoll.h"
#include "natTCPForward.h"
#include "natTimer.h"
#include "natUDP.h"
#include "msg.h"
#include "panic.h"
#include "str.h"

const uint8 natPrimaryOUI[3] = { 0x02, 0x4E, 0x57 };
const uint8 natSecondaryOUI[3] = { 0x02, 0x4E, 0x58 };
const uint8 natHostAdapterPrefix[5] = { 0x02, 0x4E, 0x57, 0xC0, 0x00 };
const uint8 natDefaultHostMAC[6] = { 0x02, 0x4E, 0x57, 0xC0, 0x00, 0x01 };

char *natConfigPath;
char *natMacFilePath;
char *natPidFilePath;
int natDebug;
char *natDeviceName;
uint32 natGatewayAddr;
uint32 natNetmask;
uint32 natNetwork;
uint32 natBroadcast;
uint32 natExtIP;
uint8 natHostMAC[6];
uint8 natMAC[6];
const char *natProgName = "ostrel";

NatStartHooks natStartHooks = {
   NatDev_Open,    /* openDevice */
   NatICMP_Start,  /* openIcmp */
   NatTCPAccept_CreateForward,  /* createTCPForward */
   NatUDP_CreateForward,  /* createUDPForward */
   NatCtl_Open,    /* openControl */
};

/* Only a pid file this process wrote is ever removed. */
static Bool pidFileWritten;
/* After -d: the child's end of the pipe its parent waits on; -1 once the
 * child has said it runs (or without -d). */
static int detachReadyFd = -1;

#define IP_BYTES(a) ((const uint8 *)&(a))[0], ((const uint8 *)&(a))[1], \
                    ((const uint8 *)&(a))[2], ((const uint8 *)&(a))[3]


static char *
CopyOrPanic(const char *text)
{
   char *copy = strdup(text);

   if (copy == NULL) {
      Nat_Panic("Not enough memory");
   }
   return copy;
}


void
Nat_InitSettings(const char *argv0)
{
   const char *slash;

   free(natConfigPath);
   free(natMacFilePath);
   free(natPidFilePath);
   free(natDeviceName);
   natConfigPath = CopyOrPanic(NAT_DEFAULT_CONFIG_PATH);
   natMacFilePath = CopyOrPanic(NAT_DEFAULT_MACFILE_PATH);
   natPidFilePath = NULL;
   natDeviceName = NULL;
   natDebug = 0;
   natGatewayAddr = inet_addr("10.254.254.1");
   natNetmask = natNetwork = natBroadcast = natExtIP = 0;
   memset(natHostMAC, 0, sizeof natHostMAC);
   memset(natMAC, 0, sizeof natMAC);
   pidFileWritten = FALSE;
   if (argv0 != NULL) {
      slash = strrchr(argv0, '/');
      natProgName = slash != NULL ? slash + 1 : argv0;
   }
}


void
Nat_Usage(void)
{
   printf("%s [-D] [-c configfile] [-d pidfile] [-m macfile] [-G] "
          "[-I gatewayip] [-M hostmac] [-h] device\n", natProgName);
}


void
Nat_PanicV(const char *fmt, va_list args)
{
   char buf[1024];

   Str_Vsnprintf(buf, sizeof buf, fmt, args);
   fprintf(stderr, "Halvex NAT Panic: %s\n", buf);
   exit(NAT_EXIT_PANIC);
}


void
Nat_Panic(const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   Nat_PanicV(fmt, args);
}


void
Nat_SeedRandom(void)
{
   struct timeval tv;

   gettimeofday(&tv, NULL);
   srand((unsigned)tv.tv_usec);
}


uint16
Nat_NextPrivPort(int *next)
{
   if (*next <= 256) {
      *next = 1024;
   }
   return (uint16)--*next;
}


Bool
Nat_NeedsPrivilegedPort(Bool autodetect, const uint16 *ports, int count,
                        uint16 guestPort, uint16 outsidePort)
{
   if (autodetect && ntohs(guestPort) < 1024) {
      return TRUE;
   }
   for (int i = 0; i < count; i++) {
      if (ports[i] == ntohs(outsidePort)) {
         return TRUE;
      }
   }
   return FALSE;
}


int
Nat_BindTo(int fd, uint32 addr, uint16 port)
{
   struct sockaddr_in sin;

   memset(&sin, 0, sizeof sin);
   sin.sin_family = AF_INET;
   sin.sin_addr.s_addr = addr;
   sin.sin_port = port;
   return bind(fd, (struct sockaddr *)&sin, sizeof sin);
}


/*
 * Nat_Cleanup --
 *    Removes the pid file (once), destroys every poll object (their
 *    destructors close the device, the sockets and the control socket's
 *    file) and ends the resolver children.
 */
void
Nat_Cleanup(void)
{
   if (natPidFilePath != NULL) {
      if (pidFileWritten) {
         unlink(natPidFilePath);
         pidFileWritten = FALSE;
      }
      NatSignal_KeepPidPath(NULL);
      free(natPidFilePath);
      natPidFilePath = NULL;
   }
   NatPoll_CloseAll();
   NatDNS_KillChildren();
}


void
Nat_CleanupExit(int code)
{
   Nat_Cleanup();
   exit(code);
}


void
Nat_LoopTurn(void)
{
   int polled = NatPoll_BuildSet();
   int timeout = NatPoll_AnyReady() ? 0 : NatTimer_NextTimeout();
   int n;
   int err;

   /* Whatever was printed reaches its reader before the daemon sleeps. */
   fflush(stdout);
   n = NatPoll_Wait(polled, timeout);
   err = errno;
   NatTimer_UpdateClock();
   if (n < 0) {
      if (err != EINTR) {
         fprintf(stderr, "Poll returned error %s, should not happen\n",
                 strerror(err));
      }
   } else {
      NatPoll_Dispatch(n, polled);
   }
   NatTimer_RunExpired();
   /* What the turn sent is often answered at once (a guest's ACKs): its
    * frames are taken, and what they make due runs, until the device is
    * empty or the turn's budget is spent, before the next poll over
    * every socket. */
   for (int read = 0, got; read < NAT_DEV_TURN_BUDGET &&
                           (got = NatDev_ReadMore()) > 0;
        read += got) {
      NatTimer_RunExpired();
   }
   NatPoll_ReapClosed();
}


static void
SetPath(char **path, const char *value)
{
   free(*path);
   *path = CopyOrPanic(value);
}


/*
 * ParseOptions --
 *    Returns with the options applied and *write set for -G; every bad
 *    option ends the process.
 */
static void
ParseOptions(int argc, char **argv, Bool *writeDefault)
{
   static const struct option longOptions[] = {
      { "help", no_argument, NULL, 'h' },
      { NULL, 0, NULL, 0 },
   };
   int c;

   *writeDefault = FALSE;
   optind = 1;
   while ((c = getopt_long(argc, argv, "d:c:GI:M:Dhm:", longOptions,
                           NULL)) != -1) {
      switch (c) {
      case 'd':
         SetPath(&natPidFilePath, optarg);
         break;
      case 'c':
         SetPath(&natConfigPath, optarg);
         break;
      case 'm':
         SetPath(&natMacFilePath, optarg);
         break;
      case 'D':
         natDebug++;
         break;
      case 'h':
         Nat_Usage();
         exit(NAT_EXIT_HELP);
      case 'I': {
         uint32 addr;

         if (!Nat_ParseIPv4(optarg, &addr)) {
            fprintf(stderr, "%s is not valid IP address\n", optarg);
            Nat_CleanupExit(NAT_EXIT_BAD_IP);
         }
         natGatewayAddr = addr;
         break;
      }
      case 'M':
         if (Nat_ParseMAC(optarg, natHostMAC) != 0) {
            fprintf(stderr, "%s is not a valid MAC address\n", optarg);
            Nat_CleanupExit(NAT_EXIT_BAD_MAC);
         }
         break;
      case 'G':
         *writeDefault = TRUE;
         break;
      default:
         /* getopt has said what was wrong. */
         exit(NAT_EXIT_BAD_OPTION);
      }
   }
}


/* The device from the argument, else [host] device; usage and 120 else. */
static void
ChooseDevice(int argc, char **argv, Bool writeDefault)
{
   int args = argc - optind;

   if (args == 1) {
      natDeviceName = CopyOrPanic(argv[optind]);
   } else if (args == 0 && !writeDefault) {
      natDeviceName = NatConfig_GetString("host", "device");
   }
   if (natDeviceName == NULL || args > 1) {
      Nat_Usage();
      exit(NAT_EXIT_USAGE);
   }
}


/*
 * WaitForChild --
 *    The parent after -d: exits 0 once the child reports that it runs;
 *    when the child ends first, with the child's status (its message is
 *    already on the shared standard error).
 */
static void NORETURN
WaitForChild(pid_t child, int readyFd)
{
   char byte;
   ssize_t n;
   int status;

   /* The status is collected here, not by the handler. */
   signal(SIGCHLD, SIG_DFL);
   do {
      n = read(readyFd, &byte, 1);
   } while (n < 0 && errno == EINTR);
   if (n == 1) {
      exit(NAT_EXIT_OK);
   }
   while (waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) {
         exit(NAT_EXIT_FORK);
      }
   }
   exit(WIFEXITED(status) ? WEXITSTATUS(status) : NAT_EXIT_SIGNAL);
}


/* Tells a waiting parent that start-up is done. */
static void
ReportRunning(void)
{
   if (detachReadyFd >= 0) {
      (void)!write(detachReadyFd, "", 1);
      close(detachReadyFd);
      detachReadyFd = -1;
   }
}


/* Forks into the background and writes the pid file in the child; the
 * parent stays until the child runs or ends. */
static void
Detach(void)
{
   int ready[2];
   pid_t pid;

   if (pipe2(ready, O_CLOEXEC) != 0) {
      fprintf(stderr, "fork failed: %s.\n", strerror(errno));
      exit(NAT_EXIT_FORK);
   }
   fflush(NULL);
   pid = fork();
   if (pid < 0) {
      fprintf(stderr, "fork failed: %s.\n", strerror(errno));
      exit(NAT_EXIT_FORK);
   }
   if (pid > 0) {
      close(ready[1]);
      WaitForChild(pid, ready[0]);
   }
   close(ready[0]);
   detachReadyFd = ready[1];
   if (setsid() < 0) {
      fprintf(stderr, "Warning: setsid failed. %s\n", strerror(errno));
   }
   if (Nat_WritePidFile(natPidFilePath, getpid()) != 0) {
      fprintf(stderr, "Unable to create pid file %s. %s\n", natPidFilePath,
              strerror(errno));
      exit(NAT_EXIT_PIDFILE);
   }
   pidFileWritten = TRUE;
   NatSignal_KeepPidPath(natPidFilePath);
}


static void
PrintBanner(void)
{
   printf("Using configuration file: %s.\n"
          "IP address: %d.%d.%d.%d\n"
          " Subnet: %d.%d.%d.%d\n"
          "External IP address: %d.%d.%d.%d\n"
          "Device: %s.\n"
          "MAC address: %02X:%02X:%02X:%02X:%02X:%02X.\n"
          "Ignoring host MAC address: %02X:%02X:%02X:%02X:%02X:%02X.\n",
          natConfigPath, IP_BYTES(natGatewayAddr), IP_BYTES(natNetmask),
          IP_BYTES(natExtIP), natDeviceName,
          natMAC[0], natMAC[1], natMAC[2], natMAC[3], natMAC[4], natMAC[5],
          natHostMAC[0], natHostMAC[1], natHostMAC[2], natHostMAC[3],
          natHostMAC[4], natHostMAC[5]);
   fflush(stdout);
}


/*
 * Nat_Main --
 *    Start-up in its fixed order, then the loop. Every end of the process
 *    is an exit with the code of its cause.
 */
int
Nat_Main(int argc, char **argv)
{
   Bool writeDefault;
   int rc;

   /* A daemon: no message waits for Enter. */
   Msg_SetWaitForEnter(FALSE);
   Nat_InitSettings(argc > 0 ? argv[0] : NULL);
   ParseOptions(argc, argv, &writeDefault);
   /* A file that says something else than the daemon would run on is
    * refused before anything is opened (-G replaces it). */
   if (!writeDefault && (rc = NatConfig_Check()) != 0) {
      exit(rc);
   }
   ChooseDevice(argc, argv, writeDefault);
   if (NatConfig_LoadHostMAC() != 0) {
      printf("Error with host MAC configuration parameter in configuration "
             "file.\n");
      exit(NAT_EXIT_HOSTMAC);
   }
   if (writeDefault) {
      if (NatConfig_WriteDefault() != 0) {
         fprintf(stderr, "Cannot write configuration file %s: %s\n",
                 natConfigPath, strerror(errno));
         exit(NAT_EXIT_CONFIG);
      }
      exit(NAT_EXIT_OK);
   }
   NatConfig_LoadFlags();
   Nat_SeedRandom();
   NatSignal_Init();
   NatConfig_LoadAddresses();
   NatConfig_LoadTCP();
   rc = natStartHooks.openDevice(natDeviceName);
   if (rc != 0) {
      Nat_CleanupExit(rc);
   }
   if (natPidFilePath != NULL) {
      Detach();
   }
   NatTimer_UpdateClock();
   NatMacFile_Save();
   if (natStartHooks.openIcmp != NULL) {
      natStartHooks.openIcmp();
   }
   NatConfig_LoadIncomingTCP();
   NatConfig_LoadIncomingUDP();
   natPrivTCPCount = 1;
   natPrivTCPPorts[0] = 514;
   NatConfig_LoadPrivilegedPorts("PrivilegedTCP", &natPrivTCPCount,
                                 natPrivTCPPorts, &natPrivTCPAutodetect);
   natPrivUDPCount = 0;
   NatConfig_LoadPrivilegedPorts("PrivilegedUDP", &natPrivUDPCount,
                                 natPrivUDPPorts, &natPrivUDPAutodetect);
   NatConfig_LoadUDP();
   Nat_MarkChildren();
   if (natStartHooks.openControl != NULL) {
      natStartHooks.openControl();
   }
   PrintBanner();
   ReportRunning();
   for (;;) {
      Nat_LoopTurn();
   }
   return 0;
}


/*
 * The foundation's string functions stop the program through Panic when a
 * text does not fit; in this daemon that is Nat_Panic.
 */
void
Panic(const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   Nat_PanicV(fmt, args);
}
