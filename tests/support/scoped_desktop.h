// A desktop installed for one scope: the previous one comes back on every way out, a failed assertion too.
#pragma once

#include "platform/desktop.h"

class ScopedDesktop {
public:
    /// Installs pDesktop (null: the platform's own) until the end of the scope.
    explicit ScopedDesktop(CDesktop* pDesktop) : m_pPrevious(AfxSetDesktop(pDesktop)) {}
    ~ScopedDesktop() { AfxSetDesktop(m_pPrevious); }
    ScopedDesktop(const ScopedDesktop&) = delete;
    ScopedDesktop& operator=(const ScopedDesktop&) = delete;

private:
    CDesktop* m_pPrevious;
};
