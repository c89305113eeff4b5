/* anvaraFileInt.h --
 *    Inside the API: what the property code needs of object files beyond
 *    their public interface.
 */
#ifndef ANVARA_FILE_INT_H
#define ANVARA_FILE_INT_H

#include "anvaraFile.h"

/* A number that changes with every change of file's document (never 0
 * for a file; 0 for null); numbers are not reused across files. */
uint64 AnvaraFileGeneration(const AnvaraObjectFile *file);
/* Where file keeps that number (atomic); file records are reused, never
 * freed, so the word can be read at any time. */
const uint64 *AnvaraFileGenerationWord(const AnvaraObjectFile *file);

#endif
