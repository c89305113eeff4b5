/* natNetnsFixture.h --
 *    Fixture of the tests that run the real daemon in the namespaces of
 *    netns.sh: the skip checks, the namespaces up and down, the daemon on
 *    a TAP into the guest's namespace, and the helper programs the test
 *    starts, all ended in the teardown.
 */
#ifndef NAT_NETNS_FIXTURE_H
#define NAT_NETNS_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "natTestUtil.h"

namespace nattest {

/* The MAC the guest's side of the TAP gets. */
extern const char kGuestMAC[];

/* Runs fn in a child process (free to change namespaces); its text comes
 * back. */
std::string InChild(const std::function<std::string()> &fn);

/* Moves the calling process into the network namespace netns. */
bool EnterNs(const std::string &netns);

/* A raw packet socket for proto (an ETH_P_ value) bound to ifname in the
 * current namespace, flags (SOCK_NONBLOCK) added to its type; -1 on
 * failure. */
int PacketSocket(const char *ifname, unsigned proto, int flags = 0);

class NatNetnsFixture : public ::testing::Test {
protected:
   /* prefix: of the namespaces' names, different in every test program
    * (they run in parallel); needs: a shell command line that succeeds
    * when the tools are there; needsText: those tools, for the skip
    * message; tap: the TAP interface in the guest's namespace. */
   NatNetnsFixture(const char *prefix, const char *needs,
                   const char *needsText, const char *tap = "og0");

   void SetUp() override;
   void TearDown() override;

   /* netns.sh with args; its output in out_ and err_, its exit code. */
   int Script(const std::vector<std::string> &args);
   /* A shell command line inside namespace ns (out, srv or g1). */
   int In(const char *ns, const std::string &cmd);
   /* The full name of namespace which. */
   std::string Ns(const char *which) const { return name_ + "-" + which; }

   /* The daemon's command line in the daemon's namespace, behind
    * wrapper_, with opts before the device. */
   std::vector<std::string>
   DaemonArgs(const std::vector<std::string> &opts = {});
   /* The daemon with config in daemon_, up to its banner; with guest,
    * the guest's side of the TAP configured too (kGuestMAC, the default
    * address). */
   void StartDaemon(const std::string &config, bool guest = true);
   /* Ends the daemon with SIGTERM: status 0 and nothing on stderr. */
   void StopDaemon();

   /* A helper program through bash, ended in the teardown. */
   Child *Spawn(const std::vector<std::string> &argv);
   /* The SHA-256 of a file, in hex. */
   std::string Sha(const std::string &path);

   const std::string prefix_, needs_, needsText_, tap_;
   TempDir dir_;
   std::string script_, name_, conf_, out_, err_;
   std::vector<std::string> wrapper_;   /* runs the daemon (exec "$@") */
   bool up_ = false;
   std::unique_ptr<Child> daemon_;
   std::vector<std::unique_ptr<Child>> children_;
};

}  // namespace nattest

#endif
