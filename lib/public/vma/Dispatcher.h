/* vma/Dispatcher.h --
 *    The select-based event loop for TCP sockets, its acceptor and the
 *    application callbacks, and host-name resolution.
 */
#ifndef VMA_DISPATCHER_H
#define VMA_DISPATCHER_H

#include "vma/Interface.h"
#include "vma/Stream.h"
#include "vma/ThreadPool.h"

namespace vma {

class StringRef;

namespace IO {

class DispatcherImpl;

/* Something the dispatcher watches: a listening socket or a stream. The
 * flags are guarded by the dispatcher's mutex. */
class CompletionHandler {
public:
   virtual ~CompletionHandler() {}
   virtual int GetFd() = 0;
   /* Handles one readiness event, on a pool thread. */
   virtual void HandleEvent() = 0;
   /* Frees the handler once it is neither alive, busy nor registered. */
   virtual void Release() = 0;
   /* Closes the descriptor (the dispatcher is shutting down). */
   virtual void CloseDescriptor() = 0;

protected:
   friend class DispatcherImpl;
   DispatcherImpl *dispatcher = nullptr;
   bool alive = true;
   bool registered = false;
   bool busy = false;
};

/* A listening socket. Close stops accepting and frees it. */
class Acceptor {
public:
   virtual void Close() = 0;
   virtual ~Acceptor() {}
};

/* The application's side of a listening socket. */
class AcceptHandler {
public:
   virtual ~AcceptHandler() {}
   virtual void Reserved1() {}
   virtual void Reserved2() {}
   virtual void Reserved3() {}
   /* The acceptor is being destroyed. */
   virtual void Detach() = 0;
   /*
    * A new connection: stream is the new stream, address the peer's IPv4
    * address. Set client (null refuses the connection) and wanted (bytes
    * of the first read, 0 to ask for nothing yet). False stops accepting.
    */
   virtual bool OnAccept(SocketStream *stream, const void *address, int length,
                         class StreamClient *&client, int &wanted) = 0;
   /* The acceptor stopped accepting. */
   virtual void OnClose() = 0;
};

/* The application's side of a stream. */
class StreamClient {
public:
   virtual ~StreamClient() {}
   virtual void Reserved1() {}
   virtual void Reserved2() {}
   virtual void Reserved3() {}
   /* The stream is being destroyed. */
   virtual void Detach() = 0;
   /* count bytes arrived in buffer (0: readiness only). Returns the size
    * of the next read (at most 4096 is used), negative to stop. */
   virtual int OnData(const char *buffer, int count) = 0;
   /* The peer closed or the stream failed. */
   virtual void OnClose() = 0;
};

class Dispatcher : public virtual Interface {
public:
   /* Listens on the wildcard address at port, or the first free of the
    * nine ports after it. Throws IOException*. */
   virtual Acceptor *Listen(int port, AcceptHandler *acceptHandler) = 0;
   /* Connects to hostName:port; null when the name does not resolve.
    * Throws IOException*. The stream is not armed: call RequestRead. */
   virtual SocketStream *Connect(const char *hostName, int port,
                                 StreamClient *client) = 0;
   /* Wraps a connected descriptor (which must be non-blocking); not
    * armed. Throws IOException* for descriptors of 1024 and above. */
   virtual SocketStream *Attach(int descriptor, StreamClient *client) = 0;
   /* Runs the loop on the calling thread until shut down. */
   virtual void Run() = 0;
   /* Runs function(argument) on the dispatcher's pool. */
   virtual void Schedule(ThreadLib::ThreadPool::Function function,
                         void *argument) = 0;
   /* Makes Run (of every dispatcher) return after its next idle second. */
   virtual void Shutdown() = 0;
};

/* A new dispatcher; installs the SIGUSR1, SIGPIPE and SIGINT handlers.
 * The caller owns it. */
Dispatcher *NewDispatcher();

/*
 * Resolves host into out (owned). A dotted IPv4 address: true with its
 * name when resolveAddresses, else false with host unchanged. A name:
 * true with the official name. Failure: false with host unchanged.
 */
bool ResolveHost(const StringRef &host, StringRef &out, bool resolveAddresses);

} // namespace IO
} // namespace vma

#endif
