// Tests of LoadConfig: configuration bytes to folder entries, options and the one error box.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/module.h"
#include "scripted_desktop.h"
#include "temp_tree.h"
#include "ui/brushwick_dlg.h"

using namespace std::string_literals;

namespace {

// A value copy of what the tests compare of a CFolder. The defaults describe a PATH line with no
// per-folder key above it, so {"x"} in a table means path x, one empty mask, subfolders walked,
// filter not inverted.
struct Entry {
    std::string path;
    // No filter text means a list of one empty mask, not an empty list: splitting "" at semicolons
    // still gives one piece, just as "*.tmp;" gives two.
    std::vector<std::string> masks = {""};
    BOOL subfolders = TRUE;
    BOOL inverse = FALSE;
    bool operator==(const Entry&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Entry.
// PrintToString escapes control characters, which keeps a path such as "x\n" readable in a failure
// message.
void PrintTo(const Entry& entry, std::ostream* os)
{
    *os << "{path " << testing::PrintToString(entry.path) << ", masks " << testing::PrintToString(entry.masks)
        << ", subfolders " << entry.subfolders << ", inverse " << entry.inverse << "}";
}

// Defaults are the values every load starts from.
struct Options {
    // The tables set members by designated initializers, which must follow the declaration order,
    // and OptionsOf fills them by position. Reordering these members therefore means changing
    // both.
    BOOL createLog = FALSE;
    std::string logFile = "BrushwickLog.txt";
    BOOL showLog = FALSE;
    BOOL autoRun = FALSE;
    BOOL autoExit = FALSE;
    bool operator==(const Options&) const = default;
};

void PrintTo(const Options& options, std::ostream* os)
{
    *os << "{CreateLog " << options.createLog << ", LogFile " << testing::PrintToString(options.logFile)
        << ", ShowLog " << options.showLog << ", AutoRun " << options.autoRun << ", AutoExit " << options.autoExit
        << "}";
}

// Copies the list into plain values in list order, so a comparison checks the order of the PATH
// lines as well as their contents.
std::vector<Entry> EntriesOf(const CBrushwickDlg& dlg)
{
    std::vector<Entry> entries;
    for (INT_PTR i = 0; i < dlg.m_folders.GetSize(); ++i) {
        const CFolder* pFolder = dlg.m_folders[i];
        // The explicit {} for the masks overrides the default of one empty mask. Without it each
        // entry would begin with an extra "" ahead of the masks pushed below.
        Entry entry{pFolder->m_strPath.str(), {}, pFolder->m_bProcessSubfolders, pFolder->m_bInverseFilter};
        for (INT_PTR j = 0; j < pFolder->m_filters.GetSize(); ++j)
            entry.masks.push_back(pFolder->m_filters[j].str());
        entries.push_back(entry);
    }
    return entries;
}

Options OptionsOf(const CBrushwickDlg& dlg)
{
    // Positional: four of the five members are BOOL, so two of them swapped here would still
    // compile and only show as wrong results.
    return {dlg.m_bCreateLog, dlg.m_strLogFile.str(), dlg.m_bShowLog, dlg.m_bAutoRun, dlg.m_bAutoExit};
}

// Values no load produces by itself, so that a load that forgets to reset or to keep them shows.
void SetNonDefaultOptions(CBrushwickDlg& dlg)
{
    dlg.m_bCreateLog = dlg.m_bShowLog = dlg.m_bAutoRun = dlg.m_bAutoExit = TRUE;
    // No table case names this file, so finding it after a load of a readable file means LOGFILE
    // was not set back to its default.
    dlg.m_strLogFile = "previous.txt";
}

// Lines count from 1, and a CR ends a line with or without an LF after it: in
// "PATH=a\rPATH=b\r\r\n" the empty line is number 3.
std::string LineError(int nLine)
{
    return "Config file error line " + std::to_string(nLine);
}

// The box's message and, under it for the person who reads it, the reason standard error gives.
void ExpectOneBox(const ScriptedDesktop& desktop, const std::string& strText, const CBrushwickDlg& dlg)
{
    const std::vector<RecordedBox> boxes = desktop.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_FALSE(dlg.m_strLoadFailure.IsEmpty());
    EXPECT_EQ(boxes[0].strText.str(), strText + "\n\n" + dlg.m_strLoadFailure.str());
    EXPECT_EQ(boxes[0].strCaption, AfxGetAppName());
    EXPECT_EQ(boxes[0].nType, MB_OK);
}

// Entries and options are expected for rejected files too: the lines before the bad one have
// already taken effect and stay. No message means that no box may appear. The bytes are a
// std::string because some cases hold NULs, which need the s suffix on their literals.
struct ConfigCase {
    const char* name;
    std::string bytes;
    BOOL result;
    std::vector<Entry> entries;
    Options options;
    std::optional<std::string> message;
};

const std::string kExample =
    "CREATELOG=TRUE\r\n"
    "LOGFILE=C:\\Logs\\sweep.txt\r\n"
    "FILTER=*.tmp;*.bak\r\n"
    "PATH=C:\\Temp\r\n"
    "PROCESSSUBFOLDERS=FALSE\r\n"
    "PATH=D:\\Cache\r\n"
    "FILTER=*.keep\r\n"
    "INVERSEFILTER=TRUE\r\n"
    "PATH=D:\\Drop\r\n"
    "AUTOEXIT=yes\r\n";

const std::vector<Entry> kExampleEntries = {
    {"C:\\Temp", {"*.tmp", "*.bak"}, TRUE, FALSE},
    {"D:\\Cache", {"*.tmp", "*.bak"}, FALSE, FALSE},
    {"D:\\Drop", {"*.keep"}, FALSE, TRUE},
};

// autoExit stays FALSE although the example has an AUTOEXIT line, because its value is "yes" and
// only the exact text TRUE switches an option on.
const Options kExampleOptions = {.createLog = TRUE, .logFile = "C:\\Logs\\sweep.txt"};

// Must follow kExample and its expectations, which are copied in while this table is initialized.
// Several rows rest on the key being the text between the last two equals signs of a line:
// "PATH=FILTER=*.tmp" sets the filter, and "PATH=C:\a=b" fails because its key would be "C:\a". An
// LF alone ends no line, so the LF-only file is a single line whose key would be "TRUE\nPATH".
const std::vector<ConfigCase> kConfigCases = {
    {"ten-line example", kExample, TRUE, kExampleEntries, kExampleOptions, std::nullopt},
    {"example with an empty line 11", kExample + "\r\n", FALSE, kExampleEntries, kExampleOptions, LineError(11)},
    {"empty file", "", TRUE, {}, {}, std::nullopt},
    {"last line without line end", "FILTER=*.a\r\nPATH=x", TRUE, {{"x", {"*.a"}}}, {}, std::nullopt},
    {"last byte a lone CR", "PATH=a\r\nPATH=b\r", TRUE, {{"a"}, {"b"}}, {}, std::nullopt},
    {"second CR LF at the end", "PATH=x\r\n\r\n", FALSE, {{"x"}}, {}, LineError(2)},
    {"blank line in the middle", "CREATELOG=TRUE\r\n\r\nPATH=x\r\n", FALSE, {}, {.createLog = TRUE}, LineError(2)},
    {"line without equals sign", "PATH=x\r\nPATH\r\n", FALSE, {{"x"}}, {}, LineError(2)},
    {"LF-only file is one line", "CREATELOG=TRUE\nPATH=x\n", FALSE, {}, {}, LineError(1)},
    {"single PATH line ending in LF", "PATH=x\n", TRUE, {{"x\n"}}, {}, std::nullopt},
    {"final FILTER= without line end", "PATH=x\r\nFILTER=", FALSE, {{"x"}}, {}, LineError(2)},
    {"FILTER= with line end empties the filter", "FILTER=*.a\r\nFILTER=\r\nPATH=x\r\n", TRUE, {{"x"}}, {},
     std::nullopt},
    {"blanks around the equals sign", "PATH = x\r\n", FALSE, {}, {}, LineError(1)},
    {"blank after the equals sign", "PATH= x\r\n", TRUE, {{" x"}}, {}, std::nullopt},
    {"empty PATH value", "PATH=\r\n", TRUE, {{""}}, {}, std::nullopt},
    {"lower-case key", "filter=*.tmp\r\n", FALSE, {}, {}, LineError(1)},
    {"INVERSEFILTER only for exact TRUE", "INVERSEFILTER=TRUE\r\nPATH=a\r\nINVERSEFILTER=true\r\nPATH=b\r\n", TRUE,
     {{"a", {""}, TRUE, TRUE}, {"b", {""}, TRUE, FALSE}}, {}, std::nullopt},
    {"PROCESSSUBFOLDERS off only for exact FALSE",
     "PROCESSSUBFOLDERS=FALSE\r\nPATH=a\r\nPROCESSSUBFOLDERS=false\r\nPATH=b\r\n", TRUE,
     {{"a", {""}, FALSE, FALSE}, {"b", {""}, TRUE, FALSE}}, {}, std::nullopt},
    {"per-folder keys never act on PATH lines above",
     "PATH=a\r\nFILTER=*.b\r\nINVERSEFILTER=TRUE\r\nPROCESSSUBFOLDERS=FALSE\r\nPATH=b\r\n", TRUE,
     {{"a", {""}, TRUE, FALSE}, {"b", {"*.b"}, FALSE, TRUE}}, {}, std::nullopt},
    {"equals sign inside a PATH value", "PATH=C:\\a=b\r\n", FALSE, {}, {}, LineError(1)},
    {"key is the text between the last two equals signs", "PATH=FILTER=*.tmp\r\nPATH=x\r\n", TRUE,
     {{"x", {"*.tmp"}}}, {}, std::nullopt},
    {"filter text split at semicolons",
     "PATH=none\r\nFILTER=*.tmp;\r\nPATH=trailing\r\nFILTER=;\r\nPATH=lone\r\nFILTER=*.tmp; *.bak\r\nPATH=blank\r\n"
     "FILTER=*.a;;*.a\r\nPATH=twice\r\n",
     TRUE,
     {{"none", {""}},
      {"trailing", {"*.tmp", ""}},
      {"lone", {"", ""}},
      {"blank", {"*.tmp", " *.bak"}},
      {"twice", {"*.a", "", "*.a"}}},
     {}, std::nullopt},
    {"option given twice takes the last",
     "AUTORUN=TRUE\r\nLOGFILE=first.txt\r\nAUTORUN=no\r\nSHOWLOG=no\r\nSHOWLOG=TRUE\r\nLOGFILE=\r\n", TRUE, {},
     {.logFile = "", .showLog = TRUE}, std::nullopt},
    {"option after the last PATH", "PATH=x\r\nAUTOEXIT=TRUE\r\nCREATELOG=TRUE", TRUE, {{"x"}},
     {.createLog = TRUE, .autoExit = TRUE}, std::nullopt},
    {"lone CR counts as a line end", "PATH=a\rPATH=b\r\r\nPATH=c\r\n", FALSE, {{"a"}, {"b"}}, {}, LineError(3)},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBFPATH=x\r\n", FALSE, {}, {}, LineError(1)},
    {"NUL bytes inside values", "FILTER=*.a\0;b\r\nPATH=a\0b\r\nLOGFILE=l\0g\r\n"s, TRUE,
     {{"a\0b"s, {"*.a\0"s, "b"}}}, {.logFile = "l\0g"s}, std::nullopt},
};

TEST(LoadConfig, TableOfFiles)
{
    for (const ConfigCase& c : kConfigCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScriptedDesktop desktop;
        CBrushwickDlg dlg;
        CFolder sentinel;
        SetNonDefaultOptions(dlg);
        dlg.m_pCurFolder = &sentinel;
        dlg.m_strConfigFile = dir / "BrushwickCfg.txt";
        WriteFile(dlg.m_strConfigFile.str(), c.bytes);

        EXPECT_EQ(dlg.LoadConfig(), c.result);

        EXPECT_EQ(EntriesOf(dlg), c.entries);
        EXPECT_EQ(OptionsOf(dlg), c.options);
        const CFolder* pLast = dlg.m_folders.IsEmpty() ? nullptr : dlg.m_folders[dlg.m_folders.GetSize() - 1];
        EXPECT_EQ(dlg.m_pCurFolder, pLast);
        if (c.message)
            ExpectOneBox(desktop, *c.message, dlg);
        else
            EXPECT_TRUE(desktop.Boxes().empty());
    }
}

// The path is built by a function because the temporary folder exists only once the test runs. A
// lambda in the table must capture nothing and return exactly std::string to convert to this
// pointer type.
struct BadPath {
    const char* name;
    std::string (*make)(const TempDir& dir);
};

const BadPath kBadPaths[] = {
    {"missing file", [](const TempDir& dir) { return dir / "missing.txt"; }},
    {"empty path", [](const TempDir&) { return std::string(); }},
    {"folder", [](const TempDir& dir) { return dir.path().string(); }},
};

TEST(LoadConfig, FailedOpenEmptiesListAndKeepsOptions)
{
    for (const BadPath& bad : kBadPaths) {
        SCOPED_TRACE(bad.name);
        TempDir dir;
        ScriptedDesktop desktop;
        CBrushwickDlg dlg;
        CFolder sentinel;
        dlg.m_strConfigFile = dir / "BrushwickCfg.txt";
        WriteFile(dlg.m_strConfigFile.str(), "PATH=a\r\nPATH=b\r\n");
        ASSERT_TRUE(dlg.LoadConfig());
        SetNonDefaultOptions(dlg);
        const Options before = OptionsOf(dlg);
        dlg.m_pCurFolder = &sentinel;

        dlg.m_strConfigFile = bad.make(dir);
        EXPECT_EQ(dlg.LoadConfig(), FALSE);

        ExpectOneBox(desktop, "Can not open config file", dlg);
        EXPECT_TRUE(dlg.m_folders.IsEmpty());
        EXPECT_EQ(OptionsOf(dlg), before);
        EXPECT_EQ(dlg.m_pCurFolder, &sentinel);
    }
}

TEST(LoadConfig, ReloadReplacesTheList)
{
    TempDir dir;
    ScriptedDesktop desktop;
    CBrushwickDlg dlg;
    dlg.m_strConfigFile = dir / "BrushwickCfg.txt";
    WriteFile(dlg.m_strConfigFile.str(), kExample);
    ASSERT_TRUE(dlg.LoadConfig());
    ASSERT_TRUE(dlg.LoadConfig());
    EXPECT_EQ(EntriesOf(dlg), kExampleEntries);

    WriteFile(dlg.m_strConfigFile.str(), "PATH=z\r\n");
    EXPECT_TRUE(dlg.LoadConfig());
    EXPECT_EQ(EntriesOf(dlg), (std::vector<Entry>{{"z"}}));
    EXPECT_EQ(dlg.m_pCurFolder, dlg.m_folders[0]);

    // A rejected reload still starts from an empty list.
    WriteFile(dlg.m_strConfigFile.str(), kExample + "\r\n");
    EXPECT_FALSE(dlg.LoadConfig());
    EXPECT_EQ(EntriesOf(dlg), kExampleEntries);
    ExpectOneBox(desktop, LineError(11), dlg);
}

struct AgeCase {
    const char* value;
    std::optional<int64_t> seconds;  // none: the line is rejected
};

// 36h is 36 * 3600 = 129600 seconds, and 36500d is 3153600000, more than a signed 32-bit integer
// holds. An empty value gives 0, with which IsOldEnough accepts every file. 1200000000d would fit
// 64 bits as seconds, about 1.04e14, but not once IsOldEnough multiplies it by 10000000, so it is
// rejected like the number too long to hold at all.
const AgeCase kAgeCases[] = {
    {"", 0},           {"0d", 0},          {"0s", 0},        {"45s", 45},          {"90m", 5400},
    {"36h", 129600},   {"7d", 604800},     {"007d", 604800}, {"36500d", 3153600000},
    {"7", {}},         {"d", {}},          {"7D", {}},       {"7w", {}},           {"-7d", {}},
    {"+7d", {}},       {" 7d", {}},        {"7d ", {}},      {"7 d", {}},          {"1.5d", {}},
    {"7dd", {}},       {"99999999999999999999d", {}},        {"1200000000d", {}},
};

// An age applies, like the switches, to the PATH lines after it; anything but digits and one unit is
// a bad line like any other.
TEST(LoadConfig, OlderThanTakesDigitsAndOneUnitAndAppliesToTheEntriesAfterIt)
{
    for (const AgeCase& c : kAgeCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.value)));
        TempDir dir;
        ScriptedDesktop desktop;
        CBrushwickDlg dlg;
        dlg.m_strConfigFile = dir / "BrushwickCfg.txt";
        WriteFile(dlg.m_strConfigFile.str(), "OLDERTHAN=2d\r\nPATH=a\r\nOLDERTHAN=" + std::string(c.value) +
                                                 "\r\nPATH=b\r\nPATH=c\r\n");
        EXPECT_EQ(dlg.LoadConfig(), c.seconds.has_value());
        ASSERT_GE(dlg.m_folders.GetSize(), 1);
        EXPECT_EQ(dlg.m_folders[0]->m_nOlderThan, 2 * 86400);
        if (!c.seconds) {
            EXPECT_EQ(dlg.m_folders.GetSize(), 1);
            ExpectOneBox(desktop, LineError(3), dlg);
            continue;
        }
        ASSERT_EQ(dlg.m_folders.GetSize(), 3);
        EXPECT_EQ(dlg.m_folders[1]->m_nOlderThan, *c.seconds);
        EXPECT_EQ(dlg.m_folders[2]->m_nOlderThan, *c.seconds);
        EXPECT_TRUE(desktop.Boxes().empty());
    }
}

struct AdministrationCase {
    const char* name;
    std::string lines;                      // before the second PATH line
    std::vector<std::string> skipFolders;   // of the second entry
    BOOL bRemoveEmptyFolders;
    BOOL bDeleteReadOnly;
    int nRejectedLine;                      // 0: the load succeeds
    std::vector<std::string> notes;
};

const AdministrationCase kAdministrationCases[] = {
    {"absent", "", {}, FALSE, FALSE, 0, {}},
    {"all three", "SKIPFOLDERS=.git;keep-*\r\nREMOVEEMPTYFOLDERS=TRUE\r\nDELETEREADONLY=TRUE\r\n", {".git", "keep-*"},
     TRUE, TRUE, 0, {}},
    {"empty values", "SKIPFOLDERS=\r\nREMOVEEMPTYFOLDERS=\r\nDELETEREADONLY=\r\n", {}, FALSE, FALSE, 0, {}},
    {"masks kept as written", "SKIPFOLDERS= cache;;*\r\n", {" cache", "", "*"}, FALSE, FALSE, 0, {}},
    {"last one wins", "SKIPFOLDERS=a\r\nSKIPFOLDERS=b\r\nDELETEREADONLY=TRUE\r\nDELETEREADONLY=FALSE\r\n", {"b"}, FALSE,
     FALSE, 0, {}},
    {"switches on only for TRUE", "REMOVEEMPTYFOLDERS=true\r\nDELETEREADONLY=1\r\n", {}, FALSE, FALSE, 0,
     {"line 3: REMOVEEMPTYFOLDERS=true is off: switches are on only for exactly TRUE",
      "line 4: DELETEREADONLY=1 is off: switches are on only for exactly TRUE"}},
    {"a path is no folder name", "SKIPFOLDERS=.git;tmp/keep\r\n", {}, FALSE, FALSE, 3, {}},
    {"a Windows path neither", "SKIPFOLDERS=C:\\keep\r\n", {}, FALSE, FALSE, 3, {}},
    {"lower-case key", "removeemptyfolders=TRUE\r\n", {}, FALSE, FALSE, 3, {}},
    {"whole folders that are never walked", "WHOLEFOLDERS=TRUE\r\nPROCESSSUBFOLDERS=FALSE\r\n", {}, FALSE, FALSE, 0,
     {"line 5: WHOLEFOLDERS=TRUE judges the subfolders, which PROCESSSUBFOLDERS=FALSE leaves as they are: this entry "
      "removes no folder"}},
};

// The three keys apply, like OLDERTHAN, to the PATH lines after them and never to those above;
// without them every entry is what it was before they existed.
TEST(LoadConfig, AdministrationKeysApplyToTheEntriesAfterThem)
{
    for (const AdministrationCase& c : kAdministrationCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScriptedDesktop desktop;
        CBrushwickDlg dlg;
        dlg.m_strConfigFile = dir / "BrushwickCfg.txt";
        WriteFile(dlg.m_strConfigFile.str(), "PATH=a\r\nFILTER=*.tmp\r\n" + c.lines + "PATH=b\r\n");
        EXPECT_EQ(dlg.LoadConfig(), c.nRejectedLine == 0);
        ASSERT_GE(dlg.m_folders.GetSize(), 1);
        const CFolder& first = *dlg.m_folders[0];
        EXPECT_EQ(first.m_skipFolders.GetSize(), 0);
        EXPECT_FALSE(first.m_bRemoveEmptyFolders);
        EXPECT_FALSE(first.m_bDeleteReadOnly);
        if (c.nRejectedLine != 0) {
            EXPECT_EQ(dlg.m_folders.GetSize(), 1);
            ExpectOneBox(desktop, LineError(c.nRejectedLine), dlg);
            continue;
        }
        ASSERT_EQ(dlg.m_folders.GetSize(), 2);
        const CFolder& second = *dlg.m_folders[1];
        std::vector<std::string> skipFolders;
        for (INT_PTR i = 0; i < second.m_skipFolders.GetSize(); ++i)
            skipFolders.push_back(second.m_skipFolders[i].str());
        EXPECT_EQ(skipFolders, c.skipFolders);
        EXPECT_EQ(second.m_bRemoveEmptyFolders, c.bRemoveEmptyFolders);
        EXPECT_EQ(second.m_bDeleteReadOnly, c.bDeleteReadOnly);
        std::vector<std::string> notes;
        for (INT_PTR i = 0; i < dlg.m_configNotes.GetSize(); ++i)
            notes.push_back(dlg.m_configNotes[i].str());
        EXPECT_EQ(notes, c.notes);
        EXPECT_TRUE(desktop.Boxes().empty());
    }
}

struct SizeCase {
    const char* value;
    std::optional<uint64_t> bytes;  // none: refused
};

const SizeCase kSizeCases[] = {
    {"", CFolder::kNoMaxSize},
    {"0", 0},
    {"1", 1},
    {"1500", 1500},
    {"3K", 3072},
    {"3k", 3072},
    {"2M", 2 << 20},
    {"10G", uint64_t{10} << 30},
    {"7t", uint64_t{7} << 40},
    {"4194304T", uint64_t{1} << 62},
    {"4194305T", std::nullopt},
    {"4611686018427387904", uint64_t{1} << 62},
    {"4611686018427387905", std::nullopt},
    {"99999999999999999999999", std::nullopt},
    {"K", std::nullopt},
    {"1.5G", std::nullopt},
    {"-1", std::nullopt},
    {" 1", std::nullopt},
    {"1 ", std::nullopt},
    {"1KB", std::nullopt},
    {"1P", std::nullopt},
    {"1KK", std::nullopt},
};

// A cap carries down like OLDERTHAN, an empty value ending it; WHOLEFOLDERS too, as a switch.
TEST(LoadConfig, MaxSizeTakesBytesWithOneUnitAndCarriesDown)
{
    for (const SizeCase& c : kSizeCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.value)));
        TempDir dir;
        ScriptedDesktop desktop;
        CBrushwickDlg dlg;
        dlg.m_strConfigFile = dir / "BrushwickCfg.txt";
        WriteFile(dlg.m_strConfigFile.str(), "MAXSIZE=5M\r\nWHOLEFOLDERS=TRUE\r\nMAXSIZE=\r\nPATH=a\r\nWHOLEFOLDERS=\r\n"
                                             "MAXSIZE=" + std::string(c.value) + "\r\nPATH=b\r\nPATH=c\r\n");
        EXPECT_EQ(dlg.LoadConfig(), c.bytes.has_value());
        ASSERT_GE(dlg.m_folders.GetSize(), 1);
        EXPECT_EQ(dlg.m_folders[0]->m_nMaxSize, CFolder::kNoMaxSize);
        EXPECT_TRUE(dlg.m_folders[0]->m_bWholeFolders);
        if (!c.bytes) {
            EXPECT_EQ(dlg.m_folders.GetSize(), 1);
            ExpectOneBox(desktop, LineError(6), dlg);
            continue;
        }
        ASSERT_EQ(dlg.m_folders.GetSize(), 3);
        for (INT_PTR i : {1, 2}) {
            EXPECT_EQ(dlg.m_folders[i]->m_nMaxSize, *c.bytes);
            EXPECT_FALSE(dlg.m_folders[i]->m_bWholeFolders);
        }
        EXPECT_TRUE(desktop.Boxes().empty());
    }
}

// The command line shows why a load failed: the reason names what to put right.
TEST(LoadConfig, FailureReasonNamesTheFileAndWhatTheLineLacked)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"FILTER=*.tmp\nPATH=/tmp\n", ": line 1: lines end with CR LF, and this file uses LF alone"},
        {"\xEF\xBB\xBFPATH=a\r\n", ": line 1: the file begins with a byte-order mark; save it without one"},
        {std::string("\xFF\xFEP\0=\0a\0\r\0\n\0", 12), ": line 1: the file is UTF-16 (Notepad's \"Unicode\"); save it as UTF-8"},
        {"PATH=a\r\n\r\n", ": line 2: an empty line; every line is KEY=VALUE, with no blank lines or comments"},
        {"PATH=a\r\njust text\r\n", ": line 2: no key; every line is KEY=VALUE, and a value holds no '='"},
        {"filter=*.tmp\r\n", ": line 1: keys are upper case: FILTER"},
        {"PATH =a\r\n", ": line 1: no blanks around a key: PATH"},
        {"OLDERTHAN=7 days\r\n", ": line 1: OLDERTHAN takes a whole number and one unit, s, m, h or d, such as OLDERTHAN=7d"},
        {"SKIPFOLDERS=/var/tmp/keep\r\n", ": line 1: SKIPFOLDERS takes folder names and masks such as .git;keep-*, "
                                          "never a path: no '/' or '\\'"},
        {"skipfolders=.git\r\n", ": line 1: keys are upper case: SKIPFOLDERS"},
        {"AGEBY=mtime\r\n", ": line 1: AGEBY takes modified, changed, accessed or newest"},
        {"AGEBY=Modified\r\n", ": line 1: AGEBY takes modified, changed, accessed or newest"},
        {"FOLDER=a\r\n", ": line 1: unknown key FOLDER; the keys are FILTER, INVERSEFILTER, PROCESSSUBFOLDERS, PATH, "
                           "OLDERTHAN, AGEBY, SKIPFOLDERS, REMOVEEMPTYFOLDERS, DELETEREADONLY, WHOLEFOLDERS, MAXSIZE, "
                           "CREATELOG, LOGFILE, SHOWLOG, AUTORUN, AUTOEXIT and METRICSFILE"},
        {"MAXSIZE=1.5G\r\n", ": line 1: MAXSIZE takes a whole number of bytes and perhaps one unit, K, M, G or T (1024 "
                             "and its powers), such as MAXSIZE=10G"},
        {"WHOLEFOLDERS=TRUE\r\nMAXSIZE=1G\r\nPATH=a\r\n",
         ": line 3: MAXSIZE and WHOLEFOLDERS=TRUE cannot apply to one PATH: a folder that goes whole cannot go in part "
         "to fit a size; end one of them with an empty value (MAXSIZE= or WHOLEFOLDERS=) before this line"},
    };
    for (const auto& [bytes, reason] : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        TempDir dir;
        ScriptedDesktop desktop;
        CBrushwickDlg dlg;
        dlg.m_strConfigFile = dir / "cfg.txt";
        WriteFile(dlg.m_strConfigFile.str(), bytes);
        EXPECT_FALSE(dlg.LoadConfig());
        EXPECT_EQ(dlg.m_strLoadFailure, dir / "cfg.txt" + reason);
    }
    TempDir dir;
    ScriptedDesktop desktop;
    CBrushwickDlg dlg;
    dlg.m_strConfigFile = dir / "missing.txt";
    EXPECT_FALSE(dlg.LoadConfig());
    EXPECT_EQ(dlg.m_strLoadFailure, dir / "missing.txt: No such file or directory");
    dlg.m_strConfigFile = dir.path().string();
    EXPECT_FALSE(dlg.LoadConfig());
    EXPECT_EQ(dlg.m_strLoadFailure, dir.path().string() + ": Is a directory");
    WriteFile(dir / "good.txt", "PATH=a\r\n");
    dlg.m_strConfigFile = dir / "good.txt";
    EXPECT_TRUE(dlg.LoadConfig());
    EXPECT_TRUE(dlg.m_strLoadFailure.IsEmpty());
}

}  // namespace
