/* What the fault library and the test that preloads it agree on: the calls, the tally, the variables. */
#ifndef BRUSHWICK_FAULT_SHIM_H
#define BRUSHWICK_FAULT_SHIM_H

/* The kinds of call counted, each under the name of the system call it ends in. */
enum FaultCall {
    kFaultOpenAt, kFaultGetDents, kFaultStat, kFaultUnlinkAt, kFaultWrite, kFaultClose, kFaultLock,
    kFaultThread, /* every thread the program starts, whatever it is for: a task limit refuses any */
    kFaultCalls
};

#define FAULT_CALL_NAMES {"openat", "getdents64", "newfstatat", "unlinkat", "write", "close", "fcntl", "pthread_create"}

/* The tally file: one 64-bit count per kind of call, then the number of failures injected and how
   many of them were on the log. The test creates it zeroed, the library maps it shared, so the
   counts survive however the program ends. */
#define FAULT_INJECTED kFaultCalls
#define FAULT_INJECTED_ON_LOG (kFaultCalls + 1)
#define FAULT_TALLY_SLOTS (kFaultCalls + 2)

#define FAULT_ENV_TREE "BRUSHWICK_FAULT_TREE"   /* calls on paths under this folder are counted */
#define FAULT_ENV_LOG "BRUSHWICK_FAULT_LOG"     /* the run's log, a file under that folder */
#define FAULT_ENV_TALLY "BRUSHWICK_FAULT_TALLY" /* the tally file */
#define FAULT_ENV_CALL "BRUSHWICK_FAULT_CALL"   /* the name of the kind of call to fail, if any */
#define FAULT_ENV_ERRNO "BRUSHWICK_FAULT_ERRNO" /* the error it fails with */
#define FAULT_ENV_WHEN "BRUSHWICK_FAULT_WHEN"   /* which call of that kind fails, counting from 1 */

#endif
