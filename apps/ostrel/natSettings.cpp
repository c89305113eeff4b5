/* natSettings.cpp --
 *    The daemon's settings: address and netmask parsing, MAC addresses,
 *    forwarding and privileged-port lists, the MAC and pid files, the
 *    kernel check and the default configuration text.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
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


/*
 * ParseMask --
 *    maskText: "a.b.c.d" or a prefix length. Returns 0 with *prefix set, or
 *    the exit code after printing the message.
 */
static int
ParseMask(const char *maskText, int *prefix)
{
   if (strchr(maskText, '.') != NULL) {
      in_addr_t mask = inet_addr(maskText);
      uint32 host;

      if (mask == INADDR_NONE) {
         fprintf(stderr, "%s is not valid netmask (not a.b.c.d)\n", maskText);
         return NAT_EXIT_MASK_NOT_ADDR;
      }
      host = ntohl(mask);
      /* Ones then zeros: the complement plus one is a power of two (or 0). */
      if (((~host + 1) & ~host) != 0) {
         fprintf(stderr, "%s is not valid netmask (invalid value)\n", maskText);
         return NAT_EXIT_MASK_HOLES;
      }
      *prefix = __builtin_popcount(host);
   } else {
      uint32 number;

      if (!Nat_StrToUlong32(maskText, &number)) {
         fprintf(stderr, "%s is not valid netmask (not a number)\n", maskText);
         return NAT_EXIT_MASK_NOT_NUMBER;
      }
      *prefix = (int)(int32)number;
   }
   return 0;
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
   char *maskValue = NULL;
   const char *maskText = NULL;
   int len = 24;
   int code = 0;

   if (value != NULL) {
      char *slash = strrchr(value, '/');
      in_addr_t a;

      if (slash != NULL) {
         *slash = '\0';
         maskText = slash + 1;
      }
      a = inet_addr(value);
      if (a == INADDR_NONE) {
         fprintf(stderr, "%s is not valid IP address\n", value);
         free(value);
         Nat_CleanupExit(NAT_EXIT_BAD_IP);
      }
      *addr = a;
   }
   if (maskText == NULL) {
      maskValue = NatConfig_GetString("host", "netmask");
      maskText = maskValue;
   }
   if (maskText != NULL) {
      code = ParseMask(maskText, &len);
   }
   free(maskValue);
   free(value);
   if (code == 0 && (len < 1 || len > 30)) {
      fprintf(stderr, "Netmask must be in range 128.0.0.0 to 255.255.255.252\n");
      code = NAT_EXIT_MASK_RANGE;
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
      in_addr_t guestAddr;
      char *colon;
      int code = 0;
      int rc;

      if (!ParsePort(key, &hostPort)) {
         fprintf(stderr, "%s is not valid %s port number\n", key, proto);
         code = NAT_EXIT_FWD_HOST_PORT;
      } else if ((colon = strchr(value, ':')) == NULL) {
         fprintf(stderr, "%s is not valid %s destination address in form "
                 "a.b.c.d:port\n", value, proto);
         code = NAT_EXIT_FWD_NO_COLON;
      } else if (!ParsePort(colon + 1, &guestPort)) {
         fprintf(stderr, "%s does not contain valid %s port number\n", value,
                 proto);
         code = NAT_EXIT_FWD_DEST_PORT;
      } else {
         *colon = '\0';
         guestAddr = inet_addr(value);
         if (guestAddr == INADDR_NONE) {
            fprintf(stderr, "%s is not valid %s destination address\n", value,
                    proto);
            code = NAT_EXIT_FWD_DEST_ADDR;
         } else {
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

         if (!ParsePort(value, &port)) {
            fprintf(stderr, "The specified port: %s in section %s is not a "
                    "valid port number\n", value, section);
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
   }
   if (fclose(f) != 0) {
      rc = -1;
   }
   return rc;
}
