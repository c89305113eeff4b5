/* standinChannel.h --
 *    The VM process stand-in's test-automation channel: a UNIX socket
 *    named "testAutomation-fd" in the VM's rendezvous directory. A client
 *    connects, reads the stand-in's process id, passes one end of a
 *    socket pair with five connection texts, and then sends API requests
 *    on that end; power-off and suspend change the VM's execution state,
 *    a snapshot request (38) takes a snapshot of the configuration with
 *    the snapshot library, a message (30) is logged with its request
 *    flags and body, every request is logged as hex and answered with a
 *    reply header.
 *
 *    The rendezvous root is HALVEX_STANDIN_RENDEZVOUS; without it no
 *    channel is served. HALVEX_STANDIN_CHANNEL switches the
 *    answers: "silent" (never answer), "close" (close the channel on a
 *    request), "error:<n>" (answer with error n).
 */
#ifndef STANDIN_CHANNEL_H
#define STANDIN_CHANNEL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "standinSocket.h"

namespace standin {

class Db;

/* The socket's name in the rendezvous directory. */
extern const char kChannelName[];

/*
 * Wire parsing; every parser takes untrusted bytes.
 */

/* The connection data after the passed descriptor: five NUL-terminated
 * texts. The block's length (> 0) with the texts, 0 when more bytes are
 * needed, -1 when no block of fewer than 1024 bytes can hold them. */
int ParseChannelData(const uint8_t *buf, size_t len,
                     std::vector<std::string> *texts);

/* One API request: its bytes, opcode and, for a body of at least four
 * bytes, the body's first word. */
struct ChannelRequest {
   std::vector<uint8_t> bytes;
   uint32_t opcode = 0;
   bool hasWord = false;
   uint32_t word = 0;
};

/* The largest request body the stand-in takes. */
const uint32_t kChannelMaxBody = 65536;

/* The first request in buf: its length (> 0), 0 when more bytes are
 * needed, -1 for a header that is no request or a body above
 * kChannelMaxBody. */
long ParseChannelRequest(const uint8_t *buf, size_t len, ChannelRequest *out);

/* The name and description of a snapshot request (38): after the
 * options and two bytes, the two lengths, then each text with its NUL
 * (an absent text has length 0 and no bytes). False when the request
 * does not hold them. */
bool ParseSnapshotRequest(const ChannelRequest &req, std::string *name,
                          std::string *description);

/* One data byte and one descriptor (SCM_RIGHTS) from sock: the
 * descriptor, or -1. */
int ReceiveFd(int sock);

/* Lower-case hex of the bytes, no separators. */
std::string Hex(const uint8_t *buf, size_t len);

enum class ChannelMode { Answer, Silent, Close, Error };

/* NULL or "" is Answer; "error:<n>" sets *error. False otherwise. */
bool ParseChannelMode(const char *text, ChannelMode *mode, uint32_t *error);


/*
 * The server.
 */
class Channel {
public:
   ~Channel();
   /* Makes the rendezvous directory and the link of cfgPath, listens and
    * serves from the GLib loop; false (logged) when it cannot. */
   bool Start(Db *db, const std::string &cfgPath, ChannelMode mode, uint32_t error);
   /* Closes everything and removes the socket, the directory and the
    * link (when it still points here). */
   void Stop();
   /* Closes the clients' channels; the socket still serves. */
   void DropClients();

   /* One client's passed descriptor and what it sent so far. */
   struct Conn {
      unsigned id = 0;
      int fd = -1;
      unsigned watch = 0;
      std::vector<uint8_t> in;
   };
   /* From the GLib loop. */
   void Accept();

private:
   /* The whole requests c sent so far, each served. */
   void Requests(Conn *c);
   static void Closed(Conn *c);
   void Serve(Conn *c, const ChannelRequest &req, bool scripted);

   Db *db_ = nullptr;
   std::string cfgPath_;
   ChannelMode mode_ = ChannelMode::Answer;
   uint32_t error_ = 0;
   int listener_ = -1;
   unsigned watch_ = 0;
   std::string dir_, link_, socket_;
   Clients<Conn> conns_{[this](Conn *c) { Requests(c); }, Closed};
   unsigned nextId_ = 0;
};

} // namespace standin

#endif
