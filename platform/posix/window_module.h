// What the program and its window module agree on: the module's name, where it is installed, and the
// entry through which the program takes the module's window system.
#pragma once

class CWindowSystem;

inline constexpr char kWindowModuleName[] = "brushwick-qt.so";
/// Relative to the program's folder, as the installation lays them out.
inline constexpr char kWindowModuleInstalledPath[] = BRUSHWICK_WINDOW_MODULE_PATH;
/// Names the layer's interface the module was built against; a module of another build is refused.
inline constexpr char kWindowModuleInterface[] = BRUSHWICK_WINDOW_INTERFACE;
inline constexpr char kWindowModuleEntryName[] = "BrushwickWindowSystem";

/// The module's window system, or null when pszInterface is not the one it was built against.
using WindowModuleEntry = CWindowSystem* (*)(const char* pszInterface);
