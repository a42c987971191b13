// The parts of the window layer that no window system changes: control ids and children, the window
// menu, a dialog's life from template to end, data exchange, brushes, the file dialog.
#include "platform/desktop.h"
#include "platform/module.h"
#include "platform/window_impl.h"

namespace {

// The controls the tab key stops at: labels and icons take no keyboard focus.
bool IsTabStop(DialogControl::Kind kind)
{
    return kind != DialogControl::Static && kind != DialogControl::Icon;
}

}  // namespace

CWnd::CWnd() : m_pImpl(NewWindowImpl()) {}
// Defaulted here and not in the class, because unique_ptr needs the full definition of Impl to
// delete it.
CWnd::~CWnd() = default;

int CWnd::GetDlgCtrlID() const { return m_pImpl->nID; }

// Searches the direct children in order, so the first one wins if two share an id. The window
// keeps ownership of the result.
CWnd* CWnd::GetDlgItem(int nID) const
{
    for (const auto& pChild : m_pImpl->children)
        if (pChild->GetDlgCtrlID() == nID)
            return pChild.get();
    return nullptr;
}

// The menu is made on the first call and kept, so Close is added once and items appended later
// survive further calls. The argument is ignored: nothing resets the menu.
CMenu* CWnd::GetSystemMenu(BOOL)
{
    if (!m_pImpl->pSystemMenu) {
        m_pImpl->menuItems.items.push_back({SC_CLOSE, "&Close"});
        m_pImpl->pSystemMenu = std::make_unique<CMenu>(&m_pImpl->menuItems);
    }
    return m_pImpl->pSystemMenu.get();
}

CDialog::CDialog(const DialogTemplate& dialogTemplate, CWnd* pParentWnd) : m_template(dialogTemplate)
{
    Impl& impl = Impl::Of(*this);
    impl.pParentWnd = pParentWnd;
    // Child i belongs to template control i; DoModal relies on this match when it places the
    // focus.
    for (int i = 0; i < dialogTemplate.nControls; ++i) {
        auto pChild = std::make_unique<CWnd>();
        Impl::Of(*pChild).nID = dialogTemplate.pControls[i].nID;
        impl.children.push_back(std::move(pChild));
    }
    // Comes last because it needs the children and their ids. A derived dialog is not constructed
    // yet, so virtual calls made from here reach CDialog's versions.
    impl.CreateDialogWindow(*this, dialogTemplate);
}

CDialog::~CDialog()
{
    Impl::Of(*this).DestroyDialogWindow();
}

INT_PTR CDialog::DoModal()
{
    Impl& impl = Impl::Of(*this);
    // Cleared on each run, so that a dialog object that has ended can be run again.
    impl.bEnded = false;
    impl.PrepareModal();
    const BOOL bDefaultFocus = OnInitDialog();
    if (!impl.bEnded)
        impl.ShowModal();
    // OnInitDialog returns FALSE when it placed the focus itself; otherwise the first tab stop gets it.
    if (bDefaultFocus)
        for (int i = 0; i < m_template.nControls; ++i)
            if (IsTabStop(m_template.pControls[i].kind)) {
                impl.SetInitialFocus(*impl.children.at(static_cast<size_t>(i)));
                break;
            }
    // Tested again in case EndDialog was called since the first test: the loop must not start
    // after its EndModalLoop call.
    if (!impl.bEnded)
        impl.RunModalLoop(*this);
    impl.HideModal();
    // Sent directly, so OnDestroy has finished before the result is read. The dialog's window
    // itself is kept until the destructor.
    SendMessage(WM_DESTROY);
    return impl.nResult;
}

// Does not leave DoModal by itself: the result and the flag are set before the loop is told to
// end, and the calling handler still runs to its end.
void CDialog::EndDialog(int nResult)
{
    Impl& impl = Impl::Of(*this);
    impl.nResult = nResult;
    impl.bEnded = true;
    impl.EndModalLoop();
}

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
    // Only state 1 counts as checked; a state of 2 would be saved as FALSE.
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

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem)
{
    // MF_STRING is 0 and cannot be tested as a bit, so whatever lacks MF_SEPARATOR becomes a text
    // item.
    if (nFlags & MF_SEPARATOR)
        m_pImpl->items.push_back({0, CString()});
    else
        m_pImpl->items.push_back({static_cast<UINT>(nIDNewItem), CString(lpszNewItem)});
    return TRUE;
}

int CMenu::GetMenuItemCount() const
{
    return static_cast<int>(m_pImpl->items.size());
}

CString CMenu::GetMenuItemText(int nPos) const
{
    return m_pImpl->items.at(static_cast<size_t>(nPos)).strText;
}

UINT CMenu::GetMenuItemID(int nPos) const
{
    return m_pImpl->items.at(static_cast<size_t>(nPos)).nID;
}

CBrush* CBrush::FromStock(int nIndex)
{
    static CBrush lightGray(0xC0C0C0);
    return nIndex == LTGRAY_BRUSH ? &lightGray : nullptr;
}

// Keeps only the default extension and the initial file name; the other arguments have no effect.
CFileDialog::CFileDialog(BOOL, LPCTSTR lpszDefExt, LPCTSTR lpszFileName, DWORD, LPCTSTR, CWnd*, DWORD, BOOL)
    : m_strDefExt(lpszDefExt), m_strPathName(lpszFileName)
{
}

INT_PTR CFileDialog::DoModal()
{
    return AfxGetDesktop().GetOpenFileName(m_strPathName, m_strDefExt) ? IDOK : IDCANCEL;
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

int CWnd::MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption, UINT nType)
{
    // Only a null caption is replaced; an empty string stays an empty caption.
    return AfxGetDesktop().MessageBox(lpszText, lpszCaption ? CString(lpszCaption) : AfxGetAppName(), nType);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        OnClose();
        break;
    case WM_ENDSESSION:
        OnEndSession(static_cast<BOOL>(wParam));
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
    case WM_SYSCOMMAND:
        OnSysCommand(static_cast<UINT>(wParam), lParam);
        break;
    case WM_PAINT:
        OnPaint();
        break;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<LRESULT>(OnQueryDragIcon());
    default:
        break;
    }
    return 0;
}

// Bypasses the queue and runs on the caller's thread, starting at the most derived WindowProc.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return WindowProc(message, wParam, lParam);
}

BOOL CWnd::OnCommand(WPARAM, LPARAM) { return FALSE; }
// The default handling of a close is the cancel command.
void CWnd::OnClose() { WindowProc(WM_COMMAND, IDCANCEL, 0); }
void CWnd::OnEndSession(BOOL) {}
void CWnd::OnDestroy() {}
void CWnd::OnTimer(UINT_PTR) {}

void CWnd::OnSysCommand(UINT nID, LPARAM)
{
    // The low four bits are masked off before comparing: 0xF063 becomes 0xF060 and still closes.
    // In a dialog the close then passes through OnClose as IDCANCEL and ends in OnCancel.
    if ((nID & 0xFFF0) == SC_CLOSE)
        SendMessage(WM_CLOSE);
}

void CWnd::OnPaint()
{
    CPaintDC dc(this);
}

HICON CWnd::OnQueryDragIcon()
{
    return nullptr;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::GotoDlgCtrl(CWnd* pWndCtrl)
{
    PostMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(pWndCtrl), TRUE);
}

void CDialog::OnOK()
{
    // Must precede EndDialog, so that the members hold the controls' values when DoModal returns
    // IDOK.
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
        FocusControl(reinterpret_cast<CWnd*>(wParam));
        return 0;
    }
    // The id is the low 16 bits of wParam; the high bits may carry a notification code, so
    // 0x00010001 still matches IDOK, which is 1. OK and Cancel handled here never reach OnCommand.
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
