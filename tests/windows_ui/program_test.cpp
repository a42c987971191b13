// brushwick.exe end to end under Wine, started as a scheduler would: an unattended run on a temporary
// tree, its log with Windows paths, its exit status, its options and its profile in the registry.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Utf8(const std::wstring& text)
{
    const int nLength = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                            nullptr, nullptr);
    std::string bytes(static_cast<size_t>(nLength), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), nLength, nullptr,
                        nullptr);
    return bytes;
}

// A file of the build as Wine sees it: the Linux path on the drive that maps the root.
std::wstring BuildPath(const std::string& linuxPath)
{
    std::wstring path = L"Z:";
    for (char ch : linuxPath)
        path += ch == '/' ? L'\\' : static_cast<wchar_t>(ch);
    return path;
}

std::wstring ProgramPath()
{
    return BuildPath(BRUSHWICK_EXE);
}

/// A fresh folder under the user's temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder()
    {
        wchar_t base[MAX_PATH + 1] = L"";
        GetTempPathW(MAX_PATH + 1, base);
        // Wine reuses process ids at once, and a folder of an earlier test can outlive it (Wine's
        // desktop process holds the output files it inherited): only a folder made here is fresh.
        // A name that fails with an error (a folder of that name still being deleted is refused, not
        // reported as there) is passed over too.
        static int nCount = 0;
        for (int nTries = 0;; ++nTries) {
            if (nTries == 1000)
                throw std::runtime_error("no fresh temporary folder could be made");
            m_path = fs::path(base) / (L"brushwick-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(++nCount));
            std::error_code error;
            if (fs::create_directory(m_path, error))
                break;
        }
    }
    ~TempFolder()
    {
        // Read-only files would refuse to go.
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(m_path, error))
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(m_path, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void WriteFile(const fs::path& path, const std::string& bytes = "")
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

/// How a child starts with its output to hOutput, its errors to hError and the test's own input.
STARTUPINFOW WithStandardHandles(HANDLE hOutput, HANDLE hError)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = hOutput;
    startup.hStdError = hError;
    return startup;
}

/// What RunCommand gives for a command that had not ended within its time: it is ended then.
constexpr DWORD kHung = 0xFFFFFFFE;

/// Runs a command line in folder with standard output and error to the file output there; its exit
/// code, or kHung when it had not ended within nWaitMs. Wine's desktop process, started by the first
/// program with a window, inherits that program's standard handles and outlives it: each command
/// writes to a file of its own. pszDesktop names the window station and desktop it starts on.
DWORD RunCommand(const fs::path& folder, std::wstring line, const std::wstring& output,
                 const wchar_t* pszDesktop = nullptr, DWORD nWaitMs = INFINITE)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE hOut = CreateFileW((folder / output).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hOut == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << Utf8(output) << " could not be made: error " << GetLastError();
        return static_cast<DWORD>(-1);
    }
    STARTUPINFOW startup = WithStandardHandles(hOut, hOut);
    std::wstring desktop = pszDesktop != nullptr ? pszDesktop : L"";
    startup.lpDesktop = pszDesktop != nullptr ? desktop.data() : nullptr;
    PROCESS_INFORMATION process{};
    const BOOL bStarted = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                         folder.c_str(), &startup, &process);
    const DWORD nStartError = GetLastError();
    CloseHandle(hOut);
    if (!bStarted) {
        ADD_FAILURE() << Utf8(line) << " could not be started: error " << nStartError;
        return static_cast<DWORD>(-1);
    }
    DWORD nExitCode = kHung;
    if (WaitForSingleObject(process.hProcess, nWaitMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &nExitCode);
    else
        TerminateProcess(process.hProcess, kHung);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return nExitCode;
}

/// A copy of the program in folder under a name of its own: the profile follows the executable's
/// name, so tests that run at the same time never share one. The profile goes with the copy.
class ProgramCopy {
public:
    ProgramCopy(const fs::path& folder, const std::wstring& name) : m_name(name), m_path(folder / (name + L".exe"))
    {
        fs::copy_file(ProgramPath(), m_path);
        RegDeleteTreeW(HKEY_CURRENT_USER, ProfileRoot().c_str());
    }
    ~ProgramCopy() { RegDeleteTreeW(HKEY_CURRENT_USER, ProfileRoot().c_str()); }
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;

    /// The key of the copy's profile section.
    std::wstring ProfileKey() const { return ProfileRoot() + L"\\Default"; }

    /// Sets an empty update address, so that a run asks no service.
    void TurnOffTheUpdateCheck() const { SetUpdateUrl(L""); }
    /// Sets the update address a run asks.
    void SetUpdateUrl(const std::wstring& url) const
    {
        const DWORD nBytes = static_cast<DWORD>((url.size() + 1) * sizeof(wchar_t));
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, ProfileKey().c_str(), L"UpdateUrl", REG_SZ, url.c_str(), nBytes),
                  ERROR_SUCCESS);
    }

    /// Runs the copy in folder with the command line's rest after its name, its output to out.txt;
    /// its exit code.
    DWORD Run(const fs::path& folder, const std::wstring& rest, const wchar_t* pszDesktop = nullptr,
              DWORD nWaitMs = INFINITE) const
    {
        return RunCommand(folder, L"\"" + m_path.wstring() + L"\" " + rest, L"out.txt", pszDesktop, nWaitMs);
    }
    /// As Run, its output to a file of its own in folder: for a test that runs the copy again.
    DWORD RunTo(const fs::path& folder, const std::wstring& rest, const std::wstring& output) const
    {
        return RunCommand(folder, L"\"" + m_path.wstring() + L"\" " + rest, output);
    }

private:
    std::wstring ProfileRoot() const { return L"Software\\Orvelle\\" + m_name; }

    std::wstring m_name;
    fs::path m_path;
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Every file left under root, as paths relative to it in UTF-8.
std::vector<std::string> FilesLeft(const fs::path& root)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(Utf8(entry.path().lexically_relative(root).wstring()));
    std::sort(files.begin(), files.end());
    return files;
}

const char kConfig[] = "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nCREATELOG=TRUE\r\nFILTER=*.tmp\r\nPATH=t\r\n";

// The tree the run sweeps: files that fit the mask at two depths, one with a name beyond ASCII, one
// read-only, and one that fits no mask.
void PlantTree(const fs::path& root)
{
    WriteFile(root / L"t" / L"a.tmp", "a");
    WriteFile(root / L"t" / L"b.txt", "b");
    WriteFile(root / L"t" / L"sub" / L"c.tmp", "c");
    WriteFile(root / L"t" / L"caf\u00e9 \u6587.tmp", "d");
    WriteFile(root / L"t" / L"ro.tmp", "e");
    SetFileAttributesW((root / L"t" / L"ro.tmp").c_str(), FILE_ATTRIBUTE_READONLY);
    WriteFile(root / L"my config.txt", kConfig);
}

TEST(ProgramTest, UnattendedRunDeletesWhatTheMasksSelectLogsWindowsPathsAndEndsByItself)
{
    TempFolder dir;
    PlantTree(dir.path());
    const ProgramCopy program(dir.path(), L"brushwick-sweep");
    program.TurnOffTheUpdateCheck();
    // A path with blanks is given unquoted: everything after the program name is the path.
    EXPECT_EQ(program.Run(dir.path(), L"my config.txt"), 3u) << ReadFile(dir.path() / L"out.txt");

    EXPECT_EQ(FilesLeft(dir.path() / L"t"), (std::vector<std::string>{"b.txt", "ro.tmp"}));
    EXPECT_TRUE(fs::is_directory(dir.path() / L"t" / L"sub"));
    const std::string folder = Utf8((dir.path() / L"t").wstring()) + "\\";
    const std::vector<std::string> lines = Lines(ReadFile(dir.path() / L"BrushwickLog.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "4 files  1 errors");
    std::vector<std::string> selected(lines.begin(), lines.end() - 1);
    const auto readOnly = std::find(selected.begin(), selected.end(), folder + "ro.tmp");
    ASSERT_NE(readOnly, selected.end());
    ASSERT_NE(readOnly + 1, selected.end());
    EXPECT_EQ(readOnly[1], "-----------------------------ERROR:Access to " + folder + "ro.tmp was denied.");
    selected.erase(readOnly + 1);
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (std::vector<std::string>{folder + "a.tmp", folder + "caf\xc3\xa9 \xe6\x96\x87.tmp",
                                                  folder + "ro.tmp", folder + "sub\\c.tmp"}));
}

TEST(ProgramTest, TestOptionCountsAndLogsButDeletesNothing)
{
    TempFolder dir;
    PlantTree(dir.path());
    const ProgramCopy program(dir.path(), L"brushwick-test-mode");
    program.TurnOffTheUpdateCheck();
    EXPECT_EQ(program.Run(dir.path(), L"--test my config.txt"), 0u) << ReadFile(dir.path() / L"out.txt");
    EXPECT_EQ(FilesLeft(dir.path() / L"t"),
              (std::vector<std::string>{"a.tmp", "b.txt", "caf\xc3\xa9 \xe6\x96\x87.tmp", "ro.tmp", "sub\\c.tmp"}));
    const std::vector<std::string> lines = Lines(ReadFile(dir.path() / L"BrushwickLog.txt"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.back(), "4 files ");
}

// The walking thread deletes by itself here: --threads is taken as the cap it is, and changes
// nothing of the run; a number that is none is refused before anything is read.
TEST(ProgramTest, ThreadsOptionIsTakenAndTheRunIsTheSame)
{
    TempFolder dir;
    PlantTree(dir.path());
    const ProgramCopy program(dir.path(), L"brushwick-threads");
    program.TurnOffTheUpdateCheck();
    int nRun = 0;
    std::string output;
    // Each run's output in a file of its own: Wine may still hold the last one's for a moment.
    const auto run = [&](const std::wstring& rest) {
        const std::wstring name = L"out-" + std::to_wstring(++nRun) + L".txt";
        const DWORD nExitCode = program.RunTo(dir.path(), rest, name);
        output = ReadFile(dir.path() / name);
        return nExitCode;
    };
    EXPECT_EQ(run(L"--threads 0 my config.txt"), 64u);
    EXPECT_NE(output.find("brushwick: --threads takes a whole number from 1 to 1024, not '0'"), std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(dir.path() / L"BrushwickLog.txt"));
    EXPECT_EQ(run(L"--check --threads 4 my config.txt"), 0u) << output;
    EXPECT_NE(output.find("threads:    1: the walking thread alone (at most 4 by --threads)\r\n"), std::string::npos)
        << output;
    std::vector<std::string> logs;
    for (const wchar_t* pszOptions : {L"--test", L"--threads 1 --test", L"--threads 3 --test"}) {
        EXPECT_EQ(run(std::wstring(pszOptions) + L" my config.txt"), 0u) << output;
        logs.push_back(ReadFile(dir.path() / L"BrushwickLog.txt"));
        EXPECT_EQ(logs.back(), logs.front());
    }
    EXPECT_EQ(Lines(logs.front()).back(), "4 files ");
    EXPECT_EQ(run(L"--threads 2 my config.txt"), 3u) << output;
    EXPECT_EQ(FilesLeft(dir.path() / L"t"), (std::vector<std::string>{"b.txt", "ro.tmp"}));
}

TEST(ProgramTest, PathQuotedWholeAsExplorerPassesItNamesTheFile)
{
    TempFolder dir;
    PlantTree(dir.path());
    const ProgramCopy program(dir.path(), L"brushwick-quoted");
    program.TurnOffTheUpdateCheck();
    const std::wstring config = (dir.path() / L"my config.txt").wstring();
    EXPECT_EQ(program.Run(dir.path(), L"--test \"" + config + L"\""), 0u) << ReadFile(dir.path() / L"out.txt");
    const std::vector<std::string> lines = Lines(ReadFile(dir.path() / L"BrushwickLog.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "4 files ");
}

TEST(ProgramTest, VersionOptionPrintsTheVersionAndStartsNoWindow)
{
    TempFolder dir;
    const ProgramCopy program(dir.path(), L"brushwick-version");
    EXPECT_EQ(program.Run(dir.path(), L"--version"), 0u);
    // Standard output is a text stream here: its line ends are CR LF, as Windows' tools expect.
    EXPECT_EQ(ReadFile(dir.path() / L"out.txt"), "brushwick " BRUSHWICK_PROJECT_VERSION "\r\n");
}

TEST(ProgramTest, ProfileLandsInTheRegistryUnderTheExecutablesName)
{
    TempFolder dir;
    WriteFile(dir.path() / L"t" / L"keep.txt");
    WriteFile(dir.path() / L"BrushwickCfg.txt", kConfig);
    // The profile is named after the executable: a renamed copy has a fresh one of its own.
    const ProgramCopy program(dir.path(), L"brushwick-profile");
    // A check that asks (where nobody listens) makes the installation id: a check that is off
    // writes nothing.
    program.SetUpdateUrl(L"http://127.0.0.1:1/ver/checkver.php?app=brushwick");
    EXPECT_EQ(program.Run(dir.path(), L""), 0u) << ReadFile(dir.path() / L"out.txt");
    // Read as a person would, with the system's own registry tool.
    EXPECT_EQ(RunCommand(dir.path(), L"reg.exe query \"HKCU\\" + program.ProfileKey() + L"\"", L"reg.txt"), 0u);
    const std::string listing = ReadFile(dir.path() / L"reg.txt");
    EXPECT_NE(listing.find("UID"), std::string::npos) << listing;
    EXPECT_NE(listing.find("REG_DWORD"), std::string::npos) << listing;
    DWORD nUid = 0;
    DWORD nSize = sizeof nUid;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, program.ProfileKey().c_str(), L"UID", RRF_RT_REG_DWORD, nullptr, &nUid, &nSize),
              ERROR_SUCCESS);
    EXPECT_NE(nUid, 0u);
}

std::wstring VersionString(const std::vector<char>& info, const wchar_t* pszName)
{
    void* pValue = nullptr;
    UINT nLength = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904e4\\") + pszName;
    if (!VerQueryValueW(info.data(), key.c_str(), &pValue, &nLength) || nLength == 0)
        return L"<none>";
    return std::wstring(static_cast<const wchar_t*>(pValue), nLength - 1);
}

TEST(ProgramTest, VersionResourceCarriesTheVersionAndTheProgramsNames)
{
    const std::wstring program = ProgramPath();
    const DWORD nSize = GetFileVersionInfoSizeW(program.c_str(), nullptr);
    ASSERT_GT(nSize, 0u);
    std::vector<char> info(nSize);
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, nSize, info.data()));
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT nLength = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&pFixed), &nLength));
    // 1.2.1.1 in the fixed part, which the update check reads: two numbers in each half.
    EXPECT_EQ(pFixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(pFixed->dwFileVersionLS, 0x00010001u);
    EXPECT_EQ(pFixed->dwProductVersionMS, 0x00010002u);
    EXPECT_EQ(pFixed->dwProductVersionLS, 0x00010001u);
    EXPECT_EQ(pFixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(VersionString(info, L"FileVersion"), L"" BRUSHWICK_PROJECT_VERSION);
    EXPECT_EQ(VersionString(info, L"ProductVersion"), L"" BRUSHWICK_PROJECT_VERSION);
    EXPECT_EQ(VersionString(info, L"FileDescription"), L"Brushwick");
    EXPECT_EQ(VersionString(info, L"ProductName"), L"Brushwick");
    EXPECT_EQ(VersionString(info, L"InternalName"), L"Brushwick.exe");
    EXPECT_EQ(VersionString(info, L"OriginalFilename"), L"Brushwick.exe");
    WORD* pTranslation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pTranslation),
                               &nLength));
    ASSERT_GE(nLength, 4u);
    EXPECT_EQ(pTranslation[0], 0x0409);  // US English
    EXPECT_EQ(pTranslation[1], 1252);
}

TEST(ProgramTest, IconHoldsEverySizeAtEveryDepth)
{
    HMODULE hProgram = LoadLibraryExW(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(hProgram, nullptr);
    HRSRC hGroup = FindResourceW(hProgram, MAKEINTRESOURCEW(128), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_NE(hGroup, nullptr);
    const auto* pDirectory = static_cast<const BYTE*>(LockResource(LoadResource(hProgram, hGroup)));
    ASSERT_NE(pDirectory, nullptr);
    // A group icon directory: three words, then fourteen bytes for each image.
    const WORD nImages = *reinterpret_cast<const WORD*>(pDirectory + 4);
    std::vector<std::pair<int, int>> images;
    for (WORD i = 0; i < nImages; ++i) {
        const BYTE* pEntry = pDirectory + 6 + 14 * i;
        const int nSize = pEntry[0] == 0 ? 256 : pEntry[0];
        images.push_back({nSize, *reinterpret_cast<const WORD*>(pEntry + 6)});
    }
    std::sort(images.begin(), images.end());
    std::vector<std::pair<int, int>> expected;
    for (int nSize : {16, 24, 32, 48, 128})
        for (int nDepth : {4, 8, 32})
            expected.push_back({nSize, nDepth});
    EXPECT_EQ(images, expected);
    FreeLibrary(hProgram);
}

/// The pair a user unpacks: brushwick.exe and its console companion brushwick.com in folder.
void CopyTheProgramPair(const fs::path& folder)
{
    fs::copy_file(ProgramPath(), folder / L"brushwick.exe");
    fs::copy_file(BuildPath(BRUSHWICK_COM), folder / L"brushwick.com");
}

struct PromptCase {
    const char* pszName;
    const wchar_t* pszCommand;
    std::string output;
};

void PrintTo(const PromptCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

// What a user types at a prompt: the bare name, which cmd resolves to the companion first.
const PromptCase kPromptCases[] = {
    {"StatusReachesTheNextCommand", L"brushwick --frobnicate 2>nul & echo %ERRORLEVEL%", "64\r\n"},
    {"RedirectedOutputIsCompleteWhenTheNextCommandReadsIt", L"brushwick --version > v.txt & type v.txt",
     "brushwick " BRUSHWICK_PROJECT_VERSION "\r\n"},
    {"StatusOfSuccessReachesTheNextCommand", L"brushwick --help >nul & echo %ERRORLEVEL%", "0\r\n"},
};

class PromptTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(PromptTest, CompanionWaitsForTheProgramAndPassesItsStatusAndOutputOn)
{
    const PromptCase& c = GetParam();
    TempFolder dir;
    CopyTheProgramPair(dir.path());
    RunCommand(dir.path(), L"cmd.exe /c \"" + std::wstring(c.pszCommand) + L"\"", L"out.txt");
    EXPECT_EQ(ReadFile(dir.path() / L"out.txt"), c.output);
}

INSTANTIATE_TEST_SUITE_P(Commands, PromptTest, ::testing::ValuesIn(kPromptCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST(CompanionTest, StartedByItsOwnNameItPassesTheCommandLineRestAndTheStatusOn)
{
    TempFolder dir;
    CopyTheProgramPair(dir.path());
    // The rest of the line reaches the program as it was written: blanks and all.
    WriteFile(dir.path() / L"my  config.txt", "PATH=nowhere\\at all\r\n");
    const std::wstring companion = (dir.path() / L"brushwick.com").wstring();
    EXPECT_EQ(RunCommand(dir.path(), L"\"" + companion + L"\" --check my  config.txt", L"out.txt"), 5u)
        << ReadFile(dir.path() / L"out.txt");
    EXPECT_NE(ReadFile(dir.path() / L"out.txt").find("my  config.txt"), std::string::npos)
        << ReadFile(dir.path() / L"out.txt");
}

TEST(CompanionTest, WithoutTheProgramBesideItSaysSoAndFails)
{
    TempFolder dir;
    fs::copy_file(BuildPath(BRUSHWICK_COM), dir.path() / L"lonely.com");
    const std::wstring companion = (dir.path() / L"lonely.com").wstring();
    EXPECT_EQ(RunCommand(dir.path(), L"\"" + companion + L"\" --version", L"out.txt"), 1u);
    EXPECT_EQ(ReadFile(dir.path() / L"out.txt"), "brushwick: can not start " + Utf8((dir.path() / L"lonely.exe").wstring()) + "\r\n");
}

TEST(CompanionTest, IsAConsoleProgramThatNeedsOnlyKernel32)
{
    HMODULE hCompanion = LoadLibraryExW(BuildPath(BRUSHWICK_COM).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(hCompanion, nullptr);
    // A data-file mapping's handle carries a flag in its low bits; the image starts at the rest.
    const auto* pImage = reinterpret_cast<const BYTE*>(reinterpret_cast<uintptr_t>(hCompanion) & ~uintptr_t{3});
    const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pImage);
    const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(pImage + pDos->e_lfanew);
    EXPECT_EQ(pNt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
    FreeLibrary(hCompanion);
    const std::string bytes = ReadFile(BuildPath(BRUSHWICK_COM));
    EXPECT_NE(bytes.find("KERNEL32.dll"), std::string::npos);
    for (const char* pszRuntime : {"msvcrt.dll", "libstdc++", "libgcc", "ucrtbase.dll"})
        EXPECT_EQ(bytes.find(pszRuntime), std::string::npos) << pszRuntime;
}

}  // namespace

namespace {

const wchar_t kAccentedFolder[] = L"caf\u00e9 \u00e0 \u6587";
const char kAccentedFolderUtf8[] = "caf\xc3\xa9 \xc3\xa0 \xe6\x96\x87";

TEST(ConsoleOutputTest, RedirectedCheckOutputIsUtf8Bytes)
{
    TempFolder dir;
    fs::create_directories(dir.path() / kAccentedFolder);
    WriteFile(dir.path() / L"cfg.txt", "PATH=" + std::string(kAccentedFolderUtf8) + "\r\nFILTER=*.tmp\r\n");
    const ProgramCopy program(dir.path(), L"brushwick-check-bytes");
    program.TurnOffTheUpdateCheck();
    EXPECT_EQ(program.Run(dir.path(), L"--check cfg.txt"), 0u) << ReadFile(dir.path() / L"out.txt");
    const std::string output = ReadFile(dir.path() / L"out.txt");
    EXPECT_NE(output.find("PATH=" + std::string(kAccentedFolderUtf8) + "\r\n"), std::string::npos) << output;
}

// What a console shows on one row, read back from its screen buffer.
std::wstring ConsoleRow(HANDLE hScreen, SHORT nRow)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(hScreen, &info);
    std::wstring text(static_cast<size_t>(info.dwSize.X), L' ');
    DWORD nRead = 0;
    ReadConsoleOutputCharacterW(hScreen, text.data(), static_cast<DWORD>(text.size()), COORD{0, nRow}, &nRead);
    text.resize(nRead);
    return text.substr(0, text.find_last_not_of(L' ') + 1);
}

TEST(ConsoleOutputTest, CheckOutputToAConsoleShowsTheCharactersWhateverItsCodePage)
{
    TempFolder dir;
    CopyTheProgramPair(dir.path());
    fs::create_directories(dir.path() / kAccentedFolder);
    WriteFile(dir.path() / L"cfg.txt", "PATH=" + std::string(kAccentedFolderUtf8) + "\r\nFILTER=*.tmp\r\n");
    // A console of this test's own, in a code page that holds none of the folder's letters.
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    SetConsoleOutputCP(437);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE hScreen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hScreen, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = hScreen;
    startup.hStdError = hScreen;
    std::wstring line = L"\"" + (dir.path() / L"brushwick.com").wstring() + L"\" --check cfg.txt";
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.path().c_str(), &startup,
                               &process));
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::wstring shown;
    for (SHORT nRow = 0; nRow < 4; ++nRow)
        shown += ConsoleRow(hScreen, nRow) + L"\n";
    CloseHandle(hScreen);
    FreeConsole();
    EXPECT_NE(shown.find(L"PATH=" + std::wstring(kAccentedFolder) + L"\n"), std::wstring::npos) << Utf8(shown);
}

}  // namespace

namespace {

// Names that each ANSI code page the tests run under holds, and that read as other letters in the
// other one.
struct AnsiNames {
    unsigned nCodePage;
    const wchar_t* pszKept;
    const wchar_t* pszFolder;
    const wchar_t* pszLog;
};

const AnsiNames kAnsiNames[] = {
    {1252, L"B\u00fccher.txt", L"M\u00fcller", L"Protokoll \u00e9t\u00e9.txt"},
    {1250, L"\u0141\u00f3d\u017a.txt", L"Dvo\u0159\u00e1k", L"Z\u00e1znam \u0159.txt"},
};

const AnsiNames* NamesOfThisCodePage()
{
    for (const AnsiNames& names : kAnsiNames)
        if (names.nCodePage == GetACP())
            return &names;
    return nullptr;
}

// The text as Notepad saves it "ANSI"; empty when a character has no place in the code page.
std::string InAnsiCodePage(const std::wstring& text)
{
    BOOL bDefaulted = FALSE;
    const int nBytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, &bDefaulted);
    std::string bytes(static_cast<size_t>(nBytes), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), bytes.data(), nBytes,
                        nullptr, &bDefaulted);
    return bDefaulted ? std::string() : bytes;
}

// A configuration saved in the ANSI code page, named on the command line by a name beyond ASCII:
// its keep-mask spares the file it names, its PATH and LOGFILE name the folder and log they were
// written for.
TEST(AnsiCodePageTest, KeepMaskPathAndLogNameTheFilesTheyWereWrittenFor)
{
    const AnsiNames* pNames = NamesOfThisCodePage();
    ASSERT_NE(pNames, nullptr) << "no names for the ANSI code page " << GetACP()
                               << "; run with LC_ALL=en_US.UTF-8 or pl_PL.UTF-8";
    TempFolder dir;
    const fs::path folder = dir.path() / pNames->pszFolder;
    WriteFile(folder / pNames->pszKept, "kept");
    WriteFile(folder / L"keep.txt", "kept");
    WriteFile(folder / L"other.tmp", "gone");
    const std::wstring text = L"AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nCREATELOG=TRUE\r\nINVERSEFILTER=TRUE\r\nFILTER=" +
                              std::wstring(pNames->pszKept) + L";keep.txt\r\nLOGFILE=" + pNames->pszLog + L"\r\nPATH=" +
                              folder.wstring() + L"\r\n";
    const std::string bytes = InAnsiCodePage(text);
    ASSERT_NE(bytes, "");
    ASSERT_NE(bytes, Utf8(text));
    const std::wstring config = std::wstring(L"Einstellungen ") + pNames->pszFolder + L".txt";
    WriteFile(dir.path() / config, bytes);
    const ProgramCopy program(dir.path(), L"brushwick-ansi");
    program.TurnOffTheUpdateCheck();
    EXPECT_EQ(program.Run(dir.path(), config), 0u) << ReadFile(dir.path() / L"out.txt");
    std::vector<std::string> kept{Utf8(pNames->pszKept), "keep.txt"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(FilesLeft(folder), kept);
    EXPECT_EQ(Lines(ReadFile(dir.path() / pNames->pszLog)),
              (std::vector<std::string>{Utf8((folder / L"other.tmp").wstring()), "1 files  0 errors"}));
}

}  // namespace

namespace {

// Long enough for any of these runs; a run that waits for a box nobody answers takes for ever.
constexpr DWORD kRunLimitMs = 60000;

const char kLfReason[] = "lines end with CR LF, and this file uses LF alone";

struct RejectedCase {
    const char* pszName;
    std::string bytes;
    const char* pszReason;  // what standard error says after the message, or null
};

void PrintTo(const RejectedCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

const RejectedCase kRejectedCases[] = {
    {"LfLineEnds", "AUTORUN=TRUE\nAUTOEXIT=TRUE\nFILTER=*.tmp\nPATH=t\n", kLfReason},
    {"ByteOrderMark", "\xEF\xBB\xBF" "AUTORUN=TRUE\r\nPATH=t\r\n", "the file begins with a byte-order mark"},
    {"Utf16", std::string("\xFF\xFE" "A\0=\0T\0\r\0\n\0", 12), "the file is UTF-16 (Notepad's \"Unicode\"); save it as UTF-8"},
};

class CheckTest : public ::testing::TestWithParam<RejectedCase> {};

// --check is for scripts and remote shells: a rejected configuration is never a box that nobody
// can press, on any desktop.
TEST_P(CheckTest, RejectedConfigurationShowsNoBoxAndSaysWhyOnStandardError)
{
    TempFolder dir;
    WriteFile(dir.path() / L"cfg.txt", GetParam().bytes);
    const ProgramCopy program(dir.path(), L"brushwick-check-rejected");
    program.TurnOffTheUpdateCheck();
    EXPECT_EQ(program.Run(dir.path(), L"--check cfg.txt", nullptr, kRunLimitMs), 2u);
    const std::string output = ReadFile(dir.path() / L"out.txt");
    EXPECT_NE(output.find("brushwick-check-rejected: Config file error line 1\r\n"), std::string::npos) << output;
    if (GetParam().pszReason != nullptr) {
        EXPECT_NE(output.find(std::string("cfg.txt: line 1: ") + GetParam().pszReason), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CheckTest, ::testing::ValuesIn(kRejectedCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

/// A window station of the test's own with one desktop, which no user sees: what a service or a
/// task that runs whether a user is logged on or not gets.
class HiddenStation {
public:
    HiddenStation() : m_name(L"brushwick-test-" + std::to_wstring(GetCurrentProcessId()))
    {
        HWINSTA hOwn = GetProcessWindowStation();
        m_hStation = CreateWindowStationW(m_name.c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
        if (m_hStation == nullptr || !SetProcessWindowStation(m_hStation))
            return;
        m_hDesktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        SetProcessWindowStation(hOwn);
    }
    ~HiddenStation()
    {
        if (m_hDesktop != nullptr)
            CloseDesktop(m_hDesktop);
        if (m_hStation != nullptr)
            CloseWindowStation(m_hStation);
    }
    HiddenStation(const HiddenStation&) = delete;
    HiddenStation& operator=(const HiddenStation&) = delete;
    bool IsReady() const { return m_hDesktop != nullptr; }
    std::wstring Desktop() const { return m_name + L"\\Default"; }

private:
    std::wstring m_name;
    HWINSTA m_hStation = nullptr;
    HDESK m_hDesktop = nullptr;
};

struct UnattendedCase {
    const char* pszName;
    bool bCompanion;   // started through brushwick.com on the user's desktop, else on a hidden station
    std::string config;
    DWORD nStatus;
    std::vector<std::string> messages;  // lines standard error holds
    bool bSwept;
};

void PrintTo(const UnattendedCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

const char kRuns[] = "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nFILTER=*.tmp\r\nPATH=t\r\n";

const UnattendedCase kUnattendedCases[] = {
    {"RejectedOnAHiddenStation", false, "AUTORUN=TRUE\nAUTOEXIT=TRUE\nPATH=t\n", 2,
     {"brushwick: Config file error line 1", std::string("brushwick: cfg.txt: line 1: ") + kLfReason}, false},
    {"RejectedThroughTheCompanion", true, "AUTORUN=TRUE\nAUTOEXIT=TRUE\nPATH=t\n", 2,
     {"brushwick: Config file error line 1", std::string("brushwick: cfg.txt: line 1: ") + kLfReason}, false},
    {"LogThatCannotBeCreatedOnAHiddenStation", false,
     std::string("CREATELOG=TRUE\r\nLOGFILE=no such folder\\log.txt\r\n") + kRuns, 4,
     {"brushwick: Can not create Log file continue ?"}, false},
    {"LogThatCannotBeCreatedThroughTheCompanion", true,
     std::string("CREATELOG=TRUE\r\nLOGFILE=no such folder\\log.txt\r\n") + kRuns, 4,
     {"brushwick: Can not create Log file continue ?"}, false},
    {"NoRunAskedForOnAHiddenStation", false, "FILTER=*.tmp\r\nPATH=t\r\n", 0, {}, false},
    {"RunOnAHiddenStation", false, kRuns, 0, {}, true},
};

class UnattendedTest : public ::testing::TestWithParam<UnattendedCase> {};

// Where nobody can answer, the program behaves as it does on Linux without a display: each message
// on standard error with its reason, each question answered No, the run's own exit status, and an
// end by itself.
TEST_P(UnattendedTest, NobodyIsAskedAndStandardErrorSaysWhy)
{
    const UnattendedCase& c = GetParam();
    TempFolder dir;
    CopyTheProgramPair(dir.path());
    WriteFile(dir.path() / L"t" / L"a.tmp", "a");
    WriteFile(dir.path() / L"cfg.txt", c.config);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Orvelle\\brushwick");
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Orvelle\\brushwick\\Default", L"UpdateUrl", REG_SZ, L"",
                              sizeof(wchar_t)),
              ERROR_SUCCESS);
    HiddenStation station;
    ASSERT_TRUE(station.IsReady());
    const std::wstring desktop = station.Desktop();
    const std::wstring program = (dir.path() / (c.bCompanion ? L"brushwick.com" : L"brushwick.exe")).wstring();
    const DWORD nStatus = RunCommand(dir.path(), L"\"" + program + L"\" cfg.txt", L"out.txt",
                                     c.bCompanion ? nullptr : desktop.c_str(), kRunLimitMs);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Orvelle\\brushwick");
    const std::string output = ReadFile(dir.path() / L"out.txt");
    EXPECT_EQ(nStatus, c.nStatus) << output;
    for (const std::string& message : c.messages)
        EXPECT_NE(output.find(message + "\r\n"), std::string::npos) << output;
    EXPECT_EQ(fs::exists(dir.path() / L"t" / L"a.tmp"), !c.bSwept) << output;
}

INSTANTIATE_TEST_SUITE_P(Starts, UnattendedTest, ::testing::ValuesIn(kUnattendedCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

struct ShownWindow {
    HWND hWnd = nullptr;
    DWORD nProcess = 0;
    const wchar_t* pszClass = nullptr;
};

BOOL CALLBACK FindProcessWindow(HWND hWnd, LPARAM lParam)
{
    auto* pWanted = reinterpret_cast<ShownWindow*>(lParam);
    DWORD nProcess = 0;
    GetWindowThreadProcessId(hWnd, &nProcess);
    wchar_t className[64] = L"";
    GetClassNameW(hWnd, className, 64);
    if (nProcess != pWanted->nProcess || !IsWindowVisible(hWnd) || std::wstring(className) != pWanted->pszClass)
        return TRUE;
    pWanted->hWnd = hWnd;
    return FALSE;
}

/// The first visible top-level window of the process's with the class, once there is one; null
/// when none came up within the run's limit.
HWND WaitForWindow(HANDLE hProcess, const wchar_t* pszClass, HWND hOther = nullptr)
{
    const ULONGLONG nEnd = GetTickCount64() + kRunLimitMs;
    while (GetTickCount64() < nEnd && WaitForSingleObject(hProcess, 20) == WAIT_TIMEOUT) {
        ShownWindow wanted{nullptr, GetProcessId(hProcess), pszClass};
        EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&wanted));
        if (wanted.hWnd != nullptr && wanted.hWnd != hOther)
            return wanted.hWnd;
    }
    return nullptr;
}

std::wstring BoxText(HWND hBox)
{
    wchar_t text[1024] = L"";
    GetDlgItemTextW(hBox, 0xFFFF, text, 1024);
    return text;
}

// Started from a user's desktop, the program keeps its boxes, and the box of a rejected
// configuration says why, as standard error does; the dialog then opens as always.
TEST(DesktopTest, RejectedConfigurationsBoxSaysWhyAndTheDialogOpensAfterIt)
{
    TempFolder dir;
    WriteFile(dir.path() / L"cfg.txt", "AUTORUN=TRUE\nPATH=t\n");
    const ProgramCopy program(dir.path(), L"brushwick-desktop-box");
    program.TurnOffTheUpdateCheck();
    std::wstring line = L"\"" + (dir.path() / L"brushwick-desktop-box.exe").wstring() + L"\" cfg.txt";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.path().c_str(), &startup,
                               &process));
    const HWND hBox = WaitForWindow(process.hProcess, L"#32770");
    ASSERT_NE(hBox, nullptr);
    const std::wstring text = BoxText(hBox);
    EXPECT_EQ(text.rfind(L"Config file error line 1", 0), 0u) << Utf8(text);
    EXPECT_NE(Utf8(text).find(std::string("cfg.txt: line 1: ") + kLfReason), std::string::npos) << Utf8(text);
    PostMessageW(hBox, WM_COMMAND, IDOK, 0);
    // The dialog is a window of the same class, up once the box has gone.
    const HWND hDialog = WaitForWindow(process.hProcess, L"#32770", hBox);
    ASSERT_NE(hDialog, nullptr);
    PostMessageW(hDialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, kRunLimitMs), WAIT_OBJECT_0);
    DWORD nStatus = 0;
    GetExitCodeProcess(process.hProcess, &nStatus);
    EXPECT_EQ(nStatus, 2u);
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

}  // namespace

namespace {

/// The profile of the pair's program (named brushwick) with its update check off, for one test.
class QuietPairProfile {
public:
    QuietPairProfile()
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, kRoot);
        RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Orvelle\\brushwick\\Default", L"UpdateUrl", REG_SZ, L"",
                        sizeof(wchar_t));
    }
    ~QuietPairProfile() { RegDeleteTreeW(HKEY_CURRENT_USER, kRoot); }
    QuietPairProfile(const QuietPairProfile&) = delete;
    QuietPairProfile& operator=(const QuietPairProfile&) = delete;

private:
    static constexpr const wchar_t* kRoot = L"Software\\Orvelle\\brushwick";
};

enum class ConsoleStop { ctrlCKey, ctrlCEvent, ctrlBreak, close };

struct ConsoleStopCase {
    const char* pszName;
    ConsoleStop stop;
};

void PrintTo(const ConsoleStopCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

const ConsoleStopCase kConsoleStopCases[] = {
    {"CtrlCTypedAtTheConsole", ConsoleStop::ctrlCKey},
    {"CtrlCEventToTheConsole", ConsoleStop::ctrlCEvent},
    {"CtrlBreak", ConsoleStop::ctrlBreak},
    {"ConsoleWindowClosed", ConsoleStop::close},
};

// The test's own console gets the same Ctrl+C: the test goes on.
BOOL WINAPI TestGoesOn(DWORD)
{
    return TRUE;
}

/// The process of program that the companion started, once it has; null when it has none. A process
/// keeps its parent's id after the parent has ended, and ids are handed out again: a process another
/// test started may name the companion's id as its parent's, so the child is told by its executable too.
HANDLE ChildOf(DWORD nParent, const fs::path& program)
{
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    HANDLE hChild = nullptr;
    for (BOOL bMore = Process32FirstW(hSnapshot, &entry); bMore && hChild == nullptr;
         bMore = Process32NextW(hSnapshot, &entry)) {
        if (entry.th32ParentProcessID != nParent)
            continue;
        HANDLE hProcess = OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.th32ProcessID);
        if (hProcess == nullptr)
            continue;
        std::wstring image(32768, L'\0');
        DWORD nLength = static_cast<DWORD>(image.size());
        std::error_code error;
        if (QueryFullProcessImageNameW(hProcess, 0, image.data(), &nLength) &&
            fs::equivalent(image.substr(0, nLength), program, error))
            hChild = hProcess;
        else
            CloseHandle(hProcess);
    }
    CloseHandle(hSnapshot);
    return hChild;
}

// What the console does for Ctrl+Break and for its window's close (Wine's console passes on only
// Ctrl+C): a thread of the process's own that runs the system's control routine for the event.
void SendConsoleEvent(HANDLE hProcess, DWORD nEvent)
{
    auto* pRoutine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    ASSERT_NE(pRoutine, nullptr);
    HANDLE hThread = CreateRemoteThread(hProcess, nullptr, 0, pRoutine, reinterpret_cast<void*>(uintptr_t{nEvent}), 0,
                                        nullptr);
    ASSERT_NE(hThread, nullptr);
    CloseHandle(hThread);
}

void TypeCtrlC()
{
    HANDLE hInput = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    INPUT_RECORD keys[2]{};
    for (INPUT_RECORD& key : keys) {
        key.EventType = KEY_EVENT;
        key.Event.KeyEvent.wRepeatCount = 1;
        key.Event.KeyEvent.wVirtualKeyCode = 'C';
        key.Event.KeyEvent.uChar.UnicodeChar = 3;
        key.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
    }
    keys[0].Event.KeyEvent.bKeyDown = TRUE;
    DWORD nWritten = 0;
    EXPECT_TRUE(WriteConsoleInputW(hInput, keys, 2, &nWritten));
    CloseHandle(hInput);
}

class ConsoleStopTest : public ::testing::TestWithParam<ConsoleStopCase> {};

// Through the companion at a console, a stop is the confirmed stop the close question gives: the
// entry in progress is finished and logged, the count line written, the next entry never begun,
// and the status 4 reaches the console. The run is held in its first entry by its list, which goes
// to a pipe that the test reads only once it has asked for the stop.
TEST_P(ConsoleStopTest, StopFinishesTheEntryLogsItAndTheCompanionEndsWithFour)
{
    const ConsoleStopCase& c = GetParam();
    TempFolder dir;
    CopyTheProgramPair(dir.path());
    const QuietPairProfile profile;
    constexpr int kFiles = 300;
    std::vector<std::string> first;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file = dir.path() / L"first" / (std::wstring(100, L'x') + std::to_wstring(i) + L".tmp");
        WriteFile(file);
        first.push_back(Utf8(file.wstring()));
    }
    WriteFile(dir.path() / L"second" / L"g.tmp");
    WriteFile(dir.path() / L"cfg.txt",
              "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nCREATELOG=TRUE\r\nFILTER=*.tmp\r\nPATH=first\r\nPATH=second\r\n");

    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    SetConsoleCtrlHandler(TestGoesOn, TRUE);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE hListRead = nullptr;
    HANDLE hListWrite = nullptr;
    ASSERT_TRUE(CreatePipe(&hListRead, &hListWrite, &inherit, 4096));
    SetHandleInformation(hListRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE hError = CreateFileW((dir.path() / L"err.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup = WithStandardHandles(hListWrite, hError);
    std::wstring line = L"\"" + (dir.path() / L"brushwick.com").wstring() + L"\" --list cfg.txt";
    PROCESS_INFORMATION companion{};
    const BOOL bStarted = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.path().c_str(),
                                         &startup, &companion);
    CloseHandle(hListWrite);
    CloseHandle(hError);
    ASSERT_TRUE(bStarted);

    // A listed file: the run is in its first entry, and stays there while the list is not read.
    DWORD nListed = 0;
    const ULONGLONG nEnd = GetTickCount64() + kRunLimitMs;
    while (nListed == 0 && GetTickCount64() < nEnd && PeekNamedPipe(hListRead, nullptr, 0, nullptr, &nListed, nullptr))
        Sleep(10);
    EXPECT_GT(nListed, 0u);
    HANDLE hProgram = ChildOf(companion.dwProcessId, dir.path() / L"brushwick.exe");
    EXPECT_NE(hProgram, nullptr);
    switch (c.stop) {
    case ConsoleStop::ctrlCKey:
        TypeCtrlC();
        break;
    case ConsoleStop::ctrlCEvent:
        EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        break;
    case ConsoleStop::ctrlBreak:
    case ConsoleStop::close:
        for (HANDLE hProcess : {companion.hProcess, hProgram})
            if (hProcess != nullptr)
                SendConsoleEvent(hProcess, c.stop == ConsoleStop::close ? CTRL_CLOSE_EVENT : CTRL_BREAK_EVENT);
        break;
    }
    std::string listed;
    char buffer[4096];
    for (DWORD nRead = 0; ::ReadFile(hListRead, buffer, sizeof buffer, &nRead, nullptr) && nRead > 0;)
        listed.append(buffer, nRead);
    CloseHandle(hListRead);
    EXPECT_EQ(WaitForSingleObject(companion.hProcess, kRunLimitMs), WAIT_OBJECT_0);
    DWORD nStatus = kHung;
    GetExitCodeProcess(companion.hProcess, &nStatus);
    TerminateProcess(companion.hProcess, kHung);
    if (hProgram != nullptr) {
        TerminateProcess(hProgram, kHung);
        CloseHandle(hProgram);
    }
    CloseHandle(companion.hThread);
    CloseHandle(companion.hProcess);
    SetConsoleCtrlHandler(TestGoesOn, FALSE);
    FreeConsole();

    EXPECT_EQ(nStatus, 4u) << ReadFile(dir.path() / L"err.txt");
    std::vector<std::string> logged = Lines(ReadFile(dir.path() / L"BrushwickLog.txt"));
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), std::to_string(kFiles) + " files  0 errors");
    logged.pop_back();
    std::sort(logged.begin(), logged.end());
    std::sort(first.begin(), first.end());
    EXPECT_EQ(logged, first);
    EXPECT_TRUE(FilesLeft(dir.path() / L"first").empty());
    EXPECT_TRUE(fs::exists(dir.path() / L"second" / L"g.tmp"));
    EXPECT_EQ(Lines(listed).size(), static_cast<size_t>(kFiles));
}

INSTANTIATE_TEST_SUITE_P(Stops, ConsoleStopTest, ::testing::ValuesIn(kConsoleStopCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
