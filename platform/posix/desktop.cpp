// The platform's own desktop where no window system is in use: boxes go to standard error.
#include <cstdio>

#include "platform/desktop_impl.h"
#include "platform/module.h"

namespace {

// Nobody can answer a box here, so every question takes the answer that changes nothing.
class CConsoleDesktop final : public CDesktop {
public:
    int MessageBox(const CString& strText, const CString& strCaption, UINT nType) override
    {
        std::fprintf(stderr, "%s: %s\n", strCaption.GetString(), strText.GetString());
        return (nType & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
    }
    void OpenDocument(const CString&) override {}
    BOOL CanAnswer() const override { return FALSE; }
    BOOL GetOpenFileName(CString&, const CString&) override { return FALSE; }
};

CConsoleDesktop g_consoleDesktop;

}  // namespace

CDesktop& AfxGetPlatformDesktop()
{
    return g_consoleDesktop;
}

void CDesktop::ReportFailure(const CString& strText)
{
    std::fprintf(stderr, "%s: %s\n", AfxGetAppName().GetString(), strText.GetString());
}
