/* anvaraBatch.h --
 *    Batches (type 9): saved lists of actions, each aimed at a VM or a
 *    team, in a batch object file. An entry names the action and its
 *    target by their URLs. The API stores batches; it never runs them.
 *    Entries change only on a working copy (AnvaraHandle_BeginEdit) and
 *    reach the file with its commit.
 */
#ifndef ANVARA_BATCH_H
#define ANVARA_BATCH_H

#include "anvaraHandle.h"

/* Settings of a batch, kept in its file. */
enum {
   ANVARA_PROP_BATCH_RUN_WITHOUT_UI = 50000,  /* bool */
   ANVARA_PROP_BATCH_ACTION_SEQUENCE = 50001, /* int */
   ANVARA_PROP_BATCH_ERROR_RESPONSE = 50002,  /* int */
   /* The URL of an action (a string). No handle type of the API has it;
    * the clients that define actions give it to theirs. */
   ANVARA_PROP_BATCH_ACTION_URL = 50003,
};

#ifdef __cplusplus
extern "C" {
#endif

/* A new batch holding its client metadata and an empty entry list, at
 * path (null: no path yet; 16 when the file exists). It is written by a
 * save or a commit. 3 invalid host or null out, 1002 no record. */
AnvaraError AnvaraBatch_Create(AnvaraHandle host, const char *path,
                               AnvaraHandle *batch);
/* The batch in path: the live handle of that file when there is one (a
 * new reference). 13 when the file holds no batch, 3 null path or out or
 * an invalid host, 1002 no record, or the file's error. */
AnvaraError AnvaraBatch_Open(AnvaraHandle host, const char *path,
                             AnvaraHandle *batch);
/* Deletes the batch's file and, on success, drops the caller's
 * reference. The file's error is returned and nothing else changes. */
AnvaraError AnvaraBatch_Delete(AnvaraHandle batch);

/* 3 for a null out pointer or when batch is no batch. */
AnvaraError AnvaraBatch_GetNumEntries(AnvaraHandle batch, int32 *count);
/* Working copy only (7004). An entry for action (a saved object with
 * property 50003) on target (a saved VM or team), appended for index -1
 * or inserted before entry index (2000 when there is none). 3 for any
 * other target or an object never saved; the error of reading either
 * URL (6000 for an action without 50003). A failed add changes nothing. */
AnvaraError AnvaraBatch_AddEntry(AnvaraHandle batch, int32 index, AnvaraHandle action,
                                 AnvaraHandle target);
/* Checks the index-th entry and its two URLs (2000 when one is absent).
 * The outputs are set to 0: no handles are made from the URLs. 3 unless
 * all three out pointers are given. */
AnvaraError AnvaraBatch_GetEntry(AnvaraHandle batch, int32 index, AnvaraHandle *action,
                                 int32 *targetType, AnvaraHandle *target);
/* Working copy only (7004); 2000 when there is no such entry. */
AnvaraError AnvaraBatch_RemoveEntry(AnvaraHandle batch, int32 index);
/* Working copy only (7004). */
AnvaraError AnvaraBatch_RemoveAllEntries(AnvaraHandle batch);

#ifdef __cplusplus
}
#endif

#endif
