/* hostDevSys.h --
 *    The system calls behind the host device probes, as a replaceable
 *    table so that tests can offer nodes and /proc files of their own.
 */
#ifndef HOSTDEVSYS_H
#define HOSTDEVSYS_H

#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostDevSys {
   int (*open)(const char *path, int flags);
   int (*close)(int fd);
   int (*fstat)(int fd, struct stat *st);
   int (*stat)(const char *path, struct stat *st);  // follows links
   int (*ioctl)(int fd, unsigned long request, void *arg);
   /* Entry names but "." and "..", in directory order, as a malloc'ed
    * array of malloc'ed strings; -1 when the directory cannot be read. */
   int (*listDir)(const char *path, char ***names);
   /* Up to size - 1 bytes of a file, NUL-terminated; -1 on failure. */
   ssize_t (*readSmallFile)(const char *path, char *buf, size_t size);
} HostDevSys;

/* The table in use (the C library's unless replaced). */
const HostDevSys *HostDevSys_Get(void);
/* Replaces the table; NULL restores the C library's. For tests. */
void HostDevSys_Set(const HostDevSys *table);

#ifdef __cplusplus
}
#endif

#endif
