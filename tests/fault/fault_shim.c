/* A preloaded library that counts a program's file system calls on one tree and fails a chosen one. */
#define _GNU_SOURCE
/* The fortified inline open of glibc's headers would clash with the open defined here. */
#undef _FORTIFY_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fault_shim.h"

/* Descriptors above this are never taken for the tree's: a small test tree never gets near it. */
#define MAX_TRACKED_FD 65536

/* What a path or descriptor is to the run. */
enum Concern { kNotTheRuns, kTree, kLog };

static const char* g_pszTree;
static size_t g_nTreeLength;
static const char* g_pszLog;
static uint64_t g_localTally[FAULT_TALLY_SLOTS];
static uint64_t* g_pTally = g_localTally;
static int g_nFailCall = -1;
static int g_nFailErrno;
static uint64_t g_nFailWhen;
static unsigned char g_tracked[MAX_TRACKED_FD];
static pthread_once_t g_once = PTHREAD_ONCE_INIT;

static void Setup(void)
{
    g_pszTree = getenv(FAULT_ENV_TREE);
    g_nTreeLength = g_pszTree ? strlen(g_pszTree) : 0;
    g_pszLog = getenv(FAULT_ENV_LOG);
    const char* pszTally = getenv(FAULT_ENV_TALLY);
    if (pszTally) {
        /* Raw calls: this library's own open and close would wait for the setup they are part of. */
        const int fd = (int)syscall(SYS_openat, AT_FDCWD, pszTally, O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            void* p = mmap(NULL, sizeof g_localTally, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED)
                g_pTally = p;
            syscall(SYS_close, fd);
        }
    }
    static const char* const names[] = FAULT_CALL_NAMES;
    const char* pszCall = getenv(FAULT_ENV_CALL);
    for (int i = 0; pszCall && i < kFaultCalls; ++i)
        if (strcmp(pszCall, names[i]) == 0)
            g_nFailCall = i;
    const char* pszErrno = getenv(FAULT_ENV_ERRNO);
    const char* pszWhen = getenv(FAULT_ENV_WHEN);
    g_nFailErrno = pszErrno ? atoi(pszErrno) : 0;
    g_nFailWhen = pszWhen ? strtoull(pszWhen, NULL, 10) : 0;
}

/* Finds the next definition of a function this library replaces, once, by whichever thread comes
   first (every thread finds the same one). The slot holds a function pointer, stored as POSIX has
   dlsym's result stored. */
static void Resolve(void** ppSlot, const char* pszName)
{
    if (!__atomic_load_n(ppSlot, __ATOMIC_ACQUIRE))
        __atomic_store_n(ppSlot, dlsym(RTLD_NEXT, pszName), __ATOMIC_RELEASE);
}

#define DECLARE_NEXT(name) static __typeof__(&name) next_##name
#define NEXT(name) (Resolve((void**)&next_##name, #name), __atomic_load_n(&next_##name, __ATOMIC_ACQUIRE))

static enum Concern Tracked(int fd)
{
    return fd >= 0 && fd < MAX_TRACKED_FD ? (enum Concern)__atomic_load_n(&g_tracked[fd], __ATOMIC_RELAXED)
                                          : kNotTheRuns;
}

static void Track(int fd, enum Concern concern)
{
    if (fd >= 0 && fd < MAX_TRACKED_FD)
        __atomic_store_n(&g_tracked[fd], (unsigned char)concern, __ATOMIC_RELAXED);
}

/* What a call on this path is to the run: the log, a path under the tree, or a name relative to a
   folder of the tree. The program makes every path it walks or logs to absolute, so a path relative
   to the current folder is not the run's. */
static enum Concern ConcernsAbsolute(const char* pszPath)
{
    if (g_pszLog && strcmp(pszPath, g_pszLog) == 0)
        return kLog;
    return strncmp(pszPath, g_pszTree, g_nTreeLength) == 0 &&
                   (pszPath[g_nTreeLength] == '\0' || pszPath[g_nTreeLength] == '/')
               ? kTree
               : kNotTheRuns;
}

/* A name relative to a folder descriptor is judged by the folder's path and the name: the program
   reaches its configured folder and the log's folder one name at a time from "/", so the descriptor
   of the tree itself comes from an open relative to a folder that is not the run's. */
static enum Concern Concerns(int dirfd, const char* pszPath)
{
    pthread_once(&g_once, Setup);
    if (pszPath == NULL || g_nTreeLength == 0)
        return kNotTheRuns;
    if (pszPath[0] == '/')
        return ConcernsAbsolute(pszPath);
    if (dirfd == AT_FDCWD)
        return kNotTheRuns;
    const enum Concern tracked = Tracked(dirfd) != kNotTheRuns ? kTree : kNotTheRuns;
    char szLink[32];
    char szPath[8192];
    snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", dirfd);
    const ssize_t nLength = readlink(szLink, szPath, sizeof szPath / 2);
    if (nLength <= 0 || szPath[0] != '/' || strlen(pszPath) >= sizeof szPath / 2 - 2)
        return tracked;
    szPath[nLength] = '\0';
    strcat(szPath, "/");
    strcat(szPath, pszPath);
    const enum Concern concern = ConcernsAbsolute(szPath);
    return concern != kNotTheRuns ? concern : tracked;
}

static enum Concern ConcernsDescriptor(int fd)
{
    pthread_once(&g_once, Setup);
    return Tracked(fd);
}

/* Counts one call of the run; the error to fail it with, or 0 to let it through. */
static int Fault(enum FaultCall call, enum Concern concern)
{
    const uint64_t n = __atomic_add_fetch(&g_pTally[call], 1, __ATOMIC_SEQ_CST);
    if ((int)call != g_nFailCall || n != g_nFailWhen)
        return 0;
    __atomic_add_fetch(&g_pTally[FAULT_INJECTED], 1, __ATOMIC_SEQ_CST);
    if (concern == kLog)
        __atomic_add_fetch(&g_pTally[FAULT_INJECTED_ON_LOG], 1, __ATOMIC_SEQ_CST);
    return g_nFailErrno;
}

/* Counts a call that concerns the run, and makes it fail when it is the chosen one. */
#define COUNT(call, concern, failed)                \
    do {                                            \
        const enum Concern concern_ = (concern);    \
        if (concern_ != kNotTheRuns) {              \
            const int err_ = Fault(call, concern_); \
            if (err_ != 0) {                        \
                errno = err_;                       \
                return failed;                      \
            }                                       \
        }                                           \
    } while (0)

static mode_t ModeArgument(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0;
}

/* Every open marks its descriptor as the log's, the tree's or neither, so a number reused after a
   close this library did not see is judged afresh. */
static int Opened(int fd, enum Concern concern)
{
    Track(fd, concern);
    return fd;
}

#define DEFINE_OPEN(name)                                                          \
    DECLARE_NEXT(name);                                                            \
    int name(const char* pszPath, int flags, ...)                                  \
    {                                                                              \
        va_list arguments;                                                         \
        va_start(arguments, flags);                                                \
        const mode_t mode = ModeArgument(flags, arguments);                        \
        va_end(arguments);                                                         \
        const enum Concern concern = Concerns(AT_FDCWD, pszPath);                  \
        COUNT(kFaultOpenAt, concern, -1);                                          \
        return Opened(NEXT(name)(pszPath, flags, mode), concern);                  \
    }

#define DEFINE_OPENAT(name)                                                        \
    DECLARE_NEXT(name);                                                            \
    int name(int dirfd, const char* pszPath, int flags, ...)                       \
    {                                                                              \
        va_list arguments;                                                         \
        va_start(arguments, flags);                                                \
        const mode_t mode = ModeArgument(flags, arguments);                        \
        va_end(arguments);                                                         \
        const enum Concern concern = Concerns(dirfd, pszPath);                     \
        COUNT(kFaultOpenAt, concern, -1);                                          \
        return Opened(NEXT(name)(dirfd, pszPath, flags, mode), concern);           \
    }

DEFINE_OPEN(open)
DEFINE_OPEN(open64)
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)

DECLARE_NEXT(getdents64);
ssize_t getdents64(int fd, void* pBuffer, size_t nSize)
{
    COUNT(kFaultGetDents, ConcernsDescriptor(fd), -1);
    return NEXT(getdents64)(fd, pBuffer, nSize);
}

/* glibc makes fstat, stat and lstat the newfstatat system call too, so all of them count as it. */
#define DEFINE_FSTATAT(name, type)                                                 \
    DECLARE_NEXT(name);                                                            \
    int name(int dirfd, const char* pszPath, struct type* pStatus, int flags)      \
    {                                                                              \
        COUNT(kFaultStat, Concerns(dirfd, pszPath), -1);                           \
        return NEXT(name)(dirfd, pszPath, pStatus, flags);                         \
    }

#define DEFINE_FSTAT(name, type)                                                   \
    DECLARE_NEXT(name);                                                            \
    int name(int fd, struct type* pStatus)                                         \
    {                                                                              \
        COUNT(kFaultStat, ConcernsDescriptor(fd), -1);                             \
        return NEXT(name)(fd, pStatus);                                            \
    }

#define DEFINE_STAT(name, type)                                                    \
    DECLARE_NEXT(name);                                                            \
    int name(const char* pszPath, struct type* pStatus)                            \
    {                                                                              \
        COUNT(kFaultStat, Concerns(AT_FDCWD, pszPath), -1);                        \
        return NEXT(name)(pszPath, pStatus);                                       \
    }

DEFINE_FSTATAT(fstatat, stat)
DEFINE_FSTATAT(fstatat64, stat64)
DEFINE_FSTAT(fstat, stat)
DEFINE_FSTAT(fstat64, stat64)
DEFINE_STAT(stat, stat)
DEFINE_STAT(stat64, stat64)
DEFINE_STAT(lstat, stat)
DEFINE_STAT(lstat64, stat64)

DECLARE_NEXT(statx);
int statx(int dirfd, const char* pszPath, int flags, unsigned int mask, struct statx* pStatus)
{
    COUNT(kFaultStat, Concerns(dirfd, pszPath), -1);
    return NEXT(statx)(dirfd, pszPath, flags, mask, pStatus);
}

DECLARE_NEXT(unlinkat);
int unlinkat(int dirfd, const char* pszPath, int flags)
{
    COUNT(kFaultUnlinkAt, Concerns(dirfd, pszPath), -1);
    return NEXT(unlinkat)(dirfd, pszPath, flags);
}

DECLARE_NEXT(unlink);
int unlink(const char* pszPath)
{
    COUNT(kFaultUnlinkAt, Concerns(AT_FDCWD, pszPath), -1);
    return NEXT(unlink)(pszPath);
}

DECLARE_NEXT(write);
ssize_t write(int fd, const void* pData, size_t nSize)
{
    COUNT(kFaultWrite, ConcernsDescriptor(fd), -1);
    return NEXT(write)(fd, pData, nSize);
}

/* Only the record-lock commands count: the others (F_GETFL, F_SETFL) are not the run's file calls. */
#define DEFINE_FCNTL(name)                                                         \
    DECLARE_NEXT(name);                                                            \
    int name(int fd, int command, ...)                                             \
    {                                                                              \
        va_list arguments;                                                         \
        va_start(arguments, command);                                              \
        void* pArgument = va_arg(arguments, void*);                                \
        va_end(arguments);                                                         \
        if (command == F_OFD_SETLK || command == F_OFD_SETLKW || command == F_SETLK) \
            COUNT(kFaultLock, ConcernsDescriptor(fd), -1);                         \
        return NEXT(name)(fd, command, pArgument);                                 \
    }

DEFINE_FCNTL(fcntl)
DEFINE_FCNTL(fcntl64)

DECLARE_NEXT(close);
int close(int fd)
{
    const enum Concern concern = ConcernsDescriptor(fd);
    if (concern == kNotTheRuns)
        return NEXT(close)(fd);
    /* Unmarked before the number is given back: another thread may be handed it at once. */
    Track(fd, kNotTheRuns);
    const int err = Fault(kFaultClose, concern);
    const int result = NEXT(close)(fd);
    if (err == 0)
        return result;
    /* Linux releases the descriptor even when close reports an error, so the failure comes after it. */
    errno = err;
    return -1;
}

/* A thread refused as a task limit refuses it (a unit's TasksMax=, RLIMIT_NPROC): the error is the
   result, errno is left alone. */
DECLARE_NEXT(pthread_create);
int pthread_create(pthread_t* pThread, const pthread_attr_t* pAttributes, void* (*pStart)(void*), void* pArgument)
{
    pthread_once(&g_once, Setup);
    const int err = Fault(kFaultThread, kTree);
    if (err != 0)
        return err;
    return NEXT(pthread_create)(pThread, pAttributes, pStart, pArgument);
}
