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

    /// Appends the masks of a FILTER value: n semicolons give n + 1 masks, empty ones kept.
    void SetFilters(const CString& strFilter);
};
