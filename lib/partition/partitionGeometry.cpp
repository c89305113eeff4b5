/* partitionGeometry.cpp --
 *    Guesses the BIOS geometry a disk was partitioned with from the
 *    C/H/S fields of its MBR entries.
 */
#include "partition.h"

namespace {

struct Chs {
   int64 head;
   int64 sector;
   int64 cylinder;
   int64 lba;
   bool isStart;
};

uint32
GetLE32(const uint8 *p)
{
   return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 |
          (uint32)p[3] << 24;
}


Chs
Decode(const uint8 *f, int64 lba, bool isStart)
{
   Chs r;
   r.head = f[0];
   r.sector = f[1] & 0x3F;
   r.cylinder = f[2] | (int64)(f[1] & 0xC0) << 2;
   r.lba = lba;
   r.isStart = isStart;
   return r;
}


/* The record matches (H, S) directly, or holds one of the markers
 * partitioning tools write past the C/H/S range. */
bool
Consistent(const Chs &r, int64 H, int64 S)
{
   if (H > 255 || H < 1 || S < 1) {
      return false;
   }
   int64 s = r.lba % S + 1;
   int64 h = (r.lba / S) % H;
   int64 c = r.lba / S / H;

   if (r.head == h && r.sector == s &&
       (r.cylinder == c || r.cylinder == c % 1024 || r.cylinder == c - 1 ||
        r.cylinder == c - 2)) {
      return true;
   }
   if (r.head == H - 1 && r.sector == S &&
       ((c >= 1024 && r.cylinder == 1023) || (c >= 1023 && r.cylinder == 1022))) {
      return true;
   }
   return r.isStart && r.head == 0 && r.sector == 1 &&
          ((c >= 1023 && r.cylinder == 1023) ||
           (c >= 1022 && r.cylinder == 1022));
}


bool
AllConsistent(const Chs *recs, int n, int64 H, int64 S)
{
   for (int i = 0; i < n; i++) {
      if (!Consistent(recs[i], H, S)) {
         return false;
      }
   }
   return true;
}


bool
Divides(int64 d, int64 v)
{
   return v >= 0 && v % d == 0;
}

} // namespace


int
Partition_GuessGeometry(const uint8 mbr[PARTITION_SECTOR_SIZE],
                        uint64 capacity, DiskGeometry *geometry)
{
   Chs recs[8];
   int n = 0;

   if (mbr[510] != 0x55 || mbr[511] != 0xAA) {
      return -1;
   }
   for (int slot = 0; slot < 4; slot++) {
      const uint8 *p = mbr + 446 + 16 * slot;
      int64 start = GetLE32(p + 8);
      int64 count = GetLE32(p + 12);
      if (p[4] == 0 || count == 0) {
         continue;
      }
      recs[n++] = Decode(p + 1, start, true);
      recs[n++] = Decode(p + 5, start + count - 1, false);
   }
   if (n == 0) {
      return -1;
   }
   int64 heads = 0;
   int64 sectors = 1;
   for (int i = 0; i < n; i++) {
      heads = recs[i].head + 1 > heads ? recs[i].head + 1 : heads;
      sectors = recs[i].sector > sectors ? recs[i].sector : sectors;
   }

   if (!AllConsistent(recs, n, heads, sectors)) {
      const Chs &a = recs[0];
      const Chs &b = recs[1];
      bool found = false;
      for (int64 s = sectors; s <= 63 && !found; s++) {
         int64 ta = a.lba - a.sector + 1;
         int64 tb = b.lba - b.sector + 1;
         if (!Divides(s, ta) || !Divides(s, tb)) {
            continue;
         }
         for (int64 h = heads; h <= 255 && !found; h++) {
            if (Divides(h, ta / s - a.head) && Divides(h, tb / s - b.head) &&
                AllConsistent(recs, n, h, s)) {
               heads = h;
               sectors = s;
               found = true;
            }
         }
      }
      if (!found) {
         return -1;
      }
   }
   geometry->heads = (uint32)heads;
   geometry->sectors = (uint32)sectors;
   geometry->cylinders = (uint32)(capacity / (uint64)sectors / (uint64)heads);
   return 0;
}
