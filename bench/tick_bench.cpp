// bench_ticks: one run in the real dialog on Qt's offscreen platform, timing the status display's ticks.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <vector>

#include "platform/app.h"
#include "ui/brushwick_dlg.h"

namespace {

// Measures how evenly status ticks arrive while a real dialog works through a run. main writes a
// small configuration file, starts Qt and the application object, and blocks in DoModal while
// CTickDlg collects arrival times. Afterwards the times become gaps, sorted for maximum and
// median. The descriptor counts bracket the dialog's run, so that descriptors still open after it
// show as a difference.
constexpr const char* kUsage =
    "Usage: bench_ticks ROOT delete|test\n"
    "Runs the dialog modally on a configuration that sweeps ROOT and its subfolders for *.tmp;*.bak\n"
    "(AUTORUN, AUTOEXIT), deleting or in Test Mode, and prints one line:\n"
    "  mode=M files=N seconds=S ticks=T max_gap_ms=G median_gap_ms=D fds_before=A fds_after=B peak_rss_kb=K\n"
    "The gaps are between consecutive ticks of the 100 ms status timer while the run was going.\n";

using Clock = std::chrono::steady_clock;

int OpenDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// The dialog as the program shows it, noting when each status tick arrives during the run.
class CTickDlg : public CBrushwickDlg {
public:
    std::vector<Clock::time_point> m_ticks;

protected:
    void OnTimer(UINT_PTR nIDEvent) override
    {
        // The time is taken before the base handler runs, so a slow handler lengthens the gap to
        // the next tick. Ticks outside a run are left out.
        if (nIDEvent == 101 && m_bRunning)
            m_ticks.push_back(Clock::now());
        CBrushwickDlg::OnTimer(nIDEvent);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const bool bModeOk = argc == 3 && (std::strcmp(argv[2], "delete") == 0 || std::strcmp(argv[2], "test") == 0);
    if (!bModeOk) {
        std::fputs(kUsage, argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    // Has to precede QApplication, which picks its platform plugin when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string config = (std::filesystem::temp_directory_path() / "bench_ticks_config.txt").string();
    // The stream is a temporary, so the file is closed when this statement ends, before the dialog
    // reads it. PATH comes last because LoadConfig copies the settings read so far into the entry.
    std::ofstream(config, std::ios::binary) << "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nFILTER=*.tmp;*.bak\r\nPATH=" << argv[1]
                                            << "\r\n";
    // Qt keeps a reference to this count, so it must outlive the application; 1 hides ROOT and the
    // mode from Qt.
    int nQtArgc = 1;
    QApplication application(nQtArgc, argv);
    CWinApp app;
    app.SetRegistryKey("Orvelle");
    app.WriteProfileString("Default", "UpdateUrl", "");

    const int nFdsBefore = OpenDescriptors();
    CTickDlg dlg;
    dlg.m_strConfigFile = config.c_str();
    dlg.m_bTestMode = std::strcmp(argv[2], "test") == 0 ? TRUE : FALSE;
    const auto start = Clock::now();
    dlg.DoModal();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    const int nFiles = dlg.m_nFileCount.load();
    const int nFdsAfter = OpenDescriptors();
    std::filesystem::remove(config);

    std::vector<double> gaps;
    for (size_t i = 1; i < dlg.m_ticks.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(dlg.m_ticks[i] - dlg.m_ticks[i - 1]).count());
    std::sort(gaps.begin(), gaps.end());
    const double dMax = gaps.empty() ? 0 : gaps.back();
    // An even count takes the upper middle gap: of four gaps, index 2, the third smallest. Fewer
    // than two ticks leave no gaps, and both figures are 0.
    const double dMedian = gaps.empty() ? 0 : gaps[gaps.size() / 2];
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("mode=%s files=%d seconds=%.3f ticks=%zu max_gap_ms=%.1f median_gap_ms=%.1f fds_before=%d fds_after=%d "
                "peak_rss_kb=%ld\n",
                argv[2], nFiles, elapsed.count(), dlg.m_ticks.size(), dMax, dMedian, nFdsBefore, nFdsAfter,
                usage.ru_maxrss);
    return 0;
}
