/* standinSocket.h --
 *    The stand-ins' UNIX sockets: listening at a path only this user may
 *    connect to, and the connected clients one serves from the GLib loop.
 */
#ifndef STANDIN_SOCKET_H
#define STANDIN_SOCKET_H

#include <errno.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <glib-unix.h>

namespace standin {

/* A socket file at path is removed so that a new one can take its place;
 * false (nothing touched) when something else is there. */
bool RemoveStaleSocket(const std::string &path);

/* A stream socket bound at path with mode 0600 from the start
 * (close-on-exec, non-blocking when asked) and listening: the
 * descriptor, or -1 with errno set and nothing left at path (an empty
 * path is EINVAL, one too long for an address ENAMETOOLONG). */
int ListenUnix(const std::string &path, bool nonBlocking, int backlog);

/*
 * The connected clients of one socket. T has "int fd", "unsigned watch"
 * and "in", a byte container (std::string, std::vector<uint8_t>) that
 * what arrives is appended to.
 */
template <class T>
class Clients {
public:
   typedef std::function<void(T *)> Fn;

   /* onData(c) runs once bytes were added to c->in (it may Drop c);
    * onGone(c), when set, before a client that closed or failed goes. */
   explicit Clients(Fn onData, Fn onGone = nullptr)
      : onData_(std::move(onData)), onGone_(std::move(onGone)) {}
   ~Clients() { DropAll(); }

   /* Takes the connected descriptor fd as a new client, watched for
    * input until it is dropped. */
   T *Add(int fd) {
      T *c = new T();
      c->fd = fd;
      list_.push_back(c);
      c->watch = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd,
                                    (GIOCondition)(G_IO_IN | G_IO_HUP | G_IO_ERR), OnReady,
                                    new Ref{this, c}, FreeRef);
      return c;
   }
   /* Forgets c: its watch goes, its descriptor is closed. */
   void Drop(T *c) {
      for (auto it = list_.begin(); it != list_.end(); ++it) {
         if (*it == c) {
            list_.erase(it);
            break;
         }
      }
      if (c->watch != 0) {
         g_source_remove(c->watch);
      }
      close(c->fd);
      delete c;
   }
   /* Every client, the newest first. */
   void DropAll() {
      while (!list_.empty()) {
         Drop(list_.back());
      }
   }
   const std::vector<T *> &list() const { return list_; }

private:
   Clients(const Clients &) = delete;
   Clients &operator=(const Clients &) = delete;

   struct Ref {
      Clients *self;
      T *client;
   };
   static gboolean OnReady(gint, GIOCondition, gpointer data) {
      Ref *ref = static_cast<Ref *>(data);
      ref->self->Read(ref->client);
      return TRUE;
   }
   static void FreeRef(gpointer data) { delete static_cast<Ref *>(data); }

   void Read(T *c) {
      char buf[4096];
      ssize_t n = read(c->fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
         return;
      }
      if (n <= 0) {
         if (onGone_) {
            onGone_(c);
         }
         Drop(c);
         return;
      }
      c->in.insert(c->in.end(), buf, buf + n);
      onData_(c);
   }

   Fn onData_, onGone_;
   std::vector<T *> list_;
};

} // namespace standin

#endif
