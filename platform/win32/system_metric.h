// Win32's system metrics for the layer's GetSystemMetrics, which shares the name and so cannot be
// defined where Win32's headers are read.
#pragma once

/// The system metric nIndex, as Win32's GetSystemMetrics gives it.
int SystemMetric(int nIndex);
