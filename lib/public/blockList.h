/* blockList.h --
 *    Block-list client: result codes and their texts (the client's own
 *    table, and the library's log and user texts).
 */
#ifndef BLOCK_LIST_H
#define BLOCK_LIST_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the constant English text of a block-list result code (0 to
 * 26), or "Invalid error code." for any other value. The text belongs to
 * a static table: do not free or change it. Safe from any thread. */
const char *BlockList_ResultText(uint32 code);

/* The text the disk library shows for a block-list code; "Unknown error
 * code" for code 0 and for codes above 26. Static. */
const char *BlockList_ErrorText(uint32 code);
/* Logs "<prefix>: <text>.\n" with the code's log text ("undefined error
 * code" for codes it does not know). */
void BlockList_LogError(uint32 code, const char *prefix);

#ifdef __cplusplus
}
#endif

#endif
