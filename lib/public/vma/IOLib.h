/* vma/IOLib.h --
 *    Creation of the general readers and writers and the console pair.
 *    The caller owns every object returned and deletes it through the
 *    interface.
 */
#ifndef VMA_IOLIB_H
#define VMA_IOLIB_H

#include "vma/Reader.h"
#include "vma/StringWriter.h"
#include "vma/Writer.h"

namespace vma {

class StringRef;

namespace IO {

/* A reader over text (borrowed: it must outlive the reader), named
 * "<string>". Read returns -1 at the end and after Close. */
Reader *NewStringReader(const char *text, int length);
Reader *NewStringReader(const StringRef &text);

/* A growing in-memory writer named "<string>". */
StringWriter *NewStringWriter(int initialCapacity = 32);

/* Buffers writes to target, which it owns. Flush pushes the buffer and
 * flushes the target; Close flushes and closes the target; deleting it
 * deletes the target without flushing (unflushed bytes are lost). */
Writer *NewBufferedWriter(Writer *target, int capacity = 1024);

/* Writes everything to target (owned) and then to the console writer. */
Writer *NewConsoleCopyWriter(Writer *target);

/* Creates the console reader ("<input>") and writer ("<output>") when
 * absent. Run by the library's static set-up at program start. */
void InitConsole();
/* Deletes the console reader and writer, each if present. Registered to
 * run at exit. */
void ExitConsole();
/* The console pair (null after ExitConsole). Owned by the library. */
Reader *GetConsoleReader();
Writer *GetConsoleWriter();

} // namespace IO
} // namespace vma

#endif
