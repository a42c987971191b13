// The window members over the window system chosen as the program starts: each passes to the
// window's own state, made by that system, so one program can show windows or run without them.
#include <atomic>

#include "platform/window_backend_impl.h"

namespace {

std::atomic<CWindowSystem*> g_pWindowSystem{nullptr};

CBackendWindow& BackendOf(const CWnd& wnd)
{
    return CBackendWindow::Of(wnd);
}

}  // namespace

CWindowSystem& AfxGetWindowSystem()
{
    CWindowSystem* pSystem = g_pWindowSystem.load();
    return pSystem != nullptr ? *pSystem : AfxGetConsoleWindowSystem();
}

void AfxSetWindowSystem(CWindowSystem* pSystem)
{
    g_pWindowSystem.store(pSystem);
}

std::unique_ptr<CWnd::Impl> NewWindowImpl()
{
    return AfxGetWindowSystem().NewWindow();
}

void CWnd::SetWindowText(LPCTSTR lpszString) { BackendOf(*this).SetText(lpszString); }
void CWnd::GetWindowText(CString& rString) const { BackendOf(*this).GetText(rString); }
int CWnd::GetCheck() const { return BackendOf(*this).GetCheck(); }
void CWnd::SetCheck(int nCheck) { BackendOf(*this).SetCheck(nCheck); }
BOOL CWnd::EnableWindow(BOOL bEnable) { return BackendOf(*this).Enable(bEnable); }
BOOL CWnd::IsWindowEnabled() const { return BackendOf(*this).IsEnabled(); }

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return BackendOf(*this).Post(*this, message, wParam, lParam);
}

void CWnd::PumpPostedMessages() { BackendOf(*this).PumpPosted(*this); }

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*)
{
    BackendOf(*this).SetTimer(*this, nIDEvent, nElapse);
    return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) { return BackendOf(*this).KillTimer(nIDEvent); }
HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) { return BackendOf(*this).SetIcon(hIcon, bBigIcon); }
BOOL CWnd::IsIconic() const { return BackendOf(*this).IsIconic(); }
void CWnd::GetClientRect(CRect* lpRect) const { BackendOf(*this).GetClientRect(lpRect); }
void CWnd::GetWindowRect(CRect* lpRect) const { BackendOf(*this).GetWindowRect(lpRect); }
void CWnd::ScreenToClient(CRect* lpRect) const { BackendOf(*this).ScreenToClient(lpRect); }
void CWnd::Invalidate(BOOL) { BackendOf(*this).Invalidate(); }

CDC* CWnd::GetDC()
{
    auto* pDC = new CDC;
    CDC::Impl::Of(*pDC).Begin(*this);
    return pDC;
}

int CWnd::ReleaseDC(CDC* pDC)
{
    delete pDC;
    BackendOf(*this).DrawingReleased();
    return 1;
}

CRect CDialog::MapDialogRect(const CRect& rect) const { return BackendOf(*this).MapDialogRect(rect); }
CWnd* CDialog::GetFocus() const { return BackendOf(*this).GetFocus(); }

void CDialog::FocusControl(CWnd* pWndCtrl)
{
    if (pWndCtrl != nullptr)
        BackendOf(*this).FocusControl(*pWndCtrl);
}

CDC::CDC() : m_pImpl(AfxGetWindowSystem().NewDC()) {}
CDC::~CDC() = default;
void CDC::FillRect(const CRect* lpRect, CBrush* pBrush) { m_pImpl->FillRect(lpRect, pBrush); }
int CDC::SetBkMode(int nBkMode) { return m_pImpl->SetBkMode(nBkMode); }
int CDC::DrawText(const CString& str, CRect* lpRect, UINT nFormat) { return m_pImpl->DrawText(str, lpRect, nFormat); }
BOOL CDC::DrawIcon(int x, int y, HICON hIcon) { return m_pImpl->DrawIcon(x, y, hIcon); }

CPaintDC::CPaintDC(CWnd* pWnd)
{
    Impl::Of(*this).Begin(*pWnd);
}

CPaintDC::~CPaintDC() = default;

HICON AfxLoadIcon(UINT nID) { return AfxGetWindowSystem().LoadIcon(nID); }
int GetSystemMetrics(int nIndex) { return AfxGetWindowSystem().GetSystemMetrics(nIndex); }
