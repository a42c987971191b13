// Which machine an executable image is for, read from its ELF or PE header alike on either system.
#include <cstdint>
#include <cstdio>

#include "platform/module.h"

namespace {

// ELF identification and header offsets, and the values the program needs, as the ELF format defines them.
constexpr size_t kElfClassAt = 4;
constexpr size_t kElfDataAt = 5;
constexpr size_t kElfTypeAt = 16;
constexpr size_t kElfMachineAt = 18;
constexpr unsigned kElfClass32 = 1;
constexpr unsigned kElfClass64 = 2;
constexpr unsigned kElfLittleEndian = 1;
constexpr unsigned kElfBigEndian = 2;
constexpr unsigned kElfExecutable = 2;        // ET_EXEC
constexpr unsigned kElfSharedOrPie = 3;       // ET_DYN: every PIE program is one

// PE offsets and values (Microsoft's PE format documentation).
constexpr size_t kPeOffsetAt = 0x3C;          // e_lfanew of the DOS header
constexpr size_t kPeFileHeaderBytes = 24;     // "PE\0\0" and IMAGE_FILE_HEADER
constexpr unsigned kPeExecutableImage = 0x0002;  // IMAGE_FILE_EXECUTABLE_IMAGE
constexpr unsigned kPeDll = 0x2000;              // IMAGE_FILE_DLL

unsigned Read16(const unsigned char* p, bool bBigEndian)
{
    return bBigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}

uint32_t Read32LittleEndian(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

struct MachineName {
    unsigned nClass;  // ELF only
    unsigned nData;   // ELF only
    unsigned nMachine;
    const char* pszName;
};
// Debian's names for the machines it builds for; any other is named by its numbers.
constexpr MachineName kElfMachines[] = {
    {kElfClass64, kElfLittleEndian, 62, "x86_64"},   {kElfClass64, kElfLittleEndian, 183, "aarch64"},
    {kElfClass32, kElfLittleEndian, 3, "i386"},      {kElfClass32, kElfLittleEndian, 40, "arm"},
    {kElfClass64, kElfLittleEndian, 243, "riscv64"}, {kElfClass64, kElfLittleEndian, 21, "ppc64el"},
    {kElfClass64, kElfBigEndian, 22, "s390x"},
};
constexpr MachineName kPeMachines[] = {
    {0, 0, 0x8664, "x86_64"}, {0, 0, 0x014C, "i386"}, {0, 0, 0xAA64, "aarch64"}, {0, 0, 0x01C4, "arm"}};

CString ElfMachine(const unsigned char* p, size_t nSize)
{
    if (nSize < kElfMachineAt + 2)
        return {};
    const unsigned nClass = p[kElfClassAt];
    const unsigned nData = p[kElfDataAt];
    if ((nClass != kElfClass32 && nClass != kElfClass64) || (nData != kElfLittleEndian && nData != kElfBigEndian))
        return {};
    const bool bBigEndian = nData == kElfBigEndian;
    const unsigned nType = Read16(p + kElfTypeAt, bBigEndian);
    // An object file or a core dump is no program.
    if (nType != kElfExecutable && nType != kElfSharedOrPie)
        return {};
    const unsigned nMachine = Read16(p + kElfMachineAt, bBigEndian);
    for (const MachineName& name : kElfMachines)
        if (name.nClass == nClass && name.nData == nData && name.nMachine == nMachine)
            return CString("linux-") + name.pszName;
    char szName[48];
    std::snprintf(szName, sizeof szName, "linux-elf%u%s-%u", nClass == kElfClass64 ? 64u : 32u,
                  bBigEndian ? "be" : "le", nMachine);
    return szName;
}

CString PeMachine(const unsigned char* p, size_t nSize)
{
    if (nSize < kPeOffsetAt + 4)
        return {};
    const uint32_t nPeAt = Read32LittleEndian(p + kPeOffsetAt);
    if (nPeAt > nSize || nSize - nPeAt < kPeFileHeaderBytes || p[nPeAt] != 'P' || p[nPeAt + 1] != 'E' ||
        p[nPeAt + 2] != 0 || p[nPeAt + 3] != 0)
        return {};
    const unsigned nMachine = Read16(p + nPeAt + 4, false);
    const unsigned nCharacteristics = Read16(p + nPeAt + 22, false);
    if ((nCharacteristics & kPeExecutableImage) == 0 || (nCharacteristics & kPeDll) != 0)
        return {};
    for (const MachineName& name : kPeMachines)
        if (name.nMachine == nMachine)
            return CString("windows-") + name.pszName;
    char szName[32];
    std::snprintf(szName, sizeof szName, "windows-pe-%04x", nMachine);
    return szName;
}

}  // namespace

CString AfxGetImageMachine(const void* pData, size_t nSize)
{
    const auto* p = static_cast<const unsigned char*>(pData);
    if (p == nullptr || nSize < 4)
        return {};
    if (p[0] == 0x7F && p[1] == 'E' && p[2] == 'L' && p[3] == 'F')
        return ElfMachine(p, nSize);
    if (p[0] == 'M' && p[1] == 'Z')
        return PeMachine(p, nSize);
    return {};
}

BOOL AfxIsExecutableImage(const void* pData, size_t nSize)
{
    const CString strOwn = AfxGetOwnImageMachine();
    return !strOwn.IsEmpty() && AfxGetImageMachine(pData, nSize) == strOwn ? TRUE : FALSE;
}
