// Windows without a window system: the program's run where nothing can be shown (a server, cron, a
// service) and the tests of its own code. Controls hold their state in memory, a dialog's modal loop
// handles posted messages, timers and stop signals, and drawing goes nowhere.
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/app.h"
#include "platform/window_backend_impl.h"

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

struct HeadlessWindow final : CBackendWindow {
    CString strText;
    int nCheck = 0;
    bool bEnabled = true;
    CRect rect;
    HICON hBigIcon = nullptr;
    HICON hSmallIcon = nullptr;
    std::atomic<CWnd*> pFocus{nullptr};

    std::mutex mutex;
    std::deque<PostedMessage> queue;
    std::map<UINT_PTR, Timer> timers;

    void CreateDialogWindow(CDialog& dialog, const DialogTemplate& dialogTemplate) override;
    void SetInitialFocus(CWnd& control) override { pFocus = &control; }
    void RunModalLoop(CDialog& dialog) override;

    void SetText(LPCTSTR lpszString) override { strText = lpszString; }
    void GetText(CString& rString) const override { rString = strText; }
    int GetCheck() const override { return nCheck; }
    void SetCheck(int nNewCheck) override { nCheck = nNewCheck; }
    BOOL Enable(BOOL bEnable) override;
    BOOL IsEnabled() const override { return bEnabled; }
    BOOL Post(CWnd& wnd, UINT message, WPARAM wParam, LPARAM lParam) override;
    void PumpPosted(CWnd& wnd) override;
    void SetTimer(CWnd& wnd, UINT_PTR nIDEvent, UINT nElapse) override;
    BOOL KillTimer(UINT_PTR nIDEvent) override { return timers.erase(nIDEvent) != 0; }
    HICON SetIcon(HICON hIcon, BOOL bBigIcon) override;
    BOOL IsIconic() const override { return FALSE; }
    void GetClientRect(CRect* lpRect) const override { *lpRect = {0, 0, rect.Width(), rect.Height()}; }
    void GetWindowRect(CRect* lpRect) const override { *lpRect = rect; }
    void ScreenToClient(CRect*) const override {}
    void Invalidate() override {}
    CRect MapDialogRect(const CRect& r) const override
    {
        return DialogUnitsToPixels(r.left, r.top, r.Width(), r.Height());
    }
    CWnd* GetFocus() const override { return pFocus.load(); }
    void FocusControl(CWnd& control) override { pFocus = &control; }

    /// The time the next timer is due, or never.
    Clock::time_point NextDue() const;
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

BOOL HeadlessWindow::Enable(BOOL bEnable)
{
    const BOOL bWasDisabled = !bEnabled;
    bEnabled = bEnable != FALSE;
    return bWasDisabled;
}

BOOL HeadlessWindow::Post(CWnd&, UINT message, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard lock(mutex);
        queue.push_back({message, wParam, lParam});
    }
    AfxWakeWindowThread();
    return TRUE;
}

void HeadlessWindow::PumpPosted(CWnd& wnd)
{
    std::deque<PostedMessage> messages;
    {
        std::lock_guard lock(mutex);
        messages.swap(queue);
    }
    for (const PostedMessage& msg : messages)
        wnd.SendMessage(msg.message, msg.wParam, msg.lParam);
}

void HeadlessWindow::SetTimer(CWnd&, UINT_PTR nIDEvent, UINT nElapse)
{
    const std::chrono::milliseconds period(nElapse);
    timers[nIDEvent] = {period, Clock::now() + period};
}

HICON HeadlessWindow::SetIcon(HICON hIcon, BOOL bBigIcon)
{
    HICON& hSlot = bBigIcon ? hBigIcon : hSmallIcon;
    HICON hOld = hSlot;
    hSlot = hIcon;
    return hOld;
}

Clock::time_point HeadlessWindow::NextDue() const
{
    auto due = Clock::time_point::max();
    for (const auto& [id, timer] : timers)
        due = std::min(due, timer.due);
    return due;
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

// A stop signal is the end of the session for the main window, as a window system tells it.
void EndSession()
{
    CWinApp* pApp = AfxGetApp();
    if (pApp != nullptr && pApp->m_pMainWnd != nullptr)
        pApp->m_pMainWnd->PostMessage(WM_ENDSESSION, TRUE, 0);
}

void HeadlessWindow::RunModalLoop(CDialog& dialog)
{
    while (!bEnded) {
        dialog.PumpPostedMessages();
        for (UINT_PTR id : TakeDueTimers())
            if (!bEnded)
                dialog.SendMessage(WM_TIMER, id);
        if (!bEnded && AfxWaitForWindowWork(NextDue()))
            EndSession();
    }
}

// Nothing to draw on: drawing goes nowhere, and text takes the height it was given.
struct HeadlessDC final : CDC::Impl {
    void Begin(CWnd&) override {}
    void FillRect(const CRect*, CBrush*) override {}
    int SetBkMode(int) override { return OPAQUE; }
    int DrawText(const CString&, CRect* lpRect, UINT) override { return lpRect ? lpRect->Height() : 0; }
    BOOL DrawIcon(int, int, HICON) override { return TRUE; }
};

class CHeadlessWindowSystem final : public CWindowSystem {
public:
    std::unique_ptr<CWnd::Impl> NewWindow() override
    {
        AfxPrepareWindowWake();
        return std::make_unique<HeadlessWindow>();
    }
    std::unique_ptr<CDC::Impl> NewDC() override { return std::make_unique<HeadlessDC>(); }
    HICON LoadIcon(UINT) override { return nullptr; }
    int GetSystemMetrics(int nIndex) override { return nIndex == SM_CXICON || nIndex == SM_CYICON ? 32 : 0; }

    // The application's windows are modal dialogs, each running its own loop: nothing runs after
    // InitInstance but the end.
    int Run(CWinApp& app, char*) override
    {
        app.InitInstance();
        return app.ExitInstance();
    }
};

}  // namespace

CWindowSystem& AfxGetConsoleWindowSystem()
{
    static CHeadlessWindowSystem system;
    return system;
}
