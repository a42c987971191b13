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

// The names are checked at the file system in UTF-16, written out here: a name the tests' helpers or
// the program took through the ANSI code page would be another name there.
TEST(WindowsConfigTest, PathsAndFileNamesBeyondAsciiStayUtf8)
{
    TempDir dir;
    ScriptedDesktop desktop;
    CBrushwickDlg dlg;
    const std::string folder = dir / "Z\xC3\xBCrich \xE2\x82\xAC";
    // Cyrillic Io, e-acute, a CJK letter: beyond every ANSI code page the tests run under.
    const std::string doomed = "\xD0\x81t\xC3\xA9 \xE6\x97\xA5.\xC3\xA9t\xC3\xA9";
    dlg.m_strConfigFile = (dir / "r\xC3\xA9glages.txt").c_str();
    WriteFile(dlg.m_strConfigFile.str(), "FILTER=*.\xC3\xA9t\xC3\xA9\r\nPATH=" + folder + "\r\n");
    WriteFile(folder + "\\" + doomed);
    WriteFile(folder + "\\kept.txt");
    const std::wstring wideFolder = dir.path().wstring() + L"\\Z\u00FCrich \u20AC";
    ASSERT_TRUE(EntryExists(dir.path().wstring() + L"\\r\u00E9glages.txt"));
    ASSERT_TRUE(EntryExists(wideFolder + L"\\\u0401t\u00E9 \u65E5.\u00E9t\u00E9"));
    ASSERT_TRUE(dlg.LoadConfig());
    ASSERT_EQ(dlg.m_folders.GetSize(), 1);
    EXPECT_EQ(dlg.m_folders[0]->m_strPath, folder.c_str());
    EXPECT_EQ(dlg.m_folders[0]->m_filters[0], "*.\xC3\xA9t\xC3\xA9");
    dlg.RunSweep();
    EXPECT_FALSE(EntryExists(wideFolder + L"\\\u0401t\u00E9 \u65E5.\u00E9t\u00E9"));
    EXPECT_TRUE(EntryExists(wideFolder + L"\\kept.txt"));
    EXPECT_EQ(dlg.m_nFileCount, 1);
    EXPECT_EQ(dlg.m_nErrorCount, 0);
    EXPECT_TRUE(desktop.Failures().empty());
    dlg.FreeFolders();
}

// Names each ANSI code page the tests run under holds, and which read as other letters in the others.
struct AnsiNames {
    unsigned nCodePage;
    const char* pszKept;    // UTF-8
    const char* pszFolder;
    const char* pszLog;
};

const AnsiNames kAnsiNames[] = {
    {1252, "B\xC3\xBC" "cher.txt", "M\xC3\xBCller", "Protokoll \xC3\xA9t\xC3\xA9.txt"},
    {1250, "\xC5\x81\xC3\xB3" "d\xC5\xBA.txt", "Dvo\xC5\x99\xC3\xA1k", "Z\xC3\xA1znam \xC5\x99.txt"},
};

const AnsiNames& NamesOfThisCodePage()
{
    for (const AnsiNames& names : kAnsiNames)
        if (names.nCodePage == AnsiCodePage())
            return names;
    ADD_FAILURE() << "no names for the ANSI code page " << AnsiCodePage() << "; run with LC_ALL=en_US.UTF-8 or pl_PL.UTF-8";
    return kAnsiNames[0];
}

TEST(AnsiCodePageTest, FileThatIsNotUtf8IsReadInTheAnsiCodePage)
{
    const AnsiNames& names = NamesOfThisCodePage();
    TempDir dir;
    ScriptedDesktop desktop;
    CBrushwickDlg dlg;
    // Joined as text: the folder's path is ASCII, and a path object would read the name's UTF-8 bytes
    // as characters of their own.
    const std::string folder = dir.path().string() + "\\" + names.pszFolder;
    const std::string text = std::string("INVERSEFILTER=TRUE\r\nFILTER=") + names.pszKept + ";keep.txt\r\nLOGFILE=" +
                             names.pszLog + "\r\nPATH=" + folder + "\r\n";
    const std::string bytes = InAnsiCodePage(text);
    ASSERT_NE(bytes, "");
    ASSERT_NE(bytes, text);  // not UTF-8 at all, or the file would be read as UTF-8
    dlg.m_strConfigFile = (dir / "ansi.txt").c_str();
    WriteFile(dlg.m_strConfigFile.str(), bytes);
    ASSERT_TRUE(dlg.LoadConfig());
    ASSERT_EQ(dlg.m_folders.GetSize(), 1);
    EXPECT_EQ(dlg.m_folders[0]->m_strPath, folder.c_str());
    ASSERT_EQ(dlg.m_folders[0]->m_filters.GetSize(), 2);
    EXPECT_EQ(dlg.m_folders[0]->m_filters[0], names.pszKept);
    EXPECT_EQ(dlg.m_strLogFile, names.pszLog);
    EXPECT_TRUE(desktop.Boxes().empty());
    dlg.FreeFolders();
}

TEST(AnsiCodePageTest, FileThatIsUtf8StaysUtf8AndAnErrorKeepsItsLine)
{
    const AnsiNames& names = NamesOfThisCodePage();
    TempDir dir;
    ScriptedDesktop desktop;
    CBrushwickDlg dlg;
    dlg.m_strConfigFile = (dir / "utf8.txt").c_str();
    WriteFile(dlg.m_strConfigFile.str(), std::string("FILTER=") + names.pszKept + "\r\nPATH=" + names.pszFolder + "\r\n");
    ASSERT_TRUE(dlg.LoadConfig());
    ASSERT_EQ(dlg.m_folders.GetSize(), 1);
    EXPECT_EQ(dlg.m_folders[0]->m_strPath, names.pszFolder);
    EXPECT_EQ(dlg.m_folders[0]->m_filters[0], names.pszKept);
    dlg.FreeFolders();
    // Line ends and equals signs are the same bytes in every ANSI code page: a rejected line keeps its number.
    WriteFile(dlg.m_strConfigFile.str(), InAnsiCodePage(std::string("PATH=") + names.pszFolder + "\r\nfilter=x\r\n"));
    EXPECT_FALSE(dlg.LoadConfig());
    ASSERT_EQ(desktop.Boxes().size(), 1u);
    EXPECT_TRUE(desktop.Boxes()[0].strText.str().starts_with("Config file error line 2")) << desktop.Boxes()[0].strText.str();
    EXPECT_EQ(dlg.m_folders[0]->m_strPath, names.pszFolder);
}

}  // namespace
