// The system's time of day as a file time.
#include <time.h>

#include "platform/ctime.h"

void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    *lpSystemTimeAsFileTime = AfxFileTimeFromUnix(now.tv_sec, now.tv_nsec);
}
