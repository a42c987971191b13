// CFolderWriter on Windows: a fresh file created with CREATE_NEW, flushed, then moved over its name.
#include "platform/folder_writer.h"

#include <cstdio>

#include "platform/win32/sys.h"
#include "platform/win32/text.h"

namespace {

// Each try draws a new random name, so a file planted at one name costs one try.
constexpr int kFreshNameTries = 100;

/// ".brushwick-" and 16 random hexadecimal digits; empty when the system gives no random bytes.
CString FreshName()
{
    unsigned char random[8];
    if (!win32::RandomBytes(random))
        return {};
    char name[32];
    std::snprintf(name, sizeof name, ".brushwick-%02x%02x%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2],
                  random[3], random[4], random[5], random[6], random[7]);
    return name;
}

std::wstring InFolder(const CString& strDirectory, const CString& strName)
{
    return Widen(strDirectory.str()) + L"\\" + Widen(strName.str());
}

}  // namespace

CFolderWriter::~CFolderWriter() = default;

std::error_code CFolderWriter::Open(const CString& strDirectory)
{
    m_strDirectory.Empty();
    if (strDirectory.IsEmpty())
        return AfxFileError(win32::kErrorPathNotFound);
    if (!IsExactText(strDirectory.str()))
        return AfxFileError(win32::kErrorNoUnicodeTranslation);
    std::wstring path = LongPath(Widen(strDirectory.str()));
    while (path.size() > 4 && path.back() == L'\\')
        path.pop_back();
    if (path.empty())
        return AfxFileError(win32::kErrorPathNotFound);
    if (const uint32_t nError = win32::ProbeWritableFolder(path))
        return AfxFileError(nError);
    m_strDirectory = Narrow(path);
    return {};
}

CErrorOr<intptr_t> CFolderWriter::CreateFresh(CString& strFresh) const
{
    for (int i = 0; i < kFreshNameTries; ++i) {
        strFresh = FreshName();
        if (strFresh.IsEmpty())
            return AfxFileError(win32::kErrorNotEnoughMemory);
        uint32_t nError = 0;
        const win32::Handle hFile = win32::CreateNewFile(InFolder(m_strDirectory, strFresh), nError);
        if (hFile != win32::kNoHandle)
            return hFile;
        if (nError != win32::kErrorFileExists && nError != win32::kErrorAlreadyExists)
            return AfxFileError(nError);
    }
    return AfxFileError(win32::kErrorFileExists);
}

std::error_code CFolderWriter::CheckPut(const CString& strName) const
{
    if (m_strDirectory.IsEmpty())
        return AfxFileError(win32::kErrorInvalidHandle);
    if (strName.IsEmpty() || !IsExactText(strName.str()) || strName.str().find_first_of("\\/:") != std::string::npos)
        return AfxFileError(win32::kErrorInvalidName);
    // What the move would refuse is said before a file is written for nothing.
    if (const uint32_t nError = win32::RefusedMoveOver(InFolder(m_strDirectory, strName)))
        return AfxFileError(nError);
    return {};
}

std::error_code CFolderWriter::PutFile(const CString& strName, const void* pData, size_t nSize, UINT)
{
    if (const std::error_code error = CheckPut(strName))
        return error;
    if (nSize > 0xFFFFFFFFu)
        return AfxFileError(win32::kErrorInvalidParameter);
    CString strFresh;
    const CErrorOr<intptr_t> hFile = CreateFresh(strFresh);
    if (!hFile)
        return hFile.GetError();
    // Windows keeps no permission bits: the mode asked for has nothing to land on.
    uint32_t nError = win32::WriteFile(*hFile, pData, static_cast<uint32_t>(nSize));
    if (nError == 0)
        nError = win32::FlushFile(*hFile);
    if (const uint32_t nClose = win32::CloseHandle(*hFile); nError == 0)
        nError = nClose;
    const std::wstring fresh = InFolder(m_strDirectory, strFresh);
    if (nError == 0 && (nError = win32::MoveOver(fresh, InFolder(m_strDirectory, strName))) == 0)
        return {};
    win32::DeletePath(fresh);
    return AfxFileError(nError);
}
