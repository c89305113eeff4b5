/* anvaraScript.h --
 *    Scripts of VMs and teams: script handles (type 7) on script object
 *    files (".xml") or on plain code files, kept in a "scripts" directory
 *    beside the owner's object file. The API stores scripts; it never
 *    runs them. Their texts are the string properties 51000 to 51004.
 */
#ifndef ANVARA_SCRIPT_H
#define ANVARA_SCRIPT_H

#include "anvaraHandle.h"

enum {
   ANVARA_PROP_SCRIPT_LANGUAGE = 51000,
   ANVARA_PROP_SCRIPT_INTERPRETER = 51001,
   ANVARA_PROP_SCRIPT_CODE = 51002,
   ANVARA_PROP_SCRIPT_ERROR_RESPONSE = 51003,
   ANVARA_PROP_SCRIPT_DESCRIPTION = 51004,
};

/* Option of AnvaraScript_Create: the code lives in the plain file path. */
#define ANVARA_SCRIPT_CODE_FILE 1

#ifdef __cplusplus
extern "C" {
#endif

/* A new script. Without ANVARA_SCRIPT_CODE_FILE a script object file at
 * path (null: in memory; 16 when it exists), saved at once; with it the
 * code file path, which must be readable (9), gives the code. 3 null out
 * or invalid host, 1002 no record. */
AnvaraError AnvaraScript_Create(AnvaraHandle host, const char *path, int32 options,
                                AnvaraHandle *script);
/* The script in path: the live handle of that file when there is one (a
 * new reference). An object file must hold a script (13); a file that is
 * no object file is a code file, but a damaged ".xml" file gives 2002.
 * 3 null path or out, or invalid host. */
AnvaraError AnvaraScript_Open(AnvaraHandle host, const char *path,
                              AnvaraHandle *script);
/* Removes the script's files and marks the handle deleted. 3 not a script. */
AnvaraError AnvaraScript_Delete(AnvaraHandle script);

/* The owner (a VM or team) makes a script named file in its scripts
 * directory and lists it; *script (may be null) gets a new reference.
 * 1001 another type; 3 when the owner has no scripts directory; an
 * invalid owner gives 0 and does nothing. */
AnvaraError AnvaraScriptList_AddScript(AnvaraHandle owner, const char *file,
                                       int32 options, AnvaraHandle *script);
/* The index-th script of the owner (new reference; script may be null).
 * 1001 another type, 2000 no such index. */
AnvaraError AnvaraScriptList_GetScript(AnvaraHandle owner, int32 index,
                                       AnvaraHandle *script);

#ifdef __cplusplus
}
#endif

#endif
