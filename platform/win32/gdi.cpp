// Device contexts over GDI on a window's HDC; icons from the executable's resources.
#include "platform/win32/win32_window.h"

struct CDC::Impl {
    HWND hWnd = nullptr;
    HDC hDC = nullptr;
    bool bPaint = false;
    PAINTSTRUCT paint{};
    HGDIOBJ hOldFont = nullptr;

    /// The state of a device context, for the window code that opens it on a window.
    static Impl& Of(CDC& dc) { return *dc.m_pImpl; }

    /// Draws text in the dialog's font, as the controls beside it are drawn.
    void SelectWindowFont()
    {
        HWND hDialog = GetAncestor(hWnd, GA_ROOT);
        if (auto hFont = reinterpret_cast<HGDIOBJ>(::SendMessageW(hDialog, WM_GETFONT, 0, 0)))
            hOldFont = SelectObject(hDC, hFont);
    }

    void RestoreFont()
    {
        if (hOldFont != nullptr)
            SelectObject(hDC, hOldFont);
        hOldFont = nullptr;
    }
};

CDC::CDC() : m_pImpl(std::make_unique<Impl>()) {}

CDC::~CDC()
{
    // A device context from GetDC that was never given back returns to the window here.
    if (m_pImpl->hDC != nullptr && !m_pImpl->bPaint) {
        m_pImpl->RestoreFont();
        ::ReleaseDC(m_pImpl->hWnd, m_pImpl->hDC);
    }
}

void CDC::FillRect(const CRect* lpRect, CBrush* pBrush)
{
    if (m_pImpl->hDC == nullptr || pBrush == nullptr)
        return;
    const RECT rect{lpRect->left, lpRect->top, lpRect->right, lpRect->bottom};
    // The brush's colour is written 0xRRGGBB; GDI's is 0x00BBGGRR.
    HBRUSH hBrush = CreateSolidBrush(RGB((pBrush->m_rgb >> 16) & 0xFF, (pBrush->m_rgb >> 8) & 0xFF, pBrush->m_rgb & 0xFF));
    ::FillRect(m_pImpl->hDC, &rect, hBrush);
    DeleteObject(hBrush);
}

int CDC::SetBkMode(int nBkMode)
{
    if (m_pImpl->hDC == nullptr)
        return OPAQUE;
    return ::SetBkMode(m_pImpl->hDC, nBkMode);
}

int CDC::DrawText(const CString& str, CRect* lpRect, UINT nFormat)
{
    if (m_pImpl->hDC == nullptr)
        return 0;
    RECT rect{lpRect->left, lpRect->top, lpRect->right, lpRect->bottom};
    const std::wstring text = WidenText(str);
    return DrawTextW(m_pImpl->hDC, text.c_str(), static_cast<int>(text.size()), &rect, nFormat);
}

BOOL CDC::DrawIcon(int x, int y, LayerIcon hIcon)
{
    if (m_pImpl->hDC == nullptr || hIcon == nullptr)
        return FALSE;
    return ::DrawIcon(m_pImpl->hDC, x, y, hIcon->hBig);
}

CPaintDC::CPaintDC(CWnd* pWnd)
{
    Impl& impl = Impl::Of(*this);
    impl.hWnd = AfxGetHwnd(pWnd);
    if (impl.hWnd == nullptr)
        return;
    impl.hDC = BeginPaint(impl.hWnd, &impl.paint);
    impl.bPaint = true;
    impl.SelectWindowFont();
}

CPaintDC::~CPaintDC()
{
    Impl& impl = Impl::Of(*this);
    if (impl.hDC == nullptr)
        return;
    impl.RestoreFont();
    EndPaint(impl.hWnd, &impl.paint);
    impl.hDC = nullptr;
}

CDC* CWnd::GetDC()
{
    auto* pDC = new CDC;
    CDC::Impl& impl = CDC::Impl::Of(*pDC);
    impl.hWnd = AfxGetHwnd(this);
    if (impl.hWnd != nullptr) {
        impl.hDC = ::GetDC(impl.hWnd);
        impl.SelectWindowFont();
    }
    return pDC;
}

int CWnd::ReleaseDC(CDC* pDC)
{
    delete pDC;
    return 1;
}

LayerIcon AfxLoadIcon(UINT nID)
{
    static std::mutex mutex;
    static std::map<UINT, IconResource> icons;
    std::lock_guard lock(mutex);
    auto it = icons.find(nID);
    if (it == icons.end()) {
        // Each size from the one resource, so that neither is a scaled copy of the other.
        auto load = [nID](int nMetricX, int nMetricY) {
            return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(nID), IMAGE_ICON,
                                                 SystemMetric(nMetricX), SystemMetric(nMetricY), LR_DEFAULTCOLOR));
        };
        it = icons.emplace(nID, IconResource{load(SM_CXICON, SM_CYICON), load(SM_CXSMICON, SM_CYSMICON)}).first;
    }
    return it->second.hBig != nullptr ? &it->second : nullptr;
}

int SystemMetric(int nIndex)
{
    return ::GetSystemMetrics(nIndex);
}
