// What the program and its window module agree on: the module's name, where it is installed, and the
// entry through which the program takes the module's window system.
#pragma once

class CWindowSystem;

inline constexpr char kWindowModuleName[] = "brushwick-qt.so";
/// Relative to the program's folder, as the installation lays them out.
inline constexpr char kWindowModuleInstalledPath[] = BRUSHWICK_WINDOW_MODULE_PATH;
/// The release the layer's objects are laid out for, as one number (1.2.1.1 is 1020101); a module of
/// another release is refused.
inline constexpr unsigned long kWindowModuleVersion = BRUSHWICK_WINDOW_MODULE_VERSION;
/// The module's one export, a C function.
inline constexpr char kWindowModuleEntryName[] = "BrushwickWindowSystem";

/// The module's window system, or null when nVersion is not the release it was built for.
using WindowModuleEntry = CWindowSystem* (*)(unsigned long nVersion);
