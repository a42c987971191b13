// The main dialog on the offscreen platform: every way of closing, idle and during a run; start-up,
// the window menu, Select and Edit, the template's geometry.
#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

#include "app/resource.h"
#include "config_text.h"
#include "dialog_harness.h"
#include "platform/app.h"
#include "platform/qt/qt_desktop.h"
#include "scoped_desktop.h"

namespace {

// Fixture for the tests below. Each test writes its configuration with UseConfig(), then opens dlg
// through RunModal() or DoModal() and reads back what desktop recorded. The member order matters:
// dlg is destroyed first, while the desktop and the folder it was used with still exist.
class DialogTest : public ::testing::Test {
protected:
    TempDir dir;
    ScriptedDesktop desktop;
    CBrushwickDlg dlg;

    // Call it before the dialog opens, since start-up acts on the configuration. A second call
    // writes to the same cfg.txt, which is how a CloseTest case swaps out the configuration
    // SetUp() made.
    void UseConfig(const std::string& text)
    {
        WriteFile(dir / "cfg.txt", text);
        dlg.m_strConfigFile = (dir / "cfg.txt").c_str();
    }
    // Null when the dialog has no such control, because WidgetOf() passes null through.
    QWidget* Control(int nID) { return WidgetOf(dlg.GetDlgItem(nID)); }
};

enum class Trigger { CloseButton, Escape, Enter, Caption };

// Sends the input straight to the widget concerned, so it belongs in a RunModal() step, while the
// dialog is open. During a run the stop question is asked and answered before this returns.
void Fire(CBrushwickDlg& dlg, Trigger trigger)
{
    switch (trigger) {
    case Trigger::CloseButton:
        QTest::mouseClick(WidgetOf(dlg.GetDlgItem(IDOK)), Qt::LeftButton);
        break;
    case Trigger::Escape:
        QTest::keyClick(WidgetOf(&dlg), Qt::Key_Escape);
        break;
    case Trigger::Enter:
        // Close is the default button: Enter in the edit box closes.
        WidgetOf(dlg.GetDlgItem(IDC_CONFIG_FILE))->setFocus();
        QTest::keyClick(WidgetOf(dlg.GetDlgItem(IDC_CONFIG_FILE)), Qt::Key_Return);
        break;
    case Trigger::Caption:
        // QWidget::close() sends the close event that the caption's button would cause.
        WidgetOf(&dlg)->close();
        break;
    }
}

struct CloseCase {
    // Becomes the last part of the test's name, as in
    // Ways/CloseTest.IdleClosesWithoutAQuestion/Escape, so it must be unique and hold just
    // letters, digits and underscores.
    const char* name;
    Trigger trigger;
    INT_PTR result;
};

const CloseCase kCloseCases[] = {
    {"CloseButton", Trigger::CloseButton, IDOK},
    {"Escape", Trigger::Escape, IDCANCEL},
    {"Enter", Trigger::Enter, IDOK},
    {"Caption", Trigger::Caption, IDCANCEL},
};

// Runs each closing test once per way of closing. The log is a member of the derived class, so it
// is destroyed before dlg, and its destructor lets a blocked writer go and joins the reader.
class CloseTest : public DialogTest, public ::testing::WithParamInterface<CloseCase> {
protected:
    BlockingLog log;

    void SetUp() override
    {
        WriteFile(dir / "t/a.tmp");
        // One folder entry with one matching file makes the outcome exact: one path line, then "1
        // files  0 errors".
        UseConfig(Config({"CREATELOG=TRUE", "LOGFILE=" + log.path(), "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    }
    // The run stays at its first log line, within its first folder entry, until the log is released.
    std::function<void()> StartRun()
    {
        return [this] {
            QTest::mouseClick(Control(IDC_RUN), Qt::LeftButton);
            // A failed ASSERT leaves this lambda, not the test: the later steps still run and the
            // dialog still gets its close.
            ASSERT_TRUE(dlg.m_bRunning);
            EXPECT_FALSE(Control(IDC_RUN)->isEnabled());
        };
    }
    void ExpectOneStopQuestion()
    {
        const auto boxes = desktop.Boxes();
        // Has to be an ASSERT: with no box recorded, boxes[0] below would read past the end.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].strText, "Brushwick is running, are you sure you want to stop and exit ?");
        EXPECT_EQ(boxes[0].strCaption, "Warnibg");
        EXPECT_EQ(boxes[0].nType, MB_YESNO | MB_ICONWARNING);
    }
};

TEST_P(CloseTest, IdleClosesWithoutAQuestion)
{
    const CloseCase& c = GetParam();
    // Replaces the configuration from SetUp(), so nothing here can start a run.
    UseConfig("");
    // The empty last step is a probe. Closing is step 1; if the dialog were still open afterwards,
    // the probe would run as well and the count would be 2.
    EXPECT_EQ(RunModal(dlg, {[&] { Fire(dlg, c.trigger); }, [] {}}), 1);
    EXPECT_TRUE(desktop.Boxes().empty());
}

TEST_P(CloseTest, RunningAnsweredNoKeepsTheRunAndTheDisplayGoing)
{
    const CloseCase& c = GetParam();
    // Set before the dialog opens, because the question comes up inside the second step, which
    // cannot go on until it is answered.
    desktop.SetNextAnswer(IDNO);
    const int nRan = RunModal(dlg, {StartRun(), [&] { Fire(dlg, c.trigger); },
                                    [&] {
                                        ExpectOneStopQuestion();
                                        EXPECT_TRUE(dlg.m_bRunning);
                                        // Released after the checks above: until then the run is
                                        // held at its first log line, so m_bRunning cannot have
                                        // turned false by the run simply finishing.
                                        log.Release();
                                        // Ticks go on: they show RUN again once the run is over.
                                        WaitFor([&] { return Control(IDC_RUN)->isEnabled(); });
                                        EXPECT_FALSE(dlg.m_bRunning);
                                    },
                                    [&] { Fire(dlg, c.trigger); }, [] {}});
    // Start, close answered No, wait for the end, close again: four steps, and the fifth, the
    // probe, must not run. The second close finds no run, so the box count stays at one.
    EXPECT_EQ(nRan, 4);
    EXPECT_EQ(desktop.Boxes().size(), 1u);
    EXPECT_EQ(log.Content(), (dir / "t/a.tmp") + "\r\n1 files  0 errors\r\n");
}

TEST_P(CloseTest, RunningAnsweredYesStopsTheRunAndCloses)
{
    const CloseCase& c = GetParam();
    desktop.SetNextAnswer(IDYES);
    // The run cannot finish its entry while the log blocks it, so the log is let go while the
    // question is open. Release() may be called once per log: a second call would assign over a
    // thread that is still joinable, which ends the process.
    desktop.SetWhileOpen([&](const RecordedBox&) { log.Release(); });
    EXPECT_EQ(RunModal(dlg, {StartRun(), [&] { Fire(dlg, c.trigger); }, [] {}}), 2);
    ExpectOneStopQuestion();
    EXPECT_FALSE(dlg.m_bRunning);
    // The entry in progress was finished; the log still got its count line.
    EXPECT_EQ(log.Content(), (dir / "t/a.tmp") + "\r\n1 files  0 errors\r\n");
    EXPECT_TRUE(dlg.m_folders.IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseTest, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, CloseArrivingWhileTheStopQuestionIsOpenAsksNothingMore)
{
    BlockingLog log;
    WriteFile(dir / "t/a.tmp");
    UseConfig(Config({"CREATELOG=TRUE", "LOGFILE=" + log.path(), "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    desktop.SetNextAnswer(IDYES);
    desktop.SetWhileOpen([&](const RecordedBox&) {
        // As a box's own loop would: a close posted meanwhile is handled while it is open.
        dlg.PostMessage(WM_CLOSE);
        // The posted close must be handled before the log is released, while the run is certainly
        // still going; otherwise it might meet an idle dialog and prove nothing.
        dlg.PumpPostedMessages();
        log.Release();
    });
    EXPECT_EQ(RunModal(dlg, {[&] { QTest::mouseClick(WidgetOf(dlg.GetDlgItem(IDC_RUN)), Qt::LeftButton); },
                             [&] { WidgetOf(&dlg)->close(); }, [] {}}),
              2);
    EXPECT_EQ(desktop.Boxes().size(), 1u);
    EXPECT_FALSE(dlg.m_bRunning);
}

TEST_F(DialogTest, CloseWhileTheSweepWaitsForTheLogQuestionWithdrawsIt)
{
    // The real desktop: the sweep's question is shown here while the sweep thread waits for it.
    CQtDesktop qtDesktop;
    // Takes the place of the fixture's scripted desktop for this test. Declared after qtDesktop,
    // so it is gone before the desktop it points to.
    const ScopedDesktop qtInstalled(&qtDesktop);
    WriteFile(dir / "t/a.tmp");
    // The log's folder does not exist, so the log cannot be created and the sweep has to ask
    // whether to go on.
    UseConfig(Config({"CREATELOG=TRUE", "LOGFILE=" + (dir / "no/folder/log.txt"), "FILTER=*.tmp",
                      "PATH=" + (dir / "t")}));
    auto answerStopQuestionYes = [] {
        auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(pBox, nullptr);
        // Makes sure the box on top is the stop question: a Yes to the sweep's own log question
        // would let it go on and delete the file.
        ASSERT_TRUE(pBox->text().startsWith("Brushwick is running"));
        pBox->button(QMessageBox::Yes)->click();
    };
    const int nRan = RunModal(dlg, {[&] { QTest::mouseClick(WidgetOf(dlg.GetDlgItem(IDC_RUN)), Qt::LeftButton); },
                                    [&] { WaitFor([] { return QApplication::activeModalWidget() != nullptr; }); },
                                    [&] {
                                        // Queued before close(), which does not return until the
                                        // stop question is answered; the timer fires in that box's
                                        // own event loop.
                                        QTimer::singleShot(0, answerStopQuestionYes);
                                        WidgetOf(&dlg)->close();
                                    },
                                    [] {}});
    EXPECT_EQ(nRan, 3);
    EXPECT_FALSE(dlg.m_bRunning);
    // The withdrawn question counts as no: nothing was walked.
    EXPECT_TRUE(fs::exists(dir / "t/a.tmp"));
}

// A termination signal while the window thread waits on a box of its own (the stop question, the
// file dialog) is a stop that waits for no answer: the box goes unanswered, the entry in progress is
// finished and logged, and the dialog ends. Left open, the box would keep the program waiting for
// a person who may not be there, with the run long over.
TEST_F(DialogTest, StopSignalWithdrawsWhatTheWindowThreadWaitsOn)
{
    const std::function<void(CBrushwickDlg&)> opens[] = {
        [](CBrushwickDlg& dialog) { WidgetOf(&dialog)->close(); },
        [](CBrushwickDlg& dialog) { QTest::mouseClick(WidgetOf(dialog.GetDlgItem(IDC_SELECT)), Qt::LeftButton); },
    };
    for (const auto& open : opens) {
        CQtDesktop qtDesktop;
        const ScopedDesktop qtInstalled(&qtDesktop);
        BlockingLog log;
        CBrushwickDlg running;
        WriteFile(dir / "t/a.tmp");
        WriteFile(dir / "cfg.txt",
                  Config({"CREATELOG=TRUE", "LOGFILE=" + log.path(), "FILTER=*.tmp", "PATH=" + (dir / "t")}));
        running.m_strConfigFile = (dir / "cfg.txt").c_str();
        CWinApp* pApp = AfxGetApp();
        ASSERT_NE(pApp, nullptr);
        pApp->m_pMainWnd = &running;
        bool bOpen = false;
        bool bLeftOpen = false;
        const auto stop = [&] {
            bOpen = QApplication::activeModalWidget() != nullptr;
            log.Release();
            EndSessionOnStopSignal(qtDesktop);
            // Closed here only so that a failure ends.
            QTimer::singleShot(0, [&] {
                if (QWidget* pLeft = QApplication::activeModalWidget()) {
                    bLeftOpen = true;
                    pLeft->close();
                }
            });
        };
        const int nRan = RunModal(running, {[&] { QTest::mouseClick(WidgetOf(running.GetDlgItem(IDC_RUN)), Qt::LeftButton); },
                                            [&] {
                                                // Comes while the box's own loop runs.
                                                QTimer::singleShot(0, stop);
                                                open(running);
                                            }});
        pApp->m_pMainWnd = nullptr;
        EXPECT_TRUE(bOpen);
        EXPECT_FALSE(bLeftOpen);
        EXPECT_EQ(nRan, 2);
        EXPECT_FALSE(running.m_bRunning);
        EXPECT_EQ(log.Content(), (dir / "t/a.tmp") + "\r\n1 files  0 errors\r\n");
        EXPECT_TRUE(desktop.Boxes().empty());
    }
}

TEST_F(DialogTest, AutoRunAndAutoExitCloseByThemselves)
{
    WriteFile(dir / "t/a.tmp");
    UseConfig(Config({"AUTORUN=TRUE", "AUTOEXIT=TRUE", "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    // No steps here: the run and the close must both come from the configuration, and a dialog
    // that stayed open would hang the test.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_FALSE(fs::exists(dir / "t/a.tmp"));
    EXPECT_TRUE(desktop.Boxes().empty());
}

TEST_F(DialogTest, ConfigurationErrorAtStartShowsOnceAndLeavesTheDialogOpen)
{
    UseConfig("PATH=x\r\nbad line\r\n");
    EXPECT_EQ(RunModal(dlg, {[&] {
                                 EXPECT_TRUE(WidgetOf(&dlg)->isVisible());
                                 EXPECT_FALSE(dlg.m_bRunning);
                             },
                             [&] { Fire(dlg, Trigger::Escape); }, [] {}}),
              2);
    const auto boxes = desktop.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].strText, "Config file error line 2\n\n" + dlg.m_strLoadFailure);
}

TEST_F(DialogTest, StartUpPutsFocusOnRunAndTheAboutEntryLastInTheWindowMenu)
{
    UseConfig("");
    RunModal(dlg, {[&] {
                       EXPECT_EQ(dlg.GetFocus(), dlg.GetDlgItem(IDC_RUN));
                       CString strPath;
                       dlg.GetDlgItem(IDC_CONFIG_FILE)->GetWindowText(strPath);
                       EXPECT_EQ(strPath, dlg.m_strConfigFile);
                       CMenu* pMenu = dlg.GetSystemMenu(FALSE);
                       const int n = pMenu->GetMenuItemCount();
                       // Guards the indexes below. With three entries, the separator (ID 0) is at
                       // 1 and About at 2.
                       ASSERT_GE(n, 3);
                       EXPECT_EQ(pMenu->GetMenuItemID(n - 2), 0u);
                       EXPECT_EQ(pMenu->GetMenuItemID(n - 1), IDM_ABOUTBOX);
                       EXPECT_EQ(pMenu->GetMenuItemText(n - 1), "&About Brushwick...");
                       QString aboutTitle;
                       // Queued first because SendMessage() returns once the About box has closed.
                       // The lambda therefore runs while aboutTitle, which it holds by reference,
                       // is still alive.
                       QTimer::singleShot(0, [&] {
                           QWidget* pAbout = QApplication::activeModalWidget();
                           ASSERT_NE(pAbout, nullptr);
                           aboutTitle = pAbout->windowTitle();
                           QTest::keyClick(pAbout, Qt::Key_Escape);
                       });
                       dlg.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX);
                       EXPECT_EQ(aboutTitle, "About Brushwick");
                   },
                   [&] { Fire(dlg, Trigger::Escape); }});
}

TEST_F(DialogTest, SelectTakesTheTypedPathAndCancelKeepsIt)
{
    UseConfig("");
    RunModal(dlg, {[&] {
                       auto* pEdit = qobject_cast<QLineEdit*>(Control(IDC_CONFIG_FILE));
                       pEdit->setText("typed.txt");
                       // No file has been set for the desktop to choose yet, so this first Select
                       // is cancelled; the typed path is taken all the same.
                       QTest::mouseClick(Control(IDC_SELECT), Qt::LeftButton);
                       EXPECT_EQ(dlg.m_strConfigFile, "typed.txt");
                       EXPECT_EQ(pEdit->text(), "typed.txt");
                       desktop.SetNextFile("/chosen/config.txt");
                       QTest::mouseClick(Control(IDC_SELECT), Qt::LeftButton);
                       EXPECT_EQ(dlg.m_strConfigFile, "/chosen/config.txt");
                       EXPECT_EQ(pEdit->text(), "/chosen/config.txt");
                       const auto dialogs = desktop.FileDialogs();
                       ASSERT_EQ(dialogs.size(), 2u);
                       // The first file dialog started from the typed path, so the text was taken
                       // before the dialog opened.
                       EXPECT_EQ(dialogs[0].first, "typed.txt");
                       EXPECT_EQ(dialogs[0].second, "txt");
                   },
                   [&] { Fire(dlg, Trigger::Escape); }});
}

TEST_F(DialogTest, EditOpensThePathLastTakenNotTheTypedOne)
{
    UseConfig("");
    // A copy from before the dialog opens, so a click on Edit that took the typed text would show
    // up as a difference.
    const CString strTaken = dlg.m_strConfigFile;
    RunModal(dlg, {[&] {
                       qobject_cast<QLineEdit*>(Control(IDC_CONFIG_FILE))->setText("typed.txt");
                       QTest::mouseClick(Control(IDC_EDIT), Qt::LeftButton);
                   },
                   [&] { Fire(dlg, Trigger::Escape); }});
    ASSERT_EQ(desktop.Opened().size(), 1u);
    EXPECT_EQ(desktop.Opened()[0], strTaken);
}

TEST_F(DialogTest, ControlsStandAtTheirDialogUnitRectangles)
{
    // Dialog units by their definition, in floating point: x a quarter of the average width of the
    // 52 letters (that average in whole pixels), y an eighth of the font's height; pixels to nearest.
    const QFontMetrics metrics(WidgetOf(&dlg)->font());
    const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const double averageWidth = std::round(metrics.horizontalAdvance(letters) / 52.0);
    const double height = metrics.height();
    // With an average width of 6, x(423) is 634.5 and rounds away from zero to 635; with a height
    // of 13, y(123) is 199.875 and gives 200.
    auto x = [&](int v) { return static_cast<int>(std::lround(v * averageWidth / 4)); };
    auto y = [&](int v) { return static_cast<int>(std::lround(v * height / 8)); };
    EXPECT_EQ(WidgetOf(&dlg)->size(), QSize(x(423), y(123)));
    const DialogTemplate& dialog = GetDialogTemplate(IDD_BRUSHWICK_DIALOG);
    for (int i = 0; i < dialog.nControls; ++i) {
        const DialogControl& c = dialog.pControls[i];
        // IDC_STATIC is not a unique ID, so Control() could not pick out one such control.
        if (c.nID == IDC_STATIC)
            continue;
        // Both edges are rounded, not the size, so neighbours that share an edge in dialog units
        // share it in pixels. At an average width of 6, a control at 1 that is 1 wide runs from 2
        // up to 3 and is 1 pixel wide, though x(1) is 2. The -1 is there because QRect's second
        // corner is inclusive.
        const QRect expected(QPoint(x(c.x), y(c.y)), QPoint(x(c.x + c.cx) - 1, y(c.y + c.cy) - 1));
        const QRect actual = Control(c.nID)->geometry();
        EXPECT_EQ(actual.topLeft(), expected.topLeft()) << c.pszText;
        EXPECT_EQ(actual.height(), expected.height()) << c.pszText;
        // Labels may grow to fit this desktop's font; nothing shrinks.
        EXPECT_GE(actual.width(), expected.width()) << c.pszText;
    }
}

}  // namespace
