// The profile's texts as the user writes them by hand: an address holding commas is read whole. And
// whose profile is trusted: only one that nobody but this user and root can change.
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/trusted_path.h"
#include "update_fixture.h"

namespace {

// Checks how the application reads its profile and when it trusts it. The fixture tests write the
// file at Profile().fileName() by hand or through m_app, then compare what GetProfileString
// returns. The trust table builds a small tree in a temporary folder for each case, spoils one
// thing in it and asks AfxIsPathTrusted for a verdict and a reason. The last test joins the two
// halves: IsProfileTrusted must judge the very file the first tests read. Tests that give files
// away need root and skip without it.
class ProfileTest : public UpdateTest {};

TEST_F(ProfileTest, TextsHoldingCommasAreReadWhole)
{
    struct Case {
        std::string strWritten;   // the value as it stands in the file
        std::string strRead;
    };
    // Commas survive with or without quotes, and the quotes themselves are dropped. The value
    // holding a semicolon is tried only in quotes. An empty value must read as empty, not as the
    // default.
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
        // The file is rewritten behind m_app on each round, so a value kept from the round before
        // would fail the comparison.
        WriteFile(path, "[Default]\nUpdateUrl=" + c.strWritten + "\n");
        EXPECT_EQ(m_app.GetProfileString("Default", "UpdateUrl", "default"), c.strRead.c_str());
    }
    // With the key gone altogether the default is returned, unlike the empty value above.
    WriteFile(path, "[Default]\n");
    EXPECT_EQ(m_app.GetProfileString("Default", "UpdateUrl", "default"), "default");
}

TEST_F(ProfileTest, WrittenTextsHoldingCommasReadBackTheSame)
{
    // The outer spaces of " a , b " must survive the round trip, and "" must come back as ""
    // instead of "default".
    for (const char* pszValue : {"a,b", " a , b ", "x;y,z", ""}) {
        SCOPED_TRACE(pszValue);
        EXPECT_TRUE(m_app.WriteProfileString("Default", "UpdateUrl", pszValue));
        EXPECT_EQ(m_app.GetProfileString("Default", "UpdateUrl", "default"), pszValue);
    }
}

// Another user: the test runs as root (as CI does), so only ownership can make a file another's.
constexpr uid_t kOther = 65534;
constexpr gid_t kOtherGroup = 65534;

struct TrustCase {
    const char* pszName;
    // Changes the tree under root (config/Orvelle/brushwick.conf, all root's and 0755/0644 at first).
    std::function<void(const fs::path&)> change;
    const char* pszReason;  // a part of the reason given; null: trusted
};

TEST(ProfileTrustTest, OnlyAProfileNobodyElseCanChangeIsTrusted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a file another user's needs root";
    // lchown changes a link itself, not its target; the case of the repointable link depends on
    // that. A failed ASSERT leaves only the lambda, so the case still runs on to its verdict.
    const auto own = [](const fs::path& path, uid_t uid, gid_t gid) { ASSERT_EQ(lchown(path.c_str(), uid, gid), 0); };
    const auto mode = [](const fs::path& path, mode_t nMode) { ASSERT_EQ(chmod(path.c_str(), nMode), 0); };
    // Each reason is a fragment that pins down the cause, often with the name of the offending
    // folder. Mode 0777 is refused but 01777 passes, since in a sticky folder users cannot rename
    // or delete what others own.
    const TrustCase cases[] = {
        {"root's own", [](const fs::path&) {}, nullptr},
        {"file another user's", [&](const fs::path& root) { own(root / "config/Orvelle/brushwick.conf", kOther, 0); },
         "is owned by another user (uid 65534)"},
        {"its folder another user's", [&](const fs::path& root) { own(root / "config/Orvelle", kOther, 0); },
         "Orvelle is owned by another user"},
        {"the configuration folder another user's (sudo -E)",
         [&](const fs::path& root) { own(root / "config", kOther, 0); }, "config is owned by another user"},
        {"the folder above another user's", [&](const fs::path& root) { own(root, kOther, 0); },
         "is owned by another user"},
        {"file writable by all", [&](const fs::path& root) { mode(root / "config/Orvelle/brushwick.conf", 0646); },
         "can be written by every user"},
        {"folder writable by all", [&](const fs::path& root) { mode(root / "config", 0777); },
         "can be written by every user"},
        {"folder writable by all but sticky", [&](const fs::path& root) { mode(root / "config", 01777); }, nullptr},
        {"folder writable by another group",
         [&](const fs::path& root) {
             own(root / "config", 0, kOtherGroup);
             // 0775 adds just the group's write bit to 0755, so the group alone can be the cause.
             mode(root / "config", 0775);
         },
         "can be written by its group (gid 65534)"},
        {"profile not made yet", [](const fs::path& root) { fs::remove(root / "config/Orvelle/brushwick.conf"); },
         nullptr},
        {"profile not made yet, in another user's folder",
         [&](const fs::path& root) {
             // The nearest folder left is config, so the verdict must come from it.
             fs::remove_all(root / "config/Orvelle");
             own(root / "config", kOther, kOtherGroup);
         },
         "config is owned by another user"},
        {"a link to root's folder",
         [](const fs::path& root) {
             fs::rename(root / "config", root / "real");
             // The relative target resolves from the link's own folder, giving root/real.
             fs::create_directory_symlink("real", root / "config");
         },
         nullptr},
        {"a link another user may repoint",
         [&](const fs::path& root) {
             fs::rename(root / "config", root / "real");
             fs::create_directory_symlink(root / "real", root / "config");
             // Only the link changes hands while real stays root's, so the reason must name
             // config.
             own(root / "config", kOther, kOtherGroup);
         },
         "config is owned by another user"},
        {"a link to another user's folder",
         [&](const fs::path& root) {
             fs::rename(root / "config/Orvelle", root / "theirs");
             own(root / "theirs", kOther, kOtherGroup);
             // Here the link is root's and its target is not, so the reason must name theirs.
             fs::create_directory_symlink(root / "theirs", root / "config/Orvelle");
         },
         "theirs is owned by another user"},
        {"a FIFO in the profile's place",
         [](const fs::path& root) {
             // mkfifo fails if the name is already taken.
             fs::remove(root / "config/Orvelle/brushwick.conf");
             ASSERT_EQ(mkfifo((root / "config/Orvelle/brushwick.conf").c_str(), 0600), 0);
         },
         "is not a regular file"},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const TempDir dir;
        // A level below the temporary folder, so that a case can give root away without touching
        // the folder that holds it.
        const fs::path root = dir.path() / "home";
        WriteFile((root / "config/Orvelle/brushwick.conf").string(), "[Default]\n");
        // Modes are set outright so that the umask cannot decide a verdict.
        for (const fs::path& path : {root, root / "config", root / "config/Orvelle"})
            mode(path, 0755);
        mode(root / "config/Orvelle/brushwick.conf", 0644);
        c.change(root);
        CString strReason;
        const BOOL bTrusted = AfxIsPathTrusted((root / "config/Orvelle/brushwick.conf").c_str(), strReason);
        EXPECT_EQ(bTrusted, c.pszReason == nullptr ? TRUE : FALSE) << strReason.GetString();
        if (c.pszReason != nullptr) {
            EXPECT_NE(strReason.str().find(c.pszReason), std::string::npos) << strReason.GetString();
        }
    }
}

TEST_F(ProfileTest, TheProfileJudgedIsTheOneRead)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a file another user's needs root";
    const std::string path = Profile().fileName().toStdString();
    WriteFile(path, "[Default]\n");
    CString strReason;
    EXPECT_TRUE(m_app.IsProfileTrusted(strReason)) << strReason.GetString();
    ASSERT_EQ(chown(path.c_str(), kOther, kOtherGroup), 0);
    EXPECT_FALSE(m_app.IsProfileTrusted(strReason));
    // The reason must hold the full path that Profile() reports, which shows that both mean the
    // same file.
    EXPECT_NE(strReason.str().find(path), std::string::npos) << strReason.GetString();
    fs::remove(path);
}

}  // namespace
