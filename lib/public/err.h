/* err.h --
 *    The system's texts for errno values.
 */
#ifndef ERR_H
#define ERR_H

#ifdef __cplusplus
extern "C" {
#endif

/* The text of an errno value. The text stays valid until the calling
 * thread's next call of either function. */
const char *Err_ErrnoText(int errorNumber);
/* The text of the calling thread's current errno (errno is kept). */
const char *Err_LastErrnoText(void);

#ifdef __cplusplus
}
#endif

#endif
