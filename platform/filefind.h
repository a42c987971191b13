// CFileFind: enumerates one folder on an open folder handle, in the order the file system gives.
#pragma once

#include <cstdint>

#include "platform/cstring.h"

class CFileFind {
public:
    CFileFind() = default;
    ~CFileFind();
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    /// Opens the folder strFolder as written (a link to a folder is followed here only);
    /// FALSE when there is nothing to walk: missing, not a folder, no access, empty path.
    BOOL FindFile(const CString& strFolder);
    /// Opens the folder named by parent's current entry, relative to parent's open folder and
    /// never through a link, so a folder swapped for a link cannot lead outside the tree.
    BOOL FindFile(const CFileFind& parent);
    /// Fetches the next entry; FALSE when the entry just fetched is the last one (it is still valid).
    BOOL FindNextFile();
    void Close();

    BOOL IsDots() const;
    /// TRUE for a real folder; a link, even to a folder, is not one.
    BOOL IsDirectory() const;
    /// The folder made absolute, "/", the name.
    const CString& GetFilePath() const { return m_strFilePath; }
    const CString& GetFileName() const { return m_strFileName; }
    /// Deletes the current entry within the open folder (a link itself, never its target);
    /// throws CFileException* holding the cause and GetFilePath() on failure, a sharing violation
    /// for a file this process holds open for writing.
    void RemoveFile() const;

private:
    BOOL Start(int fd, const CString& strAbsoluteFolder);
    // A file this process writes (the run's own log) is shared with nobody and so not deleted.
    bool IsOpenForWriting() const;

    void* m_pDir = nullptr;   // the platform's enumeration handle
    void* m_pNext = nullptr;  // the entry fetched ahead, so FindNextFile can tell the last one
    int m_nRootLength = 0;    // bytes of m_strFilePath before the current name
    mutable int m_nType = 0;  // the current entry's kind; resolved lazily when the file system does not say
    uint64_t m_nInode = 0;
    CString m_strFilePath;
    CString m_strFileName;
};
