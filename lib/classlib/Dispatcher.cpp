/* Dispatcher.cpp --
 *    The select loop over TCP sockets, its acceptor and socket streams,
 *    and host-name resolution.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vma/Convert.h"
#include "vma/Dispatcher.h"
#include "vma/Exceptions.h"
#include "vma/StringRef.h"
#include "vma/SystemEventLib.h"
#include "vma/ThreadLib.h"
#include "vma/Util.h"
#include "DispatcherInt.h"

namespace vma {
namespace IO {

using SystemEventLib::LogAtLevel;
using SystemEventLib::Logger;

namespace {

const int MAX_FDS = FD_SETSIZE;   /* the set and the table hold 0 to 1023 */
const int BUFFER_SIZE = 4096;
const int STREAM_TIMEOUT_MS = 30000;

volatile sig_atomic_t shutdownRequested = 0;

void IgnoreSignal(int) {}
void RequestShutdown(int) { shutdownRequested = 1; }


[[noreturn]] void
ThrowErrno()
{
   StringRef text;
   GetErrorText(text);
   throw new IOException(text);
}


/* Closes fd and throws the error text of the current errno. */
[[noreturn]] void
CloseAndThrow(int fd)
{
   int saved = errno;
   close(fd);
   errno = saved;
   ThrowErrno();
}


void
CheckDescriptor(int fd)
{
   if (fd < 0 || fd >= MAX_FDS) {
      throw new IOException("Descriptor out of range for select");
   }
}


bool
SetNonBlocking(int fd)
{
   int flags = fcntl(fd, F_GETFL);
   return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
}


void
LogErrno(const char *prefix)
{
   StringRef text;
   GetErrorText(text);
   LogAtLevel(SystemEventLib::LEVEL_ERROR, PrintText(prefix), PrintRef(&text));
}

} // namespace


void
LogException(int level, const char *prefix, const Throwable *e, bool newline)
{
   Logger *logger = SystemEventLib::GetLogger();
   if (logger == nullptr || logger->GetLevel() < level) {
      return;
   }
   logger->BeginMessage(level);
   try {
      Print(logger, PrintText(prefix), PrintText(e->GetMessage()));
      if (newline) {
         Print(logger, PrintText("\n"));
      }
      WriteStackTrace(logger, e);
   } catch (...) {
      logger->AbandonMessage();
      throw;
   }
   logger->EndMessage();
}


void
ResetShutdownForTest()
{
   shutdownRequested = 0;
}


class DispatcherImpl : public Dispatcher {
public:
   DispatcherImpl();
   ~DispatcherImpl() override;

   void ToString(StringRef &out) const override
   {
      IdentityString(dynamic_cast<const void *>(this), "DispatcherImpl", out);
   }
   Acceptor *Listen(int port, AcceptHandler *acceptHandler) override;
   SocketStream *Connect(const char *hostName, int port, StreamClient *client) override;
   SocketStream *Attach(int descriptor, StreamClient *client) override;
   void Run() override;
   void Schedule(ThreadLib::ThreadPool::Function function, void *argument) override
   {
      pool->Schedule(function, argument);
   }
   void Shutdown() override { shutdownRequested = 1; }

   /* The handler-table operations; each releases h when it should go. */
   void SetHandler(int fd, CompletionHandler *h);
   void Arm(CompletionHandler *h, bool clearBusy);
   void Unregister(CompletionHandler *h, bool clearBusy);
   void CloseHandler(CompletionHandler *h);
   void Finish(CompletionHandler *h);

private:
   void DisarmLocked(CompletionHandler *h);
   static void HandleTask(void *argument);

   ThreadLib::Mutex *mutex;
   bool running = false;
   pid_t dispatchPid = 0;
   pthread_t dispatchThread;
   int maxFd = 0;
   fd_set watched;
   CompletionHandler *table[MAX_FDS];
   ThreadLib::ThreadPool *pool;
};


namespace {

class StreamImpl : public virtual SocketStream, public virtual CompletionHandler {
public:
   StreamImpl(int fd, StreamClient *c, DispatcherImpl *d) : client(c)
   {
      worker = new StandardSocketWorker(fd);
      dispatcher = d;
   }

   ~StreamImpl() override
   {
      worker->Close();
      delete worker;
      if (client != nullptr) {
         client->Detach();
      }
   }

   void ToString(StringRef &out) const override
   {
      IdentityString(dynamic_cast<const void *>(this), "StreamImpl", out);
   }
   int GetFd() override { return worker->GetDescriptor(); }
   void Release() override { delete this; }
   void CloseDescriptor() override { worker->Close(); }

   int RequestRead(int bytes) override
   {
      wanted = bytes > BUFFER_SIZE ? BUFFER_SIZE : bytes;
      dispatcher->Arm(this, false);
      return 1;
   }

   void Close() override
   {
      dispatcher->Unregister(this, false);
      dispatcher->CloseHandler(this);
   }

   int WaitReady(int code, int timeout) override
   {
      int fd = GetFd();
      if (fd < 0 || fd >= MAX_FDS) {
         throw new IOException("Descriptor out of range for select");
      }
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      struct timeval tv;
      tv.tv_sec = timeout / 1000;
      tv.tv_usec = (timeout % 1000) * 1000;
      int rc = code == SocketWorker::READ_BLOCKED
                  ? select(fd + 1, &set, nullptr, nullptr, &tv)
                  : select(fd + 1, nullptr, &set, nullptr, &tv);
      if (rc > 0) {
         return rc;
      }
      if (rc == 0) {
         LogAtLevel(SystemEventLib::LEVEL_INFO, PrintText("StreamImpl::Read/Write: TIMEOUT"));
         throw new TimeoutException("Read/Write");
      }
      int saved = errno;
      LogAtLevel(SystemEventLib::LEVEL_TRIVIA,
                 PrintText("StreamImpl::Read/Write: select ERROR"));
      errno = saved;
      ThrowErrno();
   }

   void HandleEvent() override
   {
      int count = 0;
      try {
         if (wanted > 0) {
            count = Read(buffer, wanted, STREAM_TIMEOUT_MS);
            if (count <= 0) {
               if (count == 0) {
                  LogAtLevel(SystemEventLib::LEVEL_VERBOSE, PrintText("EOF on socket\n"));
               } else {
                  LogErrno("read: ");
               }
               client->OnClose();
               dispatcher->Unregister(this, true);
               return;
            }
         }
      } catch (Throwable *e) {
         client->OnClose();
         dispatcher->Unregister(this, true);
         delete e;
         return;
      }

      try {
         int next = client->OnData(buffer, count);
         if (next < 0) {
            dispatcher->Finish(this);
            return;
         }
         wanted = next > BUFFER_SIZE ? BUFFER_SIZE : next;
         dispatcher->Arm(this, true);
      } catch (Throwable *e) {
         LogException(SystemEventLib::LEVEL_ERROR, "Dispatcher: Exception: ", e, false);
         client->OnClose();
         dispatcher->Unregister(this, true);
         delete e;
      }
   }

   void SetClient(StreamClient *c) { client = c; }

private:
   char buffer[BUFFER_SIZE];
   int wanted = 0;
   StreamClient *client;
};


class AcceptorImpl : public Acceptor, public virtual CompletionHandler {
public:
   AcceptorImpl(AcceptHandler *h, int fd, DispatcherImpl *d) : acceptHandler(h), listenFd(fd)
   {
      dispatcher = d;
   }

   ~AcceptorImpl() override
   {
      if (listenFd != -1) {
         close(listenFd);
      }
      acceptHandler->Detach();
   }

   int GetFd() override { return listenFd; }
   void Release() override { delete this; }
   void CloseDescriptor() override
   {
      if (listenFd != -1) {
         close(listenFd);
         listenFd = -1;
      }
   }

   void Close() override
   {
      dispatcher->Unregister(this, false);
      dispatcher->CloseHandler(this);
   }

   void HandleEvent() override
   {
      struct sockaddr_in address;
      socklen_t length = sizeof address;
      int fd = accept(listenFd, (struct sockaddr *)&address, &length);
      if (fd < 0) {
         if (errno == EAGAIN) {
            dispatcher->Arm(this, true);
            return;
         }
         LogErrno("accept: ");
         acceptHandler->OnClose();
         dispatcher->Unregister(this, true);
         return;
      }
      if (fd >= MAX_FDS) {
         /* select cannot watch it: drop the connection, keep accepting. */
         close(fd);
         LogAtLevel(SystemEventLib::LEVEL_ERROR,
                    PrintText("accept: descriptor out of range for select"));
         dispatcher->Arm(this, true);
         return;
      }

      StreamImpl *stream = new StreamImpl(fd, nullptr, dispatcher);
      StreamClient *client = nullptr;
      int wanted = 0;
      if (!acceptHandler->OnAccept(stream, &address, (int)length, client, wanted)) {
         delete stream;
         acceptHandler->OnClose();
         dispatcher->Unregister(this, true);
         return;
      }
      if (client == nullptr) {
         LogAtLevel(SystemEventLib::LEVEL_INFO, PrintText("Refused accepted socket."));
         delete stream;
         dispatcher->Arm(this, true);
         return;
      }
      stream->SetClient(client);
      if (!SetNonBlocking(fd)) {
         /* Drop the connection, and do not leave the acceptor busy for
          * ever: re-arm it before the exception leaves. */
         int saved = errno;
         delete stream;
         dispatcher->Arm(this, true);
         errno = saved;
         ThrowErrno();
      }
      dispatcher->SetHandler(fd, stream);
      if (wanted >= 1) {
         stream->RequestRead(wanted);
      }
      dispatcher->Arm(this, true);
   }

private:
   AcceptHandler *acceptHandler;
   int listenFd;
};

} // namespace


DispatcherImpl::DispatcherImpl() : mutex(ThreadLib::NewMutex())
{
   FD_ZERO(&watched);
   memset(table, 0, sizeof table);

   struct sigaction sa;
   memset(&sa, 0, sizeof sa);
   sigemptyset(&sa.sa_mask);
   sa.sa_handler = IgnoreSignal;
   sigaction(SIGUSR1, &sa, nullptr);
   sigaction(SIGPIPE, &sa, nullptr);
   sa.sa_handler = RequestShutdown;
   sigaction(SIGINT, &sa, nullptr);

   pool = ThreadLib::NewThreadPool();
}


DispatcherImpl::~DispatcherImpl()
{
   delete pool;
   delete mutex;
}


void
DispatcherImpl::SetHandler(int fd, CompletionHandler *h)
{
   CheckDescriptor(fd);
   mutex->Lock();
   table[fd] = h;
   h->registered = true;
   mutex->Unlock();
}


void
DispatcherImpl::Arm(CompletionHandler *h, bool clearBusy)
{
   bool release = false;
   mutex->Lock();
   if (clearBusy) {
      h->busy = false;
   }
   if (h->registered) {
      int fd = h->GetFd();
      FD_SET(fd, &watched);
      if (fd > maxFd) {
         maxFd = fd;
      }
      if (running) {
         /* Wake the select so that it takes up the new set. */
         pthread_kill(dispatchThread, SIGUSR1);
      }
   } else {
      release = !h->alive && !h->busy;
   }
   mutex->Unlock();
   if (release) {
      h->Release();
   }
}


void
DispatcherImpl::DisarmLocked(CompletionHandler *h)
{
   if (!h->registered) {
      return;
   }
   int fd = h->GetFd();
   if (fd < 0 || fd >= MAX_FDS || table[fd] != h) {
      abort();
   }
   h->registered = false;
   table[fd] = nullptr;
   FD_CLR(fd, &watched);
}


void
DispatcherImpl::Unregister(CompletionHandler *h, bool clearBusy)
{
   mutex->Lock();
   if (clearBusy) {
      h->busy = false;
   }
   DisarmLocked(h);
   bool release = !h->alive && !h->busy;
   mutex->Unlock();
   if (release) {
      h->Release();
   }
}


void
DispatcherImpl::CloseHandler(CompletionHandler *h)
{
   mutex->Lock();
   DisarmLocked(h);
   if (!h->alive) {
      abort();
   }
   h->alive = false;
   bool release = !h->busy;
   mutex->Unlock();
   if (release) {
      h->Release();
   }
}


void
DispatcherImpl::Finish(CompletionHandler *h)
{
   mutex->Lock();
   h->busy = false;
   bool release = !h->alive;
   mutex->Unlock();
   if (release) {
      h->Release();
   }
}


void
DispatcherImpl::HandleTask(void *argument)
{
   static_cast<CompletionHandler *>(argument)->HandleEvent();
}


void
DispatcherImpl::Run()
{
   pool->Start(2, 10, 30);
   mutex->Lock();
   dispatchPid = getpid();
   dispatchThread = pthread_self();
   running = true;
   mutex->Unlock();

   for (;;) {
      mutex->Lock();
      fd_set ready = watched;
      int nfds = maxFd + 1;
      mutex->Unlock();

      struct timeval tv = {1, 0};
      int n = select(nfds, &ready, nullptr, nullptr, &tv);
      if (n < 0) {
         if (errno != EINTR) {
            LogErrno("select: ");
         }
         continue;
      }
      if (n == 0) {
         if (shutdownRequested) {
            break;
         }
         continue;
      }
      for (int fd = 0; fd < nfds && n > 0; fd++) {
         if (!FD_ISSET(fd, &ready)) {
            continue;
         }
         n--;
         mutex->Lock();
         CompletionHandler *h = nullptr;
         if (FD_ISSET(fd, &watched)) {
            FD_CLR(fd, &watched);
            h = table[fd];
            h->busy = true;
         }
         mutex->Unlock();
         if (h != nullptr) {
            pool->Schedule(HandleTask, h);
         }
      }
   }

   LogAtLevel(SystemEventLib::LEVEL_INFO, PrintText("Shutting down"));
   mutex->Lock();
   running = false;
   for (int fd = 3; fd <= maxFd; fd++) {
      if (FD_ISSET(fd, &watched)) {
         FD_CLR(fd, &watched);
         /* Through the handler, so that its own close later does not hit
          * a descriptor number reused by then; it leaves the table too. */
         CompletionHandler *h = table[fd];
         if (h != nullptr) {
            DisarmLocked(h);
            h->CloseDescriptor();
         } else {
            close(fd);
         }
      }
   }
   mutex->Unlock();
   pool->Stop();
}


Acceptor *
DispatcherImpl::Listen(int port, AcceptHandler *acceptHandler)
{
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   if (fd < 0) {
      ThrowErrno();
   }
   if (fd >= MAX_FDS) {
      close(fd);
      CheckDescriptor(fd);
   }
   int one = 1;
   if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
      CloseAndThrow(fd);
   }

   int bound = -1;
   for (int p = port; p < port + 10; p++) {
      struct sockaddr_in address;
      memset(&address, 0, sizeof address);
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_ANY);
      address.sin_port = htons((uint16_t)p);
      if (bind(fd, (struct sockaddr *)&address, sizeof address) == 0) {
         bound = p;
         break;
      }
   }
   if (bound < 0) {
      CloseAndThrow(fd);
   }
   LogAtLevel(SystemEventLib::LEVEL_INFO, PrintText("Bound to port "), PrintInt(bound));

   if (listen(fd, 5) != 0 || !SetNonBlocking(fd)) {
      CloseAndThrow(fd);
   }
   AcceptorImpl *acceptor = new AcceptorImpl(acceptHandler, fd, this);
   SetHandler(fd, acceptor);
   Arm(acceptor, false);
   return acceptor;
}


SocketStream *
DispatcherImpl::Connect(const char *hostName, int port, StreamClient *client)
{
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   if (fd < 0) {
      ThrowErrno();
   }
   if (fd >= MAX_FDS) {
      close(fd);
      CheckDescriptor(fd);
   }

   struct hostent entry;
   struct hostent *found = nullptr;
   char work[8192];
   int herr = 0;
   if (gethostbyname_r(hostName, &entry, work, sizeof work, &found, &herr) != 0 ||
       found == nullptr || found->h_addrtype != AF_INET || found->h_addr_list[0] == nullptr) {
      LogAtLevel(SystemEventLib::LEVEL_INFO, PrintText("gethostbyname couldn't find "),
                 PrintText(hostName));
      close(fd);
      return nullptr;
   }

   struct sockaddr_in address;
   memset(&address, 0, sizeof address);
   address.sin_family = AF_INET;
   memcpy(&address.sin_addr, found->h_addr_list[0], sizeof address.sin_addr);
   address.sin_port = htons((uint16_t)port);
   if (connect(fd, (struct sockaddr *)&address, sizeof address) != 0 || !SetNonBlocking(fd)) {
      CloseAndThrow(fd);
   }
   StreamImpl *stream = new StreamImpl(fd, client, this);
   SetHandler(fd, stream);
   return stream;
}


SocketStream *
DispatcherImpl::Attach(int descriptor, StreamClient *client)
{
   CheckDescriptor(descriptor);
   StreamImpl *stream = new StreamImpl(descriptor, client, this);
   SetHandler(descriptor, stream);
   return stream;
}


Dispatcher *
NewDispatcher()
{
   return new DispatcherImpl();
}


bool
ResolveHost(const StringRef &host, StringRef &out, bool resolveAddresses)
{
   const char *text = host.Chars() == nullptr ? "" : host.Chars();

   if (text[0] >= '0' && text[0] <= '9') {
      struct sockaddr_in address;
      memset(&address, 0, sizeof address);
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = inet_addr(text);
      char name[1025];
      if (getnameinfo((struct sockaddr *)&address, sizeof address, name, sizeof name,
                      nullptr, 0, 0) != 0) {
         LogAtLevel(SystemEventLib::LEVEL_WARNING, PrintText("Unable to resolve host IP: "),
                    PrintText(text));
         out.SetCopyOf(StringRef::COPY, host);
         return false;
      }
      if (resolveAddresses) {
         out.Set(StringRef::COPY, name, (int)strlen(name));
         return true;
      }
      out.SetCopyOf(StringRef::COPY, host);
      return false;
   }

   struct hostent entry;
   struct hostent *found = nullptr;
   char work[8192];
   int herr = 0;
   if (gethostbyname_r(text, &entry, work, sizeof work, &found, &herr) != 0 ||
       found == nullptr) {
      LogAtLevel(SystemEventLib::LEVEL_WARNING, PrintText("Unable to resolve host name: "),
                 PrintText(text));
      out.SetCopyOf(StringRef::COPY, host);
      return false;
   }
   out.Set(StringRef::COPY, found->h_name, (int)strlen(found->h_name));
   return true;
}

} // namespace IO
} // namespace vma
