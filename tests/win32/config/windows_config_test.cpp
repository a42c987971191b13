// The configuration under Windows: failures named with the system's own texts, a file another program
// holds without sharing, quotes kept in the path, names beyond ASCII.
#include <gtest/gtest.h>

#include "scripted_desktop.h"
#include "windows_files.h"
#include "temp_tree.h"
#include "ui/brushwick_dlg.h"

namespace {

TEST(WindowsConfigTest, AFailedOpenIsNamedWithTheSystemsTextForItsCause)
{
    TempDir dir;
    ScriptedDesktop desktop;
    CBrushwickDlg dlg;
    WriteFile(dir / "held.txt", "PATH=a\r\n");
    // The file must be written before it is held, because the hold shuts out other opens. The hold
    // lasts to the end of the test, so it covers the loop, and it is destroyed before the
    // temporary folder, which was declared earlier.
    HeldFile held(dir / "held.txt");
    ASSERT_TRUE(held.IsOpen());
    // The quotes in the last row belong to the path. Windows forbids them in names, so the cause
    // is an invalid name; if they were stripped, the cause would be a missing file, as quoted.txt
    // is never created.
    const struct {
        std::string path;
        uint32_t nError;
    } cases[] = {
        {dir / "missing.txt", kTestErrorFileNotFound},
        {dir / "no-folder\\cfg.txt", kTestErrorPathNotFound},
        {dir / "held.txt", kTestErrorSharingViolation},
        {"\"" + (dir / "quoted.txt") + "\"", kTestErrorInvalidName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        dlg.m_strConfigFile = c.path.c_str();
        EXPECT_FALSE(dlg.LoadConfig());
        EXPECT_EQ(dlg.m_strLoadFailure, c.path + ": " + SystemErrorText(c.nError));
    }
    // Each failed load shows one box, so four rows give four boxes.
    EXPECT_EQ(desktop.Boxes().size(), std::size(cases));
}

TEST(WindowsConfigTest, AFolderIsNoConfiguration)
{
    TempDir dir;
    ScriptedDesktop desktop;
    CBrushwickDlg dlg;
    dlg.m_strConfigFile = dir.path().string();
    EXPECT_FALSE(dlg.LoadConfig());
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the wording of the cause open.
    EXPECT_EQ(dlg.m_strLoadFailure.str().rfind(dir.path().string() + ": ", 0), 0u);
}

TEST(WindowsConfigTest, PathsAndFileNamesBeyondAsciiStayUtf8)
{
    TempDir dir;
    ScriptedDesktop desktop;
    CBrushwickDlg dlg;
    // This folder is named in the configuration but never created: loading keeps the path without
    // needing the folder to exist.
    const std::string folder = dir / "Z\xC3\xBCrich \xE2\x82\xAC";
    dlg.m_strConfigFile = (dir / "r\xC3\xA9glages.txt").c_str();
    WriteFile(dlg.m_strConfigFile.str(), "FILTER=*.\xC3\xA9t\xC3\xA9\r\nPATH=" + folder + "\r\n");
    ASSERT_TRUE(dlg.LoadConfig());
    // Stops the test here if the count is wrong, because the next lines read element 0.
    ASSERT_EQ(dlg.m_folders.GetSize(), 1);
    EXPECT_EQ(dlg.m_folders[0]->m_strPath, folder.c_str());
    EXPECT_EQ(dlg.m_folders[0]->m_filters[0], "*.\xC3\xA9t\xC3\xA9");
    // Comes last because the checks above still read through m_folders[0].
    dlg.FreeFolders();
}

}  // namespace
