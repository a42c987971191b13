// The layer's GetSystemMetrics, in a file of its own: Win32 declares a function of the same name.
#include "platform/gdi.h"
#include "platform/win32/system_metric.h"

int GetSystemMetrics(int nIndex)
{
    return SystemMetric(nIndex);
}
