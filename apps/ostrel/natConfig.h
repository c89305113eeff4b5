/* natConfig.h --
 *    The configuration file: a reader of sections and key = value lines
 *    that rescans the file on every lookup, and the daemon's settings
 *    loaded from it.
 */
#ifndef NAT_CONFIG_H
#define NAT_CONFIG_H

#include <stdio.h>
#include <sys/utsname.h>

#include "vm_basic_types.h"

/* Lines are read with fgets() into a buffer of this size, so a longer
 * line reads as several. */
#define NAT_CONFIG_LINE_SIZE 16383

typedef struct NatConfigFile {
   FILE *f;
   int refCount;
} NatConfigFile;

/* Iterator over the entries of one section (or over the section names). */
typedef struct NatConfigSection {
   NatConfigFile *file;   /* holds one reference */
   long offset;           /* next line to read; -1 when exhausted */
} NatConfigSection;

/* Opens path for reading. NULL for no path, no memory or no file. */
NatConfigFile *NatConfig_Open(const char *path);
/* Drops one reference; the last one closes the file and frees cf. */
void NatConfig_Release(NatConfigFile *cf);
/* Scans cf from its start for a "[name]" header. TRUE when found; cf is
 * then positioned just behind that line. */
Bool NatConfig_FindSection(NatConfigFile *cf, const char *name);
/* Iterator over the first section called name in the configuration file
 * (natConfigPath). NULL when the file, the section or memory is missing. */
NatConfigSection *NatConfig_OpenSection(const char *name);
/* The next entry's key as a new string, its value (a new string, "" when
 * empty) in *value when value is given. NULL at the end of the section.
 * The caller frees both. */
char *NatConfig_NextEntry(NatConfigSection *sect, char **value);
/* Releases the file reference and frees the iterator. */
void NatConfig_CloseSection(NatConfigSection *sect);
/* The value of the first entry key in any section called section, as a
 * new string; NULL when there is none. */
char *NatConfig_Lookup(NatConfigFile *cf, const char *section, const char *key);
/* NatConfig_Lookup on the configuration file; NULL also when it cannot be
 * opened. The caller frees the result. */
char *NatConfig_GetString(const char *section, const char *key);
/* The value as a decimal number in 32-bit unsigned arithmetic stored in a
 * signed int ("-5" is -5, beyond 4294967295 is -1); def when absent or not
 * wholly a number. */
int NatConfig_GetInt(const char *section, const char *key, int def);
/* Iterator over the section names of the configuration file. */
NatConfigSection *NatConfig_OpenSections(void);
/* The next section name (text between '[' and the first ']') as a new
 * string, or NULL at the end. */
char *NatConfig_NextSection(NatConfigSection *iter);
void NatConfig_CloseSections(NatConfigSection *iter);

/* p with its leading blanks (isspace) skipped. */
const char *NatConfig_SkipBlanks(const char *p);
/* The value that starts at p, by the file's rules (quotes, backslash
 * escapes, the end at a blank); crEnds: a carriage return also ends a
 * quoted value. A new string or NULL. */
char *NatConfig_ReadValue(const char *p, Bool crEnds);

/* strtoul(text, base 10) as on a 32-bit host: TRUE when the whole text was
 * consumed; *out gets the 32-bit result (overflow gives 0xFFFFFFFF). */
Bool Nat_StrToUlong32(const char *text, uint32 *out);

/*
 * Settings read at start-up (flags are TRUE when the value is non-zero).
 */
extern Bool natAllowAnyOUI;        /* [host] allowAnyOUI */
extern Bool natEnableDhcp;         /* [host] enableNatDhcp */
extern int natArpExpireTimeout;    /* [arp] expireTimeout, seconds */
extern int natTimeWaitTimeout;     /* [tcp] timeWaitTimeout; 0 = off */
extern Bool natDisablePush;        /* [tcp] disablePush */
extern int natUDPTimeout;          /* [udp] timeout, seconds */
extern int natUDPClusterDiff;      /* [udp] clusterDiff, seconds, >= 0 */

/* Privileged source-port lists, ports in host order. */
#define NAT_MAX_PRIV_PORTS 64
extern uint8 natPrivTCPCount;
extern uint16 natPrivTCPPorts[NAT_MAX_PRIV_PORTS];
extern Bool natPrivTCPAutodetect;
extern uint8 natPrivUDPCount;
extern uint16 natPrivUDPPorts[NAT_MAX_PRIV_PORTS];
extern Bool natPrivUDPAutodetect;

/* The configuration file checked whole before anything is opened: every
 * line a comment, a section header or an entry, and every value the
 * daemon reads one that parses. 0, or the exit code after the file name,
 * line number and text and the reason were printed. A missing file is
 * fine (the defaults apply). */
int NatConfig_Check(void);
/* A dotted quad of four decimal numbers 0 to 255, not 255.255.255.255
 * (which the address settings refuse). TRUE with *addr set. */
Bool Nat_ParseIPv4(const char *text, uint32 *addr);

/* Reads [host] allowAnyOUI, enableNatDhcp and [arp] expireTimeout. */
void NatConfig_LoadFlags(void);
/* Gateway, netmask, network, broadcast and external address from [host];
 * a bad value prints its message, cleans up and exits (110 to 114). */
void NatConfig_LoadAddresses(void);
/* Looks up [host] key: "a.b.c.d" with an optional "/prefix" or "/mask"
 * (else [host] netmask, else 24). Stores the address only when the key is
 * present. Exits on errors. */
void NatConfig_ParseAddress(const char *key, uint32 *addr, int *prefix);
/* Fixes the host MAC: -M wins; else the default, replaced by [host]
 * hostMAC. 0, or -1 when hostMAC does not parse. */
int NatConfig_LoadHostMAC(void);
/* The MAC to set on the device: the MAC file's, else an acceptable
 * [host] MAC. TRUE when mac was filled. */
Bool NatConfig_GetNatMAC(uint8 mac[6]);
/* Create the [IncomingTCP] / [IncomingUDP] forwardings; exit on errors
 * (105 to 109). */
void NatConfig_LoadIncomingTCP(void);
void NatConfig_LoadIncomingUDP(void);
/* Appends the "port" entries of the first [section] to list (while fewer
 * than 64 are held) and reads its autodetect flag. Exits with 131 on a bad
 * port. */
void NatConfig_LoadPrivilegedPorts(const char *section, uint8 *count,
                                   uint16 *list, Bool *autodetect);
/* The kernel check, then [tcp] timeWaitTimeout and disablePush. */
void NatConfig_LoadTCP(void);
/* [udp] timeout and clusterDiff. */
void NatConfig_LoadUDP(void);
/* Writes the default configuration text (the -G file) to natConfigPath,
 * without following a link. 0, or -1 when it cannot be opened. */
int NatConfig_WriteDefault(void);

/* "xx:xx:xx:xx:xx:xx" (exactly 17 characters, either case) into mac.
 * 0 or -1. */
int Nat_ParseMAC(const char *text, uint8 mac[6]);
/* One hexadecimal digit. 0 or -1. */
int Nat_HexDigit(char c, uint8 *value);
/* The first line of the MAC file that is a MAC once trimmed. 0 when found,
 * else -1. */
int NatMacFile_Read(const char *path, uint8 mac[6]);
/* Replaces the MAC file (through a temporary file and a rename). 0 or -1. */
int NatMacFile_Write(const char *path, const uint8 mac[6]);
/* Writes natMAC to natMacFilePath. 0 or -1. */
int NatMacFile_Save(void);
/* On kernels whose shutdown() is known to be broken, switches the
 * time-wait state off. */
void Nat_CheckKernelShutdown(void);
/* The uname() the kernel check calls (replaceable by tests). */
extern int (*natUname)(struct utsname *buf);

#endif
