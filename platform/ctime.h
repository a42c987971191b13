// CTime: the current time in seconds since 1970, from a clock that tests can replace.
#pragma once

#include <cstdint>

#include "platform/types.h"

class CTime {
public:
    explicit CTime(int64_t nTime = 0) : m_nTime(nTime) {}
    /// The clock's current time.
    static CTime GetCurrentTime();
    int64_t GetTime() const { return m_nTime; }

private:
    int64_t m_nTime;
};

/// The system's current time, to the 100 nanoseconds (not the replaceable clock).
void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime);

/// A time given in seconds and nanoseconds since 1970; times before 1601 are 1601, times past the
/// largest FILETIME are the largest one.
FILETIME AfxFileTimeFromUnix(int64_t nSeconds, int64_t nNanoseconds);
/// The 100-nanosecond intervals a FILETIME holds, as one number.
inline uint64_t AfxFileTimeTicks(const FILETIME& time)
{
    return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

/// Replaces the clock (null puts the system's back); returns the one it replaces.
using AfxClock = int64_t (*)();
AfxClock AfxSetClock(AfxClock pClock);
