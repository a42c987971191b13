// Linked into a program of its own (the window tests), the Qt window is its window system from the start.
#include "platform/qt/qt_window.h"

namespace {

[[maybe_unused]] const bool g_bInstalled = (AfxSetWindowSystem(&QtWindowSystem()), true);

}  // namespace
