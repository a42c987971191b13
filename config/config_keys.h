// The configuration's keys, one row each: loading, the rejection texts, the notes and --check read them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "config/folder.h"

class CBrushwickDlg;

/// How a key's value is read.
enum class KeyKind {
    Switch,          // on only for exactly TRUE
    OffOnlyForFalse, // off only for exactly FALSE
    Text,            // taken as it stands
    Masks,           // split at semicolons, empty masks kept
    FolderMasks,     // split as Masks are, never a path; an empty value gives none
    Age,             // digits and one unit, s, m, h or d; empty or zero: any age
    AgeBy,           // modified, changed, accessed or newest; empty: newest
    Size,            // digits and perhaps one of K, M, G or T (1024 and its powers); empty: no cap
    Path,            // begins a folder entry
};

/// One key. Keys with a member of CFolder carry down: they apply to every PATH line after them
/// (each entry is a copy of what the lines above it made); the others are the run's own.
struct ConfigKey {
    const char* pszName;
    KeyKind kind;
    // Where the value goes: exactly one of these, as the kind needs, or none for PATH.
    BOOL CFolder::*pEntrySwitch = nullptr;
    CStringArray CFolder::*pEntryMasks = nullptr;
    int64_t CFolder::*pEntryAge = nullptr;
    EAgeBy CFolder::*pEntryAgeBy = nullptr;
    uint64_t CFolder::*pEntrySize = nullptr;
    BOOL CBrushwickDlg::*pRunSwitch = nullptr;
    CString CBrushwickDlg::*pRunText = nullptr;
    /// The value every load starts from; null for PATH.
    const char* pszDefault = nullptr;
    /// What the key takes, after its name: the reason a refused value gives.
    const char* pszHelp = nullptr;
    /// --check's line for an entry: its label, and for a switch its texts when on and when off.
    const char* pszCheckLabel = nullptr;
    const char* pszCheckOn = nullptr;
    const char* pszCheckOff = nullptr;

    bool CarriesDown() const { return pEntrySwitch || pEntryMasks || pEntryAge || pEntryAgeBy || pEntrySize; }
};

/// Every key, in the order the rejection of an unknown key names them and --check prints them.
std::span<const ConfigKey> GetConfigKeys();

/// The row of the key named exactly so, or null.
const ConfigKey* FindConfigKey(const std::string& name);

/// What --check says of an entry's value of the key (not PATH): a switch's text, the masks quoted,
/// the age in its largest whole unit.
std::string DescribeEntryValue(const ConfigKey& key, const CFolder& folder);

/// The choice an AGEBY value names exactly (an empty value: newest); FALSE for any other text.
bool ParseAgeBy(const std::string& value, EAgeBy& ageBy);

/// The bytes a MAXSIZE value gives: decimal digits and perhaps one unit, K, M, G or T (upper or lower
/// case, 1024 and its powers); an empty value is no cap (CFolder::kNoMaxSize). FALSE for anything
/// else: a sign, a blank, a fraction, another unit, more than 2^62 bytes.
bool ParseSize(const std::string& value, uint64_t& nBytes);

/// Why an entry's keys cannot go together, or null when they can.
const char* EntryConflict(const CFolder& folder);
