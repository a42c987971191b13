// CFolderWriter: files put in place whole in one folder, never written through a name that exists.
#pragma once

#include <cstddef>

#include "platform/cstring.h"
#include "platform/error_or.h"
#include "platform/types.h"

/// One folder, held open from Open on, in which each file is written under a fresh name of its own,
/// flushed to disk and only then renamed over its final name. Whatever had that name before (a file,
/// a link, a FIFO) is replaced as an entry: it is never opened, followed or written into; a device
/// node or a socket at the name is never replaced.
class CFolderWriter {
public:
    CFolderWriter() = default;
    ~CFolderWriter();
    CFolderWriter(const CFolderWriter&) = delete;
    CFolderWriter& operator=(const CFolderWriter&) = delete;

    /// Opens the folder strDirectory; the error when it cannot be opened, when the way to it goes
    /// through what another user could change (Refusal() then says where), or when this process may
    /// not create entries in it (no write permission, a read-only file system).
    [[nodiscard]] std::error_code Open(const CString& strDirectory);
    /// Why the last Open refused the way to its folder; empty when it did not.
    const CString& Refusal() const { return m_strRefusal; }
    /// Puts nSize bytes in place as strName, a name inside the folder, with exactly the permission
    /// bits nMode. The error of the first step that failed (the folder not open, a name that does not
    /// fit, a full disk, a failed flush or close, an entry at strName that cannot or must not be
    /// replaced: EINVAL for a device node or a socket); the fresh file is then gone again and strName
    /// is as it was.
    [[nodiscard]] std::error_code PutFile(const CString& strName, const void* pData, size_t nSize, UINT nMode);
    /// The error PutFile would give strName before it writes anything (a name that does not fit, an
    /// entry that must not be replaced), without creating or changing anything; 0 when it would go on.
    [[nodiscard]] std::error_code CheckPut(const CString& strName) const;

private:
    /// A descriptor of a new, empty file under a fresh name, which is stored in strFresh; or the error.
    CErrorOr<intptr_t> CreateFresh(CString& strFresh) const;

    intptr_t m_fd = -1;  // the folder's descriptor; on Windows its handle
    CString m_strDirectory;  // on Windows: the folder, in the form that passes MAX_PATH
    CString m_strRefusal;
};
