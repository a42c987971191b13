// The desktop in use, and what every desktop does alike whichever platform supplies it.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/desktop.h"
#include "platform/desktop_impl.h"
#include "platform/module.h"

namespace {

std::atomic<CDesktop*> g_pDesktop{nullptr};

}  // namespace

CDesktop& AfxGetDesktop()
{
    CDesktop* pDesktop = g_pDesktop.load();
    return pDesktop ? *pDesktop : AfxGetPlatformDesktop();
}

CDesktop* AfxSetDesktop(CDesktop* pDesktop)
{
    // Swapped in one atomic step, so of two concurrent callers each gets back exactly the pointer
    // it displaced. Nothing here deletes either desktop.
    return g_pDesktop.exchange(pDesktop);
}

void AfxWaitWithdrawingQuestions(const std::function<bool()>& done)
{
    // Withdrawing is repeated in every round because a worker may ask again after its last
    // question was withdrawn. If done() holds at once, nothing is withdrawn.
    while (!done()) {
        AfxGetDesktop().WithdrawQuestions();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

CString AfxEscapeControls(const CString& strText)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const char ch : strText.str()) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte != 0x7f) {
            text += ch;
            continue;
        }
        text += '\\';
        switch (ch) {
        case '\n':
            text += 'n';
            break;
        case '\r':
            text += 'r';
            break;
        case '\t':
            text += 't';
            break;
        default:
            text += 'x';
            text += kHex[byte >> 4];
            text += kHex[byte & 0xf];
        }
    }
    return CString(text.c_str());
}

BOOL CDesktop::Execute(const CString& strFile, const CString& strDirectory)
{
    return AfxStartDetached(strFile, strDirectory);
}
