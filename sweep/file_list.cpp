// --list and --list0: the selected files' paths on standard output, in the order the run selects them.
#include <cerrno>
#include <cstdio>

#include "platform/app.h"
#include "ui/brushwick_dlg.h"

void CBrushwickDlg::ListFile(const CString& strFilePath)
{
    if (!m_bListFiles || m_bListIncomplete)
        return;
    // The C library gathers the paths into one write per buffer: a system call per file would cost
    // as much as the deletion itself.
    const size_t nLength = static_cast<size_t>(strFilePath.GetLength());
    errno = 0;
    if (std::fwrite(strFilePath.GetString(), 1, nLength, stdout) != nLength ||
        std::fputc(static_cast<unsigned char>(m_chListEnd), stdout) == EOF)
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
