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

std::unique_ptr<CWnd::Impl> NewWindowImpl()
{
    return std::make_unique<QtWindow>();
}

QtWindow::~QtWindow()
{
    for (auto& [id, pTimer] : timers)
        delete pTimer;
}

void CWnd::SetWindowText(LPCTSTR lpszString)
{
    QWidget* pWidget = QtWindowOf(*this).pWidget;
    const QString text = QString::fromLocal8Bit(lpszString);
    if (auto* pEdit = qobject_cast<QLineEdit*>(pWidget))
        pEdit->setText(text);
    else if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget))
        pButton->setText(text);
    else if (auto* pLabel = qobject_cast<QLabel*>(pWidget))
        pLabel->setText(text);
    else if (pWidget != nullptr)
        pWidget->setWindowTitle(text);
    QtWindow& self = QtWindowOf(*this);
    self.strSetText = lpszString;
    self.setTextShown = WidgetText(pWidget);
}

void CWnd::GetWindowText(CString& rString) const
{
    const QtWindow& self = QtWindowOf(*this);
    const QString text = WidgetText(self.pWidget);
    // Text the user typed is encoded as the desktop encodes it; untouched text keeps its bytes.
    rString = text == self.setTextShown ? self.strSetText : FromQString(text);
}

int CWnd::GetCheck() const
{
    auto* pBox = qobject_cast<QCheckBox*>(QtWindowOf(*this).pWidget.data());
    return pBox != nullptr && pBox->isChecked() ? 1 : 0;
}

void CWnd::SetCheck(int nCheck)
{
    if (auto* pBox = qobject_cast<QCheckBox*>(QtWindowOf(*this).pWidget.data()))
        pBox->setChecked(nCheck == 1);
}

BOOL CWnd::EnableWindow(BOOL bEnable)
{
    QWidget* pWidget = QtWindowOf(*this).pWidget;
    const BOOL bWasDisabled = pWidget != nullptr && !pWidget->isEnabled();
    if (pWidget != nullptr)
        pWidget->setEnabled(bEnable != FALSE);
    return bWasDisabled;
}

BOOL CWnd::IsWindowEnabled() const
{
    const QWidget* pWidget = QtWindowOf(*this).pWidget;
    return pWidget != nullptr && pWidget->isEnabled();
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return QMetaObject::invokeMethod(
        QtWindowOf(*this).pContext.get(), [this, message, wParam, lParam] { WindowProc(message, wParam, lParam); },
        Qt::QueuedConnection);
}

void CWnd::PumpPostedMessages()
{
    QCoreApplication::sendPostedEvents(QtWindowOf(*this).pContext.get(), QEvent::MetaCall);
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*)
{
    QtWindow& self = QtWindowOf(*this);
    QTimer*& pTimer = self.timers[nIDEvent];
    if (pTimer == nullptr) {
        pTimer = new QTimer;
        QObject::connect(pTimer, &QTimer::timeout, self.pContext.get(),
                         [this, nIDEvent] { SendMessage(WM_TIMER, nIDEvent); });
    }
    pTimer->start(static_cast<int>(nElapse));
    return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent)
{
    std::map<UINT_PTR, QTimer*>& timers = QtWindowOf(*this).timers;
    const auto it = timers.find(nIDEvent);
    if (it == timers.end())
        return FALSE;
    delete it->second;
    timers.erase(it);
    return TRUE;
}

HICON CWnd::SetIcon(HICON hIcon, BOOL)
{
    // One icon carries every size; the window system picks the big and the small one from it.
    if (QWidget* pWidget = QtWindowOf(*this).pWidget; pWidget != nullptr && hIcon != nullptr)
        pWidget->setWindowIcon(hIcon->icon);
    return nullptr;
}

BOOL CWnd::IsIconic() const
{
    const QWidget* pWidget = QtWindowOf(*this).pWidget;
    return pWidget != nullptr && pWidget->isMinimized();
}

void CWnd::GetClientRect(CRect* lpRect) const
{
    const QWidget* pWidget = QtWindowOf(*this).pWidget;
    const QSize size = pWidget != nullptr ? pWidget->size() : QSize();
    *lpRect = {0, 0, size.width(), size.height()};
}

void CWnd::GetWindowRect(CRect* lpRect) const
{
    QWidget* pWidget = QtWindowOf(*this).pWidget;
    if (pWidget == nullptr) {
        *lpRect = {};
        return;
    }
    const QPoint origin = pWidget->mapToGlobal(QPoint(0, 0));
    *lpRect = {origin.x(), origin.y(), origin.x() + pWidget->width(), origin.y() + pWidget->height()};
}

void CWnd::ScreenToClient(CRect* lpRect) const
{
    const QWidget* pWidget = QtWindowOf(*this).pWidget;
    if (pWidget == nullptr)
        return;
    const QPoint origin = pWidget->mapFromGlobal(QPoint(lpRect->left, lpRect->top));
    lpRect->OffsetRect(origin.x() - lpRect->left, origin.y() - lpRect->top);
}

void CWnd::Invalidate(BOOL)
{
    if (QWidget* pWidget = QtWindowOf(*this).pWidget)
        pWidget->update();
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

CRect CDialog::MapDialogRect(const CRect& rect) const
{
    // Dialog units from the dialog font's metrics: a quarter of the average width of the letters,
    // an eighth of the height.
    const QWidget* pWidget = QtWindowOf(*this).pWidget;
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

CWnd* CDialog::GetFocus() const
{
    const QtWindow& self = QtWindowOf(*this);
    QWidget* pFocus = self.pWidget ? self.pWidget->focusWidget() : nullptr;
    for (const auto& pChild : self.children)
        if (QtWindowOf(*pChild).pWidget == pFocus)
            return pChild.get();
    return nullptr;
}

void CDialog::FocusControl(CWnd* pWndCtrl)
{
    if (pWndCtrl == nullptr)
        return;
    if (QWidget* pControl = QtWindowOf(*pWndCtrl).pWidget)
        pControl->setFocus(Qt::OtherFocusReason);
}
