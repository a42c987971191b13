// The entry of the Qt window module, through which the program takes its window system.
#include "platform/posix/window_module.h"
#include "platform/qt/qt_window.h"

extern "C" __attribute__((visibility("default"))) CWindowSystem* BrushwickWindowSystem(unsigned long nVersion)
{
    // Another release's program lays out the layer's objects its own way: nothing of this module may touch them.
    if (nVersion != kWindowModuleVersion)
        return nullptr;
    return &QtWindowSystem();
}
