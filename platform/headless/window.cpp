// Windows without a window system: controls hold their state in memory and a dialog's modal loop
// handles posted messages and timers. Core tests and unattended runs use it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/desktop.h"
#include "platform/window.h"

namespace {

using Clock = std::chrono::steady_clock;

struct PostedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct Timer {
    std::chrono::milliseconds period;
    Clock::time_point due;
};

}  // namespace

struct CWnd::Impl {
    int nID = 0;
    CString strText;
    int nCheck = 0;
    bool bEnabled = true;
    std::vector<std::unique_ptr<CWnd>> children;
    std::atomic<CWnd*> pFocus{nullptr};

    std::mutex mutex;
    std::condition_variable posted;
    std::deque<PostedMessage> queue;
    std::map<UINT_PTR, Timer> timers;
    bool bEnded = false;
    int nResult = 0;
};

CWnd::CWnd() : m_pImpl(std::make_unique<Impl>()) {}
CWnd::~CWnd() = default;

int CWnd::GetDlgCtrlID() const { return m_pImpl->nID; }
void CWnd::SetWindowText(LPCTSTR lpszString) { m_pImpl->strText = lpszString; }
void CWnd::GetWindowText(CString& rString) const { rString = m_pImpl->strText; }
int CWnd::GetCheck() const { return m_pImpl->nCheck; }
void CWnd::SetCheck(int nCheck) { m_pImpl->nCheck = nCheck; }
BOOL CWnd::IsWindowEnabled() const { return m_pImpl->bEnabled; }

BOOL CWnd::EnableWindow(BOOL bEnable)
{
    const BOOL bWasDisabled = !m_pImpl->bEnabled;
    m_pImpl->bEnabled = bEnable != FALSE;
    return bWasDisabled;
}

CWnd* CWnd::GetDlgItem(int nID) const
{
    for (const auto& pChild : m_pImpl->children)
        if (pChild->GetDlgCtrlID() == nID)
            return pChild.get();
    return nullptr;
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard lock(m_pImpl->mutex);
        m_pImpl->queue.push_back({message, wParam, lParam});
    }
    m_pImpl->posted.notify_one();
    return TRUE;
}

void CWnd::PumpPostedMessages()
{
    std::deque<PostedMessage> messages;
    {
        std::lock_guard lock(m_pImpl->mutex);
        messages.swap(m_pImpl->queue);
    }
    for (const PostedMessage& msg : messages)
        WindowProc(msg.message, msg.wParam, msg.lParam);
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*)
{
    const std::chrono::milliseconds period(nElapse);
    m_pImpl->timers[nIDEvent] = {period, Clock::now() + period};
    return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent)
{
    return m_pImpl->timers.erase(nIDEvent) != 0;
}

int CWnd::MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption, UINT nType)
{
    return AfxGetDesktop().MessageBox(lpszText, lpszCaption ? CString(lpszCaption) : AfxGetAppName(), nType);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        OnClose();
        break;
    case WM_DESTROY:
        OnDestroy();
        break;
    case WM_TIMER:
        OnTimer(wParam);
        break;
    case WM_COMMAND:
        OnCommand(wParam, lParam);
        break;
    default:
        break;
    }
    return 0;
}

BOOL CWnd::OnCommand(WPARAM, LPARAM) { return FALSE; }
// The default handling of a close is the cancel command.
void CWnd::OnClose() { WindowProc(WM_COMMAND, IDCANCEL, 0); }
void CWnd::OnDestroy() {}
void CWnd::OnTimer(UINT_PTR) {}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value)
{
    CWnd* pControl = pDX->m_pDlgWnd->GetDlgItem(nIDC);
    if (pControl == nullptr)
        return;
    if (pDX->m_bSaveAndValidate)
        pControl->GetWindowText(value);
    else
        pControl->SetWindowText(value);
}

void DDX_Check(CDataExchange* pDX, int nIDC, BOOL& value)
{
    CWnd* pControl = pDX->m_pDlgWnd->GetDlgItem(nIDC);
    if (pControl == nullptr)
        return;
    if (pDX->m_bSaveAndValidate)
        value = pControl->GetCheck() == 1 ? TRUE : FALSE;
    else
        pControl->SetCheck(value ? 1 : 0);
}

void DDX_Check(CDataExchange* pDX, int nIDC, std::atomic<BOOL>& value)
{
    BOOL bValue = value.load();
    DDX_Check(pDX, nIDC, bValue);
    value.store(bValue);
}

CDialog::CDialog(const DialogTemplate& dialogTemplate, CWnd*) : m_template(dialogTemplate)
{
    m_pImpl->strText = dialogTemplate.pszCaption;
    for (int i = 0; i < dialogTemplate.nControls; ++i) {
        const DialogControl& control = dialogTemplate.pControls[i];
        auto pChild = std::make_unique<CWnd>();
        pChild->m_pImpl->nID = control.nID;
        pChild->m_pImpl->strText = control.pszText;
        m_pImpl->children.push_back(std::move(pChild));
    }
}

CDialog::~CDialog() = default;

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

INT_PTR CDialog::DoModal()
{
    m_pImpl->bEnded = false;
    if (OnInitDialog()) {
        // The first control of the tab order that takes the focus.
        for (int i = 0; i < m_template.nControls; ++i) {
            const DialogControl& control = m_template.pControls[i];
            if (control.kind != DialogControl::Static && control.kind != DialogControl::Icon) {
                m_pImpl->pFocus = GetDlgItem(control.nID);
                break;
            }
        }
    }
    while (!m_pImpl->bEnded) {
        {
            std::unique_lock lock(m_pImpl->mutex);
            auto due = Clock::time_point::max();
            for (const auto& [id, timer] : m_pImpl->timers)
                due = std::min(due, timer.due);
            m_pImpl->posted.wait_until(lock, due, [&] { return !m_pImpl->queue.empty(); });
        }
        PumpPostedMessages();
        const auto now = Clock::now();
        std::vector<UINT_PTR> dueTimers;
        for (auto& [id, timer] : m_pImpl->timers)
            if (timer.due <= now) {
                timer.due = now + timer.period;
                dueTimers.push_back(id);
            }
        for (UINT_PTR id : dueTimers)
            if (!m_pImpl->bEnded)
                WindowProc(WM_TIMER, id, 0);
    }
    WindowProc(WM_DESTROY, 0, 0);
    return m_pImpl->nResult;
}

void CDialog::EndDialog(int nResult)
{
    m_pImpl->nResult = nResult;
    m_pImpl->bEnded = true;
}

void CDialog::GotoDlgCtrl(CWnd* pWndCtrl)
{
    PostMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(pWndCtrl), TRUE);
}

CWnd* CDialog::GetFocus() const
{
    return m_pImpl->pFocus.load();
}

void CDialog::OnOK()
{
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NEXTDLGCTL) {
        m_pImpl->pFocus = reinterpret_cast<CWnd*>(wParam);
        return 0;
    }
    if (message == WM_COMMAND && (wParam & 0xFFFF) == IDOK) {
        OnOK();
        return 0;
    }
    if (message == WM_COMMAND && (wParam & 0xFFFF) == IDCANCEL) {
        OnCancel();
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
