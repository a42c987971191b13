// LoadConfig, FreeFolders and SetFilters: the configuration file read into folder entries and options.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "platform/module.h"
#include "ui/brushwick_dlg.h"

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

// The whole file, in a buffer released on every way out.
struct FileBuffer {
    char* pData = nullptr;
    uint32_t nLength = 0;
    ~FileBuffer() { std::free(pData); }
};

// Notepad still saves "ANSI", the bytes of the system's code page: where the system has one, a file
// that is not UTF-8 becomes UTF-8 here, so that its masks, paths and log name the files they were
// written for. FALSE when the text does not fit in memory.
BOOL TakeAsText(FileBuffer& buffer)
{
    std::string text;
    if (!AfxDecodeSystemCodePage(std::string_view(buffer.pData, buffer.nLength), text))
        return TRUE;
    char* pText = static_cast<char*>(std::malloc(text.size()));
    if (pText == nullptr)
        return FALSE;
    std::memcpy(pText, text.data(), text.size());
    std::free(buffer.pData);
    buffer.pData = pText;
    buffer.nLength = static_cast<uint32_t>(text.size());
    return TRUE;
}

// Reads the whole file; FALSE, with the system's error number, when it cannot be opened or read, or
// does not fit in memory.
BOOL ReadWholeFile(const CString& strPath, FileBuffer& buffer, long& lOsError)
{
    CFile file;
    CFileException error;
    if (!file.Open(strPath, CFile::modeRead, &error)) {
        lOsError = error.m_lOsError;
        return FALSE;
    }
    try {
        const uint64_t nLength = file.GetLength();
        // The scan counts in 32 bits; a larger file cannot be a configuration anyway.
        lOsError = EFBIG;
        if (nLength > INT32_MAX)
            return FALSE;
        lOsError = ENOMEM;
        buffer.pData = static_cast<char*>(std::malloc(nLength ? nLength : 1));
        if (buffer.pData == nullptr)
            return FALSE;
        // A file that shrank since its length was taken is scanned as far as it now goes.
        buffer.nLength = file.Read(buffer.pData, static_cast<UINT>(nLength));
    } catch (CFileException* e) {
        lOsError = e->m_lOsError;
        e->Delete();
        return FALSE;
    }
    file.Close();
    lOsError = ENOMEM;
    return TakeAsText(buffer);
}

// Standard error is out of sight of a person at a box: a box somebody can answer says why too.
void ShowLoadFailure(CWnd& dialog, const CString& strMessage, const CString& strReason)
{
    dialog.MessageBox(AfxGetDesktop().CanAnswer() ? strMessage + "\n\n" + strReason : strMessage, nullptr, MB_OK);
    AfxGetDesktop().ReportFailure(strReason);
}

BOOL IsTrue(const CString& strValue)
{
    return strValue == "TRUE";
}

// Ages beyond this (about 3,000 years) are refused: no file is older, and the arithmetic in 100 ns
// ticks must not overflow.
constexpr int64_t kMaxAge = 100000000000;

// An OLDERTHAN value: decimal digits and one unit, s, m, h or d; an empty value, or zero, is no
// limit. FALSE for anything else: a sign, a blank, another unit or none, an age past kMaxAge.
bool ParseAge(const CString& strValue, int64_t& nSeconds)
{
    const int nLength = strValue.GetLength();
    if (nLength == 0) {
        nSeconds = 0;
        return true;
    }
    int64_t nUnit;
    switch (strValue[nLength - 1]) {
    case 's':
        nUnit = 1;
        break;
    case 'm':
        nUnit = 60;
        break;
    case 'h':
        nUnit = 60 * 60;
        break;
    case 'd':
        nUnit = 24 * 60 * 60;
        break;
    default:
        return false;
    }
    if (nLength < 2)
        return false;
    int64_t nNumber = 0;
    for (int i = 0; i < nLength - 1; ++i) {
        const char ch = strValue[i];
        if (ch < '0' || ch > '9')
            return false;
        nNumber = nNumber * 10 + (ch - '0');
        if (nNumber > kMaxAge)
            return false;
    }
    if (nNumber * nUnit > kMaxAge)
        return false;
    nSeconds = nNumber * nUnit;
    return true;
}

// A SKIPFOLDERS value names folders by their names alone. A separator in it can only be a path meant
// as a name, which would skip nothing, and the files of the folder meant to be kept would go.
bool IsFolderMaskList(const CString& strValue)
{
    return strValue.str().find_first_of("/\\") == std::string::npos;
}

// Splits a mask list at semicolons: n semicolons give n + 1 masks, empty ones kept.
void SplitMasks(const CString& strMasks, CStringArray& masks)
{
    CString strPiece;
    for (int i = 0; i < strMasks.GetLength(); ++i) {
        const char ch = strMasks[i];
        if (ch == ';') {
            masks.Add(strPiece);
            strPiece.Empty();
        } else {
            strPiece += ch;
        }
    }
    masks.Add(strPiece);
}

// What a rejected line lacked, as a person would put it right.
CString WhyRejected(const CString& strKey, const CString& strValue)
{
    static const char* const kKeys[] = {"FILTER",          "INVERSEFILTER",      "CREATELOG", "LOGFILE",
                                        "SHOWLOG",         "AUTORUN",            "AUTOEXIT",  "PROCESSSUBFOLDERS",
                                        "PATH",            "OLDERTHAN",          "SKIPFOLDERS",
                                        "REMOVEEMPTYFOLDERS", "DELETEREADONLY"};
    const std::string key = strKey.str();
    const std::string line = key + "=" + strValue.str();
    if (key.starts_with("\xEF\xBB\xBF"))
        return "the file begins with a byte-order mark; save it without one";
    if (line.find('\n') != std::string::npos)
        return "lines end with CR LF, and this file uses LF alone";
    if (key == "OLDERTHAN")
        return "OLDERTHAN takes a whole number and one unit, s, m, h or d, such as OLDERTHAN=7d";
    if (key == "SKIPFOLDERS")
        return "SKIPFOLDERS takes folder names and masks such as .git;keep-*, never a path: no '/' or '\\'";
    if (key.empty())
        return strValue.IsEmpty() ? "an empty line; every line is KEY=VALUE, with no blank lines or comments"
                                  : "no key; every line is KEY=VALUE, and a value holds no '='";
    for (const char* pszKey : kKeys) {
        std::string upper = key;
        for (char& ch : upper)
            ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
        if (upper == pszKey)
            return CString("keys are upper case: ") + pszKey;
        const size_t first = key.find_first_not_of(" \t");
        const size_t last = key.find_last_not_of(" \t");
        if (first != std::string::npos && key.substr(first, last - first + 1) == pszKey)
            return CString("no blanks around a key: ") + pszKey;
    }
    return CString("unknown key ") + strKey + "; the keys are FILTER, INVERSEFILTER, PROCESSSUBFOLDERS, PATH, " +
           "OLDERTHAN, SKIPFOLDERS, REMOVEEMPTYFOLDERS, DELETEREADONLY, CREATELOG, LOGFILE, SHOWLOG, AUTORUN and " +
           "AUTOEXIT";
}

}  // namespace

void CFolder::SetFilters(const CString& strFilter)
{
    SplitMasks(strFilter, m_filters);
}

void CFolder::SetSkipFolders(const CString& strMasks)
{
    // No masks at all, rather than one empty mask that fits nothing: a walk without SKIPFOLDERS
    // does not look at its subfolders' names.
    if (!strMasks.IsEmpty())
        SplitMasks(strMasks, m_skipFolders);
}

void CBrushwickDlg::FreeFolders()
{
    for (INT_PTR i = 0; i < m_folders.GetSize(); ++i)
        delete m_folders[i];
    m_folders.RemoveAll();
}

void CBrushwickDlg::NoteSwitch(const CString& strKey, const CString& strValue, int nLine)
{
    static const char* const kOnForTrue[] = {"INVERSEFILTER",      "CREATELOG",     "SHOWLOG", "AUTORUN", "AUTOEXIT",
                                             "REMOVEEMPTYFOLDERS", "DELETEREADONLY"};
    if (strValue.IsEmpty() || strValue == "TRUE" || strValue == "FALSE")
        return;
    CString strNote;
    if (strKey == "PROCESSSUBFOLDERS") {
        strNote.Format("line %d: PROCESSSUBFOLDERS=%s leaves subfolders walked: only exactly FALSE turns it off",
                       nLine, strValue.GetString());
        m_configNotes.Add(strNote);
        return;
    }
    for (const char* pszKey : kOnForTrue)
        if (strKey == pszKey) {
            strNote.Format("line %d: %s=%s is off: switches are on only for exactly TRUE", nLine, pszKey,
                           strValue.GetString());
            m_configNotes.Add(strNote);
        }
}

BOOL CBrushwickDlg::LoadConfig()
{
    FreeFolders();
    FileBuffer buffer;
    long lOsError = 0;
    m_bConfigLoaded = false;
    m_strLoadFailure.Empty();
    m_configNotes.RemoveAll();
    if (!ReadWholeFile(m_strConfigFile, buffer, lOsError)) {
        m_strLoadFailure = m_strConfigFile + ": " + AfxGetFileErrorText(lOsError);
        ShowLoadFailure(*this, "Can not open config file", m_strLoadFailure);
        return FALSE;
    }

    CString strFilter;
    bool bInverse = false;
    bool bSubfolders = true;
    int64_t nOlderThan = 0;
    CString strSkipFolders;
    bool bRemoveEmptyFolders = false;
    bool bDeleteReadOnly = false;
    m_strLogFile = "BrushwickLog.txt";
    m_bCreateLog = m_bShowLog = m_bAutoRun = m_bAutoExit = FALSE;
    m_pCurFolder = nullptr;
    int nLine = 0;
    CString strKey;
    CString strValue;

    const char* const pData = buffer.pData;
    const uint32_t nLength = buffer.nLength;
    for (uint32_t i = 0; i < nLength; ++i) {
        const char b = pData[i];
        const bool bLast = i == nLength - 1;
        if (b == CR || bLast) {
            if (bLast && b != CR)
                strValue += b;
            ++nLine;
            if (i + 1 < nLength && pData[i + 1] == LF)
                ++i;
            bool bAccepted = true;
            NoteSwitch(strKey, strValue, nLine);
            if (strKey == "FILTER") {
                strFilter = strValue;
            } else if (strKey == "INVERSEFILTER") {
                bInverse = IsTrue(strValue);
            } else if (strKey == "CREATELOG") {
                m_bCreateLog = IsTrue(strValue);
            } else if (strKey == "LOGFILE") {
                m_strLogFile = strValue;
            } else if (strKey == "SHOWLOG") {
                m_bShowLog = IsTrue(strValue);
            } else if (strKey == "AUTORUN") {
                m_bAutoRun = IsTrue(strValue);
            } else if (strKey == "AUTOEXIT") {
                m_bAutoExit = IsTrue(strValue);
            } else if (strKey == "PROCESSSUBFOLDERS") {
                bSubfolders = strValue != "FALSE";
            } else if (strKey == "OLDERTHAN") {
                bAccepted = ParseAge(strValue, nOlderThan);
            } else if (strKey == "SKIPFOLDERS") {
                bAccepted = IsFolderMaskList(strValue);
                if (bAccepted)
                    strSkipFolders = strValue;
            } else if (strKey == "REMOVEEMPTYFOLDERS") {
                bRemoveEmptyFolders = IsTrue(strValue);
            } else if (strKey == "DELETEREADONLY") {
                bDeleteReadOnly = IsTrue(strValue);
            } else if (strKey == "PATH") {
                m_pCurFolder = new CFolder;
                m_pCurFolder->m_bInverseFilter = bInverse;
                m_pCurFolder->m_bProcessSubfolders = bSubfolders;
                m_pCurFolder->m_nOlderThan = nOlderThan;
                m_pCurFolder->SetSkipFolders(strSkipFolders);
                m_pCurFolder->m_bRemoveEmptyFolders = bRemoveEmptyFolders;
                m_pCurFolder->m_bDeleteReadOnly = bDeleteReadOnly;
                m_pCurFolder->SetFilters(strFilter);
                m_pCurFolder->m_strPath = strValue;
                m_folders.Add(m_pCurFolder);
            } else {
                bAccepted = false;
            }
            if (!bAccepted) {
                m_strLoadFailure = m_strConfigFile + ": line " + std::to_string(nLine).c_str() + ": " +
                                   WhyRejected(strKey, strValue);
                CString strMessage;
                strMessage.Format("Config file error line %d", nLine);
                ShowLoadFailure(*this, strMessage, m_strLoadFailure);
                return FALSE;
            }
            strKey.Empty();
            strValue.Empty();
        } else if (b == '=') {
            strKey = strValue;
            strValue.Empty();
        } else {
            strValue += b;
        }
    }
    m_bConfigLoaded = true;
    return TRUE;
}
