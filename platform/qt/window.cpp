// Windows over Qt Widgets: dialogs built from the template tables, messages posted as queued calls,
// the window menu as a context menu, painting on a retained surface.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>

#include "platform/qt/qt_window.h"

// The top-level widget of a dialog: every window event becomes the dialog's message.
class CDialogWidget final : public QDialog {
public:
    explicit CDialogWidget(CDialog* pDialog) : m_pDialog(pDialog) {}

    void reject() override { m_pDialog->SendMessage(WM_COMMAND, IDCANCEL); }
    void accept() override { m_pDialog->SendMessage(WM_COMMAND, IDOK); }

protected:
    void closeEvent(QCloseEvent* pEvent) override
    {
        // Only EndDialog ends the dialog; a close request is a message it may refuse.
        pEvent->ignore();
        m_pDialog->SendMessage(WM_CLOSE);
    }

    void contextMenuEvent(QContextMenuEvent* pEvent) override
    {
        CMenu* pMenu = m_pDialog->GetSystemMenu(FALSE);
        QMenu menu(this);
        for (int i = 0; i < pMenu->GetMenuItemCount(); ++i) {
            const UINT nID = pMenu->GetMenuItemID(i);
            if (nID == 0)
                menu.addSeparator();
            else
                menu.addAction(ToQString(pMenu->GetMenuItemText(i)))->setData(nID);
        }
        if (QAction* pChosen = menu.exec(pEvent->globalPos()))
            m_pDialog->SendMessage(WM_SYSCOMMAND, pChosen->data().toUInt());
    }

    void paintEvent(QPaintEvent* pEvent) override
    {
        QDialog::paintEvent(pEvent);
        CWnd::Impl& impl = *m_pDialog->m_pImpl;
        // Moved to a screen of another pixel ratio, the window draws everything anew at that ratio.
        FitSurface(impl);
        // A repaint asked for by a released device context only shows what was drawn.
        if (!impl.bSurfaceFresh)
            m_pDialog->SendMessage(WM_PAINT);
        impl.bSurfaceFresh = false;
        QPainter painter(this);
        painter.drawImage(0, 0, impl.surface);
    }

private:
    CDialog* m_pDialog;
};

namespace {

QWidget* MakeControl(const DialogControl& control, QWidget* pParent, CWnd* pWnd)
{
    const QString text = QString::fromLocal8Bit(control.pszText);
    auto clicked = [pWnd, nID = control.nID] {
        if (auto* pDialog = pWnd)
            pDialog->SendMessage(WM_COMMAND, static_cast<WPARAM>(nID & 0xFFFF));
    };
    switch (control.kind) {
    case DialogControl::PushButton:
    case DialogControl::DefPushButton: {
        auto* pButton = new QPushButton(text, pParent);
        pButton->setAutoDefault(true);
        pButton->setDefault(control.kind == DialogControl::DefPushButton);
        QObject::connect(pButton, &QPushButton::clicked, pButton, clicked);
        return pButton;
    }
    case DialogControl::Edit:
        return new QLineEdit(text, pParent);
    case DialogControl::CheckBox:
        return new QCheckBox(text, pParent);
    case DialogControl::Icon: {
        auto* pLabel = new QLabel(pParent);
        if (HICON hIcon = AfxLoadIcon(128))
            pLabel->setPixmap(hIcon->icon.pixmap(32, 32));
        return pLabel;
    }
    case DialogControl::Static:
        break;
    }
    auto* pLabel = new QLabel(text, pParent);
    pLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pLabel->setTextFormat(Qt::PlainText);
    return pLabel;
}

QRect ToQRect(const CRect& rect)
{
    return QRect(rect.left, rect.top, rect.Width(), rect.Height());
}

// A dialog's frame and title-bar buttons, as its template's styles ask for them.
Qt::WindowFlags WindowFlagsOf(UINT nStyle)
{
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if ((nStyle & WS_CAPTION) == WS_CAPTION)
        flags |= Qt::WindowTitleHint;
    if (nStyle & WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (nStyle & WS_MAXIMIZEBOX)
        flags |= Qt::WindowMaximizeButtonHint;
    if (nStyle & WS_MINIMIZEBOX)
        flags |= Qt::WindowMinimizeButtonHint;
    return flags;
}

// Makes a dialog modal to its owner alone, as the platform's dialogs are, so that a window that
// is not its owner's, such as a box without an owner, stays usable. The owner is the parent the
// dialog was given, else the application's main window. The main window itself belongs to no
// window and blocks none: the window system is not told that it is modal at all.
void MakeModalToOwner(QWidget* pWidget, CWnd* pParentWnd)
{
    QWidget* pMain = MainWindowWidget();
    if (pWidget == pMain) {
        pWidget->setWindowModality(Qt::NonModal);
        return;
    }
    QWidget* pOwner = pParentWnd != nullptr ? pParentWnd->m_pImpl->pWidget.data() : pMain;
    if (pOwner != nullptr)
        pWidget->setParent(pOwner, pWidget->windowFlags());
    pWidget->setWindowModality(Qt::WindowModal);
}

QString WidgetText(QWidget* pWidget)
{
    if (auto* pEdit = qobject_cast<QLineEdit*>(pWidget))
        return pEdit->text();
    if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget))
        return pButton->text();
    if (auto* pLabel = qobject_cast<QLabel*>(pWidget))
        return pLabel->text();
    return pWidget != nullptr ? pWidget->windowTitle() : QString();
}

}  // namespace

void FitSurface(CWnd::Impl& impl)
{
    if (impl.pWidget == nullptr)
        return;
    const qreal ratio = impl.pWidget->devicePixelRatioF();
    const QSize size = impl.pWidget->size() * ratio;
    if (impl.surface.size() == size && impl.surface.devicePixelRatio() == ratio)
        return;
    impl.surface = QImage(size, QImage::Format_ARGB32_Premultiplied);
    impl.surface.setDevicePixelRatio(ratio);
    impl.surface.fill(Qt::transparent);
    impl.bSurfaceFresh = false;
}

CWnd::CWnd() : m_pImpl(std::make_unique<Impl>()) {}

CWnd::~CWnd()
{
    for (auto& [id, pTimer] : m_pImpl->timers)
        delete pTimer;
}

int CWnd::GetDlgCtrlID() const { return m_pImpl->nID; }

void CWnd::SetWindowText(LPCTSTR lpszString)
{
    QWidget* pWidget = m_pImpl->pWidget;
    const QString text = QString::fromLocal8Bit(lpszString);
    if (auto* pEdit = qobject_cast<QLineEdit*>(pWidget))
        pEdit->setText(text);
    else if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget))
        pButton->setText(text);
    else if (auto* pLabel = qobject_cast<QLabel*>(pWidget))
        pLabel->setText(text);
    else if (pWidget != nullptr)
        pWidget->setWindowTitle(text);
    m_pImpl->strSetText = lpszString;
    m_pImpl->setTextShown = WidgetText(pWidget);
}

void CWnd::GetWindowText(CString& rString) const
{
    const QString text = WidgetText(m_pImpl->pWidget);
    // Text the user typed is encoded as the desktop encodes it; untouched text keeps its bytes.
    rString = text == m_pImpl->setTextShown ? m_pImpl->strSetText : FromQString(text);
}

int CWnd::GetCheck() const
{
    auto* pBox = qobject_cast<QCheckBox*>(m_pImpl->pWidget.data());
    return pBox != nullptr && pBox->isChecked() ? 1 : 0;
}

void CWnd::SetCheck(int nCheck)
{
    if (auto* pBox = qobject_cast<QCheckBox*>(m_pImpl->pWidget.data()))
        pBox->setChecked(nCheck == 1);
}

BOOL CWnd::EnableWindow(BOOL bEnable)
{
    QWidget* pWidget = m_pImpl->pWidget;
    const BOOL bWasDisabled = pWidget != nullptr && !pWidget->isEnabled();
    if (pWidget != nullptr)
        pWidget->setEnabled(bEnable != FALSE);
    return bWasDisabled;
}

BOOL CWnd::IsWindowEnabled() const
{
    return m_pImpl->pWidget != nullptr && m_pImpl->pWidget->isEnabled();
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
    return QMetaObject::invokeMethod(
        m_pImpl->pContext.get(), [this, message, wParam, lParam] { WindowProc(message, wParam, lParam); },
        Qt::QueuedConnection);
}

void CWnd::PumpPostedMessages()
{
    QCoreApplication::sendPostedEvents(m_pImpl->pContext.get(), QEvent::MetaCall);
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*)
{
    QTimer*& pTimer = m_pImpl->timers[nIDEvent];
    if (pTimer == nullptr) {
        pTimer = new QTimer;
        QObject::connect(pTimer, &QTimer::timeout, m_pImpl->pContext.get(),
                         [this, nIDEvent] { SendMessage(WM_TIMER, nIDEvent); });
    }
    pTimer->start(static_cast<int>(nElapse));
    return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent)
{
    const auto it = m_pImpl->timers.find(nIDEvent);
    if (it == m_pImpl->timers.end())
        return FALSE;
    delete it->second;
    m_pImpl->timers.erase(it);
    return TRUE;
}

CMenu* CWnd::GetSystemMenu(BOOL)
{
    if (!m_pImpl->pSystemMenu) {
        m_pImpl->menuItems.items.push_back({SC_CLOSE, "&Close"});
        m_pImpl->pSystemMenu = std::make_unique<CMenu>(&m_pImpl->menuItems);
    }
    return m_pImpl->pSystemMenu.get();
}

HICON CWnd::SetIcon(HICON hIcon, BOOL)
{
    // One icon carries every size; the window system picks the big and the small one from it.
    if (m_pImpl->pWidget != nullptr && hIcon != nullptr)
        m_pImpl->pWidget->setWindowIcon(hIcon->icon);
    return nullptr;
}

BOOL CWnd::IsIconic() const
{
    return m_pImpl->pWidget != nullptr && m_pImpl->pWidget->isMinimized();
}

void CWnd::GetClientRect(CRect* lpRect) const
{
    const QSize size = m_pImpl->pWidget ? m_pImpl->pWidget->size() : QSize();
    *lpRect = {0, 0, size.width(), size.height()};
}

void CWnd::GetWindowRect(CRect* lpRect) const
{
    QWidget* pWidget = m_pImpl->pWidget;
    if (pWidget == nullptr) {
        *lpRect = {};
        return;
    }
    const QPoint origin = pWidget->mapToGlobal(QPoint(0, 0));
    *lpRect = {origin.x(), origin.y(), origin.x() + pWidget->width(), origin.y() + pWidget->height()};
}

void CWnd::ScreenToClient(CRect* lpRect) const
{
    if (m_pImpl->pWidget == nullptr)
        return;
    const QPoint origin = m_pImpl->pWidget->mapFromGlobal(QPoint(lpRect->left, lpRect->top));
    lpRect->OffsetRect(origin.x() - lpRect->left, origin.y() - lpRect->top);
}

void CWnd::Invalidate(BOOL)
{
    if (m_pImpl->pWidget != nullptr)
        m_pImpl->pWidget->update();
}

CDialog::CDialog(const DialogTemplate& dialogTemplate, CWnd* pParentWnd) : m_template(dialogTemplate)
{
    auto* pWidget = new CDialogWidget(this);
    m_pImpl->pWidget = pWidget;
    m_pImpl->pParentWnd = pParentWnd;
    pWidget->setWindowFlags(WindowFlagsOf(dialogTemplate.nStyle));
    pWidget->setWindowTitle(QString::fromLocal8Bit(dialogTemplate.pszCaption));
    const CRect client = MapDialogRect({0, 0, dialogTemplate.cx, dialogTemplate.cy});
    pWidget->setFixedSize(client.Width(), client.Height());
    QWidget* pPrevious = nullptr;
    for (int i = 0; i < dialogTemplate.nControls; ++i) {
        const DialogControl& control = dialogTemplate.pControls[i];
        auto pChild = std::make_unique<CWnd>();
        pChild->m_pImpl->nID = control.nID;
        QWidget* pControl = MakeControl(control, pWidget, this);
        QRect geometry = ToQRect(MapDialogRect({control.x, control.y, control.x + control.cx, control.y + control.cy}));
        // The template's widths fit the platform's narrow dialog font; a label or check box whose
        // text runs wider in this desktop's font grows to fit, within the dialog.
        if (control.kind == DialogControl::Static || control.kind == DialogControl::CheckBox)
            geometry.setWidth(std::min(std::max(geometry.width(), pControl->sizeHint().width()),
                                       pWidget->width() - geometry.left()));
        pControl->setGeometry(geometry);
        pChild->m_pImpl->pWidget = pControl;
        // Creation order is the tab order, as in the template.
        if (pControl->focusPolicy() != Qt::NoFocus) {
            if (pPrevious != nullptr)
                QWidget::setTabOrder(pPrevious, pControl);
            pPrevious = pControl;
        }
        m_pImpl->children.push_back(std::move(pChild));
    }
    FitSurface(*m_pImpl);
}

CDialog::~CDialog()
{
    m_pImpl->children.clear();
    delete m_pImpl->pWidget.data();
}

CRect CDialog::MapDialogRect(const CRect& rect) const
{
    // Dialog units from the dialog font's metrics: a quarter of the average width of the letters,
    // an eighth of the height.
    const QFontMetrics metrics(m_pImpl->pWidget ? m_pImpl->pWidget->font() : QApplication::font());
    const int nBaseX = (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
    const int nBaseY = metrics.height();
    auto scaleX = [&](int x) { return (x * nBaseX + 2) / 4; };
    auto scaleY = [&](int y) { return (y * nBaseY + 4) / 8; };
    return {scaleX(rect.left), scaleY(rect.top), scaleX(rect.right), scaleY(rect.bottom)};
}

INT_PTR CDialog::DoModal()
{
    QWidget* pWidget = m_pImpl->pWidget;
    m_pImpl->bEnded = false;
    MakeModalToOwner(pWidget, m_pImpl->pParentWnd);
    const BOOL bDefaultFocus = OnInitDialog();
    if (!m_pImpl->bEnded) {
        pWidget->show();
        pWidget->activateWindow();
    }
    if (bDefaultFocus)
        for (const auto& pChild : m_pImpl->children)
            if (pChild->m_pImpl->pWidget->focusPolicy() & Qt::TabFocus) {
                pChild->m_pImpl->pWidget->setFocus(Qt::TabFocusReason);
                break;
            }
    if (!m_pImpl->bEnded) {
        QEventLoop loop;
        m_pImpl->pLoop = &loop;
        loop.exec(QEventLoop::DialogExec);
        m_pImpl->pLoop = nullptr;
    }
    pWidget->hide();
    SendMessage(WM_DESTROY);
    return m_pImpl->nResult;
}

void CDialog::EndDialog(int nResult)
{
    m_pImpl->nResult = nResult;
    m_pImpl->bEnded = true;
    if (m_pImpl->pLoop != nullptr)
        m_pImpl->pLoop->exit(0);
}

CWnd* CDialog::GetFocus() const
{
    QWidget* pFocus = m_pImpl->pWidget ? m_pImpl->pWidget->focusWidget() : nullptr;
    for (const auto& pChild : m_pImpl->children)
        if (pChild->m_pImpl->pWidget == pFocus)
            return pChild.get();
    return nullptr;
}

void CDialog::FocusControl(CWnd* pWndCtrl)
{
    if (pWndCtrl != nullptr && pWndCtrl->m_pImpl->pWidget != nullptr)
        pWndCtrl->m_pImpl->pWidget->setFocus(Qt::OtherFocusReason);
}
