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
        QtWindow& impl = QtWindowOf(*m_pDialog);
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
    QWidget* pOwner = pParentWnd != nullptr ? QtWindowOf(*pParentWnd).pWidget.data() : pMain;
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

void FitSurface(QtWindow& window)
{
    if (window.pWidget == nullptr)
        return;
    const qreal ratio = window.pWidget->devicePixelRatioF();
    const QSize size = window.pWidget->size() * ratio;
    if (window.surface.size() == size && window.surface.devicePixelRatio() == ratio)
        return;
    window.surface = QImage(size, QImage::Format_ARGB32_Premultiplied);
    window.surface.setDevicePixelRatio(ratio);
    window.surface.fill(Qt::transparent);
    window.bSurfaceFresh = false;
}

QtWindow::~QtWindow()
{
    for (auto& [id, pTimer] : timers)
        delete pTimer;
}

void QtWindow::SetText(LPCTSTR lpszString)
{
    const QString text = QString::fromLocal8Bit(lpszString);
    if (auto* pEdit = qobject_cast<QLineEdit*>(pWidget))
        pEdit->setText(text);
    else if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget))
        pButton->setText(text);
    else if (auto* pLabel = qobject_cast<QLabel*>(pWidget))
        pLabel->setText(text);
    else if (pWidget != nullptr)
        pWidget->setWindowTitle(text);
    strSetText = lpszString;
    setTextShown = WidgetText(pWidget);
}

void QtWindow::GetText(CString& rString) const
{
    const QString text = WidgetText(pWidget);
    // Text the user typed is encoded as the desktop encodes it; untouched text keeps its bytes.
    rString = text == setTextShown ? strSetText : FromQString(text);
}

int QtWindow::GetCheck() const
{
    auto* pBox = qobject_cast<QCheckBox*>(pWidget.data());
    return pBox != nullptr && pBox->isChecked() ? 1 : 0;
}

void QtWindow::SetCheck(int nCheck)
{
    if (auto* pBox = qobject_cast<QCheckBox*>(pWidget.data()))
        pBox->setChecked(nCheck == 1);
}

BOOL QtWindow::Enable(BOOL bEnable)
{
    const BOOL bWasDisabled = pWidget != nullptr && !pWidget->isEnabled();
    if (pWidget != nullptr)
        pWidget->setEnabled(bEnable != FALSE);
    return bWasDisabled;
}

BOOL QtWindow::IsEnabled() const
{
    return pWidget != nullptr && pWidget->isEnabled();
}

BOOL QtWindow::Post(CWnd& wnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* pWnd = &wnd;
    return QMetaObject::invokeMethod(
        pContext.get(), [pWnd, message, wParam, lParam] { pWnd->SendMessage(message, wParam, lParam); },
        Qt::QueuedConnection);
}

void QtWindow::PumpPosted(CWnd&)
{
    QCoreApplication::sendPostedEvents(pContext.get(), QEvent::MetaCall);
}

void QtWindow::SetTimer(CWnd& wnd, UINT_PTR nIDEvent, UINT nElapse)
{
    QTimer*& pTimer = timers[nIDEvent];
    if (pTimer == nullptr) {
        pTimer = new QTimer;
        CWnd* pWnd = &wnd;
        QObject::connect(pTimer, &QTimer::timeout, pContext.get(),
                         [pWnd, nIDEvent] { pWnd->SendMessage(WM_TIMER, nIDEvent); });
    }
    pTimer->start(static_cast<int>(nElapse));
}

BOOL QtWindow::KillTimer(UINT_PTR nIDEvent)
{
    const auto it = timers.find(nIDEvent);
    if (it == timers.end())
        return FALSE;
    delete it->second;
    timers.erase(it);
    return TRUE;
}

HICON QtWindow::SetIcon(HICON hIcon, BOOL)
{
    // One icon carries every size; the window system picks the big and the small one from it.
    if (pWidget != nullptr && hIcon != nullptr)
        pWidget->setWindowIcon(hIcon->icon);
    return nullptr;
}

BOOL QtWindow::IsIconic() const
{
    return pWidget != nullptr && pWidget->isMinimized();
}

void QtWindow::GetClientRect(CRect* lpRect) const
{
    const QSize size = pWidget != nullptr ? pWidget->size() : QSize();
    *lpRect = {0, 0, size.width(), size.height()};
}

void QtWindow::GetWindowRect(CRect* lpRect) const
{
    if (pWidget == nullptr) {
        *lpRect = {};
        return;
    }
    const QPoint origin = pWidget->mapToGlobal(QPoint(0, 0));
    *lpRect = {origin.x(), origin.y(), origin.x() + pWidget->width(), origin.y() + pWidget->height()};
}

void QtWindow::ScreenToClient(CRect* lpRect) const
{
    if (pWidget == nullptr)
        return;
    const QPoint origin = pWidget->mapFromGlobal(QPoint(lpRect->left, lpRect->top));
    lpRect->OffsetRect(origin.x() - lpRect->left, origin.y() - lpRect->top);
}

void QtWindow::Invalidate()
{
    if (pWidget != nullptr)
        pWidget->update();
}

void QtWindow::DrawingReleased()
{
    // Drawing outside a paint reaches the screen with the next paint, which only shows it.
    if (pWidget != nullptr) {
        bSurfaceFresh = true;
        pWidget->update();
    }
}

void QtWindow::CreateDialogWindow(CDialog& dialog, const DialogTemplate& dialogTemplate)
{
    auto* pDialogWidget = new CDialogWidget(&dialog);
    pWidget = pDialogWidget;
    pDialogWidget->setWindowFlags(WindowFlagsOf(dialogTemplate.nStyle));
    pDialogWidget->setWindowTitle(QString::fromLocal8Bit(dialogTemplate.pszCaption));
    const CRect client = dialog.MapDialogRect({0, 0, dialogTemplate.cx, dialogTemplate.cy});
    pDialogWidget->setFixedSize(client.Width(), client.Height());
    QWidget* pPrevious = nullptr;
    for (int i = 0; i < dialogTemplate.nControls; ++i) {
        const DialogControl& control = dialogTemplate.pControls[i];
        QWidget* pControl = MakeControl(control, pDialogWidget, &dialog);
        QRect geometry = ToQRect(dialog.MapDialogRect({control.x, control.y, control.x + control.cx, control.y + control.cy}));
        // The template's widths fit the platform's narrow dialog font; a label or check box whose
        // text runs wider in this desktop's font grows to fit, within the dialog.
        if (control.kind == DialogControl::Static || control.kind == DialogControl::CheckBox)
            geometry.setWidth(std::min(std::max(geometry.width(), pControl->sizeHint().width()),
                                       pDialogWidget->width() - geometry.left()));
        pControl->setGeometry(geometry);
        QtWindowOf(*children[static_cast<size_t>(i)]).pWidget = pControl;
        // Creation order is the tab order, as in the template.
        if (pControl->focusPolicy() != Qt::NoFocus) {
            if (pPrevious != nullptr)
                QWidget::setTabOrder(pPrevious, pControl);
            pPrevious = pControl;
        }
    }
    FitSurface(*this);
}

void QtWindow::DestroyDialogWindow()
{
    children.clear();
    delete pWidget.data();
}

CRect QtWindow::MapDialogRect(const CRect& rect) const
{
    // Dialog units from the dialog font's metrics: a quarter of the average width of the letters,
    // an eighth of the height.
    const QFontMetrics metrics(pWidget != nullptr ? pWidget->font() : QApplication::font());
    const int nBaseX = (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
    const int nBaseY = metrics.height();
    auto scaleX = [&](int x) { return (x * nBaseX + 2) / 4; };
    auto scaleY = [&](int y) { return (y * nBaseY + 4) / 8; };
    return {scaleX(rect.left), scaleY(rect.top), scaleX(rect.right), scaleY(rect.bottom)};
}

void QtWindow::PrepareModal()
{
    MakeModalToOwner(pWidget, pParentWnd);
}

void QtWindow::ShowModal()
{
    pWidget->show();
    pWidget->activateWindow();
}

void QtWindow::SetInitialFocus(CWnd& control)
{
    if (QWidget* pControl = QtWindowOf(control).pWidget)
        pControl->setFocus(Qt::TabFocusReason);
}

void QtWindow::RunModalLoop(CDialog&)
{
    QEventLoop loop;
    pLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    pLoop = nullptr;
}

void QtWindow::EndModalLoop()
{
    if (pLoop != nullptr)
        pLoop->exit(0);
}

void QtWindow::HideModal()
{
    pWidget->hide();
}

CWnd* QtWindow::GetFocus() const
{
    QWidget* pFocus = pWidget ? pWidget->focusWidget() : nullptr;
    for (const auto& pChild : children)
        if (QtWindowOf(*pChild).pWidget == pFocus)
            return pChild.get();
    return nullptr;
}

void QtWindow::FocusControl(CWnd& control)
{
    if (QWidget* pControl = QtWindowOf(control).pWidget)
        pControl->setFocus(Qt::OtherFocusReason);
}
