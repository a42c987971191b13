// The Windows layer's process: the executable's path and name, its kind of image, the registry profile.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/app.h"
#include "platform/module.h"
#include "platform/win32/sys.h"
#include "platform/win32/text.h"
#include "temp_tree.h"

namespace {

/// An entry name no earlier run has used: the registry outlives each test.
std::string FreshEntry(const char* pszStem)
{
    // Read from the random device, not from a generator with a fixed seed, which would repeat its
    // names in every run. An old value under the same name would break the checks that expect the
    // default.
    std::random_device random;
    return pszStem + std::to_string(random()) + std::to_string(random());
}

TEST(WindowsModuleTest, TheExecutablesPathAndNameAreTheSystems)
{
    // Room for the longest path Windows allows, 32767 characters, and the terminator.
    char buffer[32768];
    const DWORD n = GetModuleFileName(nullptr, buffer, sizeof buffer);
    ASSERT_GT(n, 0u);
    const std::string path(buffer, n);
    EXPECT_EQ(path, Narrow(win32::ModulePath()));
    EXPECT_EQ(path.substr(path.rfind('\\') + 1), "win32_layer_tests.exe");
    EXPECT_EQ(AfxGetAppName(), "win32_layer_tests");
    EXPECT_EQ(AfxGetPathSeparator(), '\\');
    // Cut to fit: the length is the buffer's and the text is terminated.
    char small[8];
    EXPECT_EQ(GetModuleFileName(nullptr, small, sizeof small), sizeof small);
    // Eight bytes hold seven characters of the path and the terminator.
    EXPECT_EQ(std::string(small), path.substr(0, 7));
}

TEST(WindowsModuleTest, AnImageIsOneThatBeginsWithMZ)
{
    char buffer[32768];
    const DWORD n = GetModuleFileName(nullptr, buffer, sizeof buffer);
    // The running test program serves as a real image beside the short made-up ones.
    const std::string own = ReadFile(std::string(buffer, n));
    EXPECT_TRUE(AfxIsExecutableImage(own.data(), own.size()));
    // The first two bytes decide, in upper case, and fewer than two are never an image. The
    // literal with \x7F is split because a hex escape takes in every hex digit that follows, and
    // the E would become part of it.
    const struct {
        std::string bytes;
        bool bImage;
    } cases[] = {{"MZ", true}, {"MZ\x90", true}, {"M", false}, {"", false}, {"\x7F" "ELF", false},
                 {"<html>", false}, {"mz", false}};
    for (const auto& c : cases)
        EXPECT_EQ(AfxIsExecutableImage(c.bytes.data(), c.bytes.size()), c.bImage ? TRUE : FALSE) << c.bytes;
    EXPECT_EQ(AfxGetUpdaterKind(), CUpdaterKind::batchFile);
}

TEST(WindowsProfileTest, ValuesLandInTheCurrentUsersRegistryUnderTheApplicationsKey)
{
    CWinApp app;
    app.SetRegistryKey("Orvelle");
    // The key is built from "Software", the registry key, the application's name and the section.
    const std::wstring key = L"Software\\Orvelle\\win32_layer_tests\\Default";
    const std::string number = FreshEntry("Number");
    EXPECT_EQ(app.GetProfileInt("Default", number.c_str(), 41), 41u);
    ASSERT_TRUE(app.WriteProfileInt("Default", number.c_str(), -2));
    uint32_t nStored = 0;
    // Reads the registry directly, so that a mistake made the same way in writing and reading back
    // cannot hide.
    ASSERT_TRUE(win32::ReadRegistryDword(key, Widen(number), nStored));
    // The registry value is an unsigned 32-bit number, so -2 is stored as 4294967294, and the cast
    // below turns it back.
    EXPECT_EQ(nStored, 0xFFFFFFFEu);
    EXPECT_EQ(static_cast<int>(app.GetProfileInt("Default", number.c_str(), 0)), -2);

    const std::string entry = FreshEntry("Text");
    // Has an equals sign, a comma and a character beyond ASCII, which must all come back
    // unchanged.
    const std::string text = "http://127.0.0.1/\xC3\xBC?a=1,b=2";
    EXPECT_EQ(app.GetProfileString("Default", entry.c_str(), "none"), "none");
    ASSERT_TRUE(app.WriteProfileString("Default", entry.c_str(), text.c_str()));
    std::wstring stored;
    ASSERT_TRUE(win32::ReadRegistryString(key, Widen(entry), stored));
    EXPECT_EQ(stored, Widen(text));
    EXPECT_EQ(app.GetProfileString("Default", entry.c_str()), text.c_str());
}

TEST(WindowsProfileTest, AValueOfAnotherTypeIsNoValue)
{
    CWinApp app;
    app.SetRegistryKey("Orvelle");
    const std::string text = FreshEntry("Typed");
    ASSERT_TRUE(app.WriteProfileString("Default", text.c_str(), "12"));
    // The stored text "12" is not converted to a number: the caller gets the default 7. The same
    // holds below for a number read as text.
    EXPECT_EQ(app.GetProfileInt("Default", text.c_str(), 7), 7u);
    const std::string number = FreshEntry("TypedNumber");
    ASSERT_TRUE(app.WriteProfileInt("Default", number.c_str(), 12));
    EXPECT_EQ(app.GetProfileString("Default", number.c_str(), "none"), "none");
}

}  // namespace
