// CFolder: one PATH entry of the configuration file.
#pragma once

#include "platform/carray.h"

class CFolder {
public:
    CString m_strPath;
    CStringArray m_filters;
    BOOL m_bProcessSubfolders = TRUE;
    BOOL m_bInverseFilter = TRUE;

    /// Appends the masks of a FILTER value: n semicolons give n + 1 masks, empty ones kept.
    void SetFilters(const CString& strFilter);
};
