/* remdevPeer.h --
 *    The remote side of a remote-device connection for tests: a child
 *    process that runs a script of sends and reads on its end of the
 *    connection and hands back everything it read, and the message
 *    headers it sends.
 */
#ifndef REMDEVPEER_H
#define REMDEVPEER_H

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "remoteDevice.h"

typedef std::vector<uint8> Bytes;

inline Bytes
Header(uint32 opcode, uint32 status, uint32 length, uint32 magic = REMDEV_MAGIC,
       uint16 version = 1)
{
   RemoteDeviceHeader h = { magic, version, 0, opcode, status, length };
   Bytes b(REMDEV_HEADER_SIZE);
   RemoteDevice_PutHeader(&h, b.data());
   return b;
}

inline Bytes
Cat(std::initializer_list<Bytes> parts)
{
   Bytes out;
   for (const auto &p : parts) {
      out.insert(out.end(), p.begin(), p.end());
   }
   return out;
}

/*
 * The peer: a child process that runs a script on its end of the
 * connection (send bytes, read exactly n bytes), then reads until the
 * other side closes and hands everything it read back through a pipe.
 */
struct Step {
   Bytes send;
   size_t read = 0;
   bool hangUp = false;   /* then stop writing: this side reads the end */
};

class Peer {
public:
   /* Runs the script on fd (closed in the parent); the child closes
    * ours, this side's end, so that it sees the connection end. */
   Peer(int fd, std::vector<Step> script, int listenFd = -1, int ours = -1) {
      int p[2];
      EXPECT_EQ(pipe(p), 0);
      pid_ = fork();
      if (pid_ == 0) {
         close(p[0]);
         if (ours >= 0) {
            close(ours);
         }
         alarm(60);   /* never outlive a hung test */
         if (listenFd >= 0) {
            fd = accept(listenFd, NULL, NULL);
         }
         Bytes got;
         for (const Step &s : script) {
            if (!s.send.empty() && write(fd, s.send.data(), s.send.size()) !=
                                      (ssize_t)s.send.size()) {
               _exit(2);
            }
            size_t want = got.size() + s.read;
            while (got.size() < want) {
               uint8 buf[4096];
               ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
               if (n <= 0) {
                  break;
               }
               got.insert(got.end(), buf, buf + n);
            }
            if (s.hangUp) {
               shutdown(fd, SHUT_WR);
            }
         }
         for (;;) {
            uint8 buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
               break;
            }
            got.insert(got.end(), buf, buf + n);
         }
         if (write(p[1], got.data(), got.size()) < 0) {
            _exit(2);
         }
         _exit(0);
      }
      close(p[1]);
      if (listenFd < 0) {
         close(fd);
      }
      result_ = p[0];
   }
   ~Peer() {
      if (pid_ > 0) {
         kill(pid_, SIGKILL);
         waitpid(pid_, NULL, 0);
      }
      close(result_);
   }
   /* What the peer read, once the connection is gone. */
   Bytes Received() {
      Bytes got;
      uint8 buf[4096];
      ssize_t n;
      while ((n = read(result_, buf, sizeof buf)) > 0) {
         got.insert(got.end(), buf, buf + n);
      }
      int status = -1;
      waitpid(pid_, &status, 0);
      pid_ = -1;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      return got;
   }
private:
   pid_t pid_ = -1;
   int result_ = -1;
};

#endif
