/* READ(10) of 32 KiB from an ISO image through the emulated drive, over
 * the remote-device protocol on a socket pair: the peer (this thread)
 * sends the request record and waits for the reply, the poll loop runs
 * in a thread of its own. The reference is the same round trip of the
 * same bytes without the protocol and the drive: a plain thread on a
 * socket pair reads the request, preads the chunk from the image and
 * writes the reply (ratio); pread of the chunks alone is printed too. */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "aioMgr.h"
#include "cdromlib.h"
#include "commonState.h"
#include "pollGtk.h"
#include "remoteDevice.h"

namespace {

// Times 32 KiB reads through the drive, then as many bare preads and plain socket round trips over
// the same blocks. A request written to one end of a socket pair reaches DriveRequest on the poll
// loop's thread, which issues the command; Completed turns the same buffer into the reply. The
// benchmark's thread keeps one request outstanding, so each iteration is a full round trip. The
// drive has to be connected and the handler table filled before the loop thread starts, and the
// goodbye has to go out before that thread is joined.
const uint32 kSectors = 16;
const uint32 kChunk = kSectors * CDROM_SECTOR_SIZE;
const uint32 kImageSectors = 16384;   /* 32 MiB */
// Bytes ahead of the data in a request or reply payload. The last word, at offset 300, is the data
// length, so the data starts at 300 + 4 = 304.
const uint32 kRecord = 304;

CDROMDevice *drive;
// Watched by Poll_Loop and set by DriveStatus on the loop thread; it is cleared before that thread
// is created.
Bool loopExit;

// Stores v lowest byte first whatever the host's byte order: 32768 (0x8000) becomes 00 80 00 00.
void
Put32(uint8 *p, uint32 v)
{
   for (int i = 0; i < 4; i++) {
      p[i] = (uint8)(v >> (8 * i));
   }
}

// Inverse of Put32. Each byte is widened before its shift, so a top byte of 0x80 or more does not
// shift into the sign of an int.
uint32
Get32(const uint8 *p)
{
   return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 |
          (uint32)p[3] << 24;
}

/* A request on its way through the drive. */
struct Pending {
   RemoteDeviceConn *conn;
   uint8 *buf;
   // The command is given a pointer to this field, and Completed sizes the reply by the value it
   // holds then.
   uint32 length;
   CDROMSense sense;
};

void *
DriveOpen(const void *desc)
{
   (void)desc;
   return drive;
}

// Builds the reply in the request's own buffer: sense bytes, result code and final length go into
// the record, and the data already lies behind it. A full chunk makes 304 + 32768 = 33072 bytes.
void
Completed(uint32 code, void *cd)
{
   Pending *p = (Pending *)cd;

   p->buf[20] = p->sense.key;
   p->buf[21] = p->sense.asc;
   p->buf[22] = p->sense.ascq;
   Put32(p->buf + 288, code);
   Put32(p->buf + 300, p->length);
   RemoteDeviceSendData(p->conn, 0, p->buf, kRecord + p->length);
   // The hold from DriveRequest covers the send, so it is given up only afterwards.
   RemoteDeviceConn_Release(p->conn);
   delete p;
}

// Starts one command and leaves the answer to Completed. A payload too short for a record gets a
// goodbye, since its fields could not be read.
void
DriveRequest(RemoteDeviceConn *conn, RemoteDeviceHandle *handle, uint32 status,
             const uint8 *payload, uint32 length)
{
   (void)status;
   if (length < kRecord) {
      RemoteDeviceSendGoodbye(conn);
      return;
   }
   Pending *p = new Pending();
   uint32 words = Get32(payload + 300);
   p->conn = conn;
   // Bounds the stated length by the bytes that really follow the record, which keeps the copy
   // below inside the payload: 65536 asked for in a payload of 33072 gives 32768.
   p->length = std::min(words, length - kRecord);
   p->buf = (uint8 *)malloc(kRecord + p->length);
   memcpy(p->buf, payload, kRecord + p->length);
   // Taken before the command is issued, so that Completed has a hold to release however early it
   // runs.
   RemoteDeviceConn_Hold(conn);
   // The command block starts at byte 8 of the record. Data is read straight to its place in the
   // reply, past the record.
   CDROM_Command((CDROMDevice *)handle->device, p->buf + 8, &p->sense,
                 p->buf + kRecord, &p->length, CDROM_DIR_FROM_DEVICE, NULL,
                 Completed, p);
}

// Takes whatever event arrives as the end of the connection, and ends the poll loop so that the
// benchmark can join its thread.
void
DriveStatus(RemoteDeviceHandle *handle, uint32 event, uint32 value)
{
   (void)event;
   (void)value;
   RemoteDevice_FreeHandle(handle);
   loopExit = TRUE;
}

struct LoopArgs {
   int fd;
};

void
StartConnection(void *data)
{
   LoopArgs *a = (LoopArgs *)data;
   uint32 desc[2] = { 1, 0 };
   RemoteDeviceCnxDesc d = {};

   d.kind = REMDEV_CNX_FD;
   d.deviceName = "bench";
   d.fd = a->fd;
   RemoteDevice_Connect(&d, RemoteDevice_Open(desc), NULL, NULL);
}

// The connection is queued as a callback before the loop is entered, so it is set up on the loop's
// own thread.
void *
LoopThread(void *data)
{
   Poll_AddCallback(POLL_CS_MAIN, 0, StartConnection, data, POLL_MAIN_LOOP, 0);
   Poll_Loop(TRUE, &loopExit, POLL_CS_MAIN);
   return NULL;
}

// A stream socket may hand over a message in pieces, so this reads until n bytes are in. End of
// stream and errors both give false.
bool
ReadAll(int fd, uint8 *buf, size_t n)
{
   while (n > 0) {
      ssize_t got = read(fd, buf, n);
      if (got <= 0) {
         return false;
      }
      buf += got;
      n -= (size_t)got;
   }
   return true;
}

// Writes 1024 chunks, each filled with the low byte of its index, so chunk 256 holds zeros like
// chunk 0. The caller unlinks the file.
std::string
MakeImage()
{
   std::string path = "/tmp/cdrom-bench-XXXXXX";
   int fd = mkstemp(&path[0]);
   std::vector<uint8> chunk(kChunk);
   for (uint32 i = 0; i < kImageSectors / kSectors; i++) {
      memset(chunk.data(), (int)i, chunk.size());
      if (write(fd, chunk.data(), chunk.size()) != (ssize_t)chunk.size()) {
         abort();
      }
   }
   close(fd);
   return path;
}

/* The plain server: per request, the request's bytes in, a pread of
 * the chunk, the reply's bytes out. */
struct PlainArgs {
   int sock;
   int image;
   uint64 count;
   size_t request;
   // Must be at least kChunk, since the chunk is read into the reply's tail.
   size_t reply;
};

void *
PlainServer(void *data)
{
   PlainArgs *a = (PlainArgs *)data;
   std::vector<uint8> in(a->request), out(a->reply);
   uint32 lba = 0;
   for (uint64 i = 0; i < a->count; i++) {
      if (!ReadAll(a->sock, in.data(), in.size()) ||
          pread(a->image, out.data() + out.size() - kChunk, kChunk,
                (off_t)lba * CDROM_SECTOR_SIZE) != (ssize_t)kChunk ||
          write(a->sock, out.data(), out.size()) != (ssize_t)out.size()) {
         break;
      }
      lba = (lba + kSectors) % kImageSectors;
   }
   return NULL;
}

/* Seconds for count round trips of request and reply bytes through the
 * plain server. */
double
PlainRoundTrips(int image, uint64 count, size_t request, size_t reply)
{
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      return 0;
   }
   PlainArgs a = { sv[0], image, count, request, reply };
   pthread_t t;
   pthread_create(&t, NULL, PlainServer, &a);
   std::vector<uint8> req(request, 0), rep(reply);
   auto t0 = std::chrono::steady_clock::now();
   uint64 i = 0;
   for (; i < count; i++) {
      if (write(sv[1], req.data(), req.size()) != (ssize_t)req.size() ||
          !ReadAll(sv[1], rep.data(), rep.size())) {
         break;
      }
   }
   double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                               t0).count();
   // Closed before the join: after a failed round trip the server may still be waiting in a read,
   // and only the end of the stream lets it return.
   close(sv[1]);
   pthread_join(t, NULL);
   close(sv[0]);
   return i == count ? secs : 0;
}

void
BM_RemoteRead10(benchmark::State &state)
{
   // With the signal ignored, a write to a closed socket returns an error instead of ending the
   // process.
   signal(SIGPIPE, SIG_IGN);
   if (CommonState_Get() == NULL) {
      CommonState_Create();
   }
   Poll_InitDefault();
   AIOMgr_Init();
   CDROMLibParams params = {};
   params.imageAioMgr = "Simple";
   params.deviceAioMgr = "Simple";
   params.statusTtl = 8;
   CDROMLib_Init(&params);
   std::string image = MakeImage();
   if (CDROM_Connect(image.c_str(), TRUE, FALSE, FALSE, FALSE, &drive) != 2) {
      state.SkipWithError("image did not connect");
      return;
   }
   remoteDeviceTypes[1] = { DriveOpen, DriveRequest, DriveStatus };

   int sv[2];
   socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
   LoopArgs args = { sv[0] };
   loopExit = FALSE;
   pthread_t loop;
   pthread_create(&loop, NULL, LoopThread, &args);

   uint8 hello[REMDEV_HEADER_SIZE + 6];
   // The greeting has to be taken off the stream first, or its bytes would be read as the start of
   // the first reply.
   ReadAll(sv[1], hello, sizeof hello);

   // The request carries a chunk of zeros behind the record because DriveRequest limits the
   // transfer to the bytes received.
   std::vector<uint8> req(REMDEV_HEADER_SIZE + kRecord + kChunk, 0);
   std::vector<uint8> reply(req.size());
   RemoteDeviceHeader h = { REMDEV_MAGIC, 1, 0, REMDEV_OP_DATA, 0,
                            kRecord + kChunk };
   RemoteDevice_PutHeader(&h, req.data());
   uint8 *rec = req.data() + REMDEV_HEADER_SIZE;
   Put32(rec, 1);
   Put32(rec + 300, kChunk);
   // READ(10) opcode. The block count sits in command bytes 7 and 8, high byte first, so 16 is
   // stored as 0, 16.
   rec[8] = 0x28;
   rec[15] = kSectors >> 8;
   rec[16] = kSectors & 0xFF;
   uint32 lba = 0;
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      // The block address is big-endian, unlike the record's own words: block 256 is 0, 0, 1, 0.
      rec[8 + 2] = (uint8)(lba >> 24);
      rec[8 + 3] = (uint8)(lba >> 16);
      rec[8 + 4] = (uint8)(lba >> 8);
      rec[8 + 5] = (uint8)lba;
      lba = (lba + kSectors) % kImageSectors;
      if (write(sv[1], req.data(), req.size()) != (ssize_t)req.size() ||
          !ReadAll(sv[1], reply.data(), reply.size()) ||
          Get32(reply.data() + REMDEV_HEADER_SIZE + 288) != CDROM_GOOD) {
         state.SkipWithError("request failed");
         break;
      }
   }
   double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                               t0).count();
   uint64 done = state.iterations();

   /* References: pread of as many chunks, and the round trip of the
    * same bytes through a plain thread that preads them. */
   int fd = open(image.c_str(), O_RDONLY);
   std::vector<uint8> buf(kChunk);
   auto r0 = std::chrono::steady_clock::now();
   // Back to block 0, so the reference reads the same chunks in the same order.
   lba = 0;
   for (uint64 i = 0; i < done; i++) {
      if (pread(fd, buf.data(), kChunk, (off_t)lba * CDROM_SECTOR_SIZE) !=
          (ssize_t)kChunk) {
         abort();
      }
      lba = (lba + kSectors) % kImageSectors;
   }
   double ref = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                              r0).count();
   double plain = PlainRoundTrips(fd, done, req.size(), reply.size());
   close(fd);

   RemoteDeviceHeader bye = { REMDEV_MAGIC, 1, 0, REMDEV_OP_GOODBYE, 0, 0 };
   uint8 byeBytes[REMDEV_HEADER_SIZE];
   RemoteDevice_PutHeader(&bye, byeBytes);
   if (write(sv[1], byeBytes, sizeof byeBytes) < 0) {
      abort();
   }
   // The loop thread uses the drive, so it has to finish before the disconnect.
   pthread_join(loop, NULL);
   close(sv[1]);
   CDROM_Disconnect(&drive, CDROM_DISC_ALL);
   unlink(image.c_str());

   state.SetBytesProcessed((int64_t)done * kChunk);
   // PlainRoundTrips returns 0 when it fails; the counters are then left out rather than divided
   // by zero.
   if (done > 0 && ref > 0 && plain > 0) {
      state.counters["pread_MBps"] = (double)done * kChunk / ref / 1e6;
      state.counters["x_pread_time"] = ours / ref;
      state.counters["plain_MBps"] = (double)done * kChunk / plain / 1e6;
      state.counters["ratio"] = ours / plain;
   }
}

// Real time, because the drive's work is on another thread and this thread's CPU time would miss
// it.
BENCHMARK(BM_RemoteRead10)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

}  // namespace
