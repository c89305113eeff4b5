/* serverdStandin.cpp --
 *    A stand-in for the local server daemon: listens on a UNIX socket,
 *    sends its process id (4 bytes, host order) to the client, receives
 *    one descriptor (SCM_RIGHTS) and the connection data block, writes
 *    the block to the record file and greets the passed descriptor.
 *
 *    serverdStandin SOCKET RECORD [--no-pid] [--uid N]
 *      --no-pid   accept, send nothing, wait for the client to close
 *      --uid N    listen as user N (the client sees N as its peer)
 *    Prints "ready" once listening; serves one client and exits.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

int
main(int argc, char **argv)
{
   bool sendPid = true;
   long uid = -1;

   if (argc < 3) {
      fprintf(stderr, "usage: %s SOCKET RECORD [--no-pid] [--uid N]\n",
              argv[0]);
      return 2;
   }
   for (int i = 3; i < argc; i++) {
      if (strcmp(argv[i], "--no-pid") == 0) {
         sendPid = false;
      } else if (strcmp(argv[i], "--uid") == 0 && i + 1 < argc) {
         uid = strtol(argv[++i], NULL, 10);
      }
   }
   signal(SIGPIPE, SIG_IGN);

   int s = socket(AF_UNIX, SOCK_STREAM, 0);
   struct sockaddr_un addr;
   memset(&addr, 0, sizeof addr);
   addr.sun_family = AF_UNIX;
   snprintf(addr.sun_path, sizeof addr.sun_path, "%s", argv[1]);
   unlink(argv[1]);
   if (bind(s, (struct sockaddr *)&addr, sizeof addr) != 0) {
      perror("bind");
      return 1;
   }
   if (uid >= 0 && (setresgid((gid_t)uid, (gid_t)uid, (gid_t)uid) != 0 ||
                    setresuid((uid_t)uid, (uid_t)uid, (uid_t)uid) != 0)) {
      perror("setresuid");
      return 1;
   }
   if (listen(s, 4) != 0) {
      perror("listen");
      return 1;
   }
   printf("ready\n");
   fflush(stdout);

   int c = accept(s, NULL, NULL);
   if (c < 0) {
      return 1;
   }
   if (!sendPid) {
      char buf[64];
      while (read(c, buf, sizeof buf) > 0) {
      }
      return 0;
   }
   int32_t pid = (int32_t)getpid();
   if (write(c, &pid, sizeof pid) != (ssize_t)sizeof pid) {
      return 1;
   }

   char byte;
   struct iovec iov = { &byte, 1 };
   union {
      struct cmsghdr align;
      char buf[CMSG_SPACE(sizeof(int))];
   } control;
   struct msghdr msg;
   memset(&msg, 0, sizeof msg);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control.buf;
   msg.msg_controllen = sizeof control.buf;
   if (recvmsg(c, &msg, 0) != 1) {
      return 1;
   }
   struct cmsghdr *cmsg = CMSG_FIRSTHDR(&msg);
   int passed = -1;
   if (cmsg != NULL && cmsg->cmsg_level == SOL_SOCKET &&
       cmsg->cmsg_type == SCM_RIGHTS) {
      memcpy(&passed, CMSG_DATA(cmsg), sizeof passed);
   }

   /* Five NUL-terminated strings. */
   std::string block;
   int nuls = 0;
   while (nuls < 5) {
      char ch;
      if (read(c, &ch, 1) != 1) {
         break;
      }
      block += ch;
      nuls += ch == '\0';
   }
   FILE *f = fopen(argv[2], "wb");
   if (f != NULL) {
      fwrite(block.data(), 1, block.size(), f);
      fclose(f);
   }
   if (passed >= 0) {
      static const char hello[] = "serverd-hello";
      if (write(passed, hello, sizeof hello - 1) < 0) {
         return 1;
      }
      close(passed);
   }
   close(c);
   return 0;
}
