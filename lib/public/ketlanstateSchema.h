/* ketlanstateSchema.h --
 *    The virtual-network state: ketlanState/ with the networks, the
 *    default network, the service actions and the host's interfaces,
 *    and the request patterns of the state and of each interface's
 *    connection state. Same rules as vmhsSchema.h.
 */
#ifndef KETLANSTATE_SCHEMA_H
#define KETLANSTATE_SCHEMA_H

#include "vmdbDeclSchema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* At the host's node: ketlanState/ and everything below it. */
void KetlanStateSchema_Declare(VmdbDeclSchemaState *st);
/* In val/: ketlan/#/, defaultVNet and services/. */
void KetlanStateSchema_DeclareNetworks(VmdbDeclSchemaState *st);
/* In val/: nic/#/ with its connectState/. */
void KetlanStateSchema_DeclareNics(VmdbDeclSchemaState *st);

#ifdef __cplusplus
}
#endif

#endif
