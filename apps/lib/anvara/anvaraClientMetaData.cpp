/* anvaraClientMetaData.cpp --
 *    Client metadata: free text attributes and a bounded history of
 *    events, stored in a "ClientMetaData" group of the owner's object
 *    file.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "anvaraClientMetaData.h"
#include "anvaraClientMetaDataInt.h"

namespace {

// Keeps a client's attributes and event history as groups of an object file and reaches them
// through a handle. Make builds the handle for both Create and Open, and Bind stores the group
// nodes in the handle's record, where the later calls find them. Each call on an existing handle
// goes through With, which looks the handle up, locks it and turns down edits outside a working
// copy. The event limit is kept on the store node, which rec->element points to, and both setting
// it and adding an event trim the history.
const char STORE[] = "ClientMetaData";
// These names are the stored format. With another name Open would no longer find the groups of an
// existing file and would add empty ones beside them.
const char ATTRIBUTES[] = "clientMetaDataAttributes";
const char HISTORY[] = "HistoryEventList";
const char EVENT[] = "HistoryEvent";
const char MAX_EVENTS[] = "MaxEvents";
// Stands in for a store that has no MaxEvents element; reading it does not write it to the file.
const int32 DEFAULT_MAX_EVENTS = 2;

/* MaxEvents is read and written by the type: its default and the
 * trimming of the history go with it. */
const AnvaraPropertyDesc metadataRows[] = {
   { ANVARA_PROP_METADATA_MAX_EVENTS, ANVARA_PROPTYPE_INT, ANVARA_STORAGE_OPERATION, 0,
     nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr },
   { 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr },
};

// AddGroup and AnvaraFile_GetOrAddGroup share this signature, so the choice between a new store
// and an existing one is just the function handed to Bind.
typedef AnvaraError (*FindGroupFn)(AnvaraObjectFile *, AnvaraFileNode *, const char *,
                                   AnvaraFileNode **);

AnvaraError
AddGroup(AnvaraObjectFile *file, AnvaraFileNode *parent, const char *name,
         AnvaraFileNode **group)
{
   // The -1 appends, so a group is added even when one with this name exists.
   return AnvaraFile_AddGroup(file, parent, name, -1, group);
}


/* The three groups under parent. */
AnvaraError
Bind(AnvaraObjectFile *file, AnvaraFileNode *parent, FindGroupFn find,
     AnvaraFileNode **store, AnvaraClientMetaDataRecord *md)
{
   // The store comes first because the other two groups are looked up below it. On an error the
   // outputs may be filled only in part, so a caller must not use them.
   AnvaraError err = find(file, parent, STORE, store);
   if (err == ANVARA_OK) {
      err = find(file, *store, ATTRIBUTES, &md->attributes);
   }
   if (err == ANVARA_OK) {
      err = find(file, *store, HISTORY, &md->history);
   }
   return err;
}


AnvaraError
Make(AnvaraObjectFile *file, AnvaraFileNode *parent, AnvaraHandleRecord *owner,
     AnvaraHandle *out, FindGroupFn find)
{
   // Checked before out is cleared. From there on a failed call leaves 0 in it, as the handle is
   // handed out only at the very end.
   if (out == nullptr || file == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   *out = 0;
   AnvaraHandleRecord *rec =
      AnvaraHandle_Create(ANVARA_HANDLETYPE_CLIENT_METADATA, file, owner, nullptr);
   if (rec == nullptr) {
      return ANVARA_TOO_MANY_HANDLES;
   }
   // The record is plain zeroed memory that DestroyObject gives to free, so no constructor or
   // destructor runs for its members; keep them plain data.
   AnvaraClientMetaDataRecord *md =
      static_cast<AnvaraClientMetaDataRecord *>(calloc(1, sizeof *md));
   if (md == nullptr) {
      AnvaraHandle_Release(rec->handle);
      return ANVARA_OUT_OF_MEMORY;
   }
   md->owner = owner;
   AnvaraHandleLock(rec);
   rec->object = md;
   rec->properties = metadataRows;
   // Starts from the element the record already has, which stays in place if Bind fails before it
   // finds the store.
   AnvaraFileNode *group = rec->element;
   AnvaraError err = Bind(file, parent, find, &group, md);
   rec->element = group;
   AnvaraHandleUnlock(rec);
   if (err != ANVARA_OK) {
      // The lock is given up before the handle is released. The metadata record already hangs on
      // the handle by now, so it is not freed here as well.
      AnvaraHandle_Release(rec->handle);
      return err;
   }
   *out = rec->handle;
   return ANVARA_OK;
}


int32
CountEvents(AnvaraHandleRecord *rec, const AnvaraClientMetaDataRecord *md)
{
   // Counts only the HistoryEvent elements; other content of the group does not use up the limit.
   return AnvaraFile_CountElements(rec->file, md->history, EVENT);
}


AnvaraError
ReadMaxEvents(AnvaraHandleRecord *rec, int32 *value)
{
   int v = 0;
   AnvaraError err = AnvaraFile_GetInteger(rec->file, rec->element, MAX_EVENTS, nullptr, 0,
                                           &v);
   // Only a missing element takes the default. Any other error is passed on, and the value is then
   // not to be used.
   if (err == ANVARA_NOT_FOUND) {
      v = DEFAULT_MAX_EVENTS;
      err = ANVARA_OK;
   }
   *value = v;
   return err;
}


/* Removes the oldest events until fewer than limit are left. */
AnvaraError
TrimHistory(AnvaraHandleRecord *rec, AnvaraClientMetaDataRecord *md, int32 limit)
{
   // Index 0 is the oldest event because new ones are appended. With a limit of 2 and two events,
   // one is removed and one stays, which leaves room for the event about to be added. A limit of 0
   // or less empties the history, and the test for count > 0 ends the loop there.
   for (int32 count = CountEvents(rec, md); count > 0 && count >= limit; count--) {
      AnvaraError err = AnvaraFile_RemoveElement(rec->file, md->history, EVENT, 0);
      if (err != ANVARA_OK) {
         return err;
      }
   }
   return ANVARA_OK;
}


AnvaraError
ReadInt(AnvaraHandleRecord *rec, int32 id, int32 *out)
{
   if (id != ANVARA_PROP_METADATA_MAX_EVENTS) {
      return ANVARA_UNRECOGNIZED_PROPERTY;
   }
   return ReadMaxEvents(rec, out);
}


AnvaraError
WriteInt(AnvaraHandleRecord *rec, int32 id, int32 value)
{
   AnvaraClientMetaDataRecord *md = static_cast<AnvaraClientMetaDataRecord *>(rec->object);
   if (id != ANVARA_PROP_METADATA_MAX_EVENTS) {
      return ANVARA_UNRECOGNIZED_PROPERTY;
   }
   // The limit is stored before the history is trimmed, so an error from the trimming leaves the
   // new limit in the document.
   AnvaraError err = AnvaraFile_SetInteger(rec->file, rec->element, MAX_EVENTS, nullptr, 0,
                                           value);
   return err == ANVARA_OK ? TrimHistory(rec, md, value) : err;
}


void
DestroyObject(void *object)
{
   // Frees the record alone: the owner and the group nodes in it are borrowed pointers.
   free(object);
}


/* Runs fn on the locked record of a client-metadata handle; changes
 * only on a working copy. */
template <typename F>
AnvaraError
With(AnvaraHandle handle, bool change, F fn)
{
   void *object = nullptr;
   AnvaraHandleRecord *rec =
      AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_CLIENT_METADATA, &object);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   // From here there is one way out, so the lock is given back whatever fn returns. The object is
   // tested under the lock, and fn can rely on it not being null.
   AnvaraHandleLock(rec);
   AnvaraError err;
   if (rec->object == nullptr) {
      err = ANVARA_INVALID_ARG;
   } else if (change && !rec->isWorkingCopy) {
      err = ANVARA_HANDLE_NOT_WORKING_COPY;
   } else {
      err = fn(rec, static_cast<AnvaraClientMetaDataRecord *>(rec->object));
   }
   AnvaraHandleUnlock(rec);
   return err;
}

} // namespace


// Set by field name on a zeroed structure, so hooks not named here stay null and a new field in
// AnvaraTypeOps does not shift these.
const AnvaraTypeOps anvaraClientMetaDataOps = [] {
   AnvaraTypeOps ops = {};
   ops.readInt = ReadInt;
   ops.writeInt = WriteInt;
   ops.destroyObject = DestroyObject;
   return ops;
}();


AnvaraError
AnvaraClientMetaData_Create(AnvaraObjectFile *file, AnvaraFileNode *parent,
                            AnvaraHandleRecord *owner, AnvaraHandle *handle)
{
   // Appends a new store even if parent has one already; use Open to keep what is there.
   return Make(file, parent, owner, handle, AddGroup);
}


AnvaraError
AnvaraClientMetaData_Open(AnvaraObjectFile *file, AnvaraFileNode *parent,
                          AnvaraHandleRecord *owner, AnvaraHandle *handle)
{
   return Make(file, parent, owner, handle, AnvaraFile_GetOrAddGroup);
}


AnvaraError
AnvaraClientMetaData_Rebind(AnvaraHandle handle, AnvaraObjectFile *file,
                            AnvaraFileNode *parent)
{
   if (file == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   // Passes false for change, so a handle that is not a working copy can be bound again too.
   return With(handle, false, [&](AnvaraHandleRecord *rec, AnvaraClientMetaDataRecord *md) {
      // Binds into a copy of the record. If a group cannot be found or added, the handle keeps its
      // old file and nodes; the owner pointer is carried over by the copy.
      AnvaraClientMetaDataRecord bound = *md;
      AnvaraFileNode *store = nullptr;
      AnvaraError err = Bind(file, parent, AnvaraFile_GetOrAddGroup, &store, &bound);
      if (err != ANVARA_OK) {
         return err;
      }
      // The new file gains its reference before the old one loses its own, and the record is never
      // left pointing at a released file. With the same file the count does not change.
      if (file != rec->file) {
         AnvaraFile_AddRef(file);
         AnvaraFile_Release(rec->file);
         rec->file = file;
      }
      *md = bound;
      rec->element = store;
      // The cast gives each return the same type, which the deduced return type of the lambda
      // needs.
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraClientMetaData_GetAttribute(AnvaraHandle handle, const char *name, char **text)
{
   if (name == nullptr || text == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   return With(handle, false, [&](AnvaraHandleRecord *rec, AnvaraClientMetaDataRecord *md) {
      // The text comes back as allocated memory for the caller to free, as
      // AnvaraClientMetaData_AppendAttribute does with it.
      return AnvaraFile_GetString(rec->file, md->attributes, name, 0, text);
   });
}


AnvaraError
AnvaraClientMetaData_SetAttribute(AnvaraHandle handle, const char *name, const char *text)
{
   if (name == nullptr || text == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   return With(handle, true, [&](AnvaraHandleRecord *rec, AnvaraClientMetaDataRecord *md) {
      AnvaraError err = AnvaraFile_SetString(rec->file, md->attributes, name, 0, text);
      // Listeners are told only after the text is stored, first those of this handle and then
      // those of the owner, whose properties include this metadata. A handle without an owner
      // fires just the first event.
      if (err == ANVARA_OK) {
         AnvaraHandleFireEvent(rec, ANVARA_EVENT_PROPERTIES_CHANGED, 0);
         if (md->owner != nullptr) {
            AnvaraHandleFireEvent(md->owner, ANVARA_EVENT_PROPERTIES_CHANGED, 0);
         }
      }
      return err;
   });
}


AnvaraError
AnvaraClientMetaData_AppendAttribute(AnvaraHandle handle, const char *name,
                                     const char *text)
{
   if (name == nullptr || text == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   return With(handle, true, [&](AnvaraHandleRecord *rec, AnvaraClientMetaDataRecord *md) {
      char *old = nullptr;
      AnvaraError err = AnvaraFile_GetString(rec->file, md->attributes, name, 0, &old);
      // An attribute that cannot be read ends the call before anything is written. Otherwise old
      // "ab" and text "cd" are stored as "abcd".
      if (err != ANVARA_OK) {
         return err;
      }
      std::string value = std::string(old) + text;
      free(old);
      return AnvaraFile_SetString(rec->file, md->attributes, name, 0, value.c_str());
   });
}


AnvaraError
AnvaraClientMetaData_RemoveAttribute(AnvaraHandle handle, const char *name)
{
   if (name == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   return With(handle, true, [&](AnvaraHandleRecord *rec, AnvaraClientMetaDataRecord *md) {
      return AnvaraFile_RemoveElement(rec->file, md->attributes, name, 0);
   });
}


AnvaraError
AnvaraClientMetaData_GetNumHistoryEvents(AnvaraHandle handle, int32 *count)
{
   if (count == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   return With(handle, false, [&](AnvaraHandleRecord *rec, AnvaraClientMetaDataRecord *md) {
      *count = CountEvents(rec, md);
      return (AnvaraError)ANVARA_OK;
   });
}


AnvaraError
AnvaraClientMetaData_GetHistoryEvent(AnvaraHandle handle, int32 index, int32 *type,
                                     char **description, int32 *start, int32 *stop,
                                     int32 *result)
{
   return With(handle, false, [&](AnvaraHandleRecord *rec, AnvaraClientMetaDataRecord *md) {
      AnvaraFileNode *event = nullptr;
      // Negative indexes are answered here because -1 has a meaning of its own in the file calls,
      // where it appends. The upper end is left to AnvaraFile_GetGroup.
      if (index < 0) {
         return (AnvaraError)ANVARA_NOT_FOUND;
      }
      AnvaraError err = AnvaraFile_GetGroup(rec->file, md->history, EVENT, index, &event);
      struct {
         const char *name;
         int32 *out;
      } fields[] = { { "EventType", type }, { "Description", nullptr },
                     { "StartTime", start }, { "StopTime", stop }, { "Result", result } };
      for (size_t i = 0; i < ARRAYSIZE(fields) && err == ANVARA_OK; i++) {
         // Row 1 is the description, the one text among numbers, and is picked by its place in the
         // table; keep it second when adding rows. A null output pointer skips its field, so a
         // caller can ask for some of them.
         if (i == 1) {
            if (description != nullptr) {
               err = AnvaraFile_GetString(rec->file, event, fields[i].name, 0, description);
            }
         } else if (fields[i].out != nullptr) {
            int v = 0;
            err = AnvaraFile_GetInteger(rec->file, event, fields[i].name, nullptr, 0, &v);
            // Written only after a good read, so a field that fails leaves the caller's variable
            // alone.
            if (err == ANVARA_OK) {
               *fields[i].out = v;
            }
         }
      }
      return err;
   });
}


AnvaraError
AnvaraClientMetaData_AddHistoryEvent(AnvaraHandle handle, int32 type,
                                     const char *description, int32 start, int32 stop,
                                     int32 result)
{
   return With(handle, true, [&](AnvaraHandleRecord *rec, AnvaraClientMetaDataRecord *md) {
      int32 limit = 0;
      AnvaraError err = ReadMaxEvents(rec, &limit);
      // Trimming before adding keeps the history within the limit: with a limit of 2 and two
      // events, one goes and the new one makes two again.
      if (err == ANVARA_OK) {
         err = TrimHistory(rec, md, limit);
      }
      // A limit of 0 or less means no event can be kept. The history has been emptied by then and
      // the call reports ANVARA_NOT_FOUND.
      if (err == ANVARA_OK && limit <= 0) {
         err = ANVARA_NOT_FOUND;
      }
      AnvaraFileNode *event = nullptr;
      if (err == ANVARA_OK) {
         err = AnvaraFile_AddGroup(rec->file, md->history, EVENT, -1, &event);
      }
      const struct {
         const char *name;
         int32 value;
      } numbers[] = { { "StartTime", start }, { "StopTime", stop }, { "Result", result } };
      // Each step runs only while err is still ANVARA_OK, so the first failure skips the rest and
      // is what the caller gets.
      if (err == ANVARA_OK) {
         err = AnvaraFile_SetInteger(rec->file, event, "EventType", nullptr, 0, type);
      }
      if (err == ANVARA_OK) {
         err = AnvaraFile_SetString(rec->file, event, "Description", 0,
                                    description != nullptr ? description : "");
      }
      for (size_t i = 0; i < ARRAYSIZE(numbers) && err == ANVARA_OK; i++) {
         err = AnvaraFile_SetInteger(rec->file, event, numbers[i].name, nullptr, 0,
                                     numbers[i].value);
      }
      return err;
   });
}


AnvaraError
AnvaraClientMetaData_ClearHistory(AnvaraHandle handle)
{
   return With(handle, true, [&](AnvaraHandleRecord *rec, AnvaraClientMetaDataRecord *md) {
      // Attributes and the stored limit are not touched.
      return AnvaraFile_RemoveAllElements(rec->file, md->history, EVENT);
   });
}
