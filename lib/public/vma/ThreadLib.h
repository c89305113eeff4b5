/* vma/ThreadLib.h --
 *    Mutexes, condition variables, semaphores, thread-local slots and
 *    threads of the class library, over POSIX threads.
 *
 *    Every object comes from a New... function; the caller owns it and
 *    deletes it through the interface.
 */
#ifndef VMA_THREADLIB_H
#define VMA_THREADLIB_H

#include "vma/Interface.h"

namespace vma {
namespace ThreadLib {

class PosixMutex;

/* A non-recursive mutex: a thread that locks it twice blocks itself. */
class Mutex : public virtual Interface {
public:
   /* Locks; returns the POSIX result code. */
   virtual int Lock() = 0;
   /* Unlocks; returns the POSIX result code. */
   virtual int Unlock() = 0;
   /* True when the mutex was free and is now held; false when busy. */
   virtual bool TryLock() = 0;
   /* Throws RuntimeException* "CheckLock" when no thread holds the mutex
    * (it cannot tell which thread does). */
   virtual void CheckLock() = 0;
   /* The implementation object, through which a condition reaches the
    * native mutex. */
   virtual PosixMutex *GetPosixMutex() = 0;
};

/* A condition variable; always used with the same mutex, held by the
 * caller around Wait and TimedWait. */
class Condition : public virtual Interface {
public:
   /* Waits for a signal; returns the POSIX result code. */
   virtual int Wait(Mutex *mutex) = 0;
   /* Waits at most ms milliseconds from now: 0 when signalled, ETIMEDOUT
    * when the deadline passed. */
   virtual int TimedWait(Mutex *mutex, int ms) = 0;
   /* Wakes one waiter. */
   virtual int Signal() = 0;
   /* Wakes every waiter. */
   virtual int Broadcast() = 0;
};

/* A counting semaphore within the process. */
class Semaphore : public virtual Interface {
public:
   /* Waits until the count is above 0 and takes one. */
   virtual int Wait() = 0;
   /* Adds one to the count. */
   virtual int Post() = 0;
};

/* A per-thread slot holding one pointer; nothing is freed for the values
 * when a thread ends or the slot is deleted. */
class _ThreadLocal {
public:
   virtual ~_ThreadLocal() {}
   /* Sets the calling thread's value; throws RuntimeException* with the
    * system's error text on failure. */
   virtual void Set(void *value) = 0;
   /* The calling thread's value; null when it never set one. */
   virtual void *Get() = 0;
};

/* Work to run on a thread of its own. Not deleted through this interface:
 * Run decides what becomes of the object. */
class Thread {
public:
   virtual void Run() = 0;

protected:
   ~Thread() {}
};

Mutex *NewMutex();
Condition *NewCondition();
/* A semaphore whose count starts at initial. */
Semaphore *NewSemaphore(unsigned initial);
_ThreadLocal *NewThreadLocal();

/* Runs thread->Run() on a new detached thread. Returns true when the
 * thread was created; false (with "pthread_create: <error>" on standard
 * error) when the system refused. The thread object is not owned. */
bool StartThread(Thread *thread);
/* Ends the calling thread. */
[[noreturn]] void ExitThread();
/* Sleeps ms milliseconds. */
void Sleep(unsigned ms);

} // namespace ThreadLib
} // namespace vma

#endif
