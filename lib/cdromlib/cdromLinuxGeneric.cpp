/* cdromLinuxGeneric.cpp --
 *    Raw mode of a host drive: each packet of the guest goes unchanged to
 *    the drive through SG_IO or CDROM_SEND_PACKET on the control
 *    descriptor, and the drive's data, sense and status come back.
 */
#include <errno.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <stdlib.h>
#include <string.h>

#include "cdromInt.h"
#include "log.h"
#include "vm_assert.h"

/* The driver status bit for "sense data is valid". */
#ifndef DRIVER_SENSE
#define DRIVER_SENSE 0x08
#endif

// Carries one guest packet to the host drive and turns the answer into sense, a length and a
// completion code. CDROMHost_PassThrough fills a heap record and queues one ioctl on it; the
// record holds the request header, the packet and the sense area while the ioctl is pending.
// CDROMSgIoDone or CDROMSgPacketDone then reads the answer from that record, and CDROMSgFinish
// reports it and frees the record. The caller's sense, length, data and sense buffer are kept as
// pointers, so they must stay valid until done has run. CDROMSgDump stands apart and just logs a
// request.
typedef struct CDROMSgRequest {
   CDROMDevice *dev;
   CDROMDoneFn done;
   void *cd;
   CDROMSense *sense;
   uint32 *length;
   uint32 requested;
   uint32 direction;
   uint8 *senseBuffer;
   uint32 senseSize;
   Bool heuristic;
   uint8 senseArea[64];
   uint8 packet[CDROM_PACKET_SIZE];
   struct cdrom_generic_command cgc;
   struct request_sense rs;
   sg_io_hdr_t sg;
} CDROMSgRequest;


/* The sense area into the caller's record and buffer: TRUE on success. */
static Bool
CDROMSgDecodeSense(CDROMSense *sense, const CDROMSgRequest *r, Bool quiet)
{
   // Fixed-format sense holds the key in the low four bits of byte 2, with ASC and ASCQ in bytes
   // 12 and 13. A byte 2 of 0x25 therefore gives key 5.
   sense->key = r->senseArea[2] & 0xF;
   sense->asc = r->senseArea[12];
   sense->ascq = r->senseArea[13];
   // senseSize is set to 255, so the copy is 64 bytes long however much the drive sent. A caller
   // that passes a senseBuffer must provide that much room.
   if (r->senseBuffer != NULL) {
      memcpy(r->senseBuffer, r->senseArea, CDROMMin(r->senseSize, 64));
   }
   if (sense->key != 0) {
      return FALSE;
   }
   // A packet can fail without leaving a sense key; a non-zero stat then becomes key 5, illegal
   // request. The SG_IO path passes quiet because it does not use cgc.
   if (!quiet && r->cgc.stat != 0) {
      CDROMSetSense(sense, 5, 0x00);
      return FALSE;
   }
   return TRUE;
}


// The result goes into the sense record before done runs, because done may look at it. The record
// is freed last, since the arguments of done come from it.
static void
CDROMSgFinish(CDROMSgRequest *r)
{
   r->sense->transferLength = (uint16)*r->length;
   // With no data pointer the trace shows the sense of a failed packet but no data summary.
   CDROMTraceResult(r->dev, r->sense, NULL, r->direction);
   r->done(r->sense->key != 0 ? CDROM_CHECK_CONDITION : CDROM_GOOD, r->cd);
   free(r);
}


static void
CDROMSgPacketDone(void *cbd, void *clientData, uint64 bytesDone,
                  AIOMgrResult result)
{
   CDROMSgRequest *r = (CDROMSgRequest *)cbd;
   // A result that is not an errno becomes -1, which matches neither ENOMEDIUM nor EIO below.
   int e = AIOMGR_KIND(result) == AIOMGR_KIND_ERRNO ? AIOMGR_ERRNO(result)
                                                    : -1;

   (void)clientData;
   (void)bytesDone;
   /* The driver copies its sense into our record; keep the fixed form. */
   memcpy(r->senseArea, &r->rs, CDROMMin(sizeof r->rs, sizeof r->senseArea));
   if (!AIOMGR_IS_SUCCESS(result) && e == ENOMEDIUM) {
      CDROMSetSense(r->sense, 2, 0x3A);
   } else if (AIOMGR_IS_SUCCESS(result) || e == EIO) {
      // EIO is decoded like a success, because the sense bytes tell more about the failure than
      // the errno does.
      if (CDROMSgDecodeSense(r->sense, r, FALSE) &&
          r->direction != CDROM_DIR_TO_DEVICE) {
         // Under the heuristic, a buflen below the request is the part that was not moved: 4096
         // requested with 1024 left in buflen gives 3072. Otherwise buflen is the moved length
         // itself.
         uint32 buflen = (uint32)r->cgc.buflen;
         *r->length = r->heuristic && buflen < r->requested
                      ? r->requested - buflen : buflen;
      } else {
         *r->length = 0;
      }
   } else {
      Log("CDROM_SG: AIOCallbackSG: Unexpected errno: %s (%d)\n",
          AIOMgr_ErrorText(result), e);
      if (r->sense->key == 0) {
         CDROMSetSense(r->sense, 2, 0x00);
      }
   }
   CDROMSgFinish(r);
}


static void
CDROMSgIoDone(void *cbd, void *clientData, uint64 bytesDone,
              AIOMgrResult result)
{
   CDROMSgRequest *r = (CDROMSgRequest *)cbd;

   (void)clientData;
   (void)bytesDone;
   if (AIOMGR_IS_SUCCESS(result) && r->sg.host_status == 0 &&
       (r->sg.driver_status & DRIVER_SENSE) == 0) {
      if (CDROMSgDecodeSense(r->sense, r, TRUE) &&
          r->direction != CDROM_DIR_TO_DEVICE) {
         // A negative residue counts as zero, and a residue as large as the request gives zero
         // instead of wrapping around. 4096 bytes with a residue of 2048 give 2048.
         int resid = r->sg.resid < 0 ? 0 : r->sg.resid;
         *r->length = r->sg.dxfer_len > (uint32)resid
                      ? r->sg.dxfer_len - (uint32)resid : 0;
      } else {
         *r->length = 0;
      }
   } else {
      Log("CDROM_SG: AIOCallbackSGIO: Unexpected errno: %s (%d)\n",
          AIOMgr_ErrorText(result),
          AIOMGR_KIND(result) == AIOMGR_KIND_ERRNO ? AIOMGR_ERRNO(result) : -1);
      CDROMSetSense(r->sense, r->sg.host_status == 4 ? 4 : 2, 0);
      *r->length = 0;
   }
   CDROMSgFinish(r);
}


// Returns 1 on every path, because the outcome travels through done. Without a control descriptor
// done runs before the return, so cd must be ready for use when this is called.
int
CDROMHost_PassThrough(CDROMDevice *dev, const uint8 *packet, CDROMSense *sense,
                      uint8 *buffer, uint32 *length, uint32 direction,
                      uint8 *senseBuffer, CDROMDoneFn done, void *cd)
{
   CDROMSgRequest *r = (CDROMSgRequest *)calloc(1, sizeof *r);

   if (r == NULL) {
      PANIC_MEM_FAILURE();
   }
   memset(sense, 0, sizeof *sense);
   r->dev = dev;
   r->done = done;
   r->cd = cd;
   r->sense = sense;
   r->length = length;
   // Completion overwrites *length, so the size asked for is kept here for the heuristic's
   // subtraction.
   r->requested = *length;
   r->direction = direction;
   r->senseBuffer = senseBuffer;
   r->senseSize = 255;
   r->heuristic = dev->packetHeuristic;
   // Byte 7 counts the sense bytes after the first eight, here 64 - 8 = 56.
   r->senseArea[7] = (uint8)(CDROMMin(r->senseSize, 64) - 8);
   // The SG_IO header only points at its command, so the command needs a copy that outlives the
   // caller's packet.
   memcpy(r->packet, packet, CDROM_PACKET_SIZE);
   // A device without a control descriptor answers like an empty drive. It still goes through
   // CDROMSgFinish, so done runs and the record is freed.
   if (dev->ioctlHandle == NULL) {
      CDROMSetSense(sense, 2, 0x3A);
      *length = 0;
      CDROMSgFinish(r);
      return 1;
   }
   if (dev->sgIo) {
      sg_io_hdr_t *sg = &r->sg;
      sg->interface_id = 'S';
      switch (direction) {
      case CDROM_DIR_FROM_DEVICE: sg->dxfer_direction = SG_DXFER_FROM_DEV; break;
      case CDROM_DIR_TO_DEVICE: sg->dxfer_direction = SG_DXFER_TO_DEV; break;
      case CDROM_DIR_NONE: sg->dxfer_direction = SG_DXFER_NONE; break;
      default:
         Log("CDROM_SG: Unknown direction. Setting to NONE.\n");
         sg->dxfer_direction = SG_DXFER_NONE;
         break;
      }
      sg->cmd_len = CDROM_PACKET_SIZE;
      // This comes to 16 bytes, enough to include ASC and ASCQ at bytes 12 and 13.
      sg->mx_sb_len = (unsigned char)CDROMMin(r->senseSize, 16);
      /* No data moves without a direction. */
      sg->dxfer_len = sg->dxfer_direction == SG_DXFER_NONE ? 0 : *length;
      sg->dxferp = sg->dxfer_len != 0 ? buffer : NULL;
      sg->cmdp = r->packet;
      sg->sbp = r->senseArea;
      // In milliseconds, so one minute.
      sg->timeout = 60000;
      sg->flags = SG_FLAG_DIRECT_IO;
      AIOMgr_Ioctl(dev->ioctlHandle, SG_IO, sg, NULL, CDROMSgIoDone, r);
   } else {
      struct cdrom_generic_command *g = &r->cgc;
      memcpy(g->cmd, packet, CDROM_PACKET_SIZE);
      g->buffer = buffer;
      g->buflen = *length;
      // The command structure refers to its sense by pointer, so rs has to live in the record too.
      // CDROMSgPacketDone copies it to senseArea.
      g->sense = &r->rs;
      switch (direction) {
      case CDROM_DIR_FROM_DEVICE: g->data_direction = CGC_DATA_READ; break;
      case CDROM_DIR_TO_DEVICE: g->data_direction = CGC_DATA_WRITE; break;
      case CDROM_DIR_NONE: g->data_direction = CGC_DATA_NONE; break;
      default: g->data_direction = CGC_DATA_UNKNOWN; break;
      }
      g->quiet = 1;
      g->timeout = 60000;
      AIOMgr_Ioctl(dev->ioctlHandle, CDROM_SEND_PACKET, g, NULL,
                   CDROMSgPacketDone, r);
   }
   return 1;
}


/*
 * CDROMSgDump --
 *    Logs one kernel request: a cdrom_generic_command, or an sg_io_hdr
 *    when sgio is set; with withSense also its fixed-format sense area.
 */
void
CDROMSgDump(const void *request, Bool sgio, Bool withSense)
{
   // Both request forms are reduced to these two pointers so that the printing below is shared.
   // cmd needs 12 readable bytes and sense 14.
   const uint8 *cmd;
   const uint8 *sense;

   if (sgio) {
      const sg_io_hdr_t *sg = (const sg_io_hdr_t *)request;
      const char *dir;
      switch (sg->dxfer_direction) {
      case SG_DXFER_TO_DEV: dir = "ToDEV"; break;
      case SG_DXFER_FROM_DEV: dir = "ToHOST"; break;
      case SG_DXFER_NONE: dir = "NONE"; break;
      default: dir = "???"; break;
      }
      Log("CDROM_SG: SG_IO: sg->dxferp = %p, dxfer_len = %d, direction = %s\n"
          "CDROM_SG:  sbp = %p, mx_sb_len = %d, timeout = %d, status = %d\n",
          sg->dxferp, (int)sg->dxfer_len, dir, (const void *)sg->sbp,
          (int)sg->mx_sb_len, (int)sg->timeout, (int)sg->status);
      cmd = sg->cmdp;
      sense = sg->sbp;
   } else {
      const struct cdrom_generic_command *g =
         (const struct cdrom_generic_command *)request;
      const char *dir;
      switch (g->data_direction) {
      case CGC_DATA_WRITE: dir = "WRITE"; break;
      case CGC_DATA_READ: dir = "READ"; break;
      case CGC_DATA_NONE: dir = "NONE"; break;
      default: dir = "UNKNOWN"; break;
      }
      Log("CDROM_SG: SG: sg->buffer = %p, buflen = %d, direction = %s\n"
          "CDROM_SG:  sense = %p, quiet = %d, timeout = %d, stat = %d\n",
          (const void *)g->buffer, (int)g->buflen, dir, (const void *)g->sense,
          (int)g->quiet, g->timeout, g->stat);
      cmd = g->cmd;
      sense = (const uint8 *)g->sense;
   }
   if (cmd != NULL) {
      Log("CDROM_SG:  cmd[] = %02x %02x %02x %02x %02x %02x %02x %02x %02x "
          "%02x %02x %02x\n", cmd[0], cmd[1], cmd[2], cmd[3], cmd[4], cmd[5],
          cmd[6], cmd[7], cmd[8], cmd[9], cmd[10], cmd[11]);
   }
   if (withSense && sense != NULL) {
      Log("CDROM_SG: SENSE: valid = %02x, error = %02x, segment = %02x, "
          "ili = %02x\n"
          "CDROM_SG:  key = %02x, info = %02x %02x %02x %02x, "
          "add_sense_len = %d\n"
          "CDROM_SG:  asc = %02x, ascq = %02x\n",
          sense[0] >> 7, sense[0] & 0x7F, sense[1], (sense[2] >> 5) & 1,
          sense[2] & 0xF, sense[3], sense[4], sense[5], sense[6], sense[7],
          sense[12], sense[13]);
   }
}


int
CDROMGeneric_InitStub(void)
{
   return 0;
}
