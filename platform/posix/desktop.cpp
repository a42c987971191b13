// The platform's own desktop where no window system is in use: boxes go to standard error.
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>

#include "platform/desktop.h"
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
std::atomic<CDesktop*> g_pDesktop{nullptr};

}  // namespace

CDesktop& AfxGetDesktop()
{
    CDesktop* pDesktop = g_pDesktop.load();
    return pDesktop ? *pDesktop : g_consoleDesktop;
}

CDesktop* AfxSetDesktop(CDesktop* pDesktop)
{
    return g_pDesktop.exchange(pDesktop);
}

void CDesktop::ReportFailure(const CString& strText)
{
    std::fprintf(stderr, "%s: %s\n", AfxGetAppName().GetString(), strText.GetString());
}

void AfxWaitWithdrawingQuestions(const std::function<bool()>& done)
{
    while (!done()) {
        AfxGetDesktop().WithdrawQuestions();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

BOOL CDesktop::Execute(const CString& strFile, const CString& strDirectory)
{
    return AfxStartDetached(strFile, strDirectory);
}
