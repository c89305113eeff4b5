/* ipcPacket.cpp --
 *    IPC packets: seven size classes from 16 KiB to 1 MiB of payload,
 *    recycled through one free list per class.
 */
#include <stdlib.h>
#include <string.h>

#include "ipcInt.h"
#include "vm_assert.h"

/*
 * IPCPacketSizeClass --
 *    The class for a payload of payloadBytes: how often ceil(s / 16 KiB)
 *    - 1 must be halved to reach 0. Over 1 MiB is fatal.
 */
int32
IPCPacketSizeClass(uint32 payloadBytes)
{
   uint32 c;
   int32 k = 0;

   ASSERT_BUG(8122, payloadBytes <= IPC_MAX_PAYLOAD);
   c = payloadBytes == 0 ? 0 : (payloadBytes + IPC_CLASS0_BYTES - 1) / IPC_CLASS0_BYTES - 1;
   while (c != 0) {
      c >>= 1;
      k++;
   }
   return k;
}


IPCPacket *
IPCPacket_Alloc(int32 sizeClass)
{
   IPCState *state = IPCGetState();
   IPCPacket *p = NULL;
   uint32 capacity;

   ASSERT(sizeClass >= 0 && sizeClass < IPC_NUM_SIZE_CLASSES);
   capacity = IPC_CLASS0_BYTES << sizeClass;
   if (state != NULL && state->freeLists != NULL) {
      IPCPacketList *list = &state->freeLists[sizeClass];
      p = list->head;
      if (p != NULL) {
         list->head = p->next;
      }
   }
   if (p == NULL) {
      p = (IPCPacket *)malloc(sizeof *p + capacity);
      if (p == NULL) {
         NOT_IMPLEMENTED_BUG(6158);
      }
   }
   p->next = NULL;
   p->thread = NULL;
   p->sizeClass = sizeClass;
   p->capacity = capacity;
   p->progress = 0;
   memset(&p->header, 0, sizeof p->header);
   return p;
}


IPCPacket *
IPCPacket_Grow(IPCPacket *packet, uint32 payloadBytes, uint32 keepBytes)
{
   IPCPacket *p = IPCPacket_Alloc(IPCPacketSizeClass(payloadBytes));

   ASSERT(keepBytes <= IPC_HEADER_SIZE + packet->capacity);
   memcpy(&p->header, &packet->header, keepBytes);
   p->thread = packet->thread;
   p->progress = packet->progress;
   IPCPacket_Free(packet);
   return p;
}


void
IPCPacket_Free(IPCPacket *packet)
{
   IPCState *state = IPCGetState();

   if (packet == NULL) {
      return;
   }
   packet->header.magic = IPC_PACKET_FREED_MAGIC;
   packet->thread = NULL;
   if (state != NULL && state->freeLists != NULL) {
      IPCPacketList *list = &state->freeLists[packet->sizeClass];
      packet->next = list->head;
      list->head = packet;
   } else {
      free(packet);
   }
}


/* Returns every packet of the seven lists to the system. */
void
IPCPacketFreeLists(IPCPacketList *lists)
{
   if (lists == NULL) {
      return;
   }
   for (int k = 0; k < IPC_NUM_SIZE_CLASSES; k++) {
      while (lists[k].head != NULL) {
         IPCPacket *p = lists[k].head;
         lists[k].head = p->next;
         free(p);
      }
   }
}
