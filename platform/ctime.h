// CTime: the current time in seconds since 1970, from a clock that tests can replace.
#pragma once

#include <cstdint>

class CTime {
public:
    explicit CTime(int64_t nTime = 0) : m_nTime(nTime) {}
    /// The clock's current time.
    static CTime GetCurrentTime();
    int64_t GetTime() const { return m_nTime; }

private:
    int64_t m_nTime;
};

/// Replaces the clock (null puts the system's back); returns the one it replaces.
using AfxClock = int64_t (*)();
AfxClock AfxSetClock(AfxClock pClock);
