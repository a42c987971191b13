// Windows without a window system, for the sweep and configuration tests, the benchmarks and the
// fuzzers, which need no display: controls hold their state in memory and a dialog's modal loop
// handles posted messages and timers.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/window_impl.h"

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
    // Edges are scaled, not sizes, and each division truncates, so a width can depend on the
    // position: x = 1, cx = 1 gives 1 to 3, two pixels, while x = 0, cx = 1 gives 0 to 1.
    return {x * 6 / 4, y * 13 / 8, (x + cx) * 6 / 4, (y + cy) * 13 / 8};
}

struct HeadlessWindow final : CWnd::Impl {
    CString strText;
    int nCheck = 0;
    bool bEnabled = true;
    CRect rect;
    HICON hBigIcon = nullptr;
    HICON hSmallIcon = nullptr;
    std::atomic<CWnd*> pFocus{nullptr};

    // Guards queue only. SetTimer and KillTimer change timers without it, so they belong on the
    // thread that runs the modal loop.
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<PostedMessage> queue;
    std::map<UINT_PTR, Timer> timers;

    void CreateDialogWindow(CDialog& dialog, const DialogTemplate& dialogTemplate) override;
    void SetInitialFocus(CWnd& control) override { pFocus = &control; }
    void RunModalLoop(CDialog& dialog) override;
    /// Waits for a posted message or the next timer, whichever comes first.
    void WaitForWork();
    /// The timers due now, each rescheduled one period on.
    std::vector<UINT_PTR> TakeDueTimers();
};

// The unchecked downcast holds because NewWindowImpl creates nothing but HeadlessWindow objects
// here.
HeadlessWindow& HeadlessOf(const CWnd& wnd)
{
    return static_cast<HeadlessWindow&>(CWnd::Impl::Of(wnd));
}

void HeadlessWindow::CreateDialogWindow(CDialog&, const DialogTemplate& dialogTemplate)
{
    strText = dialogTemplate.pszCaption;
    rect = DialogUnitsToPixels(0, 0, dialogTemplate.cx, dialogTemplate.cy);
    for (int i = 0; i < dialogTemplate.nControls; ++i) {
        const DialogControl& control = dialogTemplate.pControls[i];
        // Template control i is paired with children[i], so the child windows must already exist,
        // in the template's order.
        HeadlessWindow& child = HeadlessOf(*children[static_cast<size_t>(i)]);
        child.strText = control.pszText;
        child.rect = DialogUnitsToPixels(control.x, control.y, control.cx, control.cy);
    }
}

void HeadlessWindow::WaitForWork()
{
    std::unique_lock lock(mutex);
    auto due = Clock::time_point::max();
    for (const auto& [id, timer] : timers)
        due = std::min(due, timer.due);
    // With no timer set, the deadline stays at the maximum and only a message ends the wait. The
    // predicate covers messages queued before the wait began, whose notification has already
    // passed, and spurious wakeups.
    posted.wait_until(lock, due, [&] { return !queue.empty(); });
}

std::vector<UINT_PTR> HeadlessWindow::TakeDueTimers()
{
    const auto now = Clock::now();
    // Due ids are collected before any handler runs, because a handler may set or kill timers and
    // so change the map during the iteration.
    std::vector<UINT_PTR> dueTimers;
    for (auto& [id, timer] : timers)
        if (timer.due <= now) {
            // Counted from now, not from the missed due time, so a late loop gets one tick instead
            // of a burst: a 100 ms timer due at 100 and handled at 350 is next due at 450.
            timer.due = now + timer.period;
            dueTimers.push_back(id);
        }
    return dueTimers;
}

// Each round handles the posted messages first and then the due timers. bEnded is tested again
// before every timer, since a message or an earlier timer may have ended the dialog.
void HeadlessWindow::RunModalLoop(CDialog& dialog)
{
    while (!bEnded) {
        WaitForWork();
        dialog.PumpPostedMessages();
        for (UINT_PTR id : TakeDueTimers())
            if (!bEnded)
                dialog.SendMessage(WM_TIMER, id);
    }
}

}  // namespace

std::unique_ptr<CWnd::Impl> NewWindowImpl()
{
    return std::make_unique<HeadlessWindow>();
}

void CWnd::SetWindowText(LPCTSTR lpszString) { HeadlessOf(*this).strText = lpszString; }
void CWnd::GetWindowText(CString& rString) const { rString = HeadlessOf(*this).strText; }
int CWnd::GetCheck() const { return HeadlessOf(*this).nCheck; }
void CWnd::SetCheck(int nCheck) { HeadlessOf(*this).nCheck = nCheck; }
BOOL CWnd::IsWindowEnabled() const { return HeadlessOf(*this).bEnabled; }

BOOL CWnd::EnableWindow(BOOL bEnable)
{
    HeadlessWindow& self = HeadlessOf(*this);
    // The result is the previous state, inverted: TRUE when the window was disabled before the
    // call.
    const BOOL bWasDisabled = !self.bEnabled;
    self.bEnabled = bEnable != FALSE;
    return bWasDisabled;
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    HeadlessWindow& self = HeadlessOf(*this);
    {
        std::lock_guard lock(self.mutex);
        self.queue.push_back({message, wParam, lParam});
    }
    // Notified after the lock is released, so that the woken thread does not block on the mutex at
    // once.
    self.posted.notify_one();
    return TRUE;
}

void CWnd::PumpPostedMessages()
{
    HeadlessWindow& self = HeadlessOf(*this);
    std::deque<PostedMessage> messages;
    {
        std::lock_guard lock(self.mutex);
        // The queue is taken whole and handled without the lock: a handler that posts to this
        // window would otherwise deadlock on the mutex. What it posts waits for the next call, so
        // a message that keeps reposting itself cannot starve the timers.
        messages.swap(self.queue);
    }
    for (const PostedMessage& msg : messages)
        WindowProc(msg.message, msg.wParam, msg.lParam);
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*)
{
    const std::chrono::milliseconds period(nElapse);
    // Setting an id that is already running replaces its period and starts it afresh. The callback
    // argument is ignored; ticks arrive as WM_TIMER from RunModalLoop.
    HeadlessOf(*this).timers[nIDEvent] = {period, Clock::now() + period};
    return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent)
{
    return HeadlessOf(*this).timers.erase(nIDEvent) != 0;
}

CRect CDialog::MapDialogRect(const CRect& rect) const
{
    return DialogUnitsToPixels(rect.left, rect.top, rect.Width(), rect.Height());
}

CWnd* CDialog::GetFocus() const
{
    return HeadlessOf(*this).pFocus.load();
}

void CDialog::FocusControl(CWnd* pWndCtrl)
{
    HeadlessOf(*this).pFocus = pWndCtrl;
}

// Without a window system there is nothing to draw on: geometry follows the dialog units of the
// template at the usual base units, and drawing goes nowhere.

struct CDC::Impl {};
// The constructor and destructor are defined below CDC::Impl because unique_ptr needs the complete
// type to delete it. m_pImpl itself stays null here.
CDC::CDC() = default;
CDC::~CDC() = default;
void CDC::FillRect(const CRect*, CBrush*) {}
int CDC::SetBkMode(int) { return OPAQUE; }
// Reports the rectangle's full height as the height of the text, whatever the text is.
int CDC::DrawText(const CString&, CRect* lpRect, UINT) { return lpRect ? lpRect->Height() : 0; }
BOOL CDC::DrawIcon(int, int, HICON) { return TRUE; }
CPaintDC::CPaintDC(CWnd*) {}
CPaintDC::~CPaintDC() = default;

HICON AfxLoadIcon(UINT) { return nullptr; }
int GetSystemMetrics(int nIndex) { return nIndex == SM_CXICON || nIndex == SM_CYICON ? 32 : 0; }

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon)
{
    HeadlessWindow& self = HeadlessOf(*this);
    HICON& hSlot = bBigIcon ? self.hBigIcon : self.hSmallIcon;
    HICON hOld = hSlot;
    hSlot = hIcon;
    return hOld;
}

BOOL CWnd::IsIconic() const { return FALSE; }

void CWnd::GetClientRect(CRect* lpRect) const
{
    // There is no border or title bar, so the client area has the same size as the window, moved
    // to the origin.
    const CRect& rect = HeadlessOf(*this).rect;
    *lpRect = {0, 0, rect.Width(), rect.Height()};
}

void CWnd::GetWindowRect(CRect* lpRect) const
{
    *lpRect = HeadlessOf(*this).rect;
}

// Nothing to convert: CreateDialogWindow places the dialog at the origin and its controls relative
// to that.
void CWnd::ScreenToClient(CRect*) const {}

CDC* CWnd::GetDC()
{
    // The caller owns the new object until it hands it to ReleaseDC, which deletes it; each GetDC
    // needs one such call.
    return new CDC;
}

int CWnd::ReleaseDC(CDC* pDC)
{
    delete pDC;
    return 1;
}

void CWnd::Invalidate(BOOL) {}
