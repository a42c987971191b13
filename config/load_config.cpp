// LoadConfig, FreeFolders and SetFilters: the configuration file read into folder entries and options.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "config/config_keys.h"
#include "platform/desktop.h"
#include "platform/module.h"
#include "ui/brushwick_dlg.h"

namespace {

// Turns the configuration file into the dialog's options and folder list in one pass over its
// bytes. LoadConfig frees the old list, reads the file into memory, then collects characters until
// a line ends and acts on the key. FILTER, INVERSEFILTER, PROCESSSUBFOLDERS and OLDERTHAN only set
// running values, which each later PATH line copies into a new folder entry, so line order
// matters. A rejected line stops the load with a reason from WhyRejected; a doubtful switch value
// only leaves a note.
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

/// The whole of the open file in buffer; the system's error number when it cannot be read, or does
/// not fit in memory.
std::error_code ReadWholeFile(CFile& file, FileBuffer& buffer)
{
    const CErrorOr<uint64_t> nLength = file.GetLength();
    if (!nLength)
        return nLength.GetError();
    // The scan counts in 32 bits; a larger file cannot be a configuration anyway.
    if (*nLength > INT32_MAX)
        return AfxFileError(EFBIG);
    buffer.pData = static_cast<char*>(std::malloc(*nLength ? *nLength : 1));
    if (buffer.pData == nullptr)
        return AfxFileError(ENOMEM);
    // A file that shrank since its length was taken is scanned as far as it now goes.
    const CErrorOr<UINT> nRead = file.Read(buffer.pData, static_cast<UINT>(*nLength));
    if (!nRead)
        return nRead.GetError();
    buffer.nLength = *nRead;
    file.Close();
    return TakeAsText(buffer) ? std::error_code() : AfxFileError(ENOMEM);
}

/// Why the configuration cannot be taken, empty when buffer holds it. Opened before it is judged, so
/// that what is no file at all (a FIFO, a device, a folder) is refused as such, never as another
/// user's; judged before a byte of it is read, since another user's words would be run with this
/// process's rights.
CString ReadConfigFile(const CString& strPath, FileBuffer& buffer)
{
    CFile file;
    CFileException error;
    if (!file.Open(strPath, CFile::modeRead, &error))
        return error.GetReason();
    CString strUntrusted;
    if (!AfxIsFileTrusted(strPath, strUntrusted))
        return "not run, since another user could change it: " + strUntrusted;
    const std::error_code failure = ReadWholeFile(file, buffer);
    return failure ? AfxGetFileErrorText(failure.value()) : CString();
}

// Standard error is out of sight of a person at a box: a box somebody can answer says why too.
void ShowLoadFailure(CWnd& dialog, const CString& strMessage, const CString& strReason)
{
    dialog.MessageBox(AfxGetDesktop().CanAnswer() ? strMessage + "\n\n" + strReason : strMessage, nullptr, MB_OK);
    AfxGetDesktop().ReportFailure(strReason);
}

// The match is exact: "true", "1" or "TRUE" with a trailing blank all count as off.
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
    // For "7d" the loop reads 7 and the result is 7 * 86400 = 604800 seconds. nSeconds is written
    // only on success, so a refused value leaves the caller's age as it was.
    int64_t nNumber = 0;
    for (int i = 0; i < nLength - 1; ++i) {
        const char ch = strValue[i];
        if (ch < '0' || ch > '9')
            return false;
        nNumber = nNumber * 10 + (ch - '0');
        // Checking after each digit keeps the number at or below kMaxAge, so neither the next
        // multiplication by 10 nor the one by the unit can overflow 64 bits.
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
    const std::string key = strKey.str();
    const std::string line = key + "=" + strValue.str();
    if (key.starts_with("\xFF\xFE") || key.starts_with("\xFE\xFF"))
        return "the file is UTF-16 (Notepad's \"Unicode\"); save it as UTF-8";
    if (key.starts_with("\xEF\xBB\xBF"))
        return "the file begins with a byte-order mark; save it without one";
    if (line.find('\n') != std::string::npos)
        return "lines end with CR LF, and this file uses LF alone";
    if (const ConfigKey* pKey = FindConfigKey(key); pKey != nullptr && pKey->pszHelp != nullptr)
        return CString(pKey->pszName) + " " + pKey->pszHelp;
    if (key.empty())
        return strValue.IsEmpty() ? "an empty line; every line is KEY=VALUE, with no blank lines or comments"
                                  : "no key; every line is KEY=VALUE, and a value holds no '='";
    std::string upper = key;
    for (char& ch : upper)
        ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    const size_t first = key.find_first_not_of(" \t");
    const std::string trimmed =
        first == std::string::npos ? "" : key.substr(first, key.find_last_not_of(" \t") - first + 1);
    std::string names;
    const std::span<const ConfigKey> keys = GetConfigKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (upper == keys[i].pszName)
            return CString("keys are upper case: ") + keys[i].pszName;
        if (trimmed == keys[i].pszName)
            return CString("no blanks around a key: ") + keys[i].pszName;
        names += (i == 0 ? "" : i + 1 == keys.size() ? " and " : ", ") + std::string(keys[i].pszName);
    }
    return CString("unknown key ") + strKey + "; the keys are " + names.c_str();
}

// Notes on values that load but are seldom what was meant: a switch written other than exactly TRUE
// or FALSE; a line added with `echo ... >>` to a file of CR LF lines, which ends in LF alone, that LF
// then the value's last byte; a "~" that a shell would expand and this program never does.
void NoteValue(const ConfigKey& key, const CString& strValue, int nLine, CStringArray& notes)
{
    CString strNote;
    const bool bSwitch = key.kind == KeyKind::Switch || key.kind == KeyKind::OffOnlyForFalse;
    if (bSwitch && !strValue.IsEmpty() && strValue != "TRUE" && strValue != "FALSE") {
        if (key.kind == KeyKind::Switch)
            strNote.Format("line %d: %s=%s is off: switches are on only for exactly TRUE", nLine, key.pszName,
                           strValue.GetString());
        else
            strNote.Format("line %d: %s=%s leaves subfolders walked: only exactly FALSE turns it off", nLine,
                           key.pszName, strValue.GetString());
        notes.Add(strNote);
    }
    if (!strValue.IsEmpty() && strValue[strValue.GetLength() - 1] == LF) {
        strNote.Format("line %d: the value of %s ends in a line feed, which is part of the value: end the line with "
                       "CR LF as the other lines end (printf '...\\r\\n' >> FILE, not echo)",
                       nLine, key.pszName);
        notes.Add(strNote);
    }
    if (key.kind == KeyKind::Path && strValue.str().starts_with('~')) {
        strNote.Format("line %d: PATH=%s begins with '~', which is never expanded: it names a folder \"~\" in the "
                       "working folder; write the home folder's path in full",
                       nLine, AfxEscapeControls(strValue).GetString());
        notes.Add(strNote);
    }
}

// A note on an entry whose keys, each fine alone, do nothing together.
void NoteEntry(const CFolder& folder, int nLine, CStringArray& notes)
{
    if (!folder.m_bWholeFolders || folder.m_bProcessSubfolders)
        return;
    CString strNote;
    strNote.Format("line %d: WHOLEFOLDERS=TRUE judges the subfolders, which PROCESSSUBFOLDERS=FALSE leaves as they "
                   "are: this entry removes no folder",
                   nLine);
    notes.Add(strNote);
}

// Puts a key's value where its row says: into the entry that the next PATH lines copy, or into the
// run's options. FALSE when the value is refused.
bool TakeValue(const ConfigKey& key, const CString& strValue, CFolder& above, CBrushwickDlg& dlg)
{
    switch (key.kind) {
    case KeyKind::Switch:
    case KeyKind::OffOnlyForFalse: {
        const BOOL bOn = key.kind == KeyKind::Switch ? IsTrue(strValue) : strValue != "FALSE";
        (key.pEntrySwitch ? above.*key.pEntrySwitch : dlg.*key.pRunSwitch) = bOn;
        return true;
    }
    case KeyKind::Text:
        dlg.*key.pRunText = strValue;
        return true;
    case KeyKind::FolderMasks:
        if (!IsFolderMaskList(strValue))
            return false;
        [[fallthrough]];
    case KeyKind::Masks: {
        CStringArray& masks = above.*key.pEntryMasks;
        masks.RemoveAll();
        // No masks at all for an empty SKIPFOLDERS, rather than one empty mask that fits nothing: a
        // walk without it does not look at its subfolders' names.
        if (key.kind == KeyKind::Masks || !strValue.IsEmpty())
            SplitMasks(strValue, masks);
        return true;
    }
    case KeyKind::Age:
        return ParseAge(strValue, above.*key.pEntryAge);
    case KeyKind::AgeBy:
        return ParseAgeBy(strValue.str(), above.*key.pEntryAgeBy);
    case KeyKind::Size:
        return ParseSize(strValue.str(), above.*key.pEntrySize);
    case KeyKind::Path:
        break;
    }
    return false;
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
    m_folders.RemoveAll();
}

BOOL CBrushwickDlg::LoadConfig()
{
    FreeFolders();
    FileBuffer buffer;
    m_bConfigLoaded = false;
    m_strLoadFailure.Empty();
    m_configNotes.RemoveAll();
    if (const CString strFailure = ReadConfigFile(m_strConfigFile, buffer); !strFailure.IsEmpty()) {
        m_strLoadFailure = m_strConfigFile + ": " + strFailure;
        ShowLoadFailure(*this, "Can not open config file", m_strLoadFailure);
        return FALSE;
    }

    // What the lines so far give the next PATH line: its entry is a copy, sharing these masks.
    CFolder above;
    for (const ConfigKey& key : GetConfigKeys())
        if (key.pszDefault != nullptr)
            TakeValue(key, key.pszDefault, above, *this);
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
            const ConfigKey* pKey = FindConfigKey(strKey.str());
            bool bAccepted = pKey != nullptr;
            if (pKey != nullptr)
                NoteValue(*pKey, strValue, nLine, m_configNotes);
            const char* pszConflict = nullptr;
            if (pKey != nullptr && pKey->kind == KeyKind::Path) {
                pszConflict = EntryConflict(above);
                bAccepted = pszConflict == nullptr;
                if (bAccepted) {
                    m_pCurFolder = m_folders.Add(std::make_unique<CFolder>(above));
                    m_pCurFolder->m_strPath = strValue;
                    NoteEntry(above, nLine, m_configNotes);
                }
            } else if (pKey != nullptr) {
                bAccepted = TakeValue(*pKey, strValue, above, *this);
            }
            if (!bAccepted) {
                m_strLoadFailure = m_strConfigFile + ": line " + std::to_string(nLine).c_str() + ": " +
                                   (pszConflict != nullptr ? CString(pszConflict) : WhyRejected(strKey, strValue));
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
