// CFile and CFileException: unbuffered files and the framework's file-error causes and texts.
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "platform/error_or.h"

class CFileException {
public:
    enum {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    CFileException(int cause = none, long lOsError = -1, LPCTSTR pstrFileName = nullptr)
        : m_cause(cause), m_lOsError(lOsError), m_strFileName(pstrFileName) {}
    /// The failure a file operation on pstrFileName gave back as error.
    CFileException(std::error_code error, LPCTSTR pstrFileName)
        : CFileException(OsErrorToException(error.value()), error.value(), pstrFileName) {}

    /// Why the operation failed, as a person reads it: what the layer itself refused, or else the
    /// system's text for m_lOsError.
    CString GetReason() const;

    /// The cause for an error number of this system (errno).
    static int OsErrorToException(long lOsError);

    /// Fills pszError with the cause's text, "%1" replaced by the file name, cut to nMaxError - 1
    /// characters and terminated; returns FALSE only when there is no room at all.
    BOOL GetErrorMessage(LPTSTR pszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const;

    int m_cause;
    long m_lOsError;
    CString m_strFileName;
    /// Set where the system reported no error of its own: a file the layer would not open.
    CString m_strReason;
};

/// The system's text for the error number of a failed file operation, as a person reads it.
CString AfxGetFileErrorText(long lOsError);

inline CString CFileException::GetReason() const
{
    return m_strReason.IsEmpty() ? AfxGetFileErrorText(m_lOsError) : m_strReason;
}

/// TRUE when the folder, as a run would open it, is the root of the file system or lies in one of
/// the folders the system itself lives in (not in those that hold only temporary files and caches).
BOOL AfxIsSystemFolder(const CString& strFolder);

/// TRUE when no user but this process's own and the administrator could change the file at strPath
/// or put another in its place (through a folder on its way, or a link), so that what it says may be
/// done with this process's rights; FALSE with strReason naming the entry and why. A file that is
/// not there is judged by the folders that would hold it. On Windows, TRUE.
BOOL AfxIsFileTrusted(const CString& strPath, CString& strReason);

/// true when both names lead to one and the same file (through links, second names or other paths),
/// both being there; false when they do not or strPath is not there at all; the error when strPath
/// is there but cannot be examined.
CErrorOr<bool> AfxIsSameFile(const CString& strPath, const CString& strOther);

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,
    };

    CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    /// Opens a file; FALSE on any failure, with the cause in *pError when given.
    /// modeCreate|modeWrite creates the file or empties an existing one. A file opened for writing
    /// is kept from every other writer while it is open: FALSE when another holds it already, and
    /// for whatever could make a write wait or land elsewhere than the name says (a link, a second
    /// name of the file, a device that is not a memory device).
    BOOL Open(const CString& strFileName, UINT nOpenFlags, CFileException* pError = nullptr);
    /// TRUE when Open with modeCreate|modeWrite would succeed now, as far as can be told without
    /// creating, emptying or locking the file; FALSE with the reason in *pError when it would fail.
    static BOOL CheckCreate(const CString& strFileName, CFileException* pError);
    /// The count of bytes read, up to nCount, fewer only at the end of the file; the error on failure.
    CErrorOr<UINT> Read(void* lpBuf, UINT nCount);
    /// Writes all nCount bytes; the error when they could not all be written (a full disk among them).
    [[nodiscard]] std::error_code Write(const void* lpBuf, UINT nCount);
    /// The file's length in bytes, or the error.
    CErrorOr<uint64_t> GetLength() const;
    /// Closes the file if it is open; the error when the system reported a failure closing it (the
    /// descriptor is gone either way), none for a file that was not open.
    std::error_code Close();
    const CString& GetFilePath() const { return m_strFileName; }

private:
    intptr_t m_fd = -1;  // a descriptor; on Windows the file's handle
    bool m_bRegistered = false;  // open for writing: nobody may delete it meanwhile
    uint64_t m_nDevice = 0;
    uint64_t m_nInode = 0;
    CString m_strFileName;
};
