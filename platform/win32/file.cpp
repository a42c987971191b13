// CFile over CreateFileW, shared with nobody while open; paths UTF-8 inside, UTF-16 at the system.
#include "platform/file.h"

#include "platform/win32/sys.h"
#include "platform/win32/text.h"

namespace {

win32::Access AccessOf(UINT nOpenFlags)
{
    if (nOpenFlags & CFile::modeReadWrite)
        return win32::Access::readWrite;
    return nOpenFlags & CFile::modeWrite ? win32::Access::write : win32::Access::read;
}

}  // namespace

CFile::~CFile()
{
    Close();
}

BOOL CFile::Open(const CString& strFileName, UINT nOpenFlags, CFileException* pError)
{
    Close();
    m_strFileName = strFileName;
    uint32_t nError = win32::kErrorPathNotFound;
    // Bytes that are not UTF-8 would be converted into another name: such a name opens nothing.
    if (!m_strFileName.IsEmpty() && !IsExactText(m_strFileName.str()))
        nError = win32::kErrorNoUnicodeTranslation;
    else if (!m_strFileName.IsEmpty()) {
        const std::wstring path = LongPath(Widen(m_strFileName.str()));
        if (!path.empty())
            m_fd = win32::OpenFile(path, AccessOf(nOpenFlags), (nOpenFlags & modeCreate) != 0, nError);
    }
    if (m_fd != win32::kNoHandle)
        return TRUE;
    if (pError) {
        pError->m_lOsError = static_cast<long>(nError);
        pError->m_cause = CFileException::OsErrorToException(static_cast<long>(nError));
        pError->m_strFileName = m_strFileName;
    }
    return FALSE;
}

CErrorOr<UINT> CFile::Read(void* lpBuf, UINT nCount)
{
    uint32_t nRead = 0;
    if (const uint32_t nError = win32::ReadFile(m_fd, lpBuf, nCount, nRead))
        return AfxFileError(static_cast<long>(nError));
    return nRead;
}

std::error_code CFile::Write(const void* lpBuf, UINT nCount)
{
    const uint32_t nError = win32::WriteFile(m_fd, lpBuf, nCount);
    return nError == 0 ? std::error_code() : AfxFileError(static_cast<long>(nError));
}

CErrorOr<uint64_t> CFile::GetLength() const
{
    uint64_t nSize = 0;
    if (const uint32_t nError = win32::GetFileSize(m_fd, nSize))
        return AfxFileError(static_cast<long>(nError));
    return nSize;
}

std::error_code CFile::Close()
{
    if (m_fd == win32::kNoHandle)
        return {};
    const uint32_t nError = win32::CloseHandle(m_fd);
    m_fd = win32::kNoHandle;
    return nError == 0 ? std::error_code() : AfxFileError(static_cast<long>(nError));
}

BOOL CFile::CheckCreate(const CString& strFileName, CFileException* pError)
{
    uint32_t nError = win32::kErrorPathNotFound;
    if (!strFileName.IsEmpty() && !IsExactText(strFileName.str()))
        nError = win32::kErrorNoUnicodeTranslation;
    else if (const std::wstring path = strFileName.IsEmpty() ? std::wstring() : LongPath(Widen(strFileName.str()));
             !path.empty()) {
        // Opened as a run opens it, shared with nobody, but neither created nor emptied: a run that
        // has it open refuses this open as it would refuse the next run's. A file that is not there
        // in a folder that is can be created, as far as can be told without creating it.
        const win32::Handle hFile = win32::OpenFile(path, win32::Access::write, false, nError);
        if (hFile != win32::kNoHandle)
            win32::CloseHandle(hFile);
        if (hFile != win32::kNoHandle || nError == win32::kErrorFileNotFound)
            return TRUE;
    }
    if (pError) {
        pError->m_lOsError = static_cast<long>(nError);
        pError->m_cause = CFileException::OsErrorToException(static_cast<long>(nError));
        pError->m_strFileName = strFileName;
    }
    return FALSE;
}

BOOL AfxIsSystemFolder(const CString& strFolder)
{
    // Only the root of a drive: which folders of Windows a sweep must not empty is left to the
    // Windows build's own list, when it has one.
    const std::wstring path = IsExactText(strFolder.str()) ? LongPath(Widen(strFolder.str())) : std::wstring();
    return path.size() == 7 && path.rfind(L"\\\\?\\", 0) == 0 && path[5] == L':' && path[6] == L'\\' ? TRUE : FALSE;
}

BOOL AfxIsFileTrusted(const CString&, CString& strReason)
{
    // Who may change a file is the business of its access list, which the program keeps as it finds it.
    strReason.Empty();
    return TRUE;
}

CErrorOr<bool> AfxIsSameFile(const CString& strPath, const CString& strOther)
{
    // A name that cannot be examined is opened by nobody either: the open that follows says why.
    if (strPath.IsEmpty() || strOther.IsEmpty() || !IsExactText(strPath.str()) || !IsExactText(strOther.str()))
        return false;
    return win32::IsSameFile(LongPath(Widen(strPath.str())), LongPath(Widen(strOther.str())));
}
