// Windows without a window system: controls hold their state in memory and a dialog's modal loop
// handles posted messages and timers. Core tests and unattended runs use it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/desktop.h"
#include "platform/menu_impl.h"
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

// The base units of the usual 8-point dialog font at 96 dots per inch.
CRect DialogUnitsToPixels(int x, int y, int cx, int cy)
{
    return {x * 6 / 4, y * 13 / 8, (x + cx) * 6 / 4, (y + cy) * 13 / 8};
}

}  // namespace

struct CWnd::Impl {
    int nID = 0;
    CString strText;
    int nCheck = 0;
    bool bEnabled = true;
    CRect rect;
    HICON hBigIcon = nullptr;
    HICON hSmallIcon = nullptr;
    CMenu::Impl menuItems;
    std::unique_ptr<CMenu> pSystemMenu;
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

CDialog::CDialog(const DialogTemplate& dialogTemplate, CWnd*) : m_template(dialogTemplate)
{
    m_pImpl->strText = dialogTemplate.pszCaption;
    m_pImpl->rect = DialogUnitsToPixels(0, 0, dialogTemplate.cx, dialogTemplate.cy);
    for (int i = 0; i < dialogTemplate.nControls; ++i) {
        const DialogControl& control = dialogTemplate.pControls[i];
        auto pChild = std::make_unique<CWnd>();
        pChild->m_pImpl->nID = control.nID;
        pChild->m_pImpl->strText = control.pszText;
        pChild->m_pImpl->rect = DialogUnitsToPixels(control.x, control.y, control.cx, control.cy);
        m_pImpl->children.push_back(std::move(pChild));
    }
}

CDialog::~CDialog() = default;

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

CRect CDialog::MapDialogRect(const CRect& rect) const
{
    return DialogUnitsToPixels(rect.left, rect.top, rect.Width(), rect.Height());
}

CWnd* CDialog::GetFocus() const
{
    return m_pImpl->pFocus.load();
}


void CDialog::FocusControl(CWnd* pWndCtrl)
{
    m_pImpl->pFocus = pWndCtrl;
}

// Without a window system there is nothing to draw on: geometry follows the dialog units of the
// template at the usual base units, and drawing goes nowhere.

struct CDC::Impl {};
CDC::CDC() = default;
CDC::~CDC() = default;
void CDC::FillRect(const CRect*, CBrush*) {}
int CDC::SetBkMode(int) { return OPAQUE; }
int CDC::DrawText(const CString&, CRect* lpRect, UINT) { return lpRect ? lpRect->Height() : 0; }
BOOL CDC::DrawIcon(int, int, HICON) { return TRUE; }
CPaintDC::CPaintDC(CWnd* pWnd) : m_pWnd(pWnd) {}
CPaintDC::~CPaintDC() = default;

HICON AfxLoadIcon(UINT) { return nullptr; }
int GetSystemMetrics(int nIndex) { return nIndex == SM_CXICON || nIndex == SM_CYICON ? 32 : 0; }

CMenu* CWnd::GetSystemMenu(BOOL)
{
    if (!m_pImpl->pSystemMenu) {
        m_pImpl->menuItems.items.push_back({SC_CLOSE, "Close"});
        m_pImpl->pSystemMenu = std::make_unique<CMenu>(&m_pImpl->menuItems);
    }
    return m_pImpl->pSystemMenu.get();
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon)
{
    HICON& hSlot = bBigIcon ? m_pImpl->hBigIcon : m_pImpl->hSmallIcon;
    HICON hOld = hSlot;
    hSlot = hIcon;
    return hOld;
}

BOOL CWnd::IsIconic() const { return FALSE; }

void CWnd::GetClientRect(CRect* lpRect) const
{
    *lpRect = {0, 0, m_pImpl->rect.Width(), m_pImpl->rect.Height()};
}

void CWnd::GetWindowRect(CRect* lpRect) const
{
    *lpRect = m_pImpl->rect;
}

void CWnd::ScreenToClient(CRect*) const {}

CDC* CWnd::GetDC()
{
    return new CDC;
}

int CWnd::ReleaseDC(CDC* pDC)
{
    delete pDC;
    return 1;
}

void CWnd::Invalidate(BOOL) {}
