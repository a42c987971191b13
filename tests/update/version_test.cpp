// Release versions: which texts are dotted decimal numbers and which of two versions is newer.
#include <gtest/gtest.h>

#include "update/version.h"

namespace {

// A row with bNewer false covers an equal version as well as an older one, since only a strictly
// newer version counts as newer.
struct NewerCase {
    const char* pszOffered;
    const char* pszOwn;
    bool bNewer;
};

TEST(VersionTest, NewerFieldByFieldAsNumbersWithMissingFieldsZero)
{
    const NewerCase cases[] = {
        {"1.2.1.2", "1.2.1.1", true},
        {"1.3", "1.2.1.1", true},
        {"2", "1.9.9.9", true},
        {"1.2.1.1.1", "1.2.1.1", true},
        {"1.2.1.10", "1.2.1.9", true},
        {"1.2.1.1", "1.2.1.1", false},
        {"1.2.1.1.0", "1.2.1.1", false},
        {"1.2.1", "1.2.1.0", false},
        {"01.002.1.01", "1.2.1.1", false},
        {"1.2.1.0", "1.2.1.1", false},
        {"1.2", "1.2.1.1", false},
        {"0.9.9.9", "1.2.1.1", false},
        {"1.2.1.99999999999999999999999", "1.2.1.1", true},
        {"1.2.1.99999999999999999999999", "1.2.1.99999999999999999999998", true},
        {"1.2.1.99999999999999999999998", "1.2.1.99999999999999999999999", false},
        {"18446744073709551617", "18446744073709551616", true},
        {"00000000000000000000001.3", "1.2", true},
    };
    for (const NewerCase& c : cases) {
        SCOPED_TRACE(std::string(c.pszOffered) + " against " + c.pszOwn);
        EXPECT_EQ(IsNewerVersion(c.pszOffered, c.pszOwn), c.bNewer ? TRUE : FALSE);
    }
}

TEST(VersionTest, TextThatIsNoDottedDecimalIsNeverNewer)
{
    for (const char* pszOffered : {"", "9.0.0.0 ", " 9.0.0.0", "9.0.0.0\r\n", "9..0", "9.0.", ".9", "v9", "9.0-rc1",
                                   "+9", "-9", "9,0", "Undef", "\xEF\xBC\x99"}) {
        SCOPED_TRACE(pszOffered);
        EXPECT_FALSE(IsDottedDecimal(pszOffered));
        EXPECT_FALSE(IsNewerVersion(pszOffered, "1.2.1.1"));
    }
    // An own version that is not a number cannot be compared either: nothing is taken for newer.
    EXPECT_FALSE(IsNewerVersion("9.0.0.0", "Undef"));
    EXPECT_TRUE(IsDottedDecimal("0"));
    EXPECT_TRUE(IsDottedDecimal("1.2.1.1"));
}

TEST(VersionTest, ReleaseVersionsArePrintableAsciiWithoutSeparatorUpTo64Bytes)
{
    // The version is a std::string, not a pointer, so that a row can contain a NUL byte.
    struct Case {
        std::string strVersion;
        bool bRelease;
    };
    // A release version need not be a dotted decimal: "2.0 beta ~!@#$%^&*()" passes. The limits
    // are 1 and 64 bytes. The last row gives its length, 2, explicitly; without it the text would
    // end at the NUL and become the valid "1".
    const Case cases[] = {
        {"1", true},
        {std::string(64, '7'), true},
        {"2.0 beta ~!@#$%^&*()", true},
        {"", false},
        {std::string(65, '7'), false},
        {"1;2", false},
        {"1\t2", false},
        {"1.2\x7F", false},
        {"1.2\xC3\xA9", false},
        {std::string("1\0", 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strVersion);
        EXPECT_EQ(IsReleaseVersion(c.strVersion), c.bRelease ? TRUE : FALSE);
    }
}

}  // namespace
