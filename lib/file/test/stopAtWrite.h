/* stopAtWrite.h --
 *    Runs an operation in a child process killed at its n-th call that
 *    changes a file (write, truncate, rename, unlink, create, ...), so a
 *    test can look at what every stop leaves. The calls are counted by
 *    wrappers the linker puts in front of the C library's (link the test
 *    with the file_stopAtWrite object library).
 */
#ifndef STOPATWRITE_H
#define STOPATWRITE_H

#include <sys/types.h>

#include <functional>

enum StopAtWriteResult {
   STOPPED_AT_WRITE,    /* killed at the chosen call */
   RAN_TO_END,          /* returned true before reaching it */
   FAILED_AT_END,       /* returned false before reaching it */
};

/* Forks; the child counts calls from here on and is killed just before
 * call n (1 is the first) runs. */
StopAtWriteResult StopAtWrite_Run(long n, const std::function<bool()> &op);

/* Forks; the child runs op to its end, counting its calls that change a
 * file. The count, or -1 when op fails. */
long StopAtWrite_Count(const std::function<bool()> &op);

/* Forks; the child is stopped (SIGSTOP) just before call n, alive and
 * holding what it holds there. Its pid, or -1 when it ended before. */
pid_t StopAtWrite_Pause(long n, const std::function<bool()> &op);

/* Lets a paused child go on and waits for its end. */
StopAtWriteResult StopAtWrite_Resume(pid_t pid);

#endif
