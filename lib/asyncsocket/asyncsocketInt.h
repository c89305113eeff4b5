/* asyncsocketInt.h --
 *    Internal: what the tests look at inside a socket.
 */
#ifndef ASYNCSOCKET_INT_H
#define ASYNCSOCKET_INT_H

#include "asyncsocket.h"

/* Bytes of the pending receive already in its buffer. */
int AsyncSocketReceived(const AsyncSocket *asock);
/* Bytes of the first queued send already written. */
int AsyncSocketSentOfHead(const AsyncSocket *asock);
/* TRUE while the descriptor is watched for a receive. */
Bool AsyncSocketRecvWatched(const AsyncSocket *asock);
/* TRUE while the send pass waits on the descriptor (rather than on its
 * first timer, or nothing). */
Bool AsyncSocketSendWaitsForRoom(const AsyncSocket *asock);
/* The reference count. */
int AsyncSocketRefs(const AsyncSocket *asock);

#endif
