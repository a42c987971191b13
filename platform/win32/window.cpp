// Windows over Win32: dialogs run by DialogBoxIndirectParamW on a template built in memory from the
// template tables, the dialog procedure handing every message to the common window code.
#include "platform/win32/win32_window.h"
#include "platform/win32/sys.h"

namespace {

// The layer's posted messages wait in the window's own queue; this message, posted to the window,
// tells the window thread to handle them. Win32 would give a posted WM_NEXTDLGCTL its own meaning.
constexpr UINT kPostedMessage = WM_APP + 1;
// Posted to the program dialog when the program is asked to end from another thread.
constexpr UINT kEndRequested = WM_APP + 2;
// The program dialog's window while it has one; written on the window thread, read from any.
std::atomic<HWND> g_hEndRequestTarget = nullptr;
// The icon a template's icon control shows: the application icon.
constexpr WORD kApplicationIcon = 128;
// The window classes of a dialog template's controls, as their predefined atoms.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;

void AppendText(std::vector<WORD>& words, const std::wstring& text)
{
    words.insert(words.end(), text.begin(), text.end());
    words.push_back(0);
}

void AlignToDword(std::vector<WORD>& words)
{
    if (words.size() % 2 != 0)
        words.push_back(0);
}

void AppendDword(std::vector<WORD>& words, DWORD dwValue)
{
    words.push_back(LOWORD(dwValue));
    words.push_back(HIWORD(dwValue));
}

// A control's window style: a visible child of the kind its table row names, with the row's styles.
DWORD ControlStyle(const DialogControl& control)
{
    DWORD dwStyle = WS_CHILD | WS_VISIBLE | control.nStyle;
    switch (control.kind) {
    case DialogControl::PushButton:
        return dwStyle | BS_PUSHBUTTON;
    case DialogControl::DefPushButton:
        return dwStyle | BS_DEFPUSHBUTTON;
    case DialogControl::CheckBox:
        return dwStyle | BS_AUTOCHECKBOX;
    case DialogControl::Edit:
        return dwStyle | ES_LEFT;
    case DialogControl::Icon:
        return dwStyle | SS_ICON;
    case DialogControl::Static:
        break;
    }
    return dwStyle | SS_LEFT;
}

WORD ControlClass(DialogControl::Kind kind)
{
    switch (kind) {
    case DialogControl::PushButton:
    case DialogControl::DefPushButton:
    case DialogControl::CheckBox:
        return kButtonClass;
    case DialogControl::Edit:
        return kEditClass;
    case DialogControl::Icon:
    case DialogControl::Static:
        break;
    }
    return kStaticClass;
}

void AppendControl(std::vector<WORD>& words, const DialogControl& control)
{
    AlignToDword(words);
    AppendDword(words, ControlStyle(control));
    AppendDword(words, 0);
    for (int nValue : {control.x, control.y, control.cx, control.cy})
        words.push_back(static_cast<WORD>(nValue));
    words.push_back(static_cast<WORD>(control.nID));
    words.push_back(0xFFFF);
    words.push_back(ControlClass(control.kind));
    if (control.kind == DialogControl::Icon) {
        // An icon control names its resource; without one in the executable it stays empty, since
        // Win32 would refuse to make the whole dialog.
        if (FindResourceW(nullptr, MAKEINTRESOURCEW(kApplicationIcon), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */)) {
            words.push_back(0xFFFF);
            words.push_back(kApplicationIcon);
        } else {
            words.push_back(0);
        }
    } else {
        AppendText(words, WidenText(control.pszText));
    }
    words.push_back(0);  // no creation data
}

// A DLGTEMPLATE with DS_SETFONT in "MS Shell Dlg" 8 point and the table's rectangles and styles.
// A dialog without an owner stands on the taskbar as the program's own window.
std::vector<WORD> BuildTemplate(const DialogTemplate& dialogTemplate, bool bOwned)
{
    std::vector<WORD> words;
    AppendDword(words, dialogTemplate.nStyle | DS_SETFONT);
    AppendDword(words, bOwned ? 0 : WS_EX_APPWINDOW);
    words.push_back(static_cast<WORD>(dialogTemplate.nControls));
    for (int nValue : {0, 0, dialogTemplate.cx, dialogTemplate.cy})
        words.push_back(static_cast<WORD>(nValue));
    words.push_back(0);  // no menu
    words.push_back(0);  // the dialog class
    AppendText(words, WidenText(dialogTemplate.pszCaption));
    words.push_back(8);
    AppendText(words, L"MS Shell Dlg");
    for (int i = 0; i < dialogTemplate.nControls; ++i)
        AppendControl(words, dialogTemplate.pControls[i]);
    return words;
}

// The dialog font's base units, as the window system computes them for a DS_SETFONT template: a
// quarter of the average width of the letters and an eighth of the font's height.
SIZE DialogBaseUnits()
{
    static const SIZE units = [] {
        HDC hDC = GetDC(nullptr);
        const int nHeight = -MulDiv(8, GetDeviceCaps(hDC, LOGPIXELSY), 72);
        HFONT hFont = CreateFontW(nHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Shell Dlg");
        HGDIOBJ hOld = SelectObject(hDC, hFont);
        TEXTMETRICW metrics{};
        GetTextMetricsW(hDC, &metrics);
        SIZE letters{};
        const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        GetTextExtentPoint32W(hDC, kLetters, 52, &letters);
        SelectObject(hDC, hOld);
        DeleteObject(hFont);
        ReleaseDC(nullptr, hDC);
        return SIZE{(letters.cx / 26 + 1) / 2, metrics.tmHeight};
    }();
    return units;
}

CRect DialogUnitsToPixels(const CRect& rect)
{
    const SIZE units = DialogBaseUnits();
    return {MulDiv(rect.left, units.cx, 4), MulDiv(rect.top, units.cy, 8), MulDiv(rect.right, units.cx, 4),
            MulDiv(rect.bottom, units.cy, 8)};
}

CRect FromRect(const RECT& rect)
{
    return {rect.left, rect.top, rect.right, rect.bottom};
}

// Places a dialog over the middle of its owner, or of the screen's work area when it has none.
void CenterOverOwner(HWND hDialog)
{
    RECT area{};
    HWND hOwner = GetWindow(hDialog, GW_OWNER);
    if (hOwner == nullptr || !GetWindowRect(hOwner, &area))
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    RECT window{};
    GetWindowRect(hDialog, &window);
    const int x = area.left + ((area.right - area.left) - (window.right - window.left)) / 2;
    const int y = area.top + ((area.bottom - area.top) - (window.bottom - window.top)) / 2;
    SetWindowPos(hDialog, nullptr, std::max<int>(x, 0), std::max<int>(y, 0), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A message the dialog procedure handled, with the result its sender gets.
INT_PTR Handled(HWND hDialog, LRESULT lResult)
{
    SetWindowLongPtrW(hDialog, DWLP_MSGRESULT, lResult);
    return TRUE;
}

// The window menu's items that the program appended follow the window system's own, Close among them.
void ShowAppendedMenuItems(Win32Window& window)
{
    HMENU hMenu = GetSystemMenu(window.hWnd, FALSE);
    const auto& items = window.menuItems.items;
    if (hMenu == nullptr || items.empty())
        return;
    // The first item the layer keeps is Close, which the window system's menu has already.
    for (size_t i = std::max<size_t>(window.nMenuItemsShown, 1); i < items.size(); ++i) {
        if (items[i].nID == 0)
            AppendMenuW(hMenu, MF_SEPARATOR, 0, nullptr);
        else
            AppendMenuW(hMenu, MF_STRING, items[i].nID, WidenText(items[i].strText).c_str());
    }
    window.nMenuItemsShown = items.size();
}

bool IsAppendedMenuCommand(const Win32Window& window, UINT nID)
{
    for (size_t i = 1; i < window.menuItems.items.size(); ++i)
        if (window.menuItems.items[i].nID != 0 && window.menuItems.items[i].nID == (nID & 0xFFF0))
            return true;
    return false;
}

// A static control without text or picture is an area the dialog paints itself (the status lines):
// it paints nothing of its own, or its background would cover the dialog's painting until the next
// tick. Any other static gets the dialog's default colours (0).
INT_PTR EmptyStaticBrush(HWND hControl, HDC hDC)
{
    const LONG nType = GetWindowLongW(hControl, GWL_STYLE) & SS_TYPEMASK;
    if (GetWindowTextLengthW(hControl) != 0 || (nType != SS_LEFT && nType != SS_SIMPLE && nType != SS_LEFTNOWORDWRAP))
        return 0;
    SetBkMode(hDC, TRANSPARENT);
    return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
}

// Every message a dialog gets that the program handles goes to its window procedure; the rest are
// left to Win32's dialog handling, which moves the focus, draws the controls and turns Enter and
// Escape into IDOK and IDCANCEL.
INT_PTR CALLBACK DialogProc(HWND hDialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hDialog, DWLP_USER, lParam);
        auto* pWindow = reinterpret_cast<Win32Window*>(lParam);
        pWindow->AttachWindow(hDialog);
        // TRUE lets the window system focus the first tab stop; the program chose none.
        return pWindow->pInitialFocus == nullptr && pWindow->pFocus == nullptr;
    }
    auto* pWindow = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hDialog, DWLP_USER));
    if (pWindow == nullptr || pWindow->pDialog == nullptr)
        return FALSE;
    CDialog& dialog = *pWindow->pDialog;
    switch (message) {
    case kPostedMessage:
        dialog.PumpPostedMessages();
        return TRUE;
    case kEndRequested:
        dialog.SendMessage(WM_ENDSESSION, TRUE, 0);
        return TRUE;
    case WM_COMMAND:
        // Button clicks, and Enter and Escape, which the dialog turns into clicks of 1 and 2.
        if (HIWORD(wParam) != BN_CLICKED)
            return FALSE;
        dialog.SendMessage(WM_COMMAND, wParam, lParam);
        return TRUE;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) != SC_CLOSE && !IsAppendedMenuCommand(*pWindow, static_cast<UINT>(wParam)))
            return FALSE;
        dialog.SendMessage(WM_SYSCOMMAND, wParam, lParam);
        return TRUE;
    case WM_CLOSE:
    case WM_TIMER:
    case WM_PAINT:
        dialog.SendMessage(message, wParam, lParam);
        return Handled(hDialog, 0);
    case WM_ENDSESSION:
        // Windows may end the process as soon as this returns: a run still going stops here first,
        // so that its log ends with the count line.
        if (wParam != 0)
            dialog.SendMessage(WM_ENDSESSION, wParam, lParam);
        return Handled(hDialog, 0);
    case WM_CTLCOLORSTATIC:
        return EmptyStaticBrush(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam));
    case WM_QUERYDRAGICON: {
        const auto* pIcon = reinterpret_cast<LayerIcon>(dialog.SendMessage(WM_QUERYDRAGICON));
        return reinterpret_cast<INT_PTR>(pIcon != nullptr ? pIcon->hBig : nullptr);
    }
    case WM_DESTROY:
        // The common code sends the program its own WM_DESTROY once the dialog has ended.
        pWindow->DetachWindow();
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

HWND AfxGetHwnd(const CWnd* pWnd)
{
    return pWnd != nullptr ? Win32WindowOf(*pWnd).hWnd.load() : nullptr;
}

void AfxPostEndRequest()
{
    if (const HWND hDialog = g_hEndRequestTarget.load())
        PostMessageW(hDialog, kEndRequested, 0, 0);
}

HWND AfxGetMainHwnd()
{
    CWinApp* pApp = AfxGetApp();
    return pApp != nullptr ? AfxGetHwnd(pApp->m_pMainWnd) : nullptr;
}

namespace {

// The desktop's boxes live below the window layer: it learns the program dialog's handle from here.
const bool g_bBoxOwnerNamed =
    (win32::SetBoxOwner([] { return reinterpret_cast<win32::Handle>(AfxGetMainHwnd()); }), true);

}  // namespace

std::unique_ptr<CWnd::Impl> NewWindowImpl()
{
    return std::make_unique<Win32Window>();
}

void Win32Window::CreateDialogWindow(CDialog& dialog, const DialogTemplate& table)
{
    pDialog = &dialog;
    pTemplate = &table;
    strText = table.pszCaption;
    templateRect = DialogUnitsToPixels({0, 0, table.cx, table.cy});
    for (int i = 0; i < table.nControls; ++i) {
        Win32Window& child = Win32WindowOf(*children[static_cast<size_t>(i)]);
        child.kind = table.pControls[i].kind;
        child.strText = table.pControls[i].pszText;
        const DialogControl& control = table.pControls[i];
        child.templateRect = DialogUnitsToPixels({control.x, control.y, control.x + control.cx, control.y + control.cy});
    }
}

void Win32Window::DestroyDialogWindow()
{
    children.clear();
}

void Win32Window::SetInitialFocus(CWnd& control)
{
    pInitialFocus = &control;
}

void Win32Window::RunModalLoop(CDialog&)
{
    // The owner is the parent the dialog was given, else the main window, unless this is it.
    HWND hOwner = pParentWnd != nullptr ? AfxGetHwnd(pParentWnd) : AfxGetMainHwnd();
    dialogTemplate = BuildTemplate(*pTemplate, hOwner != nullptr);
    const INT_PTR nEnd = DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                                                 reinterpret_cast<const DLGTEMPLATE*>(dialogTemplate.data()), hOwner,
                                                 DialogProc, reinterpret_cast<LPARAM>(this));
    // A dialog that could not be created ends with -1.
    if (nEnd == -1) {
        nResult = -1;
        bEnded = true;
    }
}

void Win32Window::EndModalLoop()
{
    if (hWnd != nullptr)
        EndDialog(hWnd, nResult);
}

void Win32Window::AttachWindow(HWND hDialog)
{
    bool bPosted = false;
    {
        std::lock_guard lock(postedMutex);
        hWnd = hDialog;
        bPosted = !posted.empty();
    }
    // The controls come in template order, which the ids cannot tell apart: several share -1.
    HWND hControl = GetWindow(hDialog, GW_CHILD);
    for (auto& pChild : children) {
        Win32Window& child = Win32WindowOf(*pChild);
        child.hWnd = hControl;
        if (hControl == nullptr)
            continue;
        hControl = GetWindow(hControl, GW_HWNDNEXT);
        if (child.kind != DialogControl::Icon)
            pChild->SetWindowText(child.strText);
        pChild->SetCheck(child.nCheck);
        EnableWindow(child.hWnd, child.bEnabled);
    }
    pDialog->SetWindowText(strText);
    pDialog->SetIcon(hBigIcon, TRUE);
    pDialog->SetIcon(hSmallIcon, FALSE);
    for (const auto& [nID, nElapse] : timers)
        ::SetTimer(hWnd, nID, nElapse, nullptr);
    ShowAppendedMenuItems(*this);
    CenterOverOwner(hWnd);
    if (CWnd* pControl = pFocus != nullptr ? pFocus : pInitialFocus)
        if (HWND hFocus = AfxGetHwnd(pControl))
            ::SendMessageW(hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hFocus), TRUE);
    if (bPosted)
        PostMessageW(hWnd, kPostedMessage, 0, 0);
    // A stop asked for before the window existed is taken as soon as its loop runs.
    const CWinApp* pApp = AfxGetApp();
    if (pApp != nullptr && pApp->m_pMainWnd == pDialog) {
        g_hEndRequestTarget = hDialog;
        if (AfxIsEndRequested())
            PostMessageW(hDialog, kEndRequested, 0, 0);
    }
}

void Win32Window::DetachWindow()
{
    for (auto& pChild : children) {
        Win32Window& child = Win32WindowOf(*pChild);
        if (child.hWnd == nullptr)
            continue;
        pChild->GetWindowText(child.strText);
        child.nCheck = pChild->GetCheck();
        child.bEnabled = IsWindowEnabled(child.hWnd) != FALSE;
        child.shownText.clear();
        child.hWnd = nullptr;
    }
    CString strCaption;
    pDialog->GetWindowText(strCaption);
    strText = strCaption;
    // A dialog run again gets a new window, with a window menu of its own and the focus it then asks for.
    nMenuItemsShown = 0;
    pInitialFocus = nullptr;
    pFocus = nullptr;
    HWND hOwn = hWnd;
    g_hEndRequestTarget.compare_exchange_strong(hOwn, nullptr);
    std::lock_guard lock(postedMutex);
    hWnd = nullptr;
}

void CWnd::SetWindowText(LayerConstText lpszString)
{
    Win32Window& self = Win32WindowOf(*this);
    self.strText = lpszString;
    if (self.hWnd == nullptr)
        return;
    self.shownText = WidenText(self.strText);
    SetWindowTextW(self.hWnd, self.shownText.c_str());
}

void CWnd::GetWindowText(CString& rString) const
{
    const Win32Window& self = Win32WindowOf(*this);
    if (self.hWnd == nullptr) {
        rString = self.strText;
        return;
    }
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(self.hWnd)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(self.hWnd, text.data(), static_cast<int>(text.size()))));
    // Text the user typed is UTF-8 from here on; untouched text keeps the program's bytes.
    rString = text == self.shownText ? self.strText : NarrowText(text);
}

int CWnd::GetCheck() const
{
    const Win32Window& self = Win32WindowOf(*this);
    if (self.hWnd == nullptr || self.kind != DialogControl::CheckBox)
        return self.nCheck;
    return ::SendMessageW(self.hWnd, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

void CWnd::SetCheck(int nCheck)
{
    Win32Window& self = Win32WindowOf(*this);
    self.nCheck = nCheck;
    if (self.hWnd != nullptr && self.kind == DialogControl::CheckBox)
        ::SendMessageW(self.hWnd, BM_SETCHECK, nCheck == 1 ? BST_CHECKED : BST_UNCHECKED, 0);
}

BOOL CWnd::EnableWindow(BOOL bEnable)
{
    Win32Window& self = Win32WindowOf(*this);
    const BOOL bWasDisabled = !IsWindowEnabled();
    self.bEnabled = bEnable != FALSE;
    if (self.hWnd != nullptr)
        ::EnableWindow(self.hWnd, bEnable);
    return bWasDisabled;
}

BOOL CWnd::IsWindowEnabled() const
{
    const Win32Window& self = Win32WindowOf(*this);
    return self.hWnd != nullptr ? ::IsWindowEnabled(self.hWnd) != FALSE : self.bEnabled;
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    Win32Window& self = Win32WindowOf(*this);
    std::lock_guard lock(self.postedMutex);
    self.posted.push_back({static_cast<intptr_t>(message), static_cast<intptr_t>(wParam), lParam});
    // Without a window yet, the messages wait for it; the window's start hands them over.
    if (self.hWnd != nullptr)
        PostMessageW(self.hWnd, kPostedMessage, 0, 0);
    return TRUE;
}

void CWnd::PumpPostedMessages()
{
    Win32Window& self = Win32WindowOf(*this);
    // One at a time from the shared queue: a handler that opens a box runs a nested loop, which goes
    // on with the messages after its own, so every message keeps its place in the order. Those posted
    // meanwhile wait for their own wake-up.
    size_t nWaiting = 0;
    {
        std::lock_guard lock(self.postedMutex);
        nWaiting = self.posted.size();
    }
    for (; nWaiting > 0; --nWaiting) {
        std::array<intptr_t, 3> message{};
        {
            std::lock_guard lock(self.postedMutex);
            if (self.posted.empty())
                return;
            message = self.posted.front();
            self.posted.pop_front();
        }
        WindowProc(static_cast<UINT>(message[0]), static_cast<WPARAM>(message[1]), message[2]);
    }
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*)
{
    Win32Window& self = Win32WindowOf(*this);
    self.timers[nIDEvent] = nElapse;
    if (self.hWnd != nullptr)
        ::SetTimer(self.hWnd, nIDEvent, nElapse, nullptr);
    return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent)
{
    Win32Window& self = Win32WindowOf(*this);
    if (self.hWnd != nullptr)
        ::KillTimer(self.hWnd, nIDEvent);
    return self.timers.erase(nIDEvent) != 0;
}

LayerIcon CWnd::SetIcon(LayerIcon hIcon, BOOL bBigIcon)
{
    Win32Window& self = Win32WindowOf(*this);
    LayerIcon& hSlot = bBigIcon ? self.hBigIcon : self.hSmallIcon;
    const LayerIcon hOld = hSlot;
    hSlot = hIcon;
    if (self.hWnd != nullptr && hIcon != nullptr)
        ::SendMessageW(self.hWnd, WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL,
                       reinterpret_cast<LPARAM>(bBigIcon ? hIcon->hBig : hIcon->hSmall));
    return hOld;
}

BOOL CWnd::IsIconic() const
{
    const HWND hWnd = Win32WindowOf(*this).hWnd;
    return hWnd != nullptr && ::IsIconic(hWnd);
}

void CWnd::GetClientRect(CRect* lpRect) const
{
    const Win32Window& self = Win32WindowOf(*this);
    RECT rect{0, 0, self.templateRect.Width(), self.templateRect.Height()};
    if (self.hWnd != nullptr)
        ::GetClientRect(self.hWnd, &rect);
    *lpRect = FromRect(rect);
}

void CWnd::GetWindowRect(CRect* lpRect) const
{
    const Win32Window& self = Win32WindowOf(*this);
    RECT rect{self.templateRect.left, self.templateRect.top, self.templateRect.right, self.templateRect.bottom};
    // Without a window the template's place stands in, already relative to the dialog.
    if (self.hWnd != nullptr)
        ::GetWindowRect(self.hWnd, &rect);
    *lpRect = FromRect(rect);
}

void CWnd::ScreenToClient(CRect* lpRect) const
{
    const HWND hWnd = Win32WindowOf(*this).hWnd;
    if (hWnd == nullptr)
        return;
    POINT corners[2] = {{lpRect->left, lpRect->top}, {lpRect->right, lpRect->bottom}};
    MapWindowPoints(HWND_DESKTOP, hWnd, corners, 2);
    *lpRect = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

void CWnd::Invalidate(BOOL bErase)
{
    if (const HWND hWnd = Win32WindowOf(*this).hWnd)
        InvalidateRect(hWnd, nullptr, bErase);
}

CRect CDialog::MapDialogRect(const CRect& rect) const
{
    const HWND hWnd = Win32WindowOf(*this).hWnd;
    if (hWnd == nullptr)
        return DialogUnitsToPixels(rect);
    RECT pixels{rect.left, rect.top, rect.right, rect.bottom};
    ::MapDialogRect(hWnd, &pixels);
    return FromRect(pixels);
}

CWnd* CDialog::GetFocus() const
{
    const Win32Window& self = Win32WindowOf(*this);
    if (self.hWnd == nullptr)
        return self.pFocus;
    const HWND hFocus = ::GetFocus();
    for (const auto& pChild : self.children)
        if (hFocus != nullptr && AfxGetHwnd(pChild.get()) == hFocus)
            return pChild.get();
    return nullptr;
}

void CDialog::FocusControl(CWnd* pWndCtrl)
{
    if (pWndCtrl == nullptr)
        return;
    Win32Window& self = Win32WindowOf(*this);
    const HWND hControl = AfxGetHwnd(pWndCtrl);
    if (self.hWnd == nullptr || hControl == nullptr) {
        self.pFocus = pWndCtrl;
        return;
    }
    // The dialog's own focus change also makes a push button the default one while it has the focus.
    ::SendMessageW(self.hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hControl), TRUE);
}
