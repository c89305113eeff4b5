/* anvaraClientMetaDataInt.h --
 *    Inside the API: how owners make, find again and give out their
 *    client-metadata handles (type 3).
 */
#ifndef ANVARA_CLIENT_METADATA_INT_H
#define ANVARA_CLIENT_METADATA_INT_H

#include "anvaraHandleInt.h"

struct AnvaraClientMetaDataRecord {
   AnvaraHandleRecord *owner;
   AnvaraFileNode *attributes;
   AnvaraFileNode *history;
};

extern const AnvaraTypeOps anvaraClientMetaDataOps;

/* A new handle whose store is appended under parent (null: the root) of
 * file: "ClientMetaData" with an empty "clientMetaDataAttributes" and
 * "HistoryEventList". The owner's lock is shared (owner may be null).
 * 1002 no record; the file's errors. */
AnvaraError AnvaraClientMetaData_Create(AnvaraObjectFile *file, AnvaraFileNode *parent,
                                        AnvaraHandleRecord *owner, AnvaraHandle *handle);
/* The same on the groups that exist, each added when missing. */
AnvaraError AnvaraClientMetaData_Open(AnvaraObjectFile *file, AnvaraFileNode *parent,
                                      AnvaraHandleRecord *owner, AnvaraHandle *handle);
/* Finds or adds the groups again after the owner's document changed. */
AnvaraError AnvaraClientMetaData_Rebind(AnvaraHandle handle, AnvaraObjectFile *file,
                                        AnvaraFileNode *parent);

#endif
