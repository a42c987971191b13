// The file-error texts of each cause; "%1" stands for the file's full path.
#include <cstring>

#include "platform/file.h"

namespace {

// Indexed directly by the cause enum of CFileException, so the order must match: entry 13 is
// diskFull. A cause added after endOfFile needs a text here and a new upper bound in
// GetErrorMessage.
const char* const kCauseTexts[] = {
    "No error occurred.",
    "An unknown error occurred while accessing %1.",
    "%1 was not found.",
    "%1 contains an incorrect path.",
    "Could not open %1 because there are too many open files.",
    "Access to %1 was denied.",
    "An incorrect file handle was associated with %1.",
    "Could not remove %1 because it is the current directory.",
    "Could not create %1 because the directory is full.",
    "Seek failed on %1",
    "Encountered a hardware I/O error while accessing %1.",
    "Encountered a sharing violation while accessing %1.",
    "Encountered a locking violation while accessing %1.",
    "Disk full while accessing %1.",
    "Attempted to access %1 past its end.",
};

}  // namespace

BOOL CFileException::GetErrorMessage(LPTSTR pszError, UINT nMaxError, UINT* pnHelpContext) const
{
    if (pnHelpContext)
        *pnHelpContext = 0;
    if (pszError == nullptr || nMaxError == 0)
        return FALSE;
    // A cause outside the enum, such as 20, would index past the table, so it gets the generic
    // text.
    const int cause = m_cause >= none && m_cause <= endOfFile ? m_cause : genericException;
    // Filled piece by piece so that a path of any length costs no allocation and is cut, not overrun.
    UINT nLength = 0;
    // Copies what fits and keeps one byte for the terminator: with nMaxError 10 and nLength 7, two
    // more bytes go in. nLength never exceeds nMaxError - 1, so the subtraction cannot wrap.
    auto append = [&](const char* pch, size_t n) {
        const size_t room = nMaxError - 1 - nLength;
        const size_t take = n < room ? n : room;
        std::memcpy(pszError + nLength, pch, take);
        nLength += static_cast<UINT>(take);
    };
    // Only the template is searched for "%1"; a file name that contains "%1" is copied as it is.
    for (const char* p = kCauseTexts[cause]; *p;) {
        const char* pMark = std::strstr(p, "%1");
        if (pMark == nullptr) {
            append(p, std::strlen(p));
            break;
        }
        append(p, static_cast<size_t>(pMark - p));
        append(m_strFileName.GetString(), static_cast<size_t>(m_strFileName.GetLength()));
        p = pMark + 2;
    }
    pszError[nLength] = '\0';
    return TRUE;
}
