/* vmhsCfgLimits.cpp --
 *    The limits and defaults a user interface needs to configure a
 *    virtual machine, published under cfgLimits/ of the host path: the
 *    guest operating systems of each virtual hardware version with their
 *    defaults and memory recommendations for this host's memory, the
 *    memory limits and the device counts.
 */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "vmhsInt.h"
#include "vmhsUtil.h"

namespace {

/* One memory recommendation: from a host of minHostMb on, a guest
 * needs minMb and gets defaultMb. */
struct MemRow {
   int32 minHostMb;
   int32 minMb;
   int32 defaultMb;
   bool warning;
};

struct MemList {
   const MemRow *rows;
   size_t count;
};

#define MEM_LIST(name, ...)                                           \
   const MemRow name##Rows[] = {__VA_ARGS__};                         \
   const MemList name = {name##Rows, sizeof name##Rows / sizeof(MemRow)}

/* The lists guests share, named by a guest that carries them. */
MEM_LIST(kMemWin31, {32, 16, 16, false}, {64, 16, 16, false},
         {96, 16, 16, false}, {128, 16, 16, false}, {192, 16, 16, false},
         {256, 16, 16, false}, {384, 16, 16, false}, {512, 16, 16, false},
         {768, 16, 16, false});
MEM_LIST(kMemWin95, {32, 16, 16, false}, {64, 32, 32, false},
         {96, 64, 64, false}, {128, 64, 64, false}, {192, 64, 64, false},
         {256, 64, 64, false}, {384, 64, 64, false}, {512, 64, 64, false},
         {768, 64, 64, false});
MEM_LIST(kMemWin98, {64, 32, 32, false}, {96, 64, 64, false},
         {128, 64, 64, false}, {192, 64, 96, false}, {256, 64, 96, false},
         {384, 64, 128, false}, {512, 64, 192, false}, {768, 64, 256, false});
MEM_LIST(kMemWinNT, {64, 32, 32, true}, {96, 64, 64, false},
         {128, 64, 64, false}, {192, 64, 128, false}, {256, 64, 128, false},
         {384, 64, 176, false}, {512, 64, 192, false}, {768, 64, 256, false});
MEM_LIST(kMemWin2000Serv, {64, 32, 32, true}, {96, 64, 64, true},
         {128, 64, 64, true}, {192, 128, 128, false}, {256, 128, 176, false},
         {384, 128, 256, false}, {512, 128, 256, false},
         {768, 128, 384, false});
MEM_LIST(kMemWinXP, {64, 32, 32, true}, {96, 64, 64, false},
         {128, 64, 64, false}, {192, 128, 128, false}, {256, 128, 160, false},
         {384, 128, 192, false}, {512, 128, 224, false},
         {768, 128, 256, false});
/* The row at 1024 stands twice. */
MEM_LIST(kMemLonghorn, {64, 32, 32, true}, {96, 64, 64, true},
         {128, 64, 64, true}, {192, 128, 128, true}, {256, 128, 176, true},
         {384, 256, 256, true}, {512, 256, 256, true}, {768, 512, 512, false},
         {1024, 512, 512, false}, {1024, 512, 512, false});
MEM_LIST(kMemLinux, {32, 16, 16, true}, {64, 32, 32, true},
         {96, 32, 32, true}, {128, 32, 64, false}, {192, 32, 96, false},
         {256, 32, 128, false}, {384, 32, 160, false}, {512, 32, 192, false},
         {768, 32, 256, false});
MEM_LIST(kMemSjds, {32, 16, 16, true}, {64, 32, 32, true}, {96, 32, 32, true},
         {128, 32, 64, true}, {192, 32, 96, true}, {256, 32, 128, false},
         {384, 32, 160, false}, {512, 32, 192, false}, {768, 32, 256, false});
MEM_LIST(kMemNetware4, {64, 256, 256, true}, {96, 256, 256, true},
         {128, 256, 256, true}, {192, 256, 256, true}, {256, 256, 256, false},
         {384, 256, 256, false}, {512, 256, 256, false},
         {768, 256, 256, false});
/* The fifth row is at 512 and stands before the one at 384, so a host
 * of 256 to 383 MB ends on the row at 192. */
MEM_LIST(kMemNetware5, {64, 512, 512, true}, {96, 512, 512, true},
         {128, 512, 512, true}, {192, 512, 512, true}, {512, 512, 512, false},
         {384, 512, 512, false}, {512, 512, 512, false},
         {768, 512, 512, false});
MEM_LIST(kMemNetware6, {64, 512, 512, true}, {96, 512, 512, true},
         {128, 512, 512, true}, {192, 512, 512, true}, {256, 512, 512, true},
         {384, 512, 512, true}, {512, 512, 512, false},
         {768, 512, 512, false});
MEM_LIST(kMemSolaris6, {64, 32, 32, false}, {96, 32, 32, false},
         {128, 32, 64, false}, {192, 32, 96, false}, {256, 32, 128, false},
         {384, 32, 160, false}, {512, 32, 192, false}, {768, 32, 256, false});
MEM_LIST(kMemSolaris9, {64, 32, 32, false}, {96, 64, 64, false},
         {128, 96, 96, false}, {192, 96, 128, false}, {256, 96, 128, false},
         {384, 96, 128, false}, {512, 96, 128, false}, {768, 96, 128, false});
MEM_LIST(kMemSolaris10, {64, 32, 32, true}, {96, 64, 64, true},
         {128, 96, 96, true}, {192, 128, 128, true}, {256, 128, 128, true},
         {384, 256, 160, true}, {512, 256, 256, true},
         {768, 256, 512, false});
MEM_LIST(kMemFreeBSD, {64, 32, 32, true}, {96, 32, 32, true},
         {128, 32, 64, false}, {192, 32, 96, false}, {256, 32, 128, false},
         {384, 32, 160, false}, {512, 32, 192, false}, {768, 32, 256, false});
MEM_LIST(kMemSolaris9V7, {64, 32, 32, false}, {96, 64, 64, false},
         {128, 96, 96, false}, {192, 96, 128, false}, {256, 96, 128, false},
         {384, 96, 160, false}, {512, 96, 256, false}, {768, 96, 384, false});
MEM_LIST(kMemSolaris10V7, {64, 32, 32, true}, {96, 64, 64, true},
         {128, 96, 96, true}, {192, 96, 128, true}, {256, 96, 128, true},
         {384, 96, 160, true}, {512, 96, 256, false}, {768, 96, 384, false});

/* A guest: flags in the order supported, defaultScsiDisk,
 * defaultLsiAdapter, defaultUsb, defaultAudio, is64Bit, "-" for FALSE
 * ("SD-UA-"). */
struct Guest {
   const char *key;
   const char *name;
   const char *flags;
   int64 diskMb;
   int32 colorDepth;
   int32 maxVcpus;
   const MemList *memory;
};

struct Family {
   const char *key;
   const char *name;
   const char *defaultGuest;
   const Guest *guests;
   size_t count;
};

struct GuestSet {
   int32 hwVersion;
   const char *defaultFamily;
   const Family *families;
   size_t count;
};

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

const Guest kWindows8[] = {
   {"win31", "Windows 3.1", "S---A-", 8192, 8, 1, &kMemWin31},
   {"win95", "Windows 95", "S---A-", 8192, 8, 1, &kMemWin95},
   {"win98", "Windows 98", "S--UA-", 8192, 8, 1, &kMemWin98},
   {"winMe", "Windows Me", "S--UA-", 8192, 8, 1, &kMemWin98},
   {"winNT", "Windows NT", "SD--A-", 8192, 8, 1, &kMemWinNT},
   {"win2000Pro", "Windows 2000 Professional", "SD-UA-", 8192, 8, 1,
    &kMemWinNT},
   {"win2000Serv", "Windows 2000 Server", "SD-UA-", 8192, 8, 2,
    &kMemWin2000Serv},
   {"win2000AdvServ", "Windows 2000 Advanced Server", "SD-UA-", 8192, 8, 2,
    &kMemWin2000Serv},
   {"winXPHome", "Windows XP Home Edition", "S--UA-", 8192, 8, 1, &kMemWinXP},
   {"winXPPro", "Windows XP Professional", "S--UA-", 8192, 8, 1, &kMemWinXP},
   {"winXPPro-64", "Windows XP Professional x64 Edition", "SDLU-6", 8192, 8,
    1, &kMemWinXP},
   {"winNetWeb", "Windows Server 2003 Web Edition", "SDLUA-", 8192, 8, 1,
    &kMemWin2000Serv},
   {"winNetStandard", "Windows Server 2003 Standard Edition", "SDLUA-", 8192,
    8, 1, &kMemWin2000Serv},
   {"winNetEnterprise", "Windows Server 2003 Enterprise Edition", "SDLUA-",
    8192, 8, 1, &kMemWin2000Serv},
   {"winNetBusiness", "Windows Server 2003 Small Business", "SDLUA-", 8192, 8,
    1, &kMemWin2000Serv},
   {"winNetStandard-64", "Windows Server 2003 Standard x64 Edition", "SDLU-6",
    8192, 8, 1, &kMemWin2000Serv},
   {"winNetEnterprise-64", "Windows Server 2003 Enterprise x64 Edition",
    "SDLU-6", 8192, 8, 1, &kMemWin2000Serv},
   {"longhorn", "Windows Vista (experimental)", "SDLUA-", 16384, 8, 1,
    &kMemLonghorn},
   {"longhorn-64", "Windows Vista x64 Edition (experimental)", "SDLU-6",
    24576, 8, 1, &kMemLonghorn},
};

const Guest kLinux8[] = {
   {"redhat", "Red Hat Linux", "SD-UA-", 8192, 16, 2, &kMemLinux},
   {"rhel2", "Red Hat Enterprise Linux 2", "SD-UA-", 8192, 16, 2, &kMemLinux},
   {"rhel3", "Red Hat Enterprise Linux 3", "SDLUA-", 8192, 16, 2, &kMemLinux},
   {"rhel3-64", "Red Hat Enterprise Linux 3 64-bit", "SDLUA6", 8192, 16, 2,
    &kMemLinux},
   {"rhel4", "Red Hat Enterprise Linux 4", "SDLUA-", 8192, 16, 2, &kMemLinux},
   {"rhel4-64", "Red Hat Enterprise Linux 4 64-bit", "SDLUA6", 8192, 16, 2,
    &kMemLinux},
   {"suse", "SUSE Linux", "SDLUA-", 8192, 16, 2, &kMemLinux},
   {"suse-64", "SUSE Linux 64-bit", "SDLUA6", 8192, 16, 2, &kMemLinux},
   {"sles", "SUSE Linux Enterprise Server", "SDLUA-", 8192, 16, 2,
    &kMemLinux},
   {"sles-64", "SUSE Linux Enterprise Server 64-bit", "SDLUA6", 8192, 16, 2,
    &kMemLinux},
   {"nld9", "Novell Linux Desktop 9", "S--UA-", 8192, 16, 2, &kMemLinux},
   {"sjds", "Sun Java Desktop System", "SDLUA-", 8192, 16, 2, &kMemSjds},
   {"mandrake", "Mandrake Linux", "SD-UA-", 8192, 16, 2, &kMemLinux},
   {"turbolinux", "Turbolinux", "SD-UA-", 8192, 16, 2, &kMemLinux},
   {"ubuntu", "Ubuntu", "SDLUA-", 8192, 16, 2, &kMemLinux},
   {"ubuntu-64", "Ubuntu 64-bit (experimental)", "SDLUA6", 8192, 16, 2,
    &kMemLinux},
   {"other24xlinux", "Other Linux 2.4.x kernel", "SD-UA-", 8192, 16, 2,
    &kMemLinux},
   {"other24xlinux-64", "Other Linux 2.4.x kernel 64-bit", "SDLUA6", 8192, 16,
    2, &kMemLinux},
   {"other26xlinux", "Other Linux 2.6.x kernel", "SDLUA-", 8192, 16, 2,
    &kMemLinux},
   {"other26xlinux-64", "Other Linux 2.6.x kernel 64-bit", "SDLUA6", 8192, 16,
    2, &kMemLinux},
   {"otherlinux", "Other Linux", "SD-UA-", 8192, 16, 2, &kMemLinux},
   {"otherlinux-64", "Other Linux 64-bit", "SDLUA6", 8192, 16, 2, &kMemLinux},
   {"linux", "Other Linux", "-D-UA-", 8192, 16, 2, &kMemLinux},
};

const Guest kNetware8[] = {
   {"netware4", "NetWare 4", "------", 8192, 8, 1, &kMemNetware4},
   {"netware5", "NetWare 5", "S-L---", 8192, 8, 1, &kMemNetware5},
   {"netware6", "NetWare 6", "SDL---", 8192, 8, 1, &kMemNetware6},
};

const Guest kSolaris8[] = {
   {"solaris6", "Solaris 6", "----A-", 8192, 16, 1, &kMemSolaris6},
   {"solaris7", "Solaris 7", "----A-", 8192, 16, 1, &kMemSolaris6},
   {"solaris8", "Solaris 8", "----A-", 8192, 16, 1, &kMemSolaris6},
   {"solaris9", "Solaris 9 (experimental)", "S-L-A-", 8192, 16, 1,
    &kMemSolaris9},
   {"solaris10", "Solaris 10 (experimental)", "S-L-A-", 8192, 16, 1,
    &kMemSolaris10},
   {"solaris10-64", "Solaris 10 64-bit (experimental)", "SDL-A6", 8192, 16, 1,
    &kMemSolaris10},
};

const Guest kOther8[] = {
   {"dos", "MS-DOS", "S---A-", 8192, 8, 1, &kMemWin31},
   {"freeBSD", "FreeBSD", "S-LUA-", 8192, 16, 1, &kMemFreeBSD},
   {"freeBSD-64", "FreeBSD 64-bit", "SDLUA6", 8192, 16, 1, &kMemFreeBSD},
   {"darwin", "Darwin (unsupported)", "---UA-", 8192, 16, 2, &kMemNetware5},
   {"other", "Other", "S---A-", 8192, 16, 1, &kMemSolaris6},
   {"other-64", "Other 64-bit", "S-L-A6", 8192, 16, 1, &kMemSolaris6},
   {"os2", "OS2", "----A-", 8192, 16, 1, &kMemFreeBSD},
};

const Guest kWindows7[] = {
   {"win31", "Windows 3.1", "S---A-", 4096, 8, 1, &kMemWin31},
   {"win95", "Windows 95", "S---A-", 4096, 8, 1, &kMemWin95},
   {"win98", "Windows 98", "S--UA-", 4096, 8, 1, &kMemWin98},
   {"winMe", "Windows Me", "S--UA-", 4096, 8, 1, &kMemWin98},
   {"winNT", "Windows NT", "SD--A-", 4096, 8, 1, &kMemWinNT},
   {"win2000Pro", "Windows 2000 Professional", "SD-UA-", 4096, 8, 1,
    &kMemWinNT},
   {"win2000Serv", "Windows 2000 Server", "SD-UA-", 4096, 8, 2,
    &kMemWin2000Serv},
   {"win2000AdvServ", "Windows 2000 Advanced Server", "SD-UA-", 4096, 8, 2,
    &kMemWin2000Serv},
   {"winXPHome", "Windows XP Home Edition", "S--UA-", 4096, 8, 1, &kMemWinXP},
   {"winXPPro", "Windows XP Professional", "S--UA-", 4096, 8, 1, &kMemWinXP},
   {"winNetWeb", "Windows Server 2003 Web Edition", "S--UA-", 4096, 8, 1,
    &kMemWin2000Serv},
   {"winNetStandard", "Windows Server 2003 Standard Edition", "S--UA-", 4096,
    8, 1, &kMemWin2000Serv},
   {"winNetEnterprise", "Windows Server 2003 Enterprise Edition", "S--UA-",
    4096, 8, 1, &kMemWin2000Serv},
   {"winNetBusiness", "Windows Small Business Server 2003", "S--UA-", 4096, 8,
    1, &kMemWin2000Serv},
   {"longhorn", "Windows Vista (experimental)", "SDLUA-", 8192, 8, 1,
    &kMemWin2000Serv},
};

const Guest kLinux7[] = {
   {"redhat", "Red Hat Linux", "SD-UA-", 4096, 16, 2, &kMemLinux},
   {"rhel2", "Red Hat Enterprise Linux 2", "SD-UA-", 4096, 16, 2, &kMemLinux},
   {"rhel3", "Red Hat Enterprise Linux 3", "SDLUA-", 4096, 16, 2, &kMemLinux},
   {"suse", "SUSE Linux", "SD-UA-", 4096, 16, 2, &kMemLinux},
   {"sles", "SUSE Linux Enterprise Server", "SD-UA-", 4096, 16, 2,
    &kMemLinux},
   {"mandrake", "Mandrake Linux", "SD-UA-", 4096, 16, 2, &kMemLinux},
   {"turbolinux", "Turbolinux", "SD-UA-", 4096, 16, 2, &kMemLinux},
   {"other24xlinux", "Other Linux 2.4.x kernel", "SD-UA-", 4096, 16, 2,
    &kMemLinux},
   {"other26xlinux", "Other Linux 2.6.x kernel", "SD-UA-", 4096, 16, 2,
    &kMemLinux},
   {"otherlinux", "Other Linux", "SD-UA-", 4096, 16, 2, &kMemLinux},
   {"linux", "Other Linux", "-D-UA-", 4096, 16, 2, &kMemLinux},
};

const Guest kNetware7[] = {
   {"netware4", "NetWare 4", "----A-", 4096, 8, 1, &kMemNetware4},
   {"netware5", "NetWare 5", "S-L-A-", 4096, 8, 1, &kMemNetware4},
   {"netware6", "NetWare 6", "S-L-A-", 4096, 8, 1, &kMemNetware6},
};

const Guest kSolaris7[] = {
   {"solaris6", "Solaris 6", "----A-", 4096, 16, 1, &kMemSolaris6},
   {"solaris7", "Solaris 7", "----A-", 4096, 16, 1, &kMemSolaris6},
   {"solaris8", "Solaris 8", "----A-", 4096, 16, 1, &kMemSolaris6},
   {"solaris9", "Solaris 9 (experimental)", "S---A-", 4096, 16, 1,
    &kMemSolaris9V7},
   {"solaris10", "Solaris 10 (experimental)", "S---A-", 4096, 16, 1,
    &kMemSolaris10V7},
};

const Guest kOther7[] = {
   {"dos", "MS-DOS", "S---A-", 4096, 8, 1, &kMemWin31},
   {"freeBSD", "FreeBSD", "S--UA-", 4096, 16, 1, &kMemFreeBSD},
   {"other", "Other", "S---A-", 4096, 16, 1, &kMemSolaris6},
   {"os2", "OS2", "----A-", 4096, 16, 1, &kMemFreeBSD},
};

#define FAMILIES(suffix)                                                     \
   {"windows", "Microsoft Windows", "win2000Pro", kWindows##suffix,          \
    COUNT(kWindows##suffix)},                                                \
   {"linux", "Linux", "redhat", kLinux##suffix, COUNT(kLinux##suffix)},      \
   {"netware", "Novell NetWare", "netware5", kNetware##suffix,               \
    COUNT(kNetware##suffix)},                                                \
   {"solaris", "Sun Solaris", "solaris9", kSolaris##suffix,                  \
    COUNT(kSolaris##suffix)},                                                \
   {"other", "Other", "dos", kOther##suffix, COUNT(kOther##suffix)}

const Family kFamilies8[] = {FAMILIES(8)};
const Family kFamilies7[] = {FAMILIES(7)};

const GuestSet kSets[] = {
   {8, "windows", kFamilies8, COUNT(kFamilies8)},
   {7, "windows", kFamilies7, COUNT(kFamilies7)},
};

std::string
Lower(const char *s)
{
   std::string out(s);
   for (char &c : out) {
      c = (char)tolower((unsigned char)c);
   }
   return out;
}


/* Writes the values in order below the context's current path; the
 * first failure ends it. */
struct Writer {
   VmdbCtx *ctx;
   std::string base;
   int ret;

   void Str(const char *name, const std::string &value) {
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, (base + name).c_str(), value.c_str());
      }
   }
   void Int(const char *name, int64 value) {
      if (ret >= 0) {
         ret = Vmdb_SetInt64(ctx, (base + name).c_str(), value);
      }
   }
   void Flag(const char *name, bool value) {
      if (ret >= 0) {
         ret = Vmdb_SetBool(ctx, (base + name).c_str(), value);
      }
   }
};


/* The memory nodes of a guest: the smallest threshold, and the values
 * of the last row, in stored order, that the host reaches (none of its
 * own below every threshold). */
void
PublishMemory(Writer *w, const MemList *memory, int32 hostMb)
{
   int32 minHost = 0;
   const MemRow *reached = NULL;
   for (size_t i = 0; i < memory->count; i++) {
      const MemRow &r = memory->rows[i];
      minHost = minHost > 0 && minHost < r.minHostMb ? minHost : r.minHostMb;
      if (hostMb >= r.minHostMb) {
         reached = &r;
      }
   }
   w->Int("memory/minHostMb", minHost);
   if (reached != NULL) {
      w->Int("memory/minMb", reached->minMb);
      w->Int("memory/defaultMb", reached->defaultMb);
      w->Flag("memory/warning", reached->warning);
   }
}


/* One guest at base: the flat list's form, or with hwVersion the form
 * of a set's family (audio, 64 bits, and up to version 7 rawKey). */
int
PublishGuest(VmdbCtx *ctx, const std::string &base, const Family &family,
             const Guest &g, int32 hostMb, int32 hwVersion)
{
   Writer w = {ctx, base, 0};
   const bool inSet = hwVersion > 0;
   if (!inSet) {
      w.Str("family", family.key);
   }
   w.Str("key", Lower(g.key));
   if (inSet && hwVersion <= 7) {
      w.Str("rawKey", g.key);
   }
   if (inSet) {
      w.Str("family", Lower(family.key));
   }
   w.Str("name", g.name);
   w.Flag("supported", g.flags[0] != '-');
   w.Flag("defaultScsiDisk", g.flags[1] != '-');
   w.Flag("defaultLsiAdapter", g.flags[2] != '-');
   w.Flag("defaultUsb", g.flags[3] != '-');
   if (inSet) {
      w.Flag("defaultAudio", g.flags[4] != '-');
      w.Flag("is64Bit", g.flags[5] != '-');
   }
   w.Int("defaultDiskSize", g.diskMb << 20);
   w.Int("defaultColorDepth", g.colorDepth);
   w.Int("maxVcpuNum", g.maxVcpus);
   PublishMemory(&w, g.memory, hostMb);
   return w.ret;
}


/* Every guest of the set in one list, numbered across the families. */
int
PublishGuestList(VmdbCtx *ctx, const GuestSet &set, int32 hostMb)
{
   int ret = Vmdb_Unset(ctx, "cfgLimits/guest");
   ret = ret == VMDB_E_NOTFOUND ? 0 : ret;
   uint32 n = 0;
   for (size_t f = 0; ret >= 0 && f < set.count; f++) {
      const Family &family = set.families[f];
      for (size_t i = 0; ret >= 0 && i < family.count; i++) {
         char base[64];
         snprintf(base, sizeof base, "cfgLimits/guest/#%.4x/", n++);
         ret = PublishGuest(ctx, base, family, family.guests[i], hostMb, 0);
      }
   }
   return ret;
}


int
PublishSet(VmdbCtx *ctx, const GuestSet &set, int32 hostMb)
{
   char base[64];
   snprintf(base, sizeof base, "cfgLimits/gosinfos/#%d/", set.hwVersion);
   int ret = Vmdb_Unset(ctx, base);
   ret = ret == VMDB_E_NOTFOUND ? 0 : ret;
   Writer w = {ctx, base, ret};
   w.Str("defaultFamily", set.defaultFamily);
   for (size_t f = 0; w.ret >= 0 && f < set.count; f++) {
      const Family &family = set.families[f];
      char fam[96];
      snprintf(fam, sizeof fam, "%sfamilies/#%d/", base, (int)f);
      Writer fw = {ctx, fam, 0};
      fw.Str("key", Lower(family.key));
      fw.Str("name", family.name);
      const char *def = family.defaultGuest;
      for (size_t i = 0; def == NULL && i < family.count; i++) {
         if (family.guests[i].flags[0] != '-') {
            def = family.guests[i].key;
         }
      }
      if (def != NULL) {
         fw.Str("defaultGuest", Lower(def));
      }
      for (size_t i = 0; fw.ret >= 0 && i < family.count; i++) {
         char guest[128];
         snprintf(guest, sizeof guest, "%sguests/#%.4x/", fam, (unsigned)i);
         fw.ret = PublishGuest(ctx, guest, family, family.guests[i], hostMb,
                               set.hwVersion);
      }
      w.ret = fw.ret;
   }
   return w.ret;
}


/* The memory all virtual machines together may take on a host of
 * sizeMb. */
int32
AllVmMemoryMb(int32 sizeMb)
{
   int64 s = sizeMb;
   double share = (double)s * 7.5 / 10;
   int64 rest = s - 128 < 9 * s / 10 ? s - 128 : 9 * s / 10;
   return (int32)(share > (double)rest ? share : (double)rest);
}

} // namespace


int
VMHSCfgLimits_Publish(VmdbCtx *ctx)
{
   char saved[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_GetCurrentPath(ctx, saved);
   int32 hostMb = 0;
   if (ret >= 0) {
      ret = Vmdb_GetInt(ctx, "info/memory/sizeMb", &hostMb);
   }
   if (ret >= 0) {
      ret = PublishGuestList(ctx, kSets[0], hostMb);
   }
   for (const GuestSet &set : kSets) {
      if (ret >= 0) {
         ret = PublishSet(ctx, set, hostMb);
      }
   }
   Writer w = {ctx, "cfgLimits/", ret};
   w.Int("allVMMemoryLimit/hostLimitMb", 4096);
   w.Int("allVMMemoryLimit/minMb", 16);
   w.Int("allVMMemoryLimit/maxMb", AllVmMemoryMb(hostMb));
   w.Int("allVMMemoryLimit/defaultMb", AllVmMemoryMb(hostMb));
   w.Int("perVMMemoryLimit/vmLimitMb", 3600);
   w.Int("dev/scsiDev/maxCtlr", 4);
   if (w.ret >= 0) {
      char type[41] = "";
      w.ret = Vmdb_Get(ctx, "setup/product/type", type, sizeof type);
      if (w.ret == VMDB_E_BUFFERSMALL) {
         w.ret = 0;   /* longer than any product type that counts */
         type[0] = '\0';
      }
      if (w.ret >= 0 && (strcmp(type, "brovane") == 0 ||
                         strcmp(type, "qadmi-server") == 0 ||
                         strcmp(type, "ulvest-server") == 0)) {
         w.Int("dev/scsiDev/maxPerCtlr", 16);
         w.Int("dev/nic/max", 4);
      }
   }
   Vmdb_SetCurrentPath(ctx, saved);
   return w.ret < 0 ? w.ret : 0;
}


int
VMHSCfgLimits_Populate(VMHostServices *hs)
{
   return VMHSCfgLimits_Publish(hs->ctx);
}
