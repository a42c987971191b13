// --list and --list0: the selected files' paths on standard output, in the order the run selects them.
#include <cerrno>
#include <cstdio>

#include "platform/app.h"
#include "ui/brushwick_dlg.h"

void CBrushwickDlg::ListFiles(const CString& strPaths)
{
    if (!m_bListFiles || m_bListIncomplete || strPaths.IsEmpty())
        return;
    // The C library gathers the paths into one write per buffer: a system call per file would cost
    // as much as the deletion itself.
    const size_t nLength = static_cast<size_t>(strPaths.GetLength());
    errno = 0;
    if (std::fwrite(strPaths.GetString(), 1, nLength, stdout) != nLength)
        ReportIncompleteList(errno);
}

void CBrushwickDlg::EndList()
{
    if (!m_bListFiles || m_bListIncomplete)
        return;
    errno = 0;
    if (std::fflush(stdout) != 0)
        ReportIncompleteList(errno);
}

void CBrushwickDlg::ReportIncompleteList(int nError)
{
    // A reader that went away (| head) or a full disk cuts the list, never the run: the files go on
    // being deleted as the configuration says, and the exit status tells the list is not whole.
    m_bListIncomplete = true;
    AfxReportStandardOutputFailure(nError);
}
