// The system's time of day as a file time.
#include "platform/ctime.h"
#include "platform/win32/sys.h"

void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime)
{
    const uint64_t nTicks = win32::SystemTimeTicks();
    *lpSystemTimeAsFileTime = {static_cast<DWORD>(nTicks), static_cast<DWORD>(nTicks >> 32)};
}
