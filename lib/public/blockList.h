/* blockList.h --
 *    Block-list client: result codes and their texts.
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

#ifdef __cplusplus
}
#endif

#endif
