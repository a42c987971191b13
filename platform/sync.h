// CCriticalSection: the one lock of the run state.
#pragma once

#include <mutex>

#include "platform/types.h"

class CCriticalSection {
public:
    BOOL Lock() { m_mutex.lock(); return TRUE; }
    BOOL Unlock() { m_mutex.unlock(); return TRUE; }

private:
    std::mutex m_mutex;
};
