// The table of configuration keys and what --check says of an entry's values.
#include "config/config_keys.h"

#include <iterator>
#include <string_view>
#include <utility>

#include "ui/brushwick_dlg.h"

namespace {

constexpr ConfigKey EntrySwitch(const char* pszName, KeyKind kind, BOOL CFolder::*pMember, const char* pszDefault,
                      const char* pszLabel, const char* pszOn, const char* pszOff)
{
    ConfigKey key{pszName, kind};
    key.pEntrySwitch = pMember;
    key.pszDefault = pszDefault;
    key.pszCheckLabel = pszLabel;
    key.pszCheckOn = pszOn;
    key.pszCheckOff = pszOff;
    return key;
}

constexpr ConfigKey EntryValue(const char* pszName, KeyKind kind, const char* pszLabel, const char* pszHelp = nullptr)
{
    ConfigKey key{pszName, kind};
    key.pszDefault = "";
    key.pszCheckLabel = pszLabel;
    key.pszHelp = pszHelp;
    return key;
}

constexpr ConfigKey Masks(const char* pszName, KeyKind kind, CStringArray CFolder::*pMember, const char* pszLabel,
                const char* pszHelp = nullptr)
{
    ConfigKey key = EntryValue(pszName, kind, pszLabel, pszHelp);
    key.pEntryMasks = pMember;
    return key;
}

constexpr ConfigKey Age(const char* pszName, int64_t CFolder::*pMember, const char* pszLabel, const char* pszHelp)
{
    ConfigKey key = EntryValue(pszName, KeyKind::Age, pszLabel, pszHelp);
    key.pEntryAge = pMember;
    return key;
}

constexpr ConfigKey AgeBy(const char* pszName, EAgeBy CFolder::*pMember, const char* pszLabel, const char* pszHelp)
{
    ConfigKey key = EntryValue(pszName, KeyKind::AgeBy, pszLabel, pszHelp);
    key.pEntryAgeBy = pMember;
    return key;
}

constexpr ConfigKey Size(const char* pszName, uint64_t CFolder::*pMember, const char* pszLabel, const char* pszHelp)
{
    ConfigKey key = EntryValue(pszName, KeyKind::Size, pszLabel, pszHelp);
    key.pEntrySize = pMember;
    return key;
}

constexpr ConfigKey RunSwitch(const char* pszName, BOOL CBrushwickDlg::*pMember)
{
    ConfigKey key{pszName, KeyKind::Switch};
    key.pRunSwitch = pMember;
    key.pszDefault = "FALSE";
    return key;
}

constexpr ConfigKey RunText(const char* pszName, CString CBrushwickDlg::*pMember, const char* pszDefault)
{
    ConfigKey key{pszName, KeyKind::Text};
    key.pRunText = pMember;
    key.pszDefault = pszDefault;
    return key;
}

constexpr ConfigKey kKeys[] = {
    Masks("FILTER", KeyKind::Masks, &CFolder::m_filters, "masks:"),
    EntrySwitch("INVERSEFILTER", KeyKind::Switch, &CFolder::m_bInverseFilter, "FALSE", "selects:",
                "every file that fits no mask (INVERSEFILTER=TRUE)", "the files that fit a mask"),
    EntrySwitch("PROCESSSUBFOLDERS", KeyKind::OffOnlyForFalse, &CFolder::m_bProcessSubfolders, "TRUE",
                "subfolders:", "walked", "not walked (PROCESSSUBFOLDERS=FALSE)"),
    ConfigKey{"PATH", KeyKind::Path},
    Age("OLDERTHAN", &CFolder::m_nOlderThan, "older than:",
        "takes a whole number and one unit, s, m, h or d, such as OLDERTHAN=7d"),
    AgeBy("AGEBY", &CFolder::m_ageBy, "age by:", "takes modified, changed, accessed or newest"),
    Masks("SKIPFOLDERS", KeyKind::FolderMasks, &CFolder::m_skipFolders, "skips:",
          "takes folder names and masks such as .git;keep-*, never a path: no '/' or '\\'"),
    EntrySwitch("REMOVEEMPTYFOLDERS", KeyKind::Switch, &CFolder::m_bRemoveEmptyFolders, "FALSE", "emptied:",
                "subfolders left empty are removed (REMOVEEMPTYFOLDERS=TRUE)",
                "subfolders left empty stay (REMOVEEMPTYFOLDERS not set)"),
    EntrySwitch("DELETEREADONLY", KeyKind::Switch, &CFolder::m_bDeleteReadOnly, "FALSE", "read-only:",
                "files without write permission are deleted too (DELETEREADONLY=TRUE)",
                "files without write permission stay, as failed deletions (DELETEREADONLY not set)"),
    EntrySwitch("WHOLEFOLDERS", KeyKind::Switch, &CFolder::m_bWholeFolders, "FALSE", "whole:",
                "each subfolder goes with all in it, only when every file in it is selected and nothing in it "
                "is kept (WHOLEFOLDERS=TRUE)",
                "files are judged one by one (WHOLEFOLDERS not set)"),
    Size("MAXSIZE", &CFolder::m_nMaxSize, "size cap:",
         "takes a whole number of bytes and perhaps one unit, K, M, G or T (1024 and its powers), such as "
         "MAXSIZE=10G"),
    RunSwitch("CREATELOG", &CBrushwickDlg::m_bCreateLog),
    RunText("LOGFILE", &CBrushwickDlg::m_strLogFile, "BrushwickLog.txt"),
    RunSwitch("SHOWLOG", &CBrushwickDlg::m_bShowLog),
    RunSwitch("AUTORUN", &CBrushwickDlg::m_bAutoRun),
    RunSwitch("AUTOEXIT", &CBrushwickDlg::m_bAutoExit),
    RunText("METRICSFILE", &CBrushwickDlg::m_strMetricsFile, ""),
};

// Each AGEBY value in the order of EAgeBy, with what --check says of it.
struct AgeByChoice {
    const char* pszValue;
    const char* pszMeaning;
};
constexpr AgeByChoice kAgeByChoices[] = {
    {"newest", "the newest of last write, change and access (AGEBY not set)"},
    {"modified", "the last write (AGEBY=modified)"},
    {"changed", "the last change, such as its arrival by a copy (AGEBY=changed)"},
    {"accessed", "the last access (AGEBY=accessed)"},
};

// An age as the configuration would write it, in the largest unit that gives a whole number.
std::string AgeText(int64_t nSeconds)
{
    if (nSeconds == 0)
        return "any age (OLDERTHAN not set)";
    for (const auto& [nUnit, chUnit] : {std::pair<int64_t, char>{86400, 'd'}, {3600, 'h'}, {60, 'm'}})
        if (nSeconds % nUnit == 0)
            return std::to_string(nSeconds / nUnit) + chUnit;
    return std::to_string(nSeconds) + 's';
}

// A cap as the configuration would write it, in the largest unit that gives a whole number.
std::string SizeText(uint64_t nBytes)
{
    if (nBytes == CFolder::kNoMaxSize)
        return "none: every selected file goes (MAXSIZE not set)";
    std::string text = std::to_string(nBytes);
    for (const auto& [nShift, chUnit] : {std::pair<int, char>{40, 'T'}, {30, 'G'}, {20, 'M'}, {10, 'K'}})
        if (nBytes != 0 && nBytes % (uint64_t{1} << nShift) == 0) {
            text = std::to_string(nBytes >> nShift) + chUnit;
            break;
        }
    return text + ": the oldest selected files go until the rest fit in it";
}

std::string QuotedMasks(const CStringArray& masks)
{
    std::string text;
    for (INT_PTR i = 0; i < masks.GetSize(); ++i)
        text += (i > 0 ? " \"" : "\"") + masks[i].str() + "\"";
    return text;
}

}  // namespace

std::span<const ConfigKey> GetConfigKeys()
{
    return kKeys;
}

const ConfigKey* FindConfigKey(const std::string& name)
{
    for (const ConfigKey& key : kKeys)
        if (name == key.pszName)
            return &key;
    return nullptr;
}

std::string DescribeEntryValue(const ConfigKey& key, const CFolder& folder)
{
    if (key.pEntrySwitch)
        return folder.*key.pEntrySwitch ? key.pszCheckOn : key.pszCheckOff;
    if (key.pEntryAge)
        return AgeText(folder.*key.pEntryAge);
    if (key.pEntryAgeBy)
        return kAgeByChoices[static_cast<int>(folder.*key.pEntryAgeBy)].pszMeaning;
    if (key.pEntrySize)
        return SizeText(folder.*key.pEntrySize);
    const CStringArray& masks = folder.*key.pEntryMasks;
    if (key.kind == KeyKind::Masks)
        return QuotedMasks(masks);
    // The subfolders a walk leaves out, as the masks that name them.
    if (masks.GetSize() == 0)
        return "no subfolder (SKIPFOLDERS not set)";
    return "subfolders named " + QuotedMasks(masks) + ", and all in them";
}

bool ParseAgeBy(const std::string& value, EAgeBy& ageBy)
{
    if (value.empty()) {
        ageBy = EAgeBy::kNewest;
        return true;
    }
    for (size_t i = 0; i < std::size(kAgeByChoices); ++i)
        if (value == kAgeByChoices[i].pszValue) {
            ageBy = static_cast<EAgeBy>(i);
            return true;
        }
    return false;
}

bool ParseSize(const std::string& value, uint64_t& nBytes)
{
    if (value.empty()) {
        nBytes = CFolder::kNoMaxSize;
        return true;
    }
    int nShift = 0;
    size_t nDigits = value.size();
    if (const size_t nUnit = std::string_view("KMGT").find(static_cast<char>(value.back() & ~0x20));
        value.back() >= 'A' && nUnit != std::string_view::npos) {
        nShift = 10 * static_cast<int>(nUnit + 1);
        --nDigits;
    }
    // Far beyond any disk, and still clear of the sums of sizes a walk adds up.
    constexpr uint64_t kMaxBytes = uint64_t{1} << 62;
    if (nDigits == 0)
        return false;
    uint64_t nNumber = 0;
    for (size_t i = 0; i < nDigits; ++i) {
        const char ch = value[i];
        if (ch < '0' || ch > '9')
            return false;
        nNumber = nNumber * 10 + static_cast<uint64_t>(ch - '0');
        if (nNumber > kMaxBytes)
            return false;
    }
    if (nNumber > kMaxBytes >> nShift)
        return false;
    nBytes = nNumber << nShift;
    return true;
}

const char* EntryConflict(const CFolder& folder)
{
    // A folder judged whole goes whole; a cap would have to take only part of it.
    if (folder.m_bWholeFolders && folder.m_nMaxSize != CFolder::kNoMaxSize)
        return "MAXSIZE and WHOLEFOLDERS=TRUE cannot apply to one PATH: a folder that goes whole cannot go in part "
               "to fit a size; end one of them with an empty value (MAXSIZE= or WHOLEFOLDERS=) before this line";
    return nullptr;
}
