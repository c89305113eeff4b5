/* dictionary.h --
 *    Dictionary: the ordered name/value store behind every configuration
 *    style file. It keeps the lines of the file it was loaded from, so a
 *    write keeps comments, unknown lines and order, re-renders only the
 *    entries that changed and appends new ones at the end. Names are
 *    compared without regard to case. Values stay raw text until a typed
 *    getter or setter gives them a type. Not thread-safe: one thread at a
 *    time per dictionary.
 */
#ifndef DICTIONARY_H
#define DICTIONARY_H

#include <stdarg.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Dictionary Dictionary;

/* Value types; the value pointers handed to Dictionary_Get and
 * Dictionary_Set point at a char * (DICT_ANY, DICT_STRING), a Bool, an
 * int32 (DICT_LONG, DICT_TRISTATE: -1, 0, 1) or a double. */
typedef enum DictionaryType {
   DICT_ANY = 0,        /* raw text, not typed yet */
   DICT_STRING = 1,
   DICT_BOOL = 2,
   DICT_LONG = 3,
   DICT_DOUBLE = 4,
   DICT_TRISTATE = 5,
} DictionaryType;

/* Flags or'ed into the type of Dictionary_Set. */
#define DICT_TYPE_MASK        0x0FFF
#define DICT_FLAG_TOP         0x1000   /* written at the top; not modified */
#define DICT_FLAG_CLEARTEXT   0x2000   /* kept in clear in an encrypted file */

/* Level tag of a usual load; stored as its low 4 bits (2). */
#define DICT_LEVEL_TAG_DEFAULT 18

typedef void (*DictionaryIterateFn)(const char *name, const char *value,
                                    int index, void *clientData);

/* A new empty dictionary; free it with Dictionary_Free. */
Dictionary *Dictionary_Create(void);
/* Frees everything, the key safe and key included. NULL is allowed. */
void Dictionary_Free(Dictionary *dict);

/* The address of name's value, typed as asked. An absent name gets a new
 * entry holding a copy of *pDefault, recorded as a default (never
 * written, not counted as set). An untyped entry is converted to the type
 * for good (a bad value posts an error and keeps a fallback). An entry of
 * another type yields pDefault itself. The address stays valid until the
 * entry changes or goes. */
void *Dictionary_Get(Dictionary *dict, const void *pDefault, int type,
                     const char *name);
/* Dictionary_Get for a name only read: an absent name gives pDefault
 * and no entry is made for it. */
const void *Dictionary_Find(Dictionary *dict, const void *pDefault, int type,
                            const char *name);
/* Sets name to *pValue of the type in the low bits of typeAndFlags (see
 * the DICT_FLAG_* bits), set by the program: written on the next write. */
void Dictionary_Set(Dictionary *dict, const void *pValue, int typeAndFlags,
                    const char *name);
/* TRUE when name has no entry or only a recorded default. */
Bool Dictionary_NotSet(Dictionary *dict, const char *name);
/* TRUE when name has an entry (a recorded default counts). */
Bool Dictionary_IsDefined(Dictionary *dict, const char *name);
/* Removes name's entry and its line. */
void Dictionary_Unset(Dictionary *dict, const char *name);
/* Sets every entry whose name begins with prefix (case matters) and that
 * has, or takes, the type to *pValue. */
void Dictionary_SetAll(Dictionary *dict, const char *prefix, int type,
                       const void *pValue);
/* Marks name's entry modified and set by the program; returns the entry
 * (opaque) or NULL when there is none. */
void *Dictionary_MarkModified(Dictionary *dict, const char *name);
/* TRUE when anything would be written differently than it was read. */
Bool Dictionary_IsModified(Dictionary *dict);
/* Drops every entry and line; keeps the key safe and key. */
void Dictionary_Clear(Dictionary *dict);
/* Copies every entry of from into to (see the type rules in the file). */
void Dictionary_Merge(Dictionary *to, Dictionary *from);
/* Calls fn (name, value text, index, clientData) per entry in order,
 * recorded defaults only when includeDefaults; returns the count. The
 * text of numbers is in one static buffer that the next call reuses. */
int Dictionary_Iterate(Dictionary *dict, DictionaryIterateFn fn,
                       void *clientData, Bool includeDefaults);
/* Dictionary_Iterate for a reader that takes the entries over: each entry
 * is freed once fn has returned, so what the reader builds reuses its
 * memory. The dictionary ends empty, as Dictionary_Clear leaves it. */
int Dictionary_Drain(Dictionary *dict, DictionaryIterateFn fn,
                     void *clientData, Bool includeDefaults);
/* Logs every entry but recorded defaults. */
void Dictionary_LogDump(Dictionary *dict);
/* *buffer gets a new buffer (caller frees; NULL when *size is 0) of
 * "name\0" followed by "\0value\0", or "\1" when there is no value, per
 * entry. PackNonDefaults leaves out unmodified recorded defaults. */
void Dictionary_PackAll(Dictionary *dict, char **buffer, size_t *size);
void Dictionary_PackNonDefaults(Dictionary *dict, char **buffer,
                                size_t *size);

/* Printf-style accessors: the name is formatted into 1024 bytes (longer
 * names are cut). */
/* The stored raw pointer (not a copy). */
char *Dict_GetUntyped(Dictionary *dict, const char *defaultValue,
                      const char *fmt, ...) PRINTF_DECL(3, 4);
void Dict_SetUntyped(Dictionary *dict, const char *value, const char *fmt,
                     ...) PRINTF_DECL(3, 4);
/* A new copy (caller frees) or NULL. */
char *Dict_GetString(Dictionary *dict, const char *defaultValue,
                     const char *fmt, ...) PRINTF_DECL(3, 4);
void Dict_SetString(Dictionary *dict, const char *value, const char *fmt,
                    ...) PRINTF_DECL(3, 4);
Bool Dict_GetBool(Dictionary *dict, Bool defaultValue, const char *fmt, ...)
   PRINTF_DECL(3, 4);
void Dict_SetBool(Dictionary *dict, Bool value, const char *fmt, ...)
   PRINTF_DECL(3, 4);
int32 Dict_GetInt(Dictionary *dict, int32 defaultValue, const char *fmt, ...)
   PRINTF_DECL(3, 4);
void Dict_SetInt(Dictionary *dict, int32 value, const char *fmt, ...)
   PRINTF_DECL(3, 4);
double Dict_GetDouble(Dictionary *dict, double defaultValue, const char *fmt,
                      ...) PRINTF_DECL(3, 4);
void Dict_SetDouble(Dictionary *dict, double value, const char *fmt, ...)
   PRINTF_DECL(3, 4);

/* Empties the dictionary (key safe and key too) and loads the file ("-"
 * is standard input). TRUE on success; failures append their messages.
 * A NULL path just empties it. */
Bool Dictionary_Load(Dictionary *dict, const char *path, int levelTag);
/* Dictionary_Load without emptying first. */
Bool Dictionary_Append(Dictionary *dict, const char *path, int levelTag);
/* Loads the name/value lines of text (lines end at "\n" or "\r\n"); other
 * lines are dropped and make the result FALSE, and so does a name defined
 * twice (the first value stays). Without append empties first. */
Bool Dictionary_LoadFromString(Dictionary *dict, const char *text,
                               int levelTag, Bool append);
/* Defines "name=value" (split at the first "="), untyped; a name that is
 * already defined posts an error and changes nothing (FALSE). */
Bool Dictionary_DefineFromString(Dictionary *dict, const char *text);
/* Writes the dictionary to path, replacing the file whole (a new file in
 * the same directory, synced and renamed over it; owner and mode kept; a
 * symbolic link keeps pointing at its target, which is written). Where
 * the directory is not writable the file is rewritten in place. TRUE on
 * success; failures append their messages. The dictionary is unchanged. */
Bool Dictionary_Write(Dictionary *dict, const char *path);
/* The string entry "name.suffix" resolved against baseFile's directory: a
 * new path (caller frees), or NULL after a warning. */
char *Dictionary_DeriveFileName(Dictionary *dict, const char *baseFile,
                                const char *name, const char *suffix);
/* Puts copies of the NULL-terminated lines in front, unless the first
 * lines already equal them. */
void Dictionary_EnsureHeader(const char *const *lines, Dictionary *dict);

/* Checks a "#!" first line; TRUE when the dictionary's lines changed or
 * the user was told to mend the path (see the file). */
Bool Dictionary_CheckExecLine(Dictionary *dict, const char *fileName);
/* Puts "#!programPath args" in front unless the first line starts with
 * "#!"; TRUE when added. */
Bool Dictionary_AddExecLine(Dictionary *dict, const char *programPath);
/* Adds an execute bit for each read bit of the file's mode. */
Bool Dictionary_MakeExecutable(const char *path);

/* ---- Encrypted dictionaries ----
 * The body of an encrypted file is sealed with the dictionary's key, and
 * the key in a key safe; only leading comments, the flagged entries and
 * the "encryption.keySafe" and "encryption.data" lines are plain. */

struct KeySafe;
struct KeySafeUserRing;
struct KeyLocatorState;

/* Opens an encrypted dictionary with the ring or the state (either may be
 * NULL): the file's plain part is replaced by the decrypted body. TRUE
 * when the dictionary is readable afterwards (also when it is plain or
 * unlocked already); FALSE leaves it locked as loaded, after a log line. */
Bool Dictionary_Unlock(Dictionary *dict, struct KeySafeUserRing *userRing,
                       struct KeyLocatorState *keyLocatorState, int levelTag);
/* Dictionary_Load, then Dictionary_Unlock; TRUE when both succeed. */
Bool Dictionary_LoadAndUnlock(Dictionary *dict, const char *path,
                              struct KeySafeUserRing *userRing,
                              struct KeyLocatorState *keyLocatorState,
                              int levelTag);
/* TRUE when a key safe is held, or both encryption entries have values. */
Bool Dictionary_IsEncrypted(Dictionary *dict);
/* The key safe of an unlocked encrypted dictionary (owned by it), or
 * NULL. */
struct KeySafe *Dictionary_GetKeySafe(Dictionary *dict);
/* Drops the key safe and key; with a ring seals a new AES-128 key for it,
 * so the next write is encrypted under that key, without one the next
 * write is plain. On a locked dictionary the encrypted contents are
 * dropped (logged). TRUE on success. */
Bool Dictionary_Rekey(Dictionary *dict, struct KeySafeUserRing *userRing);

#ifdef __cplusplus
}
#endif

#endif
