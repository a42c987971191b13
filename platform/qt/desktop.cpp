// The desktop over Qt: message boxes, the open-file dialog and the default application for a file.
// A box asked from another thread is shown on the window thread without blocking it, while the
// asking thread waits, so that the window thread can always withdraw the question.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>
#include <QUrl>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/app.h"
#include "platform/posix/child_process.h"
#include "platform/qt/qt_desktop.h"
#include "platform/qt/qt_window.h"

namespace {

bool OnWindowThread()
{
    return QCoreApplication::instance() != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread();
}

QMessageBox* MakeBox(const CString& strText, const CString& strCaption, UINT nType, bool bOwned)
{
    // The text's CR LF pairs are line breaks, as the platform's boxes show them.
    QString text = ToQString(strText);
    text.replace("\r\n", "\n");
    auto* pBox = new QMessageBox(bOwned ? MainWindowWidget() : nullptr);
    // A box blocks its owner alone; one without an owner blocks no window.
    pBox->setWindowModality(bOwned ? Qt::WindowModal : Qt::NonModal);
    pBox->setWindowTitle(ToQString(strCaption));
    pBox->setText(text);
    pBox->setTextFormat(Qt::PlainText);
    // Only the icon the type names: a box that names none has none.
    const UINT nIcon = nType & MB_ICONMASK;
    pBox->setIcon(nIcon == MB_ICONWARNING    ? QMessageBox::Warning
                  : nIcon == MB_ICONQUESTION ? QMessageBox::Question
                                             : QMessageBox::NoIcon);
    if ((nType & MB_TYPEMASK) == MB_YESNO) {
        pBox->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        pBox->setEscapeButton(QMessageBox::No);
    } else {
        pBox->setStandardButtons(QMessageBox::Ok);
    }
    return pBox;
}

// A local file's address made from its path's bytes, so that a path that is not valid UTF-8 names
// the same file; a relative path is taken against the current folder, as the platform's shell does.
QUrl LocalFileUrl(const CString& strPath)
{
    QByteArray path(strPath.GetString(), strPath.GetLength());
    std::error_code error;
    if (!path.startsWith('/'))
        path.prepend(QByteArray::fromStdString(std::filesystem::current_path(error).native() + "/"));
    return QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
}

// The result of a dialog closed by WithdrawAll: no button's, and never QDialog::Accepted.
constexpr int kWithdrawn = -1;

int ToAnswer(int nButton)
{
    switch (nButton) {
    case kWithdrawn:
        return 0;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        return IDOK;
    }
}

}  // namespace

// One question from another thread: answered by the box, or withdrawn with 0.
struct CQtDesktop::Question {
    std::mutex mutex;
    std::condition_variable answered;
    bool bAnswered = false;
    int nAnswer = 0;
    QPointer<QMessageBox> pBox;

    void Answer(int n)
    {
        {
            std::lock_guard lock(mutex);
            if (bAnswered)
                return;
            bAnswered = true;
            nAnswer = n;
        }
        answered.notify_all();
    }
};

int CQtDesktop::MessageBox(const CString& strText, const CString& strCaption, UINT nType)
{
    return Ask(strText, strCaption, nType, true);
}

int CQtDesktop::MessageBoxWithoutOwner(const CString& strText, const CString& strCaption, UINT nType)
{
    return Ask(strText, strCaption, nType, false);
}

int CQtDesktop::Ask(const CString& strText, const CString& strCaption, UINT nType, bool bOwned)
{
    if (OnWindowThread()) {
        std::unique_ptr<QMessageBox> pBox(MakeBox(strText, strCaption, nType, bOwned));
        // Waiting here makes the box modal: to its owner alone, so one without an owner still
        // blocks no window.
        pBox->setWindowModality(Qt::WindowModal);
        return ToAnswer(Exec(*pBox));
    }
    auto pQuestion = std::make_shared<Question>();
    {
        std::lock_guard lock(m_mutex);
        m_questions.push_back(pQuestion);
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [pQuestion, strText, strCaption, nType, bOwned] {
            {
                std::lock_guard lock(pQuestion->mutex);
                if (pQuestion->bAnswered)
                    return;
            }
            QMessageBox* pBox = MakeBox(strText, strCaption, nType, bOwned);
            pBox->setAttribute(Qt::WA_DeleteOnClose);
            pQuestion->pBox = pBox;
            QObject::connect(pBox, &QMessageBox::finished, pBox,
                             [pQuestion, pBox] { pQuestion->Answer(ToAnswer(pBox->standardButton(pBox->clickedButton()))); });
            pBox->show();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(pQuestion->mutex);
    pQuestion->answered.wait(lock, [&] { return pQuestion->bAnswered; });
    const int nAnswer = pQuestion->nAnswer;
    lock.unlock();
    std::lock_guard listLock(m_mutex);
    std::erase(m_questions, pQuestion);
    return nAnswer;
}

void CQtDesktop::WithdrawQuestions()
{
    std::vector<std::shared_ptr<Question>> questions;
    {
        std::lock_guard lock(m_mutex);
        questions = m_questions;
    }
    for (const auto& pQuestion : questions) {
        pQuestion->Answer(0);
        if (pQuestion->pBox != nullptr)
            pQuestion->pBox->close();
    }
}

int CQtDesktop::Exec(QDialog& dialog)
{
    m_waitedOn.push_back(&dialog);
    const int nResult = dialog.exec();
    std::erase(m_waitedOn, &dialog);
    return nResult;
}

void CQtDesktop::WithdrawAll()
{
    WithdrawQuestions();
    // Innermost first: each one's loop ends as the calls return outwards.
    for (auto it = m_waitedOn.rbegin(); it != m_waitedOn.rend(); ++it)
        (*it)->done(kWithdrawn);
}

void EndSessionOnStopSignal(CQtDesktop& desktop)
{
    desktop.WithdrawAll();
    CWinApp* pApp = AfxGetApp();
    if (pApp != nullptr && pApp->m_pMainWnd != nullptr)
        pApp->m_pMainWnd->PostMessage(WM_ENDSESSION, TRUE, 0);
}

void CQtDesktop::OpenDocument(const CString& strPath)
{
    // Started by the layer rather than through QDesktopServices, whose child would get this
    // process's raised descriptor limit and the signals it ignores; what Qt starts on a desktop
    // outside a sandbox is this same xdg-open with the file's address.
    OpenWithDefaultApplication(CString(LocalFileUrl(strPath).toEncoded().toStdString()));
}

BOOL CQtDesktop::GetOpenFileName(CString& strPathName, const CString& strDefExt)
{
    QFileDialog dialog(MainWindowWidget());
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter("*");
    dialog.setDefaultSuffix(ToQString(strDefExt));
    const QFileInfo initial(ToQString(strPathName));
    dialog.setDirectory(initial.absolutePath());
    dialog.selectFile(initial.fileName());
    if (Exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return FALSE;
    strPathName = FromQString(dialog.selectedFiles().first());
    return TRUE;
}
