// The Windows layer's files: error causes, sharing, the walk's decisions on handles, the folder writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/filefind.h"
#include "platform/folder_writer.h"
#include "platform/win32/sys.h"
#include "platform/win32/text.h"
#include "temp_tree.h"
#include "windows_files.h"

namespace {

TEST(WindowsFileErrorTest, SystemErrorsOfADeletionGiveTheirCauses)
{
    // Several system errors share one cause: 3, 123 and 206 all become badPath. Zero means no
    // error, and a code without a mapping of its own, such as 99999, falls back to
    // genericException.
    const struct {
        long lOsError;
        int cause;
    } cases[] = {
        {2, CFileException::fileNotFound},   {3, CFileException::badPath},
        {123, CFileException::badPath},      {206, CFileException::badPath},
        {5, CFileException::accessDenied},   {19, CFileException::accessDenied},
        {32, CFileException::sharingViolation}, {33, CFileException::lockViolation},
        {112, CFileException::diskFull},     {0, CFileException::none},
        {1, CFileException::genericException}, {99999, CFileException::genericException},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFileException::OsErrorToException(c.lOsError), c.cause) << c.lOsError;
}

TEST(WindowsWalkDecisionTest, OnlyAPlainFolderIsEnteredAndOnlyAPlainFolderIsSpared)
{
    // Attributes as the system reports them: a junction or a link to a folder carries both the
    // folder and the reparse-point attribute, and must be neither entered nor spared as a folder.
    const struct {
        uint32_t nAttributes;
        bool bEntered;
    } cases[] = {
        {win32::kAttributeDirectory, true},
        {win32::kAttributeDirectory | win32::kAttributeReadOnly, true},
        {win32::kAttributeDirectory | win32::kAttributeReparsePoint, false},
        {win32::kAttributeReparsePoint, false},
        {0, false},
        {win32::kAttributeReadOnly, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::IsPlainFolder(c.nAttributes), c.bEntered) << c.nAttributes;
        // Deletion is expected to be the exact opposite of entering. A folder that is also a
        // reparse point is not entered, so it may be deleted as an entry in its own right, while a
        // read-only plain folder is still spared.
        EXPECT_EQ(win32::MayDelete(c.nAttributes), !c.bEntered) << c.nAttributes;
    }
}

TEST(WindowsTextTest, Utf8AndUtf16MeetOnlyAtTheEdge)
{
    // One character each of one, two, three and four UTF-8 bytes. The last needs two UTF-16 units
    // on Windows, so the round trip also covers surrogate pairs.
    const std::string text = "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(Widen(text), std::wstring(L"a\u00FC\u20AC") + L"\U0001F600");
    EXPECT_EQ(Narrow(Widen(text)), text);
    EXPECT_TRUE(IsExactText(text));
    // These are a byte that UTF-8 never uses, a sequence cut short, an embedded NUL and an encoded
    // lone surrogate. The NUL is valid UTF-8 but would end a path early, so it is refused too.
    for (const std::string& bad : {std::string("a\xFF"), std::string("\xC3"), std::string("a\0b", 3),
                                  std::string("\xED\xA0\x80")})
        EXPECT_FALSE(IsExactText(bad)) << testing::PrintToString(bad);
}

TEST(WindowsTextTest, LongFormIsAbsoluteAndReadsBackWithoutItsPrefix)
{
    // Windows takes a path with the long prefix literally, so slashes and dots must be resolved
    // before the prefix goes on: "C:/a/./c/../b" first becomes "C:\a\b". A network path gets the
    // UNC form, and a path that already has the prefix stays as it is.
    const struct {
        std::wstring path;
        std::wstring longForm;
    } cases[] = {
        {L"C:\\a\\b", L"\\\\?\\C:\\a\\b"},
        {L"C:/a/./c/../b", L"\\\\?\\C:\\a\\b"},
        {L"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
        {L"\\\\?\\C:\\kept", L"\\\\?\\C:\\kept"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LongPath(c.path), c.longForm);
        EXPECT_EQ(ShortForm(c.longForm).find(L"\\\\?\\"), std::wstring::npos);
    }
    // For a network path, removing the first four characters is not enough, as that would leave
    // "UNC\server\share\x". The two leading backslashes have to be put back.
    EXPECT_EQ(ShortForm(L"\\\\?\\UNC\\server\\share\\x"), L"\\\\server\\share\\x");
}

TEST(WindowsFileTest, OpenFailuresCarryTheSystemsCause)
{
    TempDir dir;
    WriteFile(dir / "held.txt", "x");
    HeldFile held(dir / "held.txt");
    ASSERT_TRUE(held.IsOpen());
    // Error 2 means that the last name is missing, error 3 that a folder on the way is. The held
    // file gives 32 for reading and for creating alike. The name with byte 0xFF fails in the
    // conversion to UTF-16, with 1113, before a file can be made.
    const struct {
        std::string path;
        UINT nFlags;
        long lOsError;
        int cause;
    } cases[] = {
        {dir / "missing.txt", CFile::modeRead, 2, CFileException::fileNotFound},
        {dir / "no\\such.txt", CFile::modeCreate | CFile::modeWrite, 3, CFileException::badPath},
        {dir / "held.txt", CFile::modeRead, 32, CFileException::sharingViolation},
        {dir / "held.txt", CFile::modeCreate | CFile::modeWrite, 32, CFileException::sharingViolation},
        {dir.path().string(), CFile::modeRead, 5, CFileException::accessDenied},
        {dir.path().string() + "\\a\xFF.txt", CFile::modeCreate | CFile::modeWrite, 1113, CFileException::badPath},
    };
    for (const auto& c : cases) {
        // A new file and a new error for each row, so that no cause is carried over from the row
        // before.
        CFile file;
        CFileException error;
        EXPECT_FALSE(file.Open(c.path.c_str(), c.nFlags, &error)) << c.path;
        EXPECT_EQ(error.m_lOsError, c.lOsError) << c.path;
        EXPECT_EQ(error.m_cause, c.cause) << c.path;
        EXPECT_EQ(error.m_strFileName, c.path.c_str());
    }
    // "a" is what would remain of the last row's name if it were cut at the byte that cannot be
    // converted.
    EXPECT_FALSE(EntryExists(Widen(dir.path().string() + "\\a"))) << "nothing made under a lossy name";
}

TEST(WindowsFileTest, AFileOpenForWritingIsSharedWithNobodyAndCreateEmptiesIt)
{
    TempDir dir;
    const std::string path = dir / "log.txt";
    WriteFile(path, "old content that is longer");
    CFile log;
    ASSERT_TRUE(log.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    EXPECT_EQ(log.Write("new", 3), std::error_code());
    CFile reader;
    CFileException error;
    EXPECT_FALSE(reader.Open(path.c_str(), CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    EXPECT_EQ(log.Close(), std::error_code());
    ASSERT_TRUE(reader.Open(path.c_str(), CFile::modeRead));
    const CErrorOr<uint64_t> nLength = reader.GetLength();
    ASSERT_TRUE(nLength);
    EXPECT_EQ(*nLength, 3u);
    char buffer[8] = {};
    const CErrorOr<UINT> nRead = reader.Read(buffer, sizeof buffer);
    ASSERT_TRUE(nRead);
    EXPECT_EQ(*nRead, 3u);
    EXPECT_EQ(std::string(buffer), "new");
}

TEST(WindowsFileTest, ADeviceIsNoFileToReadButTakesALog)
{
    // Reading NUL would give an empty configuration that loads; a log written there is dropped.
    CFile device;
    CFileException error;
    EXPECT_FALSE(device.Open("NUL", CFile::modeRead, &error));
    EXPECT_EQ(AfxGetFileErrorText(error.m_lOsError), "not a regular file");
    ASSERT_TRUE(device.Open("NUL", CFile::modeCreate | CFile::modeWrite));
    EXPECT_EQ(device.Write("dropped", 7), std::error_code());
}

TEST(WindowsFileTest, NamesPastMaxPathOpen)
{
    TempDir dir;
    const std::string path = dir / (std::string(200, 'd') + "\\" + std::string(200, 'f') + ".txt");
    ASSERT_TRUE(fs::create_directories(fs::path(LongPath(Widen(dir / std::string(200, 'd'))))));
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    EXPECT_EQ(file.Write("x", 1), std::error_code());
    EXPECT_EQ(file.Close(), std::error_code());
    EXPECT_TRUE(EntryExists(LongPath(Widen(path))));
}

/// The names of a folder's entries as the layer lists them, without "." and "..".
std::vector<std::string> Listed(CFileFind& finder)
{
    std::vector<std::string> names;
    for (BOOL bMore = TRUE; bMore;) {
        // FALSE means that no entry follows the current one, not that there is none now. The entry
        // is therefore handled after the call even when the loop is about to end; testing the
        // result first would lose the last name. FindFile must have succeeded before.
        bMore = finder.FindNextFile();
        if (!finder.IsDots())
            names.push_back(finder.GetFileName().str());
    }
    return names;
}

TEST(WindowsFileFindTest, WhatIsNoFolderIsNotWalked)
{
    TempDir dir;
    WriteFile(dir / "file.txt");
    // The error tells the cases apart: a file where a folder is expected, a missing last name, a
    // missing parent and a name that cannot be converted. An empty path is refused too and does
    // not stand for the current folder.
    const struct {
        std::string path;
        long lError;
    } cases[] = {
        {dir / "file.txt", win32::kErrorDirectory},
        {dir / "missing", win32::kErrorFileNotFound},
        {dir / "missing\\deeper", win32::kErrorPathNotFound},
        {dir.path().string() + "\\bad\xFF", win32::kErrorNoUnicodeTranslation},
        {"", win32::kErrorPathNotFound},
    };
    for (const auto& c : cases) {
        CFileFind finder;
        EXPECT_FALSE(finder.FindFile(c.path.c_str())) << c.path;
        EXPECT_EQ(finder.GetLastError(), c.lError) << c.path;
    }
}

TEST(WindowsFileFindTest, AFolderSwappedForAFileAfterItWasListedIsNotEntered)
{
    TempDir dir;
    WriteFile(dir / "t/sub/inner.txt");
    CFileFind finder;
    ASSERT_TRUE(finder.FindFile((dir / "t").c_str()));
    // FindNextFile returns FALSE on the last entry, which may be "sub" itself, so the name is
    // checked as well. FALSE on another name means that "sub" was not listed, and the assertion
    // ends the test instead of looping on.
    while (finder.GetFileName() != "sub")
        ASSERT_TRUE(finder.FindNextFile() || finder.GetFileName() == "sub");
    ASSERT_TRUE(finder.IsDirectory());
    // The swap happens while the finder still stands on the entry it listed as a folder. Opening
    // the child must therefore go by what is on disk now and not by the listed attributes.
    fs::remove_all(dir.path() / "t" / "sub");
    WriteFile(dir / "t/sub", "now a file");
    CFileFind child;
    EXPECT_FALSE(child.FindFile(finder));
    EXPECT_NE(child.GetLastError(), 0);
}

TEST(WindowsFileFindTest, TakeFileDeletesRelativeToTheFolderAndSparesAFolderPutInItsPlace)
{
    TempDir dir;
    WriteFile(dir / "t/gone.txt");
    WriteFile(dir / "t/swapped.txt");
    CFileFind finder;
    ASSERT_TRUE(finder.FindFile((dir / "t").c_str()));
    const CTakeTerms terms{CTakeTerms::kDelete};
    std::vector<std::string> seen;
    for (BOOL bMore = TRUE; bMore;) {
        bMore = finder.FindNextFile();
        if (finder.IsDots())
            continue;
        seen.push_back(finder.GetFileName().str());
        if (finder.GetFileName() == "gone.txt") {
            // Deleted by somebody else between the listing and the deletion: cause 2.
            fs::remove(dir.path() / "t" / "gone.txt");
            const CTaking taking = finder.GetFolder().TakeFile("gone.txt", finder.GetListedFile(), terms);
            EXPECT_EQ(CFileException::OsErrorToException(taking.error.value()), CFileException::fileNotFound);
        } else {
            fs::remove(dir.path() / "t" / "swapped.txt");
            fs::create_directory(dir.path() / "t" / "swapped.txt");
            const CTaking taking = finder.GetFolder().TakeFile("swapped.txt", finder.GetListedFile(), terms);
            EXPECT_NE(taking.error, std::error_code());
            EXPECT_TRUE(fs::is_directory(dir.path() / "t" / "swapped.txt"));
        }
    }
    EXPECT_EQ(seen.size(), 2u);
}

TEST(WindowsFileFindTest, PathsReadAbsoluteWithBackslashes)
{
    TempDir dir;
    WriteFile(dir / "t/a.txt");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    CFileFind finder;
    const BOOL bFound = finder.FindFile("t/.././t/");
    // Restored before the assertion, so that a failure cannot leave the process in the temporary
    // folder, which Windows would then not let go. The walk below also runs after the change, so
    // the finder must have fixed its absolute path in FindFile.
    fs::current_path(previous);
    ASSERT_TRUE(bFound);
    EXPECT_EQ(Listed(finder), std::vector<std::string>{"a.txt"});
    // The finder still stands on the last entry after the listing, and "t/.././t/" has been
    // reduced to a single "t".
    EXPECT_EQ(finder.GetFilePath(), (dir.path().string() + "\\t\\a.txt").c_str());
}

TEST(WindowsFileFindTest, RemoveFolderRemovesOnlyAnEmptyPlainFolderOfItsParent)
{
    TempDir dir;
    fs::create_directories(dir.path() / "t" / "empty");
    WriteFile(dir / "t/full/kept.txt", "kept");
    WriteFile(dir / "t/file.txt", "a file");
    CFileFind finder;
    ASSERT_TRUE(finder.FindFile((dir / "t").c_str()));
    const CFolderHandle& folder = finder.GetFolder();
    const CErrorOr<bool> bEmpty = folder.RemoveFolder("empty");
    ASSERT_TRUE(bEmpty);
    EXPECT_TRUE(*bEmpty);
    EXPECT_FALSE(fs::exists(dir.path() / "t" / "empty"));
    // Not empty, not a folder, not there: each stays as it is, and none is a failure.
    for (const char* pszName : {"full", "file.txt", "missing", ".."}) {
        const CErrorOr<bool> bGone = folder.RemoveFolder(pszName);
        ASSERT_TRUE(bGone) << pszName << ": " << bGone.GetError().value();
        EXPECT_FALSE(*bGone) << pszName;
    }
    EXPECT_EQ(ReadFile(dir / "t/full/kept.txt"), "kept");
    EXPECT_EQ(ReadFile(dir / "t/file.txt"), "a file");
    EXPECT_TRUE(fs::exists(dir.path() / "t"));
}

TEST(WindowsFolderWriterTest, PutFileReplacesWholeAndLeavesNothingElse)
{
    TempDir dir;
    WriteFile(dir / "Updbrushwick.exe", "an older download, longer than the new one");
    CFolderWriter writer;
    ASSERT_EQ(writer.Open(dir.path().string().c_str()), std::error_code());
    EXPECT_EQ(writer.PutFile("Updbrushwick.exe", "MZnew", 5, 0755), std::error_code());
    EXPECT_EQ(writer.PutFile("updater.bat", "text", 4, 0600), std::error_code());
    for (const char* pszBad : {"", "a\\b", "a/b", "c:x", "bad\xFF"})
        EXPECT_EQ(writer.PutFile(pszBad, "x", 1, 0600), AfxFileError(win32::kErrorInvalidName)) << pszBad;
    EXPECT_EQ(Snapshot(dir.path()), (std::map<std::string, std::string>{{"Updbrushwick.exe", "file:MZnew"},
                                                                       {"updater.bat", "file:text"}}));
}

TEST(WindowsFolderWriterTest, AFolderThatIsNotThereIsRefused)
{
    TempDir dir;
    CFolderWriter writer;
    EXPECT_EQ(writer.Open((dir / "missing").c_str()), AfxFileError(win32::kErrorPathNotFound));
    EXPECT_NE(writer.PutFile("x", "x", 1, 0600), std::error_code());
}

}  // namespace
