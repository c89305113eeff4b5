/* dumperExercise.h --
 *    Checkpoint bytes held in memory behind the dumper's replaceable file
 *    functions, and one pass of every read operation over them: what the
 *    damaged-file tests and the fuzz target run.
 */
#ifndef DUMPEREXERCISE_H
#define DUMPEREXERCISE_H

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "dumper.h"
#include "snapshotCheckpoint.h"

struct DumperMemFile {
   std::vector<uint8> data;
   uint64 pos = 0;
};

/* The file the next memory open hands out. */
inline DumperMemFile *&
DumperMemCurrent()
{
   static DumperMemFile *file;
   return file;
}

inline DumperMemFile *
DumperMemOf(Dumper *d)
{
   return (DumperMemFile *)Dumper_GetFile(d);
}

inline Bool
DumperMemClose(Dumper *)
{
   return TRUE;
}

inline size_t
DumperMemRead(Dumper *d, void *buf, size_t len)
{
   DumperMemFile *f = DumperMemOf(d);
   size_t n = 0;

   if (f->pos < f->data.size()) {
      n = f->data.size() - (size_t)f->pos;
      n = n < len ? n : len;
      memcpy(buf, f->data.data() + f->pos, n);
   }
   f->pos += n;
   return n;
}

/* Writes never grow the file: a restore only writes over bytes it read. */
inline size_t
DumperMemWrite(Dumper *d, const void *buf, size_t len)
{
   DumperMemFile *f = DumperMemOf(d);
   size_t n = 0;

   if (f->pos < f->data.size()) {
      n = f->data.size() - (size_t)f->pos;
      n = n < len ? n : len;
      memcpy(f->data.data() + f->pos, buf, n);
   }
   f->pos += n;
   return n;
}

inline void
DumperMemSeek(Dumper *d, uint64 pos)
{
   DumperMemOf(d)->pos = pos;
}

inline void
DumperMemSetSize(Dumper *, uint64)
{
}

inline void *
DumperMemOpen(Dumper *d, const char *, Bool, uint32, CryptoKey *)
{
   Dumper_SetIOFunctions(d, DumperMemClose, DumperMemRead, DumperMemWrite,
                         DumperMemSeek, DumperMemSetSize);
   return DumperMemCurrent();
}

/*
 * DumperExercise --
 *    Restores the bytes (partial checkpoints allowed, writable) and, in
 *    every group the table names, looks for the items "a" (4 bytes), "b"
 *    (8 bytes), the blocks "blk" and "cfgFile" and rewrites "r"; ends
 *    each group and marks the file restored. Returns the restore result.
 */
inline DumperError
DumperExercise(const uint8 *bytes, size_t size)
{
   DumperMemFile file;
   Dumper *d = Dumper_Alloc();
   DumperError err;

   file.data.assign(bytes, bytes + size);
   DumperMemCurrent() = &file;
   Dumper_SetOpenFunction(d, DumperMemOpen);
   err = Dumper_BeginRestore(d, "memory", TRUE, TRUE, NULL);
   if (err == DUMPER_SUCCESS) {
      uint32 magic = bytes[0] | bytes[1] << 8 | (uint32)bytes[2] << 16 |
                     (uint32)bytes[3] << 24;
      uint32 count = bytes[8] | bytes[9] << 8;
      size_t width = magic == DUMPER_MAGIC_V7 || (magic == DUMPER_MAGIC_PARTIAL &&
                                                  bytes[4] < DUMPER_VERSION_8)
                     ? DUMPER_GROUP_DESC_V7 : DUMPER_GROUP_DESC_V8;

      for (uint32 i = 0; i < count; i++) {
         char name[DUMPER_NAME_SIZE + 1] = { 0 };
         size_t at = DUMPER_HEADER_SIZE + i * width;
         uint8 small[8];
         uint8 chunk[4096];
         uint64 length = DUMPER_LENGTH_ANY;
         uint8 *block = NULL;
         uint64 blockLength = 0;

         if (at + DUMPER_NAME_SIZE > size) {
            break;
         }
         memcpy(name, bytes + at, DUMPER_NAME_SIZE);
         if (!Dumper_BeginRestoreGroup(d, name)) {
            continue;
         }
         Dumper_ItemExists(d, "b", -1, -1);
         Dumper_ReadItem(d, "a", -1, -1, small, 4);
         Dumper_ReadItem(d, "b", -1, -1, small, 8);
         if (Dumper_BeginReadBlock(d, "blk", -1, -1, &length)) {
            for (int n = 0; n < 256; n++) {
               if (Dumper_ReadBlock(d, chunk, sizeof chunk) < sizeof chunk) {
                  break;
               }
            }
            Dumper_EndReadBlock(d);
         }
         if (SnapshotDumpBlockItem(d, FALSE, SNAPSHOT_CHECKPOINT_CFG, &block,
                                   &blockLength, 0)) {
            free(block);
         }
         SnapshotRewriteBlockItem(d, "r", (const uint8 *)"new", 3);
         Dumper_EndRestoreGroup(d, name);
      }
      Dumper_EndRestore(d, TRUE);
   }
   Dumper_Free(d);
   DumperMemCurrent() = NULL;
   return err;
}

#endif
