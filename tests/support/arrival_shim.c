/* Preloaded into the real program: a file arrives in a folder at the very moment that folder is
   opened for the Nth time, with a write time long past, as a copy that keeps its time would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define ARRIVAL_ENV_FOLDER "BRUSHWICK_ARRIVAL_FOLDER" /* the name the folder is opened by */
#define ARRIVAL_ENV_WHEN "BRUSHWICK_ARRIVAL_WHEN"     /* at which opening of it, counting from 1 */
#define ARRIVAL_ENV_FILE "BRUSHWICK_ARRIVAL_FILE"     /* the full path of the file that arrives */

static int g_nOpenings;

static void Arrive(const char* pszPath)
{
    const char* pszFolder = getenv(ARRIVAL_ENV_FOLDER);
    const char* pszWhen = getenv(ARRIVAL_ENV_WHEN);
    const char* pszFile = getenv(ARRIVAL_ENV_FILE);
    if (!pszFolder || !pszWhen || !pszFile || strcmp(pszPath, pszFolder) != 0)
        return;
    if (__atomic_add_fetch(&g_nOpenings, 1, __ATOMIC_SEQ_CST) != atoi(pszWhen))
        return;
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, pszFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        abort();
    if (write(fd, "arrived\n", 8) != 8)
        abort();
    close(fd);
    const time_t past = time(NULL) - 10 * 86400;
    const struct timespec times[2] = {{past, 0}, {past, 0}};
    if (utimensat(AT_FDCWD, pszFile, times, 0) != 0)
        abort();
}

#define DEFINE_OPENAT(name)                                                                 \
    int name(int dirfd, const char* pszPath, int flags, ...)                                \
    {                                                                                       \
        static void* next;                                                                  \
        if (!__atomic_load_n(&next, __ATOMIC_ACQUIRE))                                      \
            __atomic_store_n(&next, dlsym(RTLD_NEXT, #name), __ATOMIC_RELEASE);             \
        va_list arguments;                                                                  \
        va_start(arguments, flags);                                                         \
        const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0; \
        va_end(arguments);                                                                  \
        Arrive(pszPath);                                                                    \
        __typeof__(&name) real;                                                             \
        void* pNext = __atomic_load_n(&next, __ATOMIC_ACQUIRE);                             \
        memcpy(&real, &pNext, sizeof real);                                                 \
        return real(dirfd, pszPath, flags, mode);                                           \
    }

DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)
