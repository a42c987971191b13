// The platform's own desktop where no window system is in use: boxes go to standard error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/desktop_impl.h"
#include "platform/module.h"
#include "platform/posix/error_stream.h"

namespace {

constexpr int kJournalError = 3;
constexpr int kJournalWarning = 4;

// Writes "caption: text" to standard error as one line, whatever the names in it hold. When systemd's
// journal reads standard error (it names that stream's device and inode in JOURNAL_STREAM), the line
// starts with the journal's priority, so that `journalctl -p err` finds failures that would otherwise
// all be filed at one priority.
void WriteMessageLine(int nPriority, const CString& strCaption, const CString& strText)
{
    static const bool bJournal = [] {
        const char* pszStream = std::getenv("JOURNAL_STREAM");
        unsigned long long nDevice = 0;
        unsigned long long nInode = 0;
        char chRest = 0;
        struct stat st {};
        return pszStream != nullptr && std::sscanf(pszStream, "%llu:%llu%c", &nDevice, &nInode, &chRest) == 2 &&
               ::fstat(STDERR_FILENO, &st) == 0 && st.st_dev == nDevice && st.st_ino == nInode;
    }();
    const std::string prefix = bJournal ? "<" + std::to_string(nPriority) + ">" : "";
    AfxWriteStandardError(prefix + AfxEscapeControls(strCaption + ": " + strText).str() + "\n");
}

// Nobody can answer a box here, so every question takes the answer that changes nothing.
class CConsoleDesktop final : public CDesktop {
public:
    int MessageBox(const CString& strText, const CString& strCaption, UINT nType) override
    {
        // The box's failure, when it reports one, follows in its own line from ReportFailure.
        WriteMessageLine(kJournalWarning, strCaption, strText);
        return (nType & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
    }
    void OpenDocument(const CString&) override {}
    BOOL CanAnswer() const override { return FALSE; }
    BOOL GetOpenFileName(CString&, const CString&) override { return FALSE; }
};

CConsoleDesktop g_consoleDesktop;

}  // namespace

CDesktop& AfxGetPlatformDesktop()
{
    return g_consoleDesktop;
}

void CDesktop::ReportFailure(const CString& strText)
{
    const bool bWarning = std::string_view(strText.GetString()).starts_with("warning: ");
    WriteMessageLine(bWarning ? kJournalWarning : kJournalError, AfxGetAppName(), strText);
}

bool AfxWriteStandardOutput(const std::string& text)
{
    errno = 0;
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

bool AfxFinishStandardOutput()
{
    // Closed, not only flushed: a close can be the first news of output that never arrived (NFS).
    return std::fclose(stdout) == 0;
}
