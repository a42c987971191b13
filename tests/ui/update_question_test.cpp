// The update question beside the open main dialog: answered by keyboard while the dialog stays usable.
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>

#include "app/resource.h"
#include "dialog_harness.h"
#include "platform/app.h"
#include "platform/ctime.h"
#include "platform/qt/qt_desktop.h"
#include "scoped_desktop.h"
#include "scoped_time_limits.h"

namespace {

constexpr int64_t kNow = 1'700'000'000;

int64_t FixedClock()
{
    return kNow;
}

/// The owner-less box that asks about a new version, once it is shown.
QMessageBox* UpdateQuestion()
{
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (auto* pBox = qobject_cast<QMessageBox*>(pWidget);
            pBox != nullptr && pBox->isVisible() && pBox->text().startsWith("There is a new version available !"))
            return pBox;
    return nullptr;
}

/// A click as the window system delivers it: to the widget's window, where blocked windows drop it.
void ClickInWindow(QWidget* pWidget)
{
    QWidget* pWindow = pWidget->window();
    const QPoint at = pWidget->mapTo(pWindow, pWidget->rect().center());
    QTest::mouseClick(pWindow->windowHandle(), Qt::LeftButton, {}, at);
}

struct AnswerCase {
    const char* pszName;
    Qt::Key key;
    bool bDownloads;  // the answer is Yes: the installer asks for the new version's file
};

void PrintTo(const AnswerCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

const AnswerCase kAnswerCases[] = {
    {"EscapeIsNo", Qt::Key_Escape, false},
    {"EnterIsYes", Qt::Key_Return, true},
};

// The main dialog, shown through the program's own desktop, with the update check asking a
// loopback service that offers a new version and wants the user asked.
class UpdateQuestionFixture : public ::testing::Test {
protected:
    CQtDesktop desktop;
    const ScopedDesktop installed{&desktop};
    AfxClock pPreviousClock = AfxSetClock(FixedClock);
    CWinApp& app = *AfxGetApp();
    CBrushwickDlg dlg;
    TempDir dir;
    httplib::Server server;
    std::thread serverThread;
    std::mutex mutex;
    std::vector<std::string> requests;

    void SetUp() override
    {
        server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex);
                requests.push_back(request.path);
            }
            if (request.path == "/ver")
                response.set_content("LastVer;9.9.9.9;1;" + Url("/download") + ";", "text/plain");
            else
                response.status = 404;
        });
        nPort = server.bind_to_any_port("127.0.0.1");
        serverThread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::yield();
        app.WriteProfileString("Default", "UpdateUrl", Url("/ver?app=brushwick").c_str());
        app.WriteProfileInt("Default", "UpdateRequest", 0);
        WriteFile(dir / "cfg.txt");
        dlg.m_strConfigFile = (dir / "cfg.txt").c_str();
        app.m_pMainWnd = &dlg;
    }
    void TearDown() override
    {
        // A question left open is withdrawn by the desktop that showed it.
        dlg.m_updater.Terminate();
        app.m_pMainWnd = nullptr;
        app.WriteProfileString("Default", "UpdateUrl", "");
        server.stop();
        serverThread.join();
        AfxSetClock(pPreviousClock);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(nPort) + path; }
    std::vector<std::string> Requests()
    {
        std::lock_guard lock(mutex);
        return requests;
    }

private:
    int nPort = 0;
};

class UpdateQuestionTest : public UpdateQuestionFixture, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(UpdateQuestionTest, AnsweredByKeyboardWhileTheDialogIsOpenAndUsable)
{
    const AnswerCase& c = GetParam();
    QMessageBox* pBox = nullptr;
    bool bAnswered = false;
    const int nRan = RunModal(
        dlg, {[&] { WaitFor([&] { return (pBox = UpdateQuestion()) != nullptr; }); },
              [&] {
                  // The dialog takes clicks while the question is open.
                  auto* pTestMode = qobject_cast<QCheckBox*>(WidgetOf(dlg.GetDlgItem(IDC_TEST_MODE)));
                  ClickInWindow(pTestMode);
                  EXPECT_TRUE(pTestMode->isChecked());
                  // And the question takes keys while the dialog is open.
                  QTest::keyClick(pBox->windowHandle(), c.key);
                  bAnswered = UpdateQuestion() == nullptr;
                  EXPECT_TRUE(bAnswered) << "the question box did not take the key";
              },
              [&] {
                  if (bAnswered)
                      WaitFor([&] { return !dlg.m_updater.IsChecking(); });
                  QTest::keyClick(WidgetOf(&dlg), Qt::Key_Escape);
              },
              [] {}});
    EXPECT_EQ(nRan, 3);
    ASSERT_TRUE(bAnswered);
    EXPECT_EQ(app.GetProfileInt("Default", "UpdateRequest", 0), static_cast<UINT>(kNow));
    const std::vector<std::string> expected =
        c.bDownloads ? std::vector<std::string>{"/ver", "/download"} : std::vector<std::string>{"/ver"};
    EXPECT_EQ(Requests(), expected);
}

INSTANTIATE_TEST_SUITE_P(Keys, UpdateQuestionTest, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

using UpdateQuestionBesideTheAboutBox = UpdateQuestionFixture;

TEST_F(UpdateQuestionBesideTheAboutBox, TakesKeysWhileTheAboutBoxIsOpen)
{
    bool bAnswered = false;
    bool bAboutShown = false;
    const int nRan = RunModal(
        dlg, {[&] { WaitFor([] { return UpdateQuestion() != nullptr; }); },
              [&] {
                  // The About box blocks the dialog it belongs to, and nothing else.
                  QTimer::singleShot(0, [&] {
                      QWidget* pAbout = QApplication::activeModalWidget();
                      bAboutShown = pAbout != nullptr && pAbout->windowTitle() == "About Brushwick";
                      QTest::keyClick(UpdateQuestion()->windowHandle(), Qt::Key_Escape);
                      bAnswered = UpdateQuestion() == nullptr;
                      if (pAbout != nullptr)
                          QTest::keyClick(pAbout, Qt::Key_Escape);
                  });
                  dlg.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX);
              },
              [&] {
                  if (bAnswered)
                      WaitFor([&] { return !dlg.m_updater.IsChecking(); });
                  QTest::keyClick(WidgetOf(&dlg), Qt::Key_Escape);
              },
              [] {}});
    EXPECT_EQ(nRan, 3);
    EXPECT_TRUE(bAboutShown);
    ASSERT_TRUE(bAnswered) << "the question box did not take the key";
    EXPECT_EQ(app.GetProfileInt("Default", "UpdateRequest", 0), static_cast<UINT>(kNow));
    EXPECT_EQ(Requests(), std::vector<std::string>{"/ver"});
}

TEST(UnattendedUpdateCheckTest, IsAbandonedAtItsLimitAndTheProgramEnds)
{
    // Nobody can answer (the platform's own desktop, offscreen), and a service that never answers:
    // only the check's own limit can end the start. Every transfer limit is far beyond this test's.
    const ScopedDesktop platformsOwn(nullptr);
    ASSERT_FALSE(AfxGetDesktop().CanAnswer());
    const ScopedTimeLimits limits(600000, 600000, 600000);
    std::mutex mutex;
    std::condition_variable released;
    bool bReleased = false;
    int nRequests = 0;
    httplib::Server server;
    server.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        ++nRequests;
        released.wait(lock, [&] { return bReleased; });
        response.status = 404;
    });
    const int nPort = server.bind_to_any_port("127.0.0.1");
    std::thread serverThread([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();

    CWinApp& app = *AfxGetApp();
    app.WriteProfileString("Default", "UpdateUrl", ("http://127.0.0.1:" + std::to_string(nPort) + "/ver").c_str());
    TempDir dir;
    WriteFile(dir / "cfg.txt", "CREATELOG=FALSE\r\n");
    {
        CBrushwickDlg dlg;
        dlg.m_strConfigFile = (dir / "cfg.txt").c_str();
        dlg.m_updater.m_nUnattendedLimitMs = 300;
        app.m_pMainWnd = &dlg;
        // Returns once the dialog has closed by itself.
        dlg.DoModal();
        app.m_pMainWnd = nullptr;
        EXPECT_FALSE(dlg.m_updater.IsChecking());
    }
    {
        std::lock_guard lock(mutex);
        // Asked once at most: the check was abandoned, not repeated.
        EXPECT_LE(nRequests, 1);
        bReleased = true;
    }
    released.notify_all();
    app.WriteProfileString("Default", "UpdateUrl", "");
    server.stop();
    serverThread.join();
}

}  // namespace
