/* vmdbSchemaPeer.h --
 *    What the schema tests that run the database tests' peer program
 *    share: one transaction of the peer's sets below its mount.
 */
#ifndef VMDB_SCHEMA_PEER_H
#define VMDB_SCHEMA_PEER_H

#include <string>
#include <utility>
#include <vector>

#include "vmdbCnxPeerUtil.h"

typedef std::vector<std::pair<std::string, std::string>> VmdbSchemaPeerSets;

/* The sets (paths relative to mount) in one transaction of the peer:
 * the answer to its commit. */
static inline std::string
VmdbSchemaPeerCommit(VmdbTestPeer &peer, const std::string &mount,
                     const VmdbSchemaPeerSets &sets)
{
   EXPECT_EQ("ok 0", peer.Ask("begin"));
   for (const auto &s : sets) {
      EXPECT_EQ("ok 0", peer.Ask("set " + mount + s.first + " " + s.second))
         << s.first;
   }
   return peer.Ask("commit");
}

#endif
