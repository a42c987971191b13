// The profile's texts as the user writes them by hand: an address holding commas is read whole.
#include "update_fixture.h"

namespace {

class ProfileTest : public UpdateTest {};

TEST_F(ProfileTest, TextsHoldingCommasAreReadWhole)
{
    struct Case {
        std::string strWritten;   // the value as it stands in the file
        std::string strRead;
    };
    const Case cases[] = {
        {"http://h/ver/checkver.php?app=brushwick,linux", "http://h/ver/checkver.php?app=brushwick,linux"},
        {"http://h/a?x=1,2,3", "http://h/a?x=1,2,3"},
        {"http://h/a?x=,,", "http://h/a?x=,,"},
        {",", ","},
        {"\"http://h/a?x=1,2\"", "http://h/a?x=1,2"},
        {"\"http://h/a?x=1;y=2\"", "http://h/a?x=1;y=2"},
        {"http://h/ver/checkver.php?app=brushwick", "http://h/ver/checkver.php?app=brushwick"},
        {"", ""},
    };
    const std::string path = Profile().fileName().toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strWritten);
        WriteFile(path, "[Default]\nUpdateUrl=" + c.strWritten + "\n");
        EXPECT_EQ(m_app.GetProfileString("Default", "UpdateUrl", "default"), c.strRead.c_str());
    }
    WriteFile(path, "[Default]\n");
    EXPECT_EQ(m_app.GetProfileString("Default", "UpdateUrl", "default"), "default");
}

TEST_F(ProfileTest, WrittenTextsHoldingCommasReadBackTheSame)
{
    for (const char* pszValue : {"a,b", " a , b ", "x;y,z", ""}) {
        SCOPED_TRACE(pszValue);
        EXPECT_TRUE(m_app.WriteProfileString("Default", "UpdateUrl", pszValue));
        EXPECT_EQ(m_app.GetProfileString("Default", "UpdateUrl", "default"), pszValue);
    }
}

}  // namespace
