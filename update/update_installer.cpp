// The update installer: the download and its checks, the file beside the executable, the updater.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/app.h"
#include "platform/folder_writer.h"
#include "platform/internet.h"
#include "platform/module.h"
#include "update/service_response.h"
#include "update/signature.h"
#include "update/update_checker.h"

namespace {

/// The updater script's name on this platform.
CString UpdaterScriptName()
{
    return AfxGetUpdaterKind() == CUpdaterKind::batchFile ? "updater.bat" : "updater.sh";
}

/// The name as one word of a batch file: quoted, so blanks and & ^ ( ) are taken literally, and each
/// % doubled, since the command interpreter expands those even inside quotes. A file name cannot
/// hold a double quote.
CString BatchQuoted(const CString& str)
{
    CString strQuoted = "\"";
    for (int i = 0; i < str.GetLength(); ++i) {
        if (str[i] == '%')
            strQuoted += '%';
        strQuoted += str[i];
    }
    return strQuoted + "\"";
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
using CBuffer = std::unique_ptr<unsigned char, CFreeBuffer>;

/// The body of a response, read whole into a buffer of the size its Content-Length announces
/// (stored in nSize); null when that size is missing, below 2 or beyond the largest download, or
/// when memory runs out or the transfer fails, which includes a body that ends before that size or
/// goes on past it.
CBuffer ReadWholeBody(CServiceResponse& file, size_t& nSize)
{
    const int64_t nLength = file.GetContentLength();
    if (nLength < 2 || nLength > kMaxDownloadBytes)
        return nullptr;
    nSize = static_cast<size_t>(nLength);
    CBuffer pBuffer(static_cast<unsigned char*>(std::malloc(nSize)));
    if (pBuffer == nullptr)
        return nullptr;
    const CErrorOr<UINT> nRead = file.Read(pBuffer.get(), static_cast<UINT>(nSize));
    if (!nRead || *nRead != nSize)
        return nullptr;
    // A body that goes on past its Content-Length (chunked, say) is not the file announced: its
    // first bytes alone would be a cut copy.
    unsigned char chExtra = 0;
    const CErrorOr<UINT> nExtra = file.Read(&chExtra, 1);
    return nExtra && *nExtra == 0 ? std::move(pBuffer) : nullptr;
}

/// TRUE when the bytes are a program for this machine, by their own header and by what they are
/// signed for, whose signature verifies against strKey, and which is signed as this program in
/// exactly the version offered, byte for byte: another program, or a build for another machine,
/// would leave a program that cannot start and so never updates again; another version would roll
/// back, or install again at every start.
bool IsRelease(const unsigned char* pData, size_t nSize, const CString& strKey, const CString& strVersion)
{
    CSignedRelease release;
    return AfxIsExecutableImage(pData, nSize) && VerifySignedDownload(pData, nSize, strKey, release) &&
           release.strProgram == kReleaseProgram && release.strMachine == AfxGetOwnImageMachine() &&
           release.strVersion == strVersion;
}

// The script is read by its owner's shell alone. The download carries the executable's own
// permission bits, so the script need not change any mode, less any set-id bit: an update never
// makes a set-id file.
constexpr UINT kScriptMode = 0600;
constexpr UINT kPermissionBits = 0777;

}  // namespace

BOOL CUpdateChecker::CanReplaceExecutable() const
{
    if (m_strExeName.IsEmpty())
        return FALSE;
    // The updater is renamed over an executable of its own name, and then removes itself, taking
    // the new version with it. The download's name must not be the script's either.
    const bool bNoCase = AfxGetUpdaterKind() == CUpdaterKind::batchFile;
    for (const CString& strName : {m_strExeName, "Upd" + m_strExeName}) {
        if (bNoCase ? strName.CompareNoCase(UpdaterScriptName()) == 0 : strName == UpdaterScriptName())
            return FALSE;
    }
    CFolderWriter folder;
    return folder.Open(m_strExeDir) ? FALSE : TRUE;
}

void CUpdateChecker::InstallUpdate(CInternetSession& session, const CString& strUrl, const CString& strVersion)
{
    // Without the executable's own path there is no folder to put the update in, and a folder the
    // update cannot be put in is not worth a download.
    CFolderWriter folder;
    if (!kInstallsUpdates || !CanReplaceExecutable() || folder.Open(m_strExeDir))
        return;
    auto opened = CServiceResponse::Open(session, strUrl, INTERNET_FLAG_TRANSFER_BINARY);
    if (!opened)
        return;
    std::unique_ptr<CServiceResponse> pFile = std::move(*opened);
    size_t nSize = 0;
    CBuffer pBuffer = ReadWholeBody(*pFile, nSize);
    pFile->Close();
    pFile.reset();
    const CString strKey = GetProfileString("PublisherKey");
    if (pBuffer == nullptr || !IsRelease(pBuffer.get(), nSize, strKey, strVersion) || Aborted())
        return;
    if (folder.PutFile("Upd" + m_strExeName, pBuffer.get(), nSize, AfxGetModuleFileMode() & kPermissionBits))
        return;
    pBuffer.reset();
    if (!WriteUpdaterScript(folder) || Aborted())
        return;
    // Whatever the new program reports itself, this version is never offered to it again: a release
    // that reports an older one would otherwise install itself at every start.
    WriteProfileString("InstalledVersion", strVersion);
    ShellExecute(nullptr, "open", m_strExeDir + UpdaterScriptName(), nullptr, m_strExeDir, SW_HIDE);
    if (m_pApp != nullptr && m_pApp->m_pMainWnd != nullptr)
        m_pApp->m_pMainWnd->PostMessage(WM_CLOSE, 0, 0);
}

BOOL CUpdateChecker::WriteUpdaterScript(CFolderWriter& folder)
{
    const CString strText =
        AfxGetUpdaterKind() == CUpdaterKind::batchFile ? GetUpdaterBatchText() : GetUpdaterScriptText();
    const std::error_code error =
        folder.PutFile(UpdaterScriptName(), strText.GetString(), static_cast<size_t>(strText.GetLength()), kScriptMode);
    return error ? FALSE : TRUE;
}

CString CUpdateChecker::GetUpdaterScriptText() const
{
    // The swap is one rename in the folder, so whenever the script is stopped the executable is
    // whole, old or new. The wait is bounded: a program that does not end keeps its version. The
    // download already carries its mode; only a regular file is moved, so an entry put in its place
    // meanwhile (a link, a FIFO) is neither moved over the executable nor removed.
    CString strHead;
    strHead.Format("#!/bin/sh\n"
                   "# Puts the downloaded update in place once the running program has ended, then starts it.\n"
                   "pid=%u\n",
                   static_cast<unsigned>(GetCurrentProcessId()));
    return strHead + "exe=" + ShellQuoted(m_strExeName) + "\n" + "download=" + ShellQuoted("Upd" + m_strExeName) +
           "\n"
           "is_download() {\n"
           "  [ -f \"$download\" ] && [ ! -L \"$download\" ]\n"
           "}\n"
           "give_up() {\n"
           "  if is_download; then rm -f -- \"$download\"; fi\n"
           "  rm -f -- updater.sh\n"
           "  exit 1\n"
           "}\n"
           "tries=0\n"
           "while kill -0 \"$pid\" 2>/dev/null; do\n"
           "  tries=$((tries + 1))\n"
           "  [ \"$tries\" -le 60 ] || give_up\n"
           "  sleep 1\n"
           "done\n"
           "is_download || give_up\n"
           "mv -f -- \"$download\" \"$exe\" || give_up\n"
           "\"./$exe\" </dev/null >/dev/null 2>&1 &\n"
           "rm -f -- updater.sh\n";
}

namespace {

// cmd reads each line of a batch file in the console's code page, never UTF-8 by itself: a name
// beyond ASCII is written in the OEM code page where it fits, and otherwise the batch switches its
// own console to UTF-8 first. ASCII is the same bytes in all of them.
CString ForTheInterpreter(const CString& strText)
{
    const std::string& bytes = strText.str();
    if (std::all_of(bytes.begin(), bytes.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
        return strText;
    CString strInCodePage = strText;
    if (AfxToScriptCodePage(strInCodePage))
        return strInCodePage;
    return "chcp 65001 >nul\r\n" + strText;
}

}  // namespace

CString CUpdateChecker::GetUpdaterBatchText() const
{
    // The copy is tried once a second while the old program still holds its file, and given up
    // after a minute: a copy that can never succeed (a read-only executable) would otherwise loop
    // for ever. Giving up leaves the old program as it was and the download gone.
    const CString strExe = BatchQuoted(m_strExeName);
    const CString strDownload = BatchQuoted("Upd" + m_strExeName);
    CString strText = "set tries=0\r\n"
           ":start\r\n"
           "copy  " + strDownload + " " + strExe + "\r\n"
           "if %errorlevel% == 0 goto copied\r\n"
           "set /a tries+=1\r\n"
           "if %tries% geq 60 goto give_up\r\n"
           "ping -n 2 127.0.0.1 >nul\r\n"
           "goto start\r\n"
           ":give_up\r\n"
           "del " + strDownload + "\r\n"
           "goto end\r\n"
           ":copied\r\n"
           "del " + strDownload + "\r\n" +
           strExe + "\r\n"
           ":end\r\n"
           "del updater.bat";
    return ForTheInterpreter(strText);
}
