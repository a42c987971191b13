// The window layer on real widgets: the edit box's bytes, message box icons, the templates' window
// styles, the About box's version line and the status surface's pixel ratio.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/resource.h"
#include "dialog_harness.h"
#include "platform/app.h"
#include "platform/qt/qt_desktop.h"
#include "ui/about_dlg.h"

namespace {

struct EditCase {
    const char* pszName;
    std::string set;    // the path the program puts into the edit box
    QString typed;      // what the user then types at its end
    int nBackspaces;    // and erases again afterwards
    std::string taken;  // what the data exchange takes back
};

void PrintTo(const EditCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

const EditCase kEditCases[] = {
    {"Utf8PathComesBackAsSet", "/tmp/caf\xc3\xa9 cfg.txt", "", 0, "/tmp/caf\xc3\xa9 cfg.txt"},
    {"InvalidUtf8PathComesBackAsSet", "/tmp/cfg\xff\xfe.txt", "", 0, "/tmp/cfg\xff\xfe.txt"},
    {"Latin1PathComesBackAsSet", "/tmp/caf\xe9.txt", "", 0, "/tmp/caf\xe9.txt"},
    {"TypedAndErasedAgainIsStillTheSetPath", "/tmp/cfg\xff.txt", "x", 1, "/tmp/cfg\xff.txt"},
    {"TypedTextIsInTheLocaleEncoding", "", QString::fromUtf8("caf\xc3\xa9"), 0, "caf\xc3\xa9"},
    {"EditedPathIsTheShownTextInTheLocaleEncoding", "/tmp/cfg\xff", "x", 0, "/tmp/cfg\xef\xbf\xbdx"},
};

/// Types text into the widget key by key, each key carrying its character as a keyboard's would.
void Type(QWidget* pWidget, const QString& text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, pWidget, static_cast<Qt::Key>(ch.toUpper().unicode()), QString(ch),
                            Qt::NoModifier);
}

class EditBoxTest : public ::testing::TestWithParam<EditCase> {
protected:
    ScriptedDesktop desktop;
    CBrushwickDlg dlg;
};

TEST_P(EditBoxTest, DataExchangeKeepsTheProgramsBytesUntilTheUserEdits)
{
    const EditCase& c = GetParam();
    WidgetOf(&dlg)->show();
    auto* pEdit = qobject_cast<QLineEdit*>(WidgetOf(dlg.GetDlgItem(IDC_CONFIG_FILE)));
    ASSERT_NE(pEdit, nullptr);
    dlg.m_strConfigFile = "an earlier path";
    dlg.UpdateData(FALSE);
    dlg.m_strConfigFile = CString(c.set);
    dlg.UpdateData(FALSE);
    pEdit->setFocus();
    pEdit->end(false);
    Type(pEdit, c.typed);
    for (int i = 0; i < c.nBackspaces; ++i)
        QTest::keyClick(pEdit, Qt::Key_Backspace);
    dlg.m_strConfigFile = "";
    dlg.UpdateData(TRUE);
    EXPECT_EQ(dlg.m_strConfigFile.str(), c.taken);
    // Taken twice, the same.
    dlg.UpdateData(TRUE);
    EXPECT_EQ(dlg.m_strConfigFile.str(), c.taken);
}

INSTANTIATE_TEST_SUITE_P(Texts, EditBoxTest, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The desktop's opener is a stand-in on PATH that writes down the address it was given.
TEST(OpenDocumentTest, PathThatIsNotUtf8OpensTheSameFile)
{
    TempDir dir;
    fs::create_directories(dir / "bin");
    fs::copy_file(CHILD_STATE_PROBE, dir / "bin/xdg-open");
    const std::string searchPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (dir / "bin" + ":" + searchPath).c_str(), 1);
    const std::string opened = dir / "opened.txt";
    setenv("BRUSHWICK_PROBE_OUTPUT", opened.c_str(), 1);
    const std::string paths[] = {dir / "cfg\xff\xfe \xe9.txt", dir / "caf\xc3\xa9 100%.txt", "relative\xff.txt"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        fs::remove(opened);
        CQtDesktop desktop;
        desktop.OpenDocument(CString(path));
        WaitFor([&] { return fs::exists(opened); });
        const std::string report = ReadFile(opened);
        const std::string argument = report.substr(0, report.find('\n'));
        ASSERT_TRUE(argument.starts_with("argument ")) << report;
        const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(argument.substr(9)));
        EXPECT_EQ(url.scheme(), "file");
        const std::string absolute = path.starts_with('/') ? path : (fs::current_path() / path).string();
        EXPECT_EQ(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString(), absolute);
    }
    setenv("PATH", searchPath.c_str(), 1);
    unsetenv("BRUSHWICK_PROBE_OUTPUT");
}

struct IconCase {
    const char* pszName;
    UINT nType;
    bool bOwned;
    QMessageBox::Icon icon;
};

void PrintTo(const IconCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

const IconCase kIconCases[] = {
    {"YesNo", MB_YESNO, true, QMessageBox::NoIcon},
    {"YesNoWithoutOwner", MB_YESNO, false, QMessageBox::NoIcon},
    {"YesNoWarning", MB_YESNO | MB_ICONWARNING, true, QMessageBox::Warning},
    {"YesNoQuestion", MB_YESNO | MB_ICONQUESTION, true, QMessageBox::Question},
    {"YesNoQuestionWithoutOwner", MB_YESNO | MB_ICONQUESTION, false, QMessageBox::Question},
    {"Ok", MB_OK, true, QMessageBox::NoIcon},
    {"OkWarning", MB_OK | MB_ICONWARNING, true, QMessageBox::Warning},
};

class BoxIconTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(BoxIconTest, BoxShowsTheIconItsTypeAsksFor)
{
    const IconCase& c = GetParam();
    CQtDesktop desktop;
    QMessageBox::Icon shown = QMessageBox::NoIcon;
    bool bSeen = false;
    QTimer::singleShot(0, [&] {
        auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(pBox, nullptr);
        bSeen = true;
        shown = pBox->icon();
        QTest::keyClick(pBox, Qt::Key_Escape);
    });
    if (c.bOwned)
        desktop.MessageBox("text", "caption", c.nType);
    else
        desktop.MessageBoxWithoutOwner("text", "caption", c.nType);
    ASSERT_TRUE(bSeen);
    EXPECT_EQ(shown, c.icon);
}

INSTANTIATE_TEST_SUITE_P(Types, BoxIconTest, ::testing::ValuesIn(kIconCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

// What each template's styles ask of the window: caption, window menu and close box always, a
// maximise box only where the template has one, a minimise box nowhere.
TEST(TemplateStyleTest, WindowButtonsFollowTheTemplate)
{
    ScriptedDesktop desktop;
    CBrushwickDlg main;
    CAboutDlg about;
    struct {
        const char* pszName;
        CDialog* pDialog;
        bool bMaximise;
    } const cases[] = {{"main", &main, true}, {"about", &about, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Qt::WindowFlags flags = WidgetOf(c.pDialog)->windowFlags();
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_EQ(flags.testFlag(Qt::WindowMaximizeButtonHint), c.bMaximise);
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    }
}

TEST(AboutBoxTest, ShowsTheProgramsOwnVersion)
{
    CAboutDlg about;
    QStringList texts;
    for (const QLabel* pLabel : WidgetOf(&about)->findChildren<QLabel*>())
        texts << pLabel->text();
    EXPECT_TRUE(texts.contains("Brushwick Version " BRUSHWICK_PROJECT_VERSION)) << texts.join('|').toStdString();
    EXPECT_STREQ(GetVersionText(), BRUSHWICK_PROJECT_VERSION);
}

/// The scale factor this process was started with: 1 unless QT_SCALE_FACTOR says otherwise.
double ScaleFactor()
{
    const char* pszFactor = std::getenv("QT_SCALE_FACTOR");
    return pszFactor != nullptr ? std::atof(pszFactor) : 1.0;
}

/// TRUE when some 2 x 2 block of device pixels in the rectangle is not of one colour: drawing at
/// half the resolution and scaling up never gives one.
bool HasDetailFinerThanTwoPixels(const QImage& image, const QRect& rect)
{
    for (int y = rect.top(); y + 1 <= rect.bottom(); y += 2)
        for (int x = rect.left(); x + 1 <= rect.right(); x += 2) {
            const QRgb pixel = image.pixel(x, y);
            if (image.pixel(x + 1, y) != pixel || image.pixel(x, y + 1) != pixel || image.pixel(x + 1, y + 1) != pixel)
                return true;
        }
    return false;
}

TEST(StatusSurfaceTest, IsDrawnAtTheScreensPixelRatio)
{
    ScriptedDesktop desktop;
    CBrushwickDlg dlg;
    QWidget* pWidget = WidgetOf(&dlg);
    pWidget->show();
    const qreal ratio = pWidget->devicePixelRatioF();
    ASSERT_EQ(ratio, ScaleFactor());
    CDC* pDC = dlg.GetDC();
    dlg.DrawStatus(pDC);
    dlg.ReleaseDC(pDC);
    const QImage& surface = SurfaceOf(&dlg);
    EXPECT_EQ(surface.devicePixelRatio(), ratio);
    EXPECT_EQ(surface.size(), pWidget->size() * ratio);
    if (ratio < 2)
        return;
    // What reaches the screen: the status lines' text has detail at the screen's own resolution.
    const QImage shown = pWidget->grab().toImage();
    CRect area;
    dlg.GetDlgItem(IDC_STATUS)->GetWindowRect(&area);
    dlg.ScreenToClient(&area);
    const QRect device(area.left * ratio, area.top * ratio, area.Width() * ratio, 60 * ratio);
    EXPECT_TRUE(HasDetailFinerThanTwoPixels(shown, device));
}

}  // namespace

