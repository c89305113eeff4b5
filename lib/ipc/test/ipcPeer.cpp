/* ipcPeer.cpp --
 *    A peer process for the IPC tests, built on the IPC library: it
 *    stands in for the VM process or the console helper on the socket
 *    descriptor it is given, serves the base messages and the test
 *    messages, and misbehaves when asked to.
 *
 *    ipcPeer FD [--name N] [--type T] [--role R]     its own thread
 *               [--peer-name N] [--peer-type T] [--peer-role R]
 *               [--peer-negotiate]                   how it sees the parent
 *               [--initial MAJOR.MINOR]              IPC_InitialMessage answer
 *               [--accept MAJOR.MINOR]               the one version it accepts
 *               [--ui-id N]                          Main_UIThreadID answer
 *               [--mode M]                           see Run()
 *
 *    It serves until the parent goes away and exits 0; modes that end
 *    otherwise say so on stderr.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commonState.h"
#include "ipcInt.h"
#include "ipcMessages.h"
#include "ipcTestMessages.h"
#include "log.h"
#include "pollGtk.h"
#include "msg.h"

namespace {

// Runs one scripted peer on an inherited socket. main() fills the global opt from the command line
// and Run() acts on its mode: some modes work on the raw descriptor and return at once, the others
// may write one bad packet, then set up the library, install the handlers, declare the parent and
// perform the mode's action. After that Poll_Loop drives the handlers until done is set, by
// OnDisconnect or by a mode that ends by itself. The raw writes have to come before the library
// takes over the descriptor. Results reach the parent as replies, stderr lines and the exit
// status.
struct Options {
   int fd = -1;
   const char *name = "UI";
   uint32 type = 6;
   uint32 role = 0x20000;
   const char *peerName = "VMX";
   uint32 peerType = 1;
   uint32 peerRole = 0x10000;
   bool peerNegotiate = false;
   // While this is false the library's own handler is installed and the two numbers below go
   // unused.
   bool initialSet = false;
   int32 initialMajor = 2;
   int32 initialMinor = 1;
   // Same scheme as initialSet: QueryHandler looks at the accept version only when this is true.
   bool acceptSet = false;
   int32 acceptMajor = 11;
   int32 acceptMinor = 6;
   int32 uiId = 77;
   // "serve" matches no branch in Run(), so the peer goes straight to the poll loop.
   std::string mode = "serve";
};

Options opt;
IPCThread *parent;
// Ends the loop in Run(). The farewell and burst modes set it themselves and so never enter the
// loop.
Bool done;

void
OnDisconnect(IPCThread *, void *, Bool unexpected)
{
   fprintf(stderr, "peer: parent gone (unexpected=%d)\n", (int)unexpected);
   done = TRUE;
}

// Both numbers are required: "11" stores the major but returns false, and the caller's flag then
// keeps the half-parsed version from being used.
bool
ParseVersion(const char *text, int32 *major, int32 *minor)
{
   return sscanf(text, "%d.%d", major, minor) == 2;
}

/* ---- Handlers ---- */

int32
InitialHandler(VMXferArgs *args)
{
   *(int32 *)VMXferArg_Ptr(args, 0) = opt.initialMinor;
   return opt.initialMajor;
}

// Without --accept the library decides. With it exactly one version is accepted, and the result is
// 1 for yes and 0 for no.
int32
QueryHandler(VMXferArgs *args)
{
   int32 major = VMXferArg_Int32(args, 1);
   int32 minor = VMXferArg_Int32(args, 2);
   IPCThread *sender = IPCGetState()->currentSender;

   fprintf(stderr, "peer: offered %d.%d\n", major, minor);
   if (!opt.acceptSet) {
      return IPC_QueryInterfaceHandler(args);
   }
   *(int32 *)VMXferArg_Ptr(args, 3) = opt.acceptMajor;
   *(int32 *)VMXferArg_Ptr(args, 4) = opt.acceptMinor;
   *(int32 *)VMXferArg_Ptr(args, 5) = 0;
   // The outputs are already filled here, so a refusal also names the version wanted: with
   // --accept 2.0 an offer of 11.6 gets 0 together with 2 and 0.
   if (major != opt.acceptMajor || minor != opt.acceptMinor) {
      return 0;
   }
   // Accepting by hand must also record the row on the sender. A version that is not in the table
   // leaves versionRow as it was.
   for (const IPCVersionRow *row = IPCVersionTable(); row->major != 0; row++) {
      if (row->major == major && row->minor == minor) {
         sender->versionRow = row;
      }
   }
   return 1;
}

// Serves both Main_UIThreadID and Main_MKSThreadID, so the two give the same number.
int32
UIThreadIDHandler(VMXferArgs *)
{
   return opt.uiId;
}

int32
ReturnIntHandler(VMXferArgs *args)
{
   return VMXferArg_Int32(args, 0) * 2;
}

double
ReturnDoubleHandler(VMXferArgs *args)
{
   return VMXferArg_Double(args, 0) * 1.5;
}

void
ReturnStringHandler(VMXferArgs *args)
{
   // Static because the output is a bare pointer that must stay valid after the handler returns;
   // the next call overwrites it.
   static std::string text;
   const char *in = (const char *)VMXferArg_Ptr(args, 0);

   // A NULL string is a possible input and must not reach the std::string concatenation.
   text = std::string("echo:") + (in != NULL ? in : "(null)");
   *(const char **)VMXferArg_Ptr(args, 1) = text.c_str();
}

/* "*f>d*a>d>b<d<l<s<f": counts, byte sum, a text, the double sum. */
void
ArrayMixed1Handler(VMXferArgs *args)
{
   const double *f = (const double *)VMXferArg_Ptr(args, 0);
   int32 nf = VMXferArg_Int32(args, 1);
   // Signed bytes: 0xff counts as -1 in the sum.
   const int8 *a = (const int8 *)VMXferArg_Ptr(args, 2);
   int32 na = VMXferArg_Int32(args, 3);
   // Index 5, not 4, because a "b" item takes two arguments, the pointer and then its length.
   int32 blockLen = VMXferArg_Int32(args, 5);
   // The results are packed so that one value proves several inputs: 2 doubles and 3 bytes give
   // 203, and a byte sum of 6 with a block of 4 gives 6000000000004, which does not fit in 32
   // bits.
   int64 sum = 0;
   double fsum = 0;

   for (int32 i = 0; i < na; i++) {
      sum += a[i];
   }
   for (int32 i = 0; i < nf; i++) {
      fsum += f[i];
   }
   *(int32 *)VMXferArg_Ptr(args, 6) = nf * 100 + na;
   *(int64 *)VMXferArg_Ptr(args, 7) = sum * 1000000000000LL + blockLen;
   *(const char **)VMXferArg_Ptr(args, 8) = "mixed";
   *(double *)VMXferArg_Ptr(args, 9) = fsum;
}

/* "*d>d*s>d&d<d&s<d": both arrays back in reverse order. */
void
ArrayMixed2Handler(VMXferArgs *args)
{
   // Static for the same reason as the text in ReturnStringHandler.
   static std::vector<int32> d;
   // Holds only pointers; the characters still belong to the incoming arguments.
   static std::vector<const char *> s;
   const int32 *din = (const int32 *)VMXferArg_Ptr(args, 0);
   int32 nd = VMXferArg_Int32(args, 1);
   const char *const *sin = (const char *const *)VMXferArg_Ptr(args, 2);
   int32 ns = VMXferArg_Int32(args, 3);

   d.assign(din, din + nd);
   s.assign(sin, sin + ns);
   std::reverse(d.begin(), d.end());
   std::reverse(s.begin(), s.end());
   *(const void **)VMXferArg_Ptr(args, 4) = d.data();
   *(int32 *)VMXferArg_Ptr(args, 5) = nd;
   *(const void **)VMXferArg_Ptr(args, 6) = s.data();
   *(int32 *)VMXferArg_Ptr(args, 7) = ns;
}

// Calls back into the caller before answering, so the caller has to serve a post and a safe call
// while its own call is still open. For 5 it sends 5 twice and returns 6; the answer to the nested
// call is not used.
int32
WaitHandler(VMXferArgs *args)
{
   int32 v = VMXferArg_Int32(args, 0);
   int32 answer = 0;
   // Taken once, before the first send, so that both messages go to the thread that made this
   // call.
   IPCThread *caller = IPCGetState()->currentSender;

   VMXfer_Send(T_POST, caller, v);
   VMXfer_Send(T_SAFE, caller, v, &answer);
   return v + 1;
}

void
PostHandler(VMXferArgs *args)
{
   fprintf(stderr, "peer: post %d\n", VMXferArg_Int32(args, 0));
}

int32
SafeHandler(VMXferArgs *args)
{
   return VMXferArg_Int32(args, 0) * 10;
}

// Hands the input pointers back as outputs without a copy, so the arguments must outlive the
// building of the reply. A NULL text goes back as NULL.
void
EchoHandler(VMXferArgs *args)
{
   *(const char **)VMXferArg_Ptr(args, 3) = (const char *)VMXferArg_Ptr(args, 0);
   *(const void **)VMXferArg_Ptr(args, 4) = VMXferArg_Ptr(args, 1);
   *(int32 *)VMXferArg_Ptr(args, 5) = VMXferArg_Int32(args, 2);
}

void
BlobHandler(VMXferArgs *)
{
}

void
VersionExtendedHandler(VMXferArgs *)
{
   fprintf(stderr, "peer: version extended\n");
}

// The setter follows the handler's return type: Int32, Double or none. In the rows the catalogue
// test lists, the second argument equals the message's destination type, such as 1 for
// Main_UIThreadID and 6 for IPCTest_ArrayMixed1.
void
SetHandlers(void)
{
   VMXfer_SetHandlerInt32(IPCMSG_IPC_InitialMessage, 0,
                          opt.initialSet ? InitialHandler : IPC_InitialMessageHandler);
   VMXfer_SetHandlerInt32(IPCMSG_IPC_QueryInterface, 0, QueryHandler);
   VMXfer_SetHandler(IPCMSG_IPC_Farewell, 0, IPC_FarewellReceived);
   VMXfer_SetHandlerInt32(IPCMSG_IPC_CallerID, 0, IPC_CallerIDHandler);
   VMXfer_SetHandlerInt32(IPCMSG_IPC_GetCurrentThreadID, 0, IPC_GetCurrentThreadIDHandler);
   VMXfer_SetHandlerInt32(IPCMSG_Main_UIThreadID, 1, UIThreadIDHandler);
   VMXfer_SetHandlerInt32(IPCMSG_Main_MKSThreadID, 1, UIThreadIDHandler);
   VMXfer_SetHandlerInt32(IPCMSG_IPCTest_ReturnInt, 6, ReturnIntHandler);
   VMXfer_SetHandlerDouble(IPCMSG_IPCTest_ReturnDouble, 6, ReturnDoubleHandler);
   VMXfer_SetHandler(IPCMSG_IPCTest_ReturnString, 6, ReturnStringHandler);
   VMXfer_SetHandler(IPCMSG_IPCTest_ArrayMixed1, 6, ArrayMixed1Handler);
   VMXfer_SetHandler(IPCMSG_IPCTest_ArrayMixed2, 6, ArrayMixed2Handler);
   VMXfer_SetHandlerInt32(T_WAIT, 0, WaitHandler);
   VMXfer_SetHandler(T_POST, 0, PostHandler);
   VMXfer_SetHandlerInt32(T_SAFE, 0, SafeHandler);
   VMXfer_SetHandler(T_ECHO, 0, EchoHandler);
   VMXfer_SetHandler(T_BLOB, 0, BlobHandler);
   VMXfer_SetHandler(IPCMSG_VMX_VersionExtended, 1, VersionExtendedHandler);
}

/* ---- Raw packets ---- */

bool
ReadAll(int fd, void *data, size_t n)
{
   uint8 *p = (uint8 *)data;

   // A stream socket may deliver fewer bytes than asked for, so reading goes on until n is used
   // up. A length of 0 succeeds without touching the descriptor.
   while (n > 0) {
      ssize_t r = read(fd, p, n);
      if (r < 0 && errno == EINTR) {
         continue;
      }
      // End of stream counts as failure even when part of the data has arrived.
      if (r <= 0) {
         return false;
      }
      p += r;
      n -= (size_t)r;
   }
   return true;
}

// The header comes first because its length field sizes the payload buffer.
bool
ReadPacket(int fd, IPCPacketHeader *h, std::vector<uint8> *payload)
{
   if (!ReadAll(fd, h, sizeof *h)) {
      return false;
   }
   payload->resize(h->length);
   return ReadAll(fd, payload->data(), h->length);
}

// h.length decides how many payload bytes are written, so NULL is fine only with a length of 0.
bool
WritePacket(int fd, const IPCPacketHeader &h, const void *payload)
{
   return IPCTest_WriteAll(fd, &h, sizeof h) && IPCTest_WriteAll(fd, payload, h.length);
}

/*
 * RunSwap --
 *    Holds the parent's call A, calls back with T_WAIT (a safe call) so
 *    the parent sends call B, then answers A (111) before B (222).
 */
int
RunSwap(int fd)
{
   IPCPacketHeader a, b, r;
   std::vector<uint8> pa, pb, pr;
   int32 value = 5;
   int32 answer;

   if (!ReadPacket(fd, &a, &pa)) {
      return 10;
   }
   // Sequence 9000 is our own choice; the last check uses it to recognise the reply to this call.
   if (!WritePacket(fd, IPCTest_Header(IPC_PACKET_MAGIC, 4, 9000, T_WAIT, 4), &value)) {
      return 11;
   }
   if (!ReadPacket(fd, &b, &pb)) {
      return 12;
   }
   answer = 111;
   // The received headers are reused, so each reply repeats the sequence number of its call. That
   // is what lets the parent tell 111 from 222 when they arrive in this order.
   a.number |= IPC_REPLY_BIT;
   a.length = 4;
   b.number |= IPC_REPLY_BIT;
   b.length = 4;
   if (!WritePacket(fd, a, &answer)) {
      return 13;
   }
   answer = 222;
   if (!WritePacket(fd, b, &answer)) {
      return 14;
   }
   // Each failing step has its own exit status, 10 to 15, which shows how far the exchange got.
   if (!ReadPacket(fd, &r, &pr) || r.seq != 9000 || !(r.number & IPC_REPLY_BIT) ||
       r.length != 4) {
      return 15;
   }
   memcpy(&answer, pr.data(), 4);
   fprintf(stderr, "peer: swap done, T_WAIT answered %d\n", answer);
   return 0;
}

/* One raw protocol violation, written before anything else. */
bool
WriteBadPacket(int fd, const std::string &mode)
{
   // Modes that name no bad packet fall through to true and write nothing.
   uint32 four = 4;

   if (mode == "bad-magic") {
      return WritePacket(fd, IPCTest_Header(0xdeadbeefu, 4, 1, T_POST, 4), &four);
   }
   if (mode == "number0") {
      return WritePacket(fd, IPCTest_Header(IPC_PACKET_MAGIC, 0, 1, 0, 4), NULL);
   }
   if (mode == "early-bad") {
      /* Above 127, so held until a version is agreed; no version has it. */
      return WritePacket(fd, IPCTest_Header(IPC_PACKET_MAGIC, 0, 1, 600, 4), NULL);
   }
   if (mode == "number1024") {
      return WritePacket(fd, IPCTest_Header(IPC_PACKET_MAGIC, 0, 1, 1024, 4), NULL);
   }
   if (mode == "truncated") {
      /* A string item of 10 bytes of which 3 are there. */
      uint8 payload[7] = {10, 0, 0, 0, 'a', 'b', 'c'};
      // The header's length of 7 is correct, so the packet itself arrives whole; only the string
      // inside claims more bytes than there are.
      return WritePacket(fd, IPCTest_Header(IPC_PACKET_MAGIC, sizeof payload, 1, T_ECHO, 4),
                         payload);
   }
   if (mode == "oversize") {
      // 2u << 20 is 2097152, twice the 1048576 bytes that the largest size class holds. The length
      // alone is the violation, so no payload follows.
      IPCPacketHeader h = IPCTest_Header(IPC_PACKET_MAGIC, 2u << 20, 1, T_BLOB, 4);
      return IPCTest_WriteAll(fd, &h, sizeof h);
   }
   return true;
}

// Returns the exit status: 0 normally, 3 for a refused burst, 10 to 15 from RunSwap and 20 when
// the bad packet could not be written.
int
Run(void)
{
   IPCThreadParams own;
   IPCThreadParams peer;
   IPCConnection *c;
   int status = 0;

   if (opt.mode == "swap") {
      return RunSwap(opt.fd);
   }
   if (opt.mode == "close") {
      close(opt.fd);
      return 0;
   }
   // Keeps the socket open without reading or answering until a signal ends the process.
   if (opt.mode == "stall") {
      pause();
      return 0;
   }
   if (!WriteBadPacket(opt.fd, opt.mode)) {
      return 20;
   }

   Log_SetQuiet(FALSE);   /* warnings to stderr, where the tests read them */
   CommonState_Create();
   Poll_InitDefault();
   IPC_Init(NULL);
   VMXfer_Init();
   IPC_SetThreadParams(&own, opt.name, opt.type, opt.role, FALSE);
   IPC_DeclareOwnThread(&own);
   IPCTest_DeclareMessages(TRUE);
   SetHandlers();

   IPC_SetThreadParams(&peer, opt.peerName, opt.peerType, opt.peerRole, opt.peerNegotiate);
   c = IPC_CreateConnection(IPC_CONNECTION_SOCKET, opt.fd, !opt.peerNegotiate);
   parent = IPC_DeclareThread(&peer, c);
   // Set before reading starts, so that a parent already gone is reported to OnDisconnect; without
   // that call nothing would end the loop below.
   IPC_SetDisconnectCallback(parent, OnDisconnect, NULL);
   IPC_StartReading(parent);

   if (opt.mode == "farewell") {
      VMXfer_Send(IPCMSG_IPC_Farewell, parent);
      done = TRUE;
   } else if (opt.mode == "lowprio-unsafe") {
      int32 out = 0;
      // Prints only when the call succeeds, so a missing line on stderr means it was refused or
      // failed.
      if (VMXfer_Send(IPCMSG_IPCTest_ReturnInt, parent, 21, &out)) {
         fprintf(stderr, "peer: unsafe call answered %d\n", out);
      }
   } else if (opt.mode == "early") {
      static const uint8 block[3] = {1, 2, 3};
      // Number 130 is above 127, so its wire number depends on the agreed version: 133 for 10.34,
      // for instance.
      VMXfer_Send(IPCMSG_Disk_CreatePlainDisk, parent, "disk.hvx", 1, 2, 3, 4, block, 3);
   } else if (opt.mode == "unhandled") {
      char *text = NULL;
      void *block = NULL;
      int32 len = 0;
      VMXfer_Send(T_ECHO, parent, "x", NULL, 0, &text, &block, &len);
   } else if (opt.mode == "post") {
      VMXfer_Send(T_POST, parent, 9);
   } else if (opt.mode == "unknown") {
      VMXfer_Send(T_UNKNOWN, parent, 5);
   } else if (opt.mode == "burst") {
      static uint8 blob[65536];
      // A small socket buffer keeps the 64 KB blobs in our write queue, where the limit of two
      // packets applies. If the parent does not read, the third blob, i = 2, is the one refused.
      int size = 4096;

      setsockopt(opt.fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      IPC_SetWriteBufferLimit(2, 0);
      for (int i = 0; i < 8; i++) {
         if (!VMXfer_Send(T_BLOB, parent, blob, (int32)sizeof blob)) {
            fprintf(stderr, "peer: burst refused at %d\n", i);
            status = 3;
            break;
         }
      }
      done = TRUE;
   }

   while (!done) {
      Poll_Loop(FALSE, NULL, POLL_CS_IPC);
   }
   VMXfer_Exit();
   IPC_Cleanup();
   return status;
}

} // namespace


int
main(int argc, char **argv)
{
   /* A test peer: no message waits for Enter. */
   Msg_SetWaitForEnter(FALSE);
   if (argc < 2) {
      fprintf(stderr, "usage: %s FD [options]\n", argv[0]);
      return 2;
   }
   // A write to a closed socket then fails with an error instead of killing the process.
   signal(SIGPIPE, SIG_IGN);
   opt.fd = atoi(argv[1]);
   for (int i = 2; i < argc; i++) {
      std::string a = argv[i];
      // An option at the end of the line without a value gets an empty string, never a NULL.
      const char *v = i + 1 < argc ? argv[i + 1] : "";

      // The one option without a value; it must be handled before the i++ below, which skips the
      // value of the others.
      if (a == "--peer-negotiate") {
         opt.peerNegotiate = true;
         continue;
      }
      i++;
      if (a == "--name") {
         opt.name = v;
      } else if (a == "--type") {
         // Base 0 accepts hexadecimal such as 0x20000 as well as decimal.
         opt.type = (uint32)strtoul(v, NULL, 0);
      } else if (a == "--role") {
         opt.role = (uint32)strtoul(v, NULL, 0);
      } else if (a == "--peer-name") {
         opt.peerName = v;
      } else if (a == "--peer-type") {
         opt.peerType = (uint32)strtoul(v, NULL, 0);
      } else if (a == "--peer-role") {
         opt.peerRole = (uint32)strtoul(v, NULL, 0);
      } else if (a == "--initial") {
         opt.initialSet = ParseVersion(v, &opt.initialMajor, &opt.initialMinor);
      } else if (a == "--accept") {
         opt.acceptSet = ParseVersion(v, &opt.acceptMajor, &opt.acceptMinor);
      } else if (a == "--ui-id") {
         opt.uiId = atoi(v);
      } else if (a == "--mode") {
         opt.mode = v;
      } else {
         fprintf(stderr, "unknown option %s\n", a.c_str());
         return 2;
      }
   }
   return Run();
}
