// Device contexts over QPainter on a window's retained surface; icons from the application's resources.
#include <QFile>
#include <QPainter>
#include <QStyle>
#include <QApplication>

#include "platform/qt/qt_window.h"

// Each device context holds a QPainter that draws on the window's retained image, not on the
// widget. CPaintDC and GetDC both fit that image to the window before beginning the painter, and
// ~CPaintDC or ReleaseDC ends it. The widget's paint event then shows the image, with
// bSurfaceFresh deciding whether WM_PAINT is sent first.
struct CDC::Impl {
    QPainter painter;
    /// The painter of a device context, for the window code that begins it on a surface.
    static QPainter& PainterOf(CDC& dc) { return dc.m_pImpl->painter; }
};

CDC::CDC() : m_pImpl(std::make_unique<Impl>()) {}
CDC::~CDC() = default;

void CDC::FillRect(const CRect* lpRect, CBrush* pBrush)
{
    if (m_pImpl->painter.isActive() && pBrush != nullptr)
        m_pImpl->painter.fillRect(QRect(lpRect->left, lpRect->top, lpRect->Width(), lpRect->Height()),
                                  QColor::fromRgb(pBrush->m_rgb));
}

int CDC::SetBkMode(int nBkMode)
{
    const int nOld = m_pImpl->painter.backgroundMode() == Qt::TransparentMode ? TRANSPARENT : OPAQUE;
    m_pImpl->painter.setBackgroundMode(nBkMode == TRANSPARENT ? Qt::TransparentMode : Qt::OpaqueMode);
    return nOld;
}

int CDC::DrawText(const CString& str, CRect* lpRect, UINT)
{
    if (!m_pImpl->painter.isActive())
        return 0;
    const QRect rect(lpRect->left, lpRect->top, lpRect->Width(), lpRect->Height());
    // Saved and restored so that the clip to this rectangle does not limit later drawing on the
    // same context.
    m_pImpl->painter.save();
    m_pImpl->painter.setClipRect(rect);
    // TextShowMnemonic underlines the letter after an ampersand: "&Stop" shows as Stop with its S
    // underlined.
    m_pImpl->painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, ToQString(str));
    m_pImpl->painter.restore();
    return m_pImpl->painter.fontMetrics().height();
}

BOOL CDC::DrawIcon(int x, int y, HICON hIcon)
{
    if (!m_pImpl->painter.isActive() || hIcon == nullptr)
        return FALSE;
    const int nSize = GetSystemMetrics(SM_CXICON);
    m_pImpl->painter.drawPixmap(x, y, hIcon->icon.pixmap(nSize, nSize));
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* pWnd)
{
    QtWindow& window = QtWindowOf(*pWnd);
    // Must come before begin, since it may replace the image the painter would be drawing on.
    FitSurface(window);
    QPainter& painter = Impl::PainterOf(*this);
    painter.begin(&window.surface);
    painter.setFont(QApplication::font());
}

CPaintDC::~CPaintDC()
{
    Impl::PainterOf(*this).end();
}

CDC* CWnd::GetDC()
{
    auto* pDC = new CDC;
    QtWindow& self = QtWindowOf(*this);
    FitSurface(self);
    // A window that never had a widget has a null surface; its context keeps an inactive painter,
    // on which FillRect, DrawText and DrawIcon draw nothing.
    if (!self.surface.isNull()) {
        QPainter& painter = CDC::Impl::PainterOf(*pDC);
        painter.begin(&self.surface);
        painter.setFont(QApplication::font());
    }
    return pDC;
}

int CWnd::ReleaseDC(CDC* pDC)
{
    delete pDC;
    // Drawing outside a paint reaches the screen with the next paint, which only shows it.
    QtWindow& self = QtWindowOf(*this);
    if (self.pWidget != nullptr) {
        // Keeps the next paint event from sending WM_PAINT, unless FitSurface has to make a new,
        // empty surface and clears the flag.
        self.bSurfaceFresh = true;
        self.pWidget->update();
    }
    return 1;
}

HICON AfxLoadIcon(UINT nID)
{
    // Map entries keep their address as others are added, so a returned handle stays valid. An ID
    // without files is remembered too and gives null each time.
    static std::map<UINT, IconResource> icons;
    auto it = icons.find(nID);
    if (it == icons.end()) {
        IconResource resource;
        for (int nSize : {16, 24, 32, 48, 128}) {
            const QString path = QString(":/icons/%1/%2.png").arg(nID).arg(nSize);
            if (QFile::exists(path))
                resource.icon.addFile(path, QSize(nSize, nSize));
        }
        it = icons.emplace(nID, resource).first;
    }
    return it->second.icon.isNull() ? nullptr : &it->second;
}

int GetSystemMetrics(int nIndex)
{
    if (nIndex == SM_CXICON || nIndex == SM_CYICON)
        return QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize);
    return 0;
}
