/* natSettings.cpp --
 *    The daemon's settings: address and netmask parsing, MAC addresses,
 *    forwarding and privileged-port lists, the MAC and pid files, the
 *    kernel check and the default configuration text.
 */
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nat.h"
#include "natConfig.h"
#include "str.h"

Bool natAllowAnyOUI;
Bool natEnableDhcp;
int natArpExpireTimeout = 300;
int natTimeWaitTimeout = 45;
Bool natDisablePush;
int natUDPTimeout = 60;
int natUDPClusterDiff = 10;

uint8 natPrivTCPCount;
uint16 natPrivTCPPorts[NAT_MAX_PRIV_PORTS];
Bool natPrivTCPAutodetect;
uint8 natPrivUDPCount;
uint16 natPrivUDPPorts[NAT_MAX_PRIV_PORTS];
Bool natPrivUDPAutodetect;

int (*natUname)(struct utsname *buf) = uname;

#define IP_BYTES(a) ((const uint8 *)&(a))[0], ((const uint8 *)&(a))[1], \
                    ((const uint8 *)&(a))[2], ((const uint8 *)&(a))[3]


void
NatConfig_LoadFlags(void)
{
   natAllowAnyOUI = NatConfig_GetInt("host", "allowAnyOUI", 0) != 0;
   natEnableDhcp = NatConfig_GetInt("host", "enableNatDhcp", 0) != 0;
   natArpExpireTimeout = NatConfig_GetInt("arp", "expireTimeout", 300);
}


Bool
Nat_ParseIPv4(const char *text, uint32 *addr)
{
   struct in_addr a;

   /* Only the plain dotted quad: inet_addr would take "10.25" as
    * 10.0.0.25 and "010" as octal. */
   if (inet_pton(AF_INET, text, &a) != 1 || a.s_addr == INADDR_NONE) {
      return FALSE;
   }
   *addr = a.s_addr;
   return TRUE;
}


/* A port: a decimal number that is the whole text, 1 to 65535. */
static Bool
ParsePort(const char *text, uint16 *port)
{
   uint32 value;

   if (!Nat_StrToUlong32(text, &value) || value < 1 || value > 65535) {
      return FALSE;
   }
   *port = (uint16)value;
   return TRUE;
}


/* A message to err, none when err is NULL. */
static void PRINTF_DECL(2, 3)
Say(FILE *err, const char *fmt, ...)
{
   va_list args;

   if (err != NULL) {
      va_start(args, fmt);
      vfprintf(err, fmt, args);
      va_end(args);
   }
}


/*
 * ParseMask --
 *    maskText: "a.b.c.d" or a prefix length. Returns 0 with *prefix set, or
 *    the exit code after printing the message to err (none when NULL).
 */
static int
ParseMask(const char *maskText, int *prefix, FILE *err)
{
   if (strchr(maskText, '.') != NULL) {
      uint32 mask;
      uint32 host;

      if (!Nat_ParseIPv4(maskText, &mask)) {
         Say(err, "%s is not valid netmask (not a.b.c.d)\n", maskText);
         return NAT_EXIT_MASK_NOT_ADDR;
      }
      host = ntohl(mask);
      /* Ones then zeros: the complement plus one is a power of two (or 0). */
      if (((~host + 1) & ~host) != 0) {
         Say(err, "%s is not valid netmask (invalid value)\n", maskText);
         return NAT_EXIT_MASK_HOLES;
      }
      *prefix = __builtin_popcount(host);
   } else {
      uint32 number;

      if (!Nat_StrToUlong32(maskText, &number)) {
         Say(err, "%s is not valid netmask (not a number)\n", maskText);
         return NAT_EXIT_MASK_NOT_NUMBER;
      }
      *prefix = (int)(int32)number;
   }
   if (*prefix < 1 || *prefix > 30) {
      Say(err, "Netmask must be in range 128.0.0.0 to 255.255.255.252\n");
      return NAT_EXIT_MASK_RANGE;
   }
   return 0;
}


/*
 * ParseAddressValue --
 *    value: "a.b.c.d" with an optional "/prefix" or "/mask" (cut off
 *    here). Returns 0 with *addr set and *prefix the suffix's length (-1
 *    without a suffix), or the exit code after printing the message.
 */
static int
ParseAddressValue(char *value, uint32 *addr, int *prefix, FILE *err)
{
   char *slash = strrchr(value, '/');

   *prefix = -1;
   if (slash != NULL) {
      *slash = '\0';
   }
   if (!Nat_ParseIPv4(value, addr)) {
      Say(err, "%s is not valid IP address\n", value);
      return NAT_EXIT_BAD_IP;
   }
   return slash != NULL ? ParseMask(slash + 1, prefix, err) : 0;
}


/*
 * NatConfig_ParseAddress --
 *    key: the [host] key; addr: set only when the key is present; prefix:
 *    the prefix length, from the value's "/" suffix, else [host] netmask,
 *    else 24. Every error prints, cleans up and exits.
 */
void
NatConfig_ParseAddress(const char *key, uint32 *addr, int *prefix)
{
   char *value = NatConfig_GetString("host", key);
   int len = -1;
   int code = 0;

   if (value != NULL) {
      code = ParseAddressValue(value, addr, &len, stderr);
      free(value);
   }
   if (code == 0 && len < 0) {
      char *maskValue = NatConfig_GetString("host", "netmask");

      len = 24;
      if (maskValue != NULL) {
         code = ParseMask(maskValue, &len, stderr);
         free(maskValue);
      }
   }
   if (code != 0) {
      Nat_CleanupExit(code);
   }
   *prefix = len;
}


void
NatConfig_LoadAddresses(void)
{
   int prefix;
   int extPrefix;

   NatConfig_ParseAddress("ip", &natGatewayAddr, &prefix);
   natNetmask = htonl(0xFFFFFFFFu << (32 - prefix));
   natNetwork = natGatewayAddr & natNetmask;
   natBroadcast = natGatewayAddr | ~natNetmask;
   /* The external address's prefix is checked but has no use. */
   NatConfig_ParseAddress("extIP", &natExtIP, &extPrefix);
}


int
Nat_HexDigit(char c, uint8 *value)
{
   if (c >= '0' && c <= '9') {
      *value = (uint8)(c - '0');
   } else if (c >= 'a' && c <= 'f') {
      *value = (uint8)(c - 'a' + 10);
   } else if (c >= 'A' && c <= 'F') {
      *value = (uint8)(c - 'A' + 10);
   } else {
      return -1;
   }
   return 0;
}


int
Nat_ParseMAC(const char *text, uint8 mac[6])
{
   uint8 out[6];
   int i;

   if (strlen(text) != 17) {
      return -1;
   }
   for (i = 0; i < 6; i++) {
      uint8 hi;
      uint8 lo;

      if (Nat_HexDigit(text[3 * i], &hi) != 0 ||
          Nat_HexDigit(text[3 * i + 1], &lo) != 0 ||
          (i < 5 && text[3 * i + 2] != ':')) {
         return -1;
      }
      out[i] = (uint8)(hi << 4 | lo);
   }
   memcpy(mac, out, 6);
   return 0;
}


int
NatConfig_LoadHostMAC(void)
{
   static const uint8 zero[6] = { 0 };
   char *value;
   int rc = 0;

   if (memcmp(natHostMAC, zero, 6) != 0) {
      return 0;
   }
   memcpy(natHostMAC, natDefaultHostMAC, 6);
   value = NatConfig_GetString("host", "hostMAC");
   if (value != NULL) {
      rc = Nat_ParseMAC(value, natHostMAC);
      free(value);
   }
   return rc;
}


Bool
NatConfig_GetNatMAC(uint8 mac[6])
{
   char *value;
   uint8 candidate[6];
   Bool ok = FALSE;

   if (natMacFilePath != NULL && NatMacFile_Read(natMacFilePath, mac) == 0) {
      return TRUE;
   }
   value = NatConfig_GetString("host", "MAC");
   if (value != NULL) {
      /* Only addresses of the NAT's own range inside the primary OUI. */
      if (Nat_ParseMAC(value, candidate) == 0 &&
          memcmp(candidate, natPrimaryOUI, 3) == 0 && candidate[3] < 0x40) {
         memcpy(mac, candidate, 6);
         ok = TRUE;
      }
      free(value);
   }
   return ok;
}


/*
 * ParseForward --
 *    proto: "TCP" or "UDP" for the messages; key and value: an entry of
 *    its forwarding list (value is cut at its ':'). Checks the host port,
 *    the ':', the guest port and the guest address in this order. 0 with
 *    the results, or the exit code (109 to 106) after the message to err
 *    (none when NULL).
 */
static int
ParseForward(const char *proto, const char *key, char *value,
             uint16 *hostPort, uint32 *guestAddr, uint16 *guestPort,
             FILE *err)
{
   char *colon;

   if (!ParsePort(key, hostPort)) {
      Say(err, "%s is not valid %s port number\n", key, proto);
      return NAT_EXIT_FWD_HOST_PORT;
   }
   if ((colon = strchr(value, ':')) == NULL) {
      Say(err, "%s is not valid %s destination address in form "
              "a.b.c.d:port\n", value, proto);
      return NAT_EXIT_FWD_NO_COLON;
   }
   if (!ParsePort(colon + 1, guestPort)) {
      Say(err, "%s does not contain valid %s port number\n", value,
              proto);
      return NAT_EXIT_FWD_DEST_PORT;
   }
   *colon = '\0';
   if (!Nat_ParseIPv4(value, guestAddr)) {
      Say(err, "%s is not valid %s destination address\n", value,
              proto);
      return NAT_EXIT_FWD_DEST_ADDR;
   }
   return 0;
}


/*
 * LoadIncoming --
 *    proto: "TCP" or "UDP" for the messages; section: the list's section.
 *    Checks every entry of the first such section in the order host port,
 *    ':', guest port, guest address, then creates the forwarding. Every
 *    error prints, cleans up and exits (105 to 109).
 */
static void
LoadIncoming(const char *proto, const char *section, Bool tcp)
{
   NatConfigSection *sect = NatConfig_OpenSection(section);
   char *key;
   char *value;

   if (sect == NULL) {
      return;
   }
   while ((key = NatConfig_NextEntry(sect, &value)) != NULL) {
      uint16 hostPort;
      uint16 guestPort;
      uint32 guestAddr;
      int code = ParseForward(proto, key, value, &hostPort, &guestAddr,
                              &guestPort, stderr);

      if (code == 0) {
         int rc;

         if (tcp) {
            rc = natStartHooks.createTCPForward == NULL ? 0 :
                 natStartHooks.createTCPForward(guestAddr, htons(guestPort),
                                                natExtIP, htons(hostPort));
         } else {
            rc = natStartHooks.createUDPForward == NULL ? 0 :
                 natStartHooks.createUDPForward(guestAddr, htons(guestPort),
                                                natExtIP, htons(hostPort));
         }
         if (rc != 0) {
            fprintf(stderr, "Cannot create %s forwarding entry for %lu => "
                    "%u.%u.%u.%u:%lu\n", proto, (unsigned long)hostPort,
                    IP_BYTES(guestAddr), (unsigned long)guestPort);
            code = NAT_EXIT_FWD_CREATE;
         }
      }
      free(key);
      free(value);
      if (code != 0) {
         NatConfig_CloseSection(sect);
         Nat_CleanupExit(code);
      }
   }
   NatConfig_CloseSection(sect);
}


void
NatConfig_LoadIncomingTCP(void)
{
   LoadIncoming("TCP", "IncomingTCP", TRUE);
}


void
NatConfig_LoadIncomingUDP(void)
{
   LoadIncoming("UDP", "IncomingUDP", FALSE);
}


static Bool
ParsePrivPort(const char *section, const char *value, uint16 *port)
{
   if (!ParsePort(value, port)) {
      fprintf(stderr, "The specified port: %s in section %s is not a "
              "valid port number\n", value, section);
      return FALSE;
   }
   return TRUE;
}


void
NatConfig_LoadPrivilegedPorts(const char *section, uint8 *count, uint16 *list,
                              Bool *autodetect)
{
   NatConfigSection *sect;
   char *key;
   char *value;

   *autodetect = FALSE;
   sect = NatConfig_OpenSection(section);
   if (sect == NULL) {
      return;
   }
   while (*count < NAT_MAX_PRIV_PORTS &&
          (key = NatConfig_NextEntry(sect, &value)) != NULL) {
      if (strcasecmp(key, "port") == 0) {
         uint16 port;

         if (!ParsePrivPort(section, value, &port)) {
            free(key);
            free(value);
            NatConfig_CloseSection(sect);
            Nat_CleanupExit(NAT_EXIT_PRIV_PORT);
         }
         list[(*count)++] = port;
      }
      free(key);
      free(value);
   }
   NatConfig_CloseSection(sect);
   *autodetect = NatConfig_GetInt(section, "autodetect", 0) != 0;
}


void
Nat_CheckKernelShutdown(void)
{
   static const char *const badReleases[] = {
      "2.2.14-5.0", "2.2.14-5.0smp", "2.2.14-drenix1",
   };
   struct utsname uts;
   size_t i;

   if (natUname(&uts) != 0) {
      fprintf(stderr, "uname failed.  Cannot detect if this kernel has a bad "
              "shutdown().\n");
      return;
   }
   for (i = 0; i < ARRAYSIZE(badReleases); i++) {
      if (strcmp(uts.release, badReleases[i]) == 0) {
         fprintf(stderr, "Detected a kernel with bad shutdown().  Disabling "
                 "timewait mode\n");
         natTimeWaitTimeout = 0;
         return;
      }
   }
}


void
NatConfig_LoadTCP(void)
{
   int value;

   Nat_CheckKernelShutdown();
   value = NatConfig_GetInt("tcp", "timeWaitTimeout", natTimeWaitTimeout);
   natTimeWaitTimeout = value > 0 ? value : 0;
   natDisablePush = NatConfig_GetInt("tcp", "disablePush", 0) != 0;
}


void
NatConfig_LoadUDP(void)
{
   int diff;

   natUDPTimeout = NatConfig_GetInt("udp", "timeout", 60);
   diff = NatConfig_GetInt("udp", "clusterDiff", 10);
   /* The most negative int has no positive twin; keep it in range. */
   natUDPClusterDiff = diff >= 0 ? diff : (diff == -2147483647 - 1 ?
                                           2147483647 : -diff);
}


/*
 * NatMacFile_Read --
 *    path: the MAC file, opened without following a link. Returns 0 with
 *    mac set from the first line that is a MAC once trimmed, else -1.
 */
int
NatMacFile_Read(const char *path, uint8 mac[6])
{
   int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
   FILE *f;
   char line[256];
   int rc = -1;

   if (fd < 0) {
      return -1;
   }
   f = fdopen(fd, "r");
   if (f == NULL) {
      close(fd);
      return -1;
   }
   while (fgets(line, sizeof line, f) != NULL) {
      char *start = line;
      char *end = line + strlen(line);

      while (*start == ' ' || *start == '\t' || *start == '\n' ||
             *start == '\r' || *start == '\v' || *start == '\f') {
         start++;
      }
      while (end > start && (end[-1] == ' ' || end[-1] == '\t' ||
                             end[-1] == '\n' || end[-1] == '\r' ||
                             end[-1] == '\v' || end[-1] == '\f')) {
         end--;
      }
      *end = '\0';
      if (Nat_ParseMAC(start, mac) == 0) {
         rc = 0;
         break;
      }
   }
   fclose(f);
   return rc;
}


/*
 * NatMacFile_Write --
 *    Writes the MAC line to a new temporary file beside path and renames it
 *    over path, so a reader never sees half a file and a link at path is
 *    replaced rather than followed. Returns 0 or -1.
 */
int
NatMacFile_Write(const char *path, const uint8 mac[6])
{
   char *tmp = NULL;
   char text[32];
   int len;
   int fd;

   tmp = Str_Asprintf(NULL, "%s.XXXXXX", path);
   if (tmp == NULL) {
      return -1;
   }
   fd = mkostemp(tmp, O_CLOEXEC);
   if (fd < 0) {
      free(tmp);
      return -1;
   }
   len = Str_Sprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X\n",
                     mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
   if (fchmod(fd, 0644) != 0 || write(fd, text, len) != len) {
      close(fd);
      unlink(tmp);
      free(tmp);
      return -1;
   }
   if (close(fd) != 0 || rename(tmp, path) != 0) {
      unlink(tmp);
      free(tmp);
      return -1;
   }
   free(tmp);
   return 0;
}


int
NatMacFile_Save(void)
{
   if (natMacFilePath == NULL) {
      return -1;
   }
   return NatMacFile_Write(natMacFilePath, natMAC);
}


/*
 * Nat_WritePidFile --
 *    path: the pid file; pid: the daemon's pid. Returns 0, or -1 with errno
 *    set (a short write removes the file).
 */
int
Nat_WritePidFile(const char *path, pid_t pid)
{
   char text[32];
   int len = Str_Sprintf(text, sizeof text, "%u\n", (unsigned)pid);
   ssize_t written;
   int fd;

   fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_NOFOLLOW |
                   O_CLOEXEC, 0644);
   if (fd < 0) {
      return -1;
   }
   written = write(fd, text, len);
   if (written != len) {
      int err = written < 0 ? errno : ENOSPC;

      close(fd);
      unlink(path);
      errno = err;
      return -1;
   }
   if (close(fd) != 0) {
      int err = errno;

      unlink(path);
      errno = err;
      return -1;
   }
   return 0;
}


/* The -G text. Empty lines only where the layout of the file has them. */
static const char defaultConfigText[] =
   "# Windows NAT configuration file\n"
   "\n"
   "[host]\n"
   "\n"
   "# NAT gateway address\n"
   "ip = %s/%i\n"
   "hostMAC = %s\n"
   "\n"
   "# enable configuration; disabled by default for security reasons\n"
   "#configport = 33445\n"
   "\n"
   "# Ketlan device if not specified on command line\n"
   "device = %s\n"
   "\n"
   "# Allow PORT/EPRT FTP commands (they need incoming TCP stream...)\n"
   "activeFTP = 1\n"
   "\n"
   "# Allows the source to have any OUI.  Turn this one if you change the OUI\n"
   "# in the MAC address of your virtual machines.\n"
   "#allowAnyOUI = 1\n"
   "\n"
   "[udp]\n"
   "# Timeout in seconds, 0 = no timeout, default = 60; real value might\n"
   "# be up to 100%% longer\n"
   "timeout = 30\n"
   "\n"
   "[dns]\n"
   "# This section applies only to Windows.\n"
   "#\n"
   "# How queries are forwarded to the name servers:\n"
   "#   order:  one request at a time, in the order of the name servers\n"
   "#   rotate: one request at a time, rotating through the name servers\n"
   "#   burst:  send to three name servers and wait for the first answer\n"
   "policy = order;\n"
   "\n"
   "# Seconds to wait for an answer before retrying\n"
   "timeout = 2\n"
   "\n"
   "# Number of retries before a query fails\n"
   "retries = 3\n"
   "\n"
   "# Take the name servers from the host's own settings\n"
   "autodetect = 1\n"
   "\n"
   "# List of DNS servers to use.  Up to three may be specified\n"
   "#nameserver1 = 192.0.2.53\n"
   "#nameserver2 = 198.51.100.53\n"
   "#nameserver3 = 203.0.113.53\n"
   "\n"
   "[netbios]\n"
   "# This section applies only to Windows.\n"
   "# Seconds to wait for a name service answer\n"
   "nbnsTimeout = 2\n"
   "# Number of name service retries\n"
   "nbnsRetries = 3\n"
   "# Seconds to wait for a datagram service answer\n"
   "nbdsTimeout = 3\n"
   "[incomingtcp]\n"
   "# Use these with care - anyone can enter into your virtual machine through these...\n"
   "# FTP: from the host, \"ftp localhost 8887\"\n"
   "#8887 = 192.168.27.128:21\n"
   "# WEB: from the host, \"http://localhost:8888/\". Name-based web hosting\n"
   "#      needs the names to point at the host, and a server reached on\n"
   "#      another port than its own must accept that port number in the\n"
   "#      Host: header.\n"
   "#8888 = 192.168.27.128:80\n"
   "# SSH: from the host, \"ssh -p 8889 user@localhost\"\n"
   "#8889 = 192.168.27.128:22\n"
   "[incomingudp]\n"
   "# UDP port forwarding example\n"
   "#6000 = 192.168.27.128:6001\n";


int
NatConfig_WriteDefault(void)
{
   char ip[32];
   char mac[32];
   int fd;
   FILE *f;
   int rc = 0;
   int saved = errno;

   Str_Sprintf(ip, sizeof ip, "%d.%d.%d.%d", IP_BYTES(natGatewayAddr));
   Str_Sprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X",
               natHostMAC[0], natHostMAC[1], natHostMAC[2], natHostMAC[3],
               natHostMAC[4], natHostMAC[5]);
   fd = open(natConfigPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY |
                            O_NOFOLLOW | O_CLOEXEC, 0666);
   if (fd < 0) {
      return -1;
   }
   f = fdopen(fd, "w");
   if (f == NULL) {
      close(fd);
      return -1;
   }
   if (fprintf(f, defaultConfigText, ip, 24, mac, natDeviceName) < 0) {
      rc = -1;
      saved = errno;
   }
   if (fclose(f) != 0 && rc == 0) {
      rc = -1;
      saved = errno;
   }
   /* The first failure is the one worth reporting. */
   errno = saved;
   return rc;
}


/*
 * The whole file checked at start-up: the reader skips what it cannot
 * take and a lookup falls back to its default, so a mistyped file would
 * otherwise run on something else than it says. Lines that fit no rule
 * are refused in file order; values that do not parse in the order
 * start-up reads them.
 */

enum {
   CHECK_ADDRESS,    /* a.b.c.d with an optional /prefix or /mask */
   CHECK_MASK,       /* [host] netmask, when an address without suffix
                      * uses it */
   CHECK_HOSTMAC,
   CHECK_MAC,
   CHECK_NUMBER,     /* what NatConfig_GetInt takes whole */
   CHECK_FORWARD,    /* the entries of a forwarding list */
   CHECK_PORTS,      /* the "port" entries of a privileged-port list */
};

static const struct {
   const char *section;
   const char *key;       /* NULL: every entry of the first section */
   int kind;
   const char *proto;     /* forwarding lists */
   int maxPorts;          /* privileged ports read at most */
} checked[] = {
   { "host", "hostMAC", CHECK_HOSTMAC, NULL, 0 },
   { "host", "allowAnyOUI", CHECK_NUMBER, NULL, 0 },
   { "host", "enableNatDhcp", CHECK_NUMBER, NULL, 0 },
   { "arp", "expireTimeout", CHECK_NUMBER, NULL, 0 },
   { "host", "ip", CHECK_ADDRESS, NULL, 0 },
   { "host", "netmask", CHECK_MASK, NULL, 0 },
   { "host", "extIP", CHECK_ADDRESS, NULL, 0 },
   { "tcp", "timeWaitTimeout", CHECK_NUMBER, NULL, 0 },
   { "tcp", "disablePush", CHECK_NUMBER, NULL, 0 },
   { "host", "MAC", CHECK_MAC, NULL, 0 },
   { "IncomingTCP", NULL, CHECK_FORWARD, "TCP", 0 },
   { "IncomingUDP", NULL, CHECK_FORWARD, "UDP", 0 },
   { "PrivilegedTCP", NULL, CHECK_PORTS, NULL, NAT_MAX_PRIV_PORTS - 1 },
   { "PrivilegedTCP", "autodetect", CHECK_NUMBER, NULL, 0 },
   { "PrivilegedUDP", NULL, CHECK_PORTS, NULL, NAT_MAX_PRIV_PORTS },
   { "PrivilegedUDP", "autodetect", CHECK_NUMBER, NULL, 0 },
   { "udp", "timeout", CHECK_NUMBER, NULL, 0 },
   { "udp", "clusterDiff", CHECK_NUMBER, NULL, 0 },
   { "host", "configport", CHECK_NUMBER, NULL, 0 },
   { "host", "activeftp", CHECK_NUMBER, NULL, 0 },
   { "host", "activatepptp", CHECK_NUMBER, NULL, 0 },
};

#define CHECK_IP    4
#define CHECK_EXTIP 6

/* A line as read, or kept for a later report. */
typedef struct CheckLine {
   int number;
   char *text;
   size_t len;
   char *key;        /* kept lines: the entry's key and value */
   char *value;
} CheckLine;

typedef struct CheckState {
   const char *path;
   char *sect;                          /* NULL before the first header */
   Bool seen[ARRAYSIZE(checked)];       /* first key, or first list */
   int list[ARRAYSIZE(checked)];        /* list entries, -1 when not in
                                         * its first section */
   int ports[ARRAYSIZE(checked)];
   Bool suffix[ARRAYSIZE(checked)];     /* the address had a "/" */
   CheckLine failed[ARRAYSIZE(checked)];   /* first value that fails */
   CheckLine mask;                      /* the [host] netmask line */
} CheckState;


/* "path:line: text" on stderr, unprintable bytes escaped. */
static void
PrintLocation(const char *path, const CheckLine *l)
{
   size_t len = l->len;

   while (len > 0 && (l->text[len - 1] == '\n' || l->text[len - 1] == '\r')) {
      len--;
   }
   fprintf(stderr, "%s:%d: ", path, l->number);
   for (size_t i = 0; i < len; i++) {
      unsigned char c = (unsigned char)l->text[i];

      if ((c < 0x20 && c != '\t') || c == 0x7F) {
         fprintf(stderr, "\\x%02X", c);
      } else {
         fputc(c, stderr);
      }
   }
   fputc('\n', stderr);
}


/* The location, then the reason; the exit code of a refused line. */
static int
Refuse(const char *path, const CheckLine *l, const char *reason)
{
   PrintLocation(path, l);
   fprintf(stderr, "%s\n", reason);
   return NAT_EXIT_CONFIG;
}


/*
 * CheckValue --
 *    Entry key = value of checked[i]: 0 when it parses; else the exit code,
 *    with the messages to err (none when NULL).
 */
static int
CheckValue(int i, const char *key, const char *value, FILE *err,
           int *ports)
{
   char *copy = strdup(value);
   uint16 hostPort, guestPort, port;
   uint32 addr;
   uint8 mac[6];
   int prefix;
   int code = 0;

   if (copy == NULL) {
      return 0;
   }
   switch (checked[i].kind) {
   case CHECK_ADDRESS:
      code = ParseAddressValue(copy, &addr, &prefix, err);
      break;
   case CHECK_MASK:
      code = ParseMask(copy, &prefix, err);
      break;
   case CHECK_HOSTMAC:
      /* With -M, [host] hostMAC is not read. */
      if (memcmp(natHostMAC, "\0\0\0\0\0\0", 6) == 0 &&
          Nat_ParseMAC(copy, mac) != 0) {
         if (err != NULL) {
            printf("Error with host MAC configuration parameter in "
                   "configuration file.\n");
         }
         code = NAT_EXIT_HOSTMAC;
      }
      break;
   case CHECK_MAC:
      if (Nat_ParseMAC(copy, mac) != 0) {
         Say(err, "%s is not a valid MAC address\n", copy);
         code = NAT_EXIT_CONFIG;
      }
      break;
   case CHECK_NUMBER:
      if (!Nat_StrToUlong32(copy, &addr)) {
         Say(err, "%s is not a number\n", copy);
         code = NAT_EXIT_CONFIG;
      }
      break;
   case CHECK_FORWARD:
      code = ParseForward(checked[i].proto, key, copy, &hostPort, &addr,
                          &guestPort, err);
      break;
   default:
      /* Ports past the list's room are never read. */
      if (strcasecmp(key, "port") == 0 && ++*ports <= checked[i].maxPorts &&
          !ParsePort(copy, &port)) {
         Say(err, "The specified port: %s in section %s is not a valid "
             "port number\n", copy, checked[i].section);
         code = NAT_EXIT_PRIV_PORT;
      }
      break;
   }
   free(copy);
   return code;
}


/* Keeps a copy of line l with its entry for a later report. */
static void
Keep(CheckLine *to, const CheckLine *l, const char *key, const char *value)
{
   to->number = l->number;
   to->len = l->len;
   to->text = (char *)malloc(l->len + 1);
   if (to->text != NULL) {
      memcpy(to->text, l->text, l->len);
      to->text[l->len] = '\0';
   }
   to->key = strdup(key);
   to->value = strdup(value);
   if (to->text == NULL || to->key == NULL || to->value == NULL) {
      free(to->text);
      free(to->key);
      free(to->value);
      memset(to, 0, sizeof *to);
   }
}


/* A "key = value" line p of the current section. */
static int
CheckEntry(CheckState *st, const CheckLine *l, const char *p)
{
   const char *sep = strpbrk(p, "=:");
   const char *end = sep;
   char *key;
   char *value;

   while (end > p && isspace((unsigned char)end[-1])) {
      end--;
   }
   if (end == p) {
      return Refuse(st->path, l, "entry without a key");
   }
   /* Before the first header: never looked up. */
   if (st->sect == NULL) {
      return 0;
   }
   key = strndup(p, (size_t)(end - p));
   value = NatConfig_ReadValue(NatConfig_SkipBlanks(sep + 1), FALSE);
   for (size_t i = 0; key != NULL && value != NULL && i < ARRAYSIZE(checked);
        i++) {
      if (strcasecmp(st->sect, checked[i].section) != 0) {
         continue;
      }
      if (checked[i].key == NULL) {
         if (st->list[i] < 0 || st->failed[i].text != NULL) {
            continue;
         }
      } else if (strcasecmp(key, checked[i].key) != 0 || st->seen[i]) {
         continue;
      } else {
         /* Only the first one is ever looked up. */
         st->seen[i] = TRUE;
         st->suffix[i] = strrchr(value, '/') != NULL;
      }
      if (checked[i].kind == CHECK_MASK) {
         Keep(&st->mask, l, key, value);
      } else if (CheckValue(i, key, value, NULL, &st->ports[i]) != 0) {
         Keep(&st->failed[i], l, key, value);
      }
   }
   free(key);
   free(value);
   return 0;
}


/* One line: l->len bytes, the newline included. */
static int
CheckOneLine(CheckState *st, const CheckLine *l)
{
   const char *p;

   if (memchr(l->text, '\0', l->len) != NULL) {
      return Refuse(st->path, l, "NUL byte in the line");
   }
   for (size_t i = 0; i < l->len; i++) {
      unsigned char c = (unsigned char)l->text[i];

      if ((c < 0x20 && !isspace(c)) || c == 0x7F) {
         return Refuse(st->path, l, "control character in the line");
      }
   }
   p = NatConfig_SkipBlanks(l->text);
   if (*p == '\0' || *p == '#') {
      return 0;
   }
   if (*p == '[') {
      const char *close = strchr(p + 1, ']');

      if (close == NULL) {
         return Refuse(st->path, l, "section header without ']'");
      }
      free(st->sect);
      st->sect = strndup(p + 1, (size_t)(close - (p + 1)));
      for (size_t i = 0; i < ARRAYSIZE(checked); i++) {
         if (checked[i].key != NULL) {
            continue;
         }
         /* Only the first section of a list's name is read. */
         st->list[i] = -1;
         if (st->sect != NULL &&
             strcasecmp(st->sect, checked[i].section) == 0 && !st->seen[i]) {
            st->seen[i] = TRUE;
            st->list[i] = 0;
         }
      }
      return 0;
   }
   if (strpbrk(p, "=:") == NULL) {
      return Refuse(st->path, l,
                    "neither a section header, a comment nor an entry");
   }
   return CheckEntry(st, l, p);
}


/* The first value that fails, in the order start-up reads them. */
static int
ReportFirstFailure(CheckState *st)
{
   for (size_t i = 0; i < ARRAYSIZE(checked); i++) {
      CheckLine *f = &st->failed[i];
      int ports = 0;

      if (checked[i].kind == CHECK_MASK) {
         /* [host] netmask counts when ip or extIP has no suffix. */
         if (st->mask.text == NULL ||
             (st->suffix[CHECK_IP] && st->suffix[CHECK_EXTIP]) ||
             CheckValue(i, st->mask.key, st->mask.value, NULL, &ports) == 0) {
            continue;
         }
         f = &st->mask;
      }
      if (f->text != NULL) {
         PrintLocation(st->path, f);
         /* A list's count starts over: only this entry is checked. */
         ports = 0;
         return CheckValue(i, f->key, f->value, stderr, &ports);
      }
   }
   return 0;
}


int
NatConfig_Check(void)
{
   CheckState st;
   CheckLine l;
   size_t room = 0;
   ssize_t n;
   int code = 0;
   struct stat sb;

   /* A device or a FIFO would be read for ever, or block. */
   if (stat(natConfigPath, &sb) == 0 && !S_ISREG(sb.st_mode) &&
       !S_ISDIR(sb.st_mode)) {
      fprintf(stderr, "Cannot read configuration file %s: it is not a regular "
              "file\n", natConfigPath);
      return NAT_EXIT_CONFIG;
   }
   FILE *f = fopen(natConfigPath, "r");

   if (f == NULL) {
      /* No file: every setting has its default. */
      return 0;
   }
   memset(&st, 0, sizeof st);
   memset(&l, 0, sizeof l);
   st.path = natConfigPath;
   for (size_t i = 0; i < ARRAYSIZE(checked); i++) {
      st.list[i] = -1;
   }
   while (code == 0 && (n = getline(&l.text, &room, f)) > 0) {
      l.number++;
      l.len = (size_t)n;
      code = CheckOneLine(&st, &l);
   }
   if (code == 0 && ferror(f)) {
      fprintf(stderr, "Cannot read configuration file %s: %s\n",
              natConfigPath, strerror(errno));
      code = NAT_EXIT_CONFIG;
   }
   if (code == 0) {
      code = ReportFirstFailure(&st);
   }
   for (size_t i = 0; i <= ARRAYSIZE(checked); i++) {
      CheckLine *k = i < ARRAYSIZE(checked) ? &st.failed[i] : &st.mask;

      free(k->text);
      free(k->key);
      free(k->value);
   }
   free(st.sect);
   free(l.text);
   fclose(f);
   return code;
}
