// The status display: the three lines and the area they are painted in, before, during and after a run.
#include <gtest/gtest.h>

#include <thread>

#include "app/resource.h"
#include "dialog_harness.h"

namespace {

// Records what is drawn instead of drawing it.
class RecordingDC final : public CDC {
public:
    std::vector<std::pair<std::string, CRect>> lines;
    CRect filled;
    int nBkMode = 0;

    void FillRect(const CRect* lpRect, CBrush* pBrush) override
    {
        filled = *lpRect;
        EXPECT_EQ(pBrush, CBrush::FromStock(LTGRAY_BRUSH));
    }
    int SetBkMode(int nMode) override { return std::exchange(nBkMode, nMode); }
    int DrawText(const CString& str, CRect* lpRect, UINT nFormat) override
    {
        EXPECT_EQ(nFormat, 0u);
        lines.emplace_back(str.str(), *lpRect);
        return lpRect->Height();
    }
};

class StatusDisplayTest : public ::testing::Test {
protected:
    TempDir dir;
    ScriptedDesktop desktop;
    CBrushwickDlg dlg;

    std::vector<std::string> Draw()
    {
        RecordingDC dc;
        dlg.DrawStatus(&dc);
        std::vector<std::string> texts;
        for (const auto& [text, rect] : dc.lines)
            texts.push_back(text);
        return texts;
    }
};

TEST_F(StatusDisplayTest, LinesBeforeDuringAndAfterARun)
{
    using Lines = std::vector<std::string>;
    EXPECT_EQ(Draw(), (Lines{"Current Path:", "0 files 0 errors ", ""}));

    BlockingLog log;
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "cfg.txt", "CREATELOG=TRUE\r\nLOGFILE=" + log.path() + "\r\nFILTER=*.tmp\r\nPATH=" + (dir / "t"));
    dlg.m_strConfigFile = (dir / "cfg.txt").c_str();
    dlg.RunSweep();
    dlg.LoadConfig();
    std::thread run([&] { dlg.RunSweep(); });
    // The run waits at the log line of the file it is at, before deleting or counting it.
    const std::string pathLine = "Current Path:" + (dir / "t/a.tmp");
    WaitFor([&] { return Draw()[0] == pathLine; });
    EXPECT_EQ(Draw(), (Lines{pathLine, "0 files 0 errors ", "Processing..."}));
    log.Release();
    run.join();
    EXPECT_EQ(Draw(), (Lines{pathLine, "1 files 0 errors ", "Ready"}));

    // Test Mode, as last taken from the check box, drops the error count.
    dlg.m_bTestMode = TRUE;
    EXPECT_EQ(Draw()[1], "1 files");
}

TEST_F(StatusDisplayTest, LinesAreTwentyPixelsHighOverTheStatusArea)
{
    RecordingDC dc;
    dlg.DrawStatus(&dc);
    CRect area;
    dlg.GetDlgItem(IDC_STATUS)->GetWindowRect(&area);
    dlg.ScreenToClient(&area);
    EXPECT_EQ(dc.filled, area);
    EXPECT_EQ(dc.nBkMode, TRANSPARENT);
    ASSERT_EQ(dc.lines.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const CRect& line = dc.lines[static_cast<size_t>(i)].second;
        EXPECT_EQ(line, (CRect{area.left, area.top + 20 * i, area.right, area.top + 20 * (i + 1)}));
    }
}

TEST_F(StatusDisplayTest, RunDisablesRunUntilATickAfterItsEnd)
{
    BlockingLog log;
    WriteFile(dir / "cfg.txt", "CREATELOG=TRUE\r\nLOGFILE=" + log.path());
    dlg.m_strConfigFile = (dir / "cfg.txt").c_str();
    dlg.UpdateData(FALSE);
    CWnd* pRun = dlg.GetDlgItem(IDC_RUN);
    dlg.OnRun();
    EXPECT_FALSE(pRun->IsWindowEnabled());
    log.Release();
    WaitFor([&] { return pRun->IsWindowEnabled() != FALSE; });
    EXPECT_FALSE(dlg.m_bRunning);
    EXPECT_EQ(log.Content(), "0 files  0 errors\r\n");
}

}  // namespace
