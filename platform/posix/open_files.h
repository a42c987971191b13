// Files this process holds open for writing. On Windows such a file is shared with nobody, so it
// cannot be deleted while open; the folder walk asks here to keep that promise on this platform.
#pragma once

#include <cstdint>

void RegisterOpenFile(uint64_t nDevice, uint64_t nInode);
void UnregisterOpenFile(uint64_t nDevice, uint64_t nInode);
/// TRUE when this very file is open for writing; takes no lock while nothing is open.
bool IsOpenFile(uint64_t nDevice, uint64_t nInode);
