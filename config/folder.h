// CFolder: one PATH entry of the configuration file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/carray.h"
#include "platform/filefind.h"

class CFolder {
public:
    CString m_strPath;
    CStringArray m_filters;
    BOOL m_bProcessSubfolders = TRUE;
    BOOL m_bInverseFilter = TRUE;
    /// Seconds a file must have gone unchanged before the run starts to be selected; 0: any age.
    int64_t m_nOlderThan = 0;
    /// Which of a file's times OLDERTHAN measures (AGEBY); by default the newest of them.
    EAgeBy m_ageBy = EAgeBy::kNewest;
    /// Masks of the subfolder names that are not walked into (SKIPFOLDERS); none when empty.
    CStringArray m_skipFolders;
    /// Subfolders that a walk leaves empty are removed (REMOVEEMPTYFOLDERS).
    BOOL m_bRemoveEmptyFolders = FALSE;
    /// Files without any write permission bit (the read-only mark) are deleted too (DELETEREADONLY).
    BOOL m_bDeleteReadOnly = FALSE;
    /// Each subfolder of the entry's folder goes with all in it, or nothing of it does (WHOLEFOLDERS).
    BOOL m_bWholeFolders = FALSE;
    /// Bytes the entry's selected files may keep: the oldest go until the rest fit (MAXSIZE);
    /// kNoMaxSize: no cap, every selected file goes.
    static constexpr uint64_t kNoMaxSize = UINT64_MAX;
    uint64_t m_nMaxSize = kNoMaxSize;

    /// Appends the masks of a FILTER value: n semicolons give n + 1 masks, empty ones kept.
    void SetFilters(const CString& strFilter);
    /// Appends the masks of a SKIPFOLDERS value, split as FILTER's are; an empty value adds none.
    void SetSkipFolders(const CString& strMasks);
};

/// The folder entries of a configuration, in file order; each is owned here and deleted with its
/// slot. Read as an array of pointers: an entry stays where it is until the list is emptied.
class CFolderList {
public:
    INT_PTR GetSize() const { return static_cast<INT_PTR>(m_entries.size()); }
    BOOL IsEmpty() const { return m_entries.empty(); }
    CFolder* operator[](INT_PTR nIndex) const { return m_entries[static_cast<size_t>(nIndex)].get(); }
    /// Appends the entry, taking it over, and returns it.
    CFolder* Add(std::unique_ptr<CFolder> pFolder)
    {
        m_entries.push_back(std::move(pFolder));
        return m_entries.back().get();
    }
    /// Deletes every entry.
    void RemoveAll() { std::vector<std::unique_ptr<CFolder>>().swap(m_entries); }

private:
    std::vector<std::unique_ptr<CFolder>> m_entries;
};
