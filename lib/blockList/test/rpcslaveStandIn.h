/* rpcslaveStandIn.h --
 *    A stand-in for the block-list helper program: a shell script that
 *    appends its arguments ("a|b|...|" and a new line) to "args" beside
 *    it, notes a descriptor 50 it was left, and prints "<verb>.out".
 */
#ifndef RPCSLAVE_STAND_IN_H
#define RPCSLAVE_STAND_IN_H

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "childProcess.h"

static const char kRpcslaveScript[] =
   "#!/bin/sh\n"
   "dir=$(dirname \"$0\")\n"
   "for a in \"$@\"; do printf '%s|' \"$a\" >> \"$dir/args\"; done\n"
   "echo >> \"$dir/args\"\n"
   "if [ -e /proc/$$/fd/50 ]; then echo leaked >> \"$dir/args\"; fi\n"
   "cat \"$dir/$2.out\"\n";

/* Installs the script as dir/rpcslave; renewals and releases succeed. */
static inline std::string
InstallRpcslave(const std::string &dir)
{
   std::string path = dir + "/rpcslave";
   WriteFile(path, kRpcslaveScript);
   chmod(path.c_str(), 0755);
   WriteFile(dir + "/Renew.out", "*RESULT* 0\n");
   WriteFile(dir + "/Release.out", "*RESULT* 0\n");
   return path;
}

/* The argument lines since the last call. */
static inline std::string
TakeRpcslaveArgs(const std::string &dir)
{
   std::string a = ReadFile(dir + "/args");
   unlink((dir + "/args").c_str());
   return a;
}

#endif
