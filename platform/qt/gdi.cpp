// Device contexts over QPainter on a window's retained surface; icons from the module's resources.
#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QStyle>

#include "platform/qt/qt_window.h"

namespace {

struct QtDC final : CDC::Impl {
    QPainter painter;

    void Begin(CWnd& wnd) override
    {
        QtWindow& window = QtWindowOf(wnd);
        FitSurface(window);
        if (window.surface.isNull())
            return;
        painter.begin(&window.surface);
        painter.setFont(QApplication::font());
    }

    void FillRect(const CRect* lpRect, CBrush* pBrush) override
    {
        if (painter.isActive() && pBrush != nullptr)
            painter.fillRect(QRect(lpRect->left, lpRect->top, lpRect->Width(), lpRect->Height()),
                             QColor::fromRgb(pBrush->m_rgb));
    }

    int SetBkMode(int nBkMode) override
    {
        const int nOld = painter.backgroundMode() == Qt::TransparentMode ? TRANSPARENT : OPAQUE;
        painter.setBackgroundMode(nBkMode == TRANSPARENT ? Qt::TransparentMode : Qt::OpaqueMode);
        return nOld;
    }

    int DrawText(const CString& str, CRect* lpRect, UINT) override
    {
        if (!painter.isActive())
            return 0;
        const QRect rect(lpRect->left, lpRect->top, lpRect->Width(), lpRect->Height());
        painter.save();
        painter.setClipRect(rect);
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, ToQString(str));
        painter.restore();
        return painter.fontMetrics().height();
    }

    BOOL DrawIcon(int x, int y, HICON hIcon) override
    {
        if (!painter.isActive() || hIcon == nullptr)
            return FALSE;
        const int nSize = GetSystemMetrics(SM_CXICON);
        painter.drawPixmap(x, y, hIcon->icon.pixmap(nSize, nSize));
        return TRUE;
    }
};

}  // namespace

std::unique_ptr<CDC::Impl> NewQtDC()
{
    return std::make_unique<QtDC>();
}

HICON LoadQtIcon(UINT nID)
{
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

int QtSystemMetrics(int nIndex)
{
    if (nIndex == SM_CXICON || nIndex == SM_CYICON)
        return QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize);
    return 0;
}
