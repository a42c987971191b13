// CFolder: one PATH entry of the configuration file.
#pragma once

#include <cstdint>

#include "platform/carray.h"

class CFolder {
public:
    CString m_strPath;
    CStringArray m_filters;
    BOOL m_bProcessSubfolders = TRUE;
    BOOL m_bInverseFilter = TRUE;
    /// Seconds a file must have gone unchanged before the run starts to be selected; 0: any age.
    int64_t m_nOlderThan = 0;
    /// Masks of the subfolder names that are not walked into (SKIPFOLDERS); none when empty.
    CStringArray m_skipFolders;
    /// Subfolders that a walk leaves empty are removed (REMOVEEMPTYFOLDERS).
    BOOL m_bRemoveEmptyFolders = FALSE;
    /// Files without any write permission bit (the read-only mark) are deleted too (DELETEREADONLY).
    BOOL m_bDeleteReadOnly = FALSE;

    /// Appends the masks of a FILTER value: n semicolons give n + 1 masks, empty ones kept.
    void SetFilters(const CString& strFilter);
    /// Appends the masks of a SKIPFOLDERS value, split as FILTER's are; an empty value adds none.
    void SetSkipFolders(const CString& strMasks);
};
