// The update installer: the download and its checks, the file beside the executable, the updater.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/app.h"
#include "platform/file.h"
#include "platform/internet.h"
#include "platform/module.h"
#include "update/signature.h"
#include "update/update_checker.h"

namespace {

constexpr char kUpdaterScript[] = "updater.sh";
constexpr unsigned char kElfMagic[] = {0x7F, 'E', 'L', 'F'};

// The Content-Length text read as atoi reads it: blanks, a sign, digits up to the first other
// character. A number beyond the largest download is returned as one more than that, never wrapped.
int64_t ParseLength(const CString& strLength)
{
    const char* p = strLength.GetString();
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-')
        bNegative = *p++ == '-';
    int64_t nValue = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        nValue = nValue * 10 + (*p - '0');
        if (nValue > kMaxDownloadBytes)
            return bNegative ? -1 : kMaxDownloadBytes + 1;
    }
    return bNegative ? -nValue : nValue;
}

/// The text as one word of the shell, taken literally whatever it holds.
CString ShellQuoted(const CString& str)
{
    CString strQuoted = "'";
    for (int i = 0; i < str.GetLength(); ++i) {
        if (str[i] == '\'')
            strQuoted += "'\\''";
        else
            strQuoted += str[i];
    }
    return strQuoted + "'";
}

struct CFreeBuffer {
    void operator()(unsigned char* p) const { std::free(p); }
};

/// Writes strText as the whole content of strPath; FALSE when it cannot be created or written.
BOOL WriteWholeFile(const CString& strPath, const void* pData, size_t nSize)
{
    CFile file;
    if (!file.Open(strPath, CFile::modeCreate | CFile::modeWrite))
        return FALSE;
    try {
        file.Write(pData, static_cast<UINT>(nSize));
        file.Close();
    } catch (CFileException* pException) {
        pException->Delete();
        return FALSE;
    }
    return TRUE;
}

}  // namespace

void CUpdateChecker::InstallUpdate(CInternetSession& session, const CString& strUrl)
{
    // Without the executable's own path there is no folder to put the update in.
    if (m_strExeName.IsEmpty())
        return;
    std::unique_ptr<CStdioFile> pFile(session.OpenURL(strUrl, 1, INTERNET_FLAG_TRANSFER_BINARY));
    CString strLength;
    pFile->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, strLength);
    const int64_t nSize = ParseLength(strLength);
    if (nSize < 2 || nSize > kMaxDownloadBytes)
        return;
    std::unique_ptr<unsigned char, CFreeBuffer> pBuffer(static_cast<unsigned char*>(std::malloc(nSize)));
    if (pBuffer == nullptr)
        return;
    const UINT nRead = pFile->Read(pBuffer.get(), static_cast<UINT>(nSize));
    pFile->Close();
    pFile.reset();
    if (nRead < nSize)
        return;
    if (nSize < static_cast<int64_t>(sizeof kElfMagic) || std::memcmp(pBuffer.get(), kElfMagic, sizeof kElfMagic) != 0)
        return;
    const CString strKey = m_pApp != nullptr ? m_pApp->GetProfileString("Default", "PublisherKey", "") : CString();
    if (!VerifySignedDownload(pBuffer.get(), static_cast<size_t>(nSize), strKey) || Aborted())
        return;
    if (!WriteWholeFile(m_strExeDir + "Upd" + m_strExeName, pBuffer.get(), static_cast<size_t>(nSize)))
        return;
    pBuffer.reset();
    if (!WriteUpdaterScript() || Aborted())
        return;
    ShellExecute(nullptr, "open", m_strExeDir + kUpdaterScript, nullptr, m_strExeDir, SW_HIDE);
    if (m_pApp != nullptr && m_pApp->m_pMainWnd != nullptr)
        m_pApp->m_pMainWnd->PostMessage(WM_CLOSE, 0, 0);
}

BOOL CUpdateChecker::WriteUpdaterScript()
{
    const CString strText = GetUpdaterScriptText();
    return WriteWholeFile(m_strExeDir + kUpdaterScript, strText.GetString(), static_cast<size_t>(strText.GetLength()));
}

CString CUpdateChecker::GetUpdaterScriptText() const
{
    // The swap is one rename in the folder, so whenever the script is stopped the executable is
    // whole, old or new. The wait is bounded: a program that does not end keeps its version.
    CString strHead;
    strHead.Format("#!/bin/sh\n"
                   "# Puts the downloaded update in place once the running program has ended, then starts it.\n"
                   "pid=%u\n"
                   "mode=%o\n",
                   static_cast<unsigned>(GetCurrentProcessId()), AfxGetModuleFileMode());
    return strHead + "exe=" + ShellQuoted(m_strExeName) + "\n" + "download=" + ShellQuoted("Upd" + m_strExeName) +
           "\n"
           "give_up() {\n"
           "  rm -f -- \"$download\" updater.sh\n"
           "  exit 1\n"
           "}\n"
           "tries=0\n"
           "while kill -0 \"$pid\" 2>/dev/null; do\n"
           "  tries=$((tries + 1))\n"
           "  [ \"$tries\" -le 60 ] || give_up\n"
           "  sleep 1\n"
           "done\n"
           "chmod \"$mode\" \"$download\" || give_up\n"
           "mv -f -- \"$download\" \"$exe\" || give_up\n"
           "\"./$exe\" </dev/null >/dev/null 2>&1 &\n"
           "rm -f -- updater.sh\n";
}

CString CUpdateChecker::GetUpdaterBatchText() const
{
    return ":start\r\ncopy  Upd" + m_strExeName + " " + m_strExeName +
           "\r\nif not %errorlevel% == 0 goto start\r\ndel Upd" + m_strExeName + "\r\n" + m_strExeName +
           "\r\ndel updater.bat";
}
