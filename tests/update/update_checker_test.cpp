// The update check against a loopback service: installation id, reply fields, the question, the
// three-day rule, and ending the check while it waits.
#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "platform/internet.h"
#include "platform/qt/qt_desktop.h"
#include "scoped_desktop.h"
#include "scoped_time_limits.h"
#include "update_fixture.h"

namespace {

// The tests set up the profile, the clock and the service's reply, run a CUpdateChecker, and read
// the outcome from the boxes the desktop recorded, the "UpdateRequest" entry and the log of
// download requests. Where CheckForUpdate is called directly it runs on the test's thread, so the
// outcome is settled when it returns. Where Start runs the check on a thread of its own, the
// checker's scope ends it. The reply and the logs are shared with the service's thread and are
// reached under locks.
constexpr int64_t kNow = 1'700'000'000;
// -1 would also mean one second after now in ReplyCase::nLastRequest, so a case for the future has
// to use another negative number, as -100 does.
constexpr int kNoValue = -1;  // "UpdateRequest" absent

struct ReplyCase {
    const char* pszName;
    std::string reply;           // "$DL" stands for the download address
    int nAnswer;                 // the answer to a question, if one is shown
    int64_t nLastRequest;        // kNoValue or seconds before now (negative: after now)
    bool bQuestion;              // a question was shown
    bool bRequestWritten;        // "UpdateRequest" holds now afterwards (else unchanged)
    bool bDownload;              // the download was requested
};

class CheckTest : public UpdateTest {
protected:
    CheckTest()
    {
        g_nNow = kNow;
        // These handlers run on the service's thread, so they touch only the locked log and reply
        // and leave the expectations to the test's thread.
        m_service.Get("/ver/checkver.php", [this](const httplib::Request& request, httplib::Response& response) {
            m_checks.Add(Target(request));
            response.set_content(Reply(), "text/plain");
        });
        // Answering 404 lets a case prove that the download was requested without anything being
        // installed: the logged path is the evidence, and the failed download must still leave
        // CheckForUpdate returning 0.
        m_service.Get(R"(/dl/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            m_downloads.Add(request.path);
            response.status = 404;
            response.set_content("<html>not here</html>", "text/html");
        });
    }

    /// Runs one check on this thread against the service's reply.
    void Check(const std::string& reply)
    {
        // The reply has to be in place before the check runs. The address is set with a ready uid
        // because Start, which adds the id, is not called here.
        SetReply(reply);
        CUpdateChecker checker;
        checker.m_strExeDir = (m_dir.path().string() + "/").c_str();
        checker.m_strUrl = m_service.Url("/ver/checkver.php?app=brushwick&uid=1").c_str();
        EXPECT_EQ(checker.CheckForUpdate(), 0u);
    }

    std::string DownloadUrl() const { return m_service.Url("/dl/new"); }

    void SetReply(const std::string& reply)
    {
        std::lock_guard lock(m_replyMutex);
        m_reply = reply;
    }
    std::string Reply()
    {
        std::lock_guard lock(m_replyMutex);
        return m_reply;
    }
    /// Makes the service's "/hang" handler wait until Release.
    void Release()
    {
        {
            // Setting the flag under the mutex keeps it from changing between the handler's test
            // of the flag and its sleep, where the notification would be lost. The flag stays set,
            // so a request that comes after Release does not wait either.
            std::lock_guard lock(m_hangMutex);
            m_bReleased = true;
        }
        m_released.notify_all();
    }

    RequestLog m_checks;
    RequestLog m_downloads;
    std::mutex m_replyMutex;
    std::string m_reply;
    std::mutex m_hangMutex;
    std::condition_variable m_released;
    bool m_bReleased = false;
    TempDir m_dir;
    // Last, so that it stops before anything its handlers use is gone.
    LoopbackService m_service;
};

// Goes on behind the inserted text, so that a replacement containing from is not searched again.
// from must not be empty, because an empty string is found at every position.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(CheckTest, RepliesDecideQuestionRequestTimeAndInstall)
{
    const std::string own = GetVersionText();
    // The fields are marker, version, ask flag and download address. Own version plus ".0" counts
    // as equal, plus ".1" as newer. 259200 is 3 * 86400 seconds, and exactly that age is enough
    // for a question; 259199 is not. A flag that reads as non-zero asks: 4294967296 has only zeros
    // in its low 32 bits, so cutting it to an int would skip the question. Without a question the
    // three-day limit does not count: a request 10 seconds ago still lets the download go ahead.
    const ReplyCase cases[] = {
        {"own version", "LastVer;" + own + ";0;$DL;", IDNO, kNoValue, false, false, false},
        {"marker in other case", "lastver;9.0.0.0;0;$DL;", IDNO, kNoValue, false, false, false},
        {"marker after a blank", " LastVer;9.0.0.0;0;$DL;", IDNO, kNoValue, false, false, false},
        {"marker after a line break", "\r\nLastVer;9.0.0.0;0;$DL;", IDNO, kNoValue, false, false, false},
        {"lower version", "LastVer;0.9;0;$DL;", IDNO, kNoValue, false, false, false},
        {"own version with a zero field more", "LastVer;" + own + ".0;0;$DL;", IDNO, kNoValue, false, false, false},
        {"own version with a blank", "LastVer;" + own + " ;0;$DL;", IDNO, kNoValue, false, false, false},
        {"newer version that is not a number", "LastVer;9.0.0.0b;0;$DL;", IDNO, kNoValue, false, false, false},
        {"newer by a field more", "LastVer;" + own + ".1;0;$DL;", IDNO, kNoValue, false, true, true},
        {"ask within three days", "LastVer;9.0.0.0;1;$DL;", IDYES, 259199, false, false, false},
        {"ask, three days passed, No", "LastVer;9.0.0.0;1;$DL;", IDNO, 259200, true, true, false},
        {"ask, three days passed, Yes", "LastVer;9.0.0.0;1;$DL;", IDYES, 259200, true, true, true},
        {"ask, never asked, Yes", "LastVer;9.0.0.0;7;$DL;", IDYES, kNoValue, true, true, true},
        {"ask, last request in the future", "LastVer;9.0.0.0;1;$DL;", IDYES, -100, false, false, false},
        {"ask flag empty", "LastVer;9.0.0.0;;$DL;", IDNO, 10, false, true, true},
        {"ask flag yes", "LastVer;9.0.0.0;yes;$DL;", IDNO, 10, false, true, true},
        {"ask flag of zeros", "LastVer;9.0.0.0;000;$DL;", IDNO, 10, false, true, true},
        {"ask flag 2^32", "LastVer;9.0.0.0;4294967296;$DL;", IDNO, kNoValue, true, true, false},
        {"ask flag -2^32", "LastVer;9.0.0.0;-4294967296;$DL;", IDNO, kNoValue, true, true, false},
        {"ask flag of 30 digits", "LastVer;9.0.0.0;" + std::string(30, '9') + ";$DL;", IDNO, kNoValue, true, true,
         false},
        {"last field without separator", "LastVer;9.0.0.0;0;$DL", IDNO, kNoValue, false, true, true},
        {"three fields only", "LastVer;9.0.0.0;0;", IDNO, kNoValue, false, true, false},
        {"anything after the fourth field", "LastVer;9.0.0.0;0;$DL;LastVer;x;", IDNO, kNoValue, false, true, true},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        Profile().clear();
        if (c.nLastRequest != kNoValue)
            SetProfileValue("UpdateRequest", static_cast<int>(kNow - c.nLastRequest));
        // For an absent entry this is an invalid value, so the later comparison with it also
        // proves that the entry was not created.
        const QVariant before = ProfileValue("UpdateRequest");
        const size_t nDownloads = m_downloads.Targets().size();
        ScriptedDesktop desktop;
        desktop.SetNextAnswer(c.nAnswer);
        Check(Replace(c.reply, "$DL", DownloadUrl()));
        EXPECT_EQ(desktop.Boxes().size(), c.bQuestion ? 1u : 0u);
        EXPECT_EQ(ProfileValue("UpdateRequest"), c.bRequestWritten ? QVariant(static_cast<int>(kNow)) : before);
        EXPECT_EQ(m_downloads.Targets().size() - nDownloads, c.bDownload ? 1u : 0u);
    }
    EXPECT_EQ(m_checks.Targets().size(), std::size(cases));
}

TEST_F(CheckTest, CopyThatCannotBeReplacedIsNotAskedAbout)
{
    // Asked every three days, answered Yes, and then nothing could happen: it ends as a current one.
    const ScratchMount readOnly("ro,size=1m");
    struct Case {
        const char* pszName;
        std::string folder;
        const char* pszExeName;
        bool bAsked;
    };
    // The updater script is written beside the executable as "updater.sh", so for an executable of
    // that name it would replace the very file that is to be updated.
    const Case cases[] = {
        {"a folder it may write", m_dir.path().string() + "/", "brushwick", true},
        {"a read-only folder", readOnly.path().string() + "/", "brushwick", false},
        {"the updater's own name", m_dir.path().string() + "/", "updater.sh", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const int nLast = static_cast<int>(kNow - 259200);
        SetProfileValue("UpdateRequest", nLast);
        SetReply("LastVer;9.0.0.0;1;" + DownloadUrl() + ";");
        const size_t nDownloads = m_downloads.Targets().size();
        ScriptedDesktop desktop;
        desktop.SetNextAnswer(IDYES);
        CUpdateChecker checker;
        checker.m_strExeDir = c.folder.c_str();
        checker.m_strExeName = c.pszExeName;
        checker.m_strUrl = m_service.Url("/ver/checkver.php?app=brushwick&uid=1").c_str();
        EXPECT_EQ(checker.CheckForUpdate(), 0u);
        EXPECT_EQ(desktop.Boxes().size(), c.bAsked ? 1u : 0u);
        EXPECT_EQ(ProfileValue("UpdateRequest"), QVariant(c.bAsked ? static_cast<int>(kNow) : nLast));
        EXPECT_EQ(m_downloads.Targets().size() - nDownloads, c.bAsked ? 1u : 0u);
    }
}

TEST_F(CheckTest, WhereNobodyCanAnswerTheQuestionIsWithdrawnNotAnsweredNo)
{
    // The platform's own desktop, as on the offscreen platform: nobody there can answer.
    const ScopedDesktop platformsOwn(nullptr);
    ASSERT_FALSE(AfxGetDesktop().CanAnswer());
    const int nLast = static_cast<int>(kNow - 259200);
    SetProfileValue("UpdateRequest", nLast);
    Check("LastVer;9.0.0.0;1;" + DownloadUrl() + ";");
    // An answer of No would have written now here, as the reply cases show. The old time stays, so
    // the question is still due at the next check.
    EXPECT_EQ(ProfileValue("UpdateRequest"), QVariant(nLast));
    EXPECT_TRUE(m_downloads.Targets().empty());
    // Without a question to ask, an unattended run goes ahead as anyone else's would.
    Check("LastVer;9.0.0.0;0;" + DownloadUrl() + ";");
    EXPECT_EQ(ProfileValue("UpdateRequest"), QVariant(static_cast<int>(kNow)));
    EXPECT_EQ(m_downloads.Targets().size(), 1u);
    EXPECT_TRUE(m_desktop.Boxes().empty());
}

TEST_F(CheckTest, QuestionNamesBothVersionsAndBelongsToNoWindow)
{
    SetProfileValue("UpdateRequest", static_cast<int>(kNow - 259200));
    Check("LastVer;1.3.0.0;1;" + DownloadUrl() + ";");
    const auto boxes = m_desktop.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].strText, CString("There is a new version available !\r\n\r\nYour version: ") + GetVersionText() +
                                    "\r\nLast version:1.3.0.0\r\n\r\nWhould you like to update now ?");
    EXPECT_EQ(boxes[0].strCaption, AfxGetAppName());
    // The application's box for a question: the question mark, where the log question has none.
    EXPECT_EQ(boxes[0].nType, MB_YESNO | MB_ICONQUESTION);
}

TEST_F(CheckTest, OnlyTheFirst1024BytesOfTheReplyCount)
{
    // With a five-digit port the download address has 29 bytes and tail 3 + 29 + 12 = 44. Leaving
    // out its last 7, "efghij;", gives a version of 1024 - 8 - 37 = 979 nines, and 8 + 979 + 37 =
    // 1024 bytes end in "/abcd".
    const std::string prefix = "LastVer;";
    const std::string tail = ";0;" + DownloadUrl() + "/abcdefghij;";
    // The version, a newer one, is long enough for byte 1024 to fall after "/abcd" of the download address.
    const std::string version(1024 - prefix.size() - (tail.size() - 7), '9');
    Check(prefix + version + tail + std::string(2000, 'x'));
    EXPECT_EQ(m_downloads.Targets(), std::vector<std::string>{"/dl/new/abcd"});
}

TEST_F(CheckTest, UnreachableServiceShowsAndWritesNothing)
{
    CUpdateChecker checker;
    checker.m_strUrl.Format("http://127.0.0.1:%d/ver/checkver.php?app=brushwick", ClosedPort());
    EXPECT_EQ(checker.CheckForUpdate(), 0u);
    EXPECT_TRUE(m_desktop.Boxes().empty());
    EXPECT_FALSE(ProfileValue("UpdateRequest").isValid());
}

TEST_F(CheckTest, StartKeepsOneInstallationIdAndSendsItInHex)
{
    SetReply("LastVer;" + std::string(GetVersionText()) + ";0;;");
    const std::string address = m_service.Url("/ver/checkver.php?app=brushwick");
    {
        CUpdateChecker checker;
        checker.Start(address.c_str());
        ASSERT_TRUE(m_checks.WaitFor(1));
    }
    EXPECT_EQ(ProfileValue("UID").toInt(), static_cast<int>(kNow));
    char szUid[16];
    std::snprintf(szUid, sizeof szUid, "%X", static_cast<unsigned>(kNow));
    EXPECT_EQ(m_checks.Targets()[0], std::string("/ver/checkver.php?app=brushwick&uid=") + szUid);

    // Had the second Start made a new id from the clock, it would send 6553F4E8 instead of
    // 6553F100; the same target twice shows that the stored id was used.
    g_nNow = kNow + 1000;
    {
        CUpdateChecker checker;
        checker.Start(address.c_str());
        ASSERT_TRUE(m_checks.WaitFor(2));
        EXPECT_EQ(checker.m_strUrl, CString(address.c_str()) + "&uid=" + szUid);
    }
    EXPECT_EQ(m_checks.Targets()[1], m_checks.Targets()[0]);
}

TEST_F(CheckTest, EmptyAddressTurnsTheCheckOffAndWritesNothing)
{
    const std::string path = Profile().fileName().toStdString();
    const bool bExisted = fs::exists(path);
    const std::string before = ReadFile(path);
    {
        CUpdateChecker checker;
        checker.Start("");
        EXPECT_FALSE(checker.m_hThread.joinable());
    }
    EXPECT_FALSE(ProfileValue("UID").isValid());
    EXPECT_EQ(fs::exists(path), bExisted);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_TRUE(m_checks.Targets().empty());
}

TEST_F(CheckTest, EndingDuringTheRequestAbortsIt)
{
    // Without the abort the request would wait out a ten-minute limit and this test its timeout.
    const ScopedTimeLimits limits(10000, 600000, 600000);
    m_service.Get("/hang", [this](const httplib::Request& request, httplib::Response& response) {
        m_checks.Add(request.path);
        std::unique_lock lock(m_hangMutex);
        m_released.wait(lock, [this] { return m_bReleased; });
        response.set_content("LastVer;9.0.0.0;0;" + DownloadUrl() + ";", "text/plain");
    });
    {
        CUpdateChecker checker;
        // The address carries a query already because Start appends "&uid=" to it; the service
        // matches the path alone.
        checker.Start(m_service.Url("/hang?x=1").c_str());
        ASSERT_TRUE(m_checks.WaitFor(1));
    }
    // The handler is let go only after the checker has ended, so no reply can have reached it. It
    // must be let go before the fixture is destroyed, since stopping the service waits for its
    // handlers.
    Release();
    // The held reply offers a newer version without asking, which would have written the time and
    // requested the download; neither happening shows that it was not acted on.
    EXPECT_FALSE(ProfileValue("UpdateRequest").isValid());
    EXPECT_TRUE(m_downloads.Targets().empty());
}

TEST_F(CheckTest, EndingWithTheQuestionOpenWithdrawsItUnanswered)
{
    CQtDesktop qtDesktop;
    const ScopedDesktop qtInstalled(&qtDesktop);
    SetReply("LastVer;9.0.0.0;1;" + DownloadUrl() + ";");
    {
        CUpdateChecker checker;
        checker.Start(m_service.Url("/ver/checkver.php?app=brushwick").c_str());
        // The box is shown by this, the window thread, once it handles the check's request.
        QMessageBox* pBox = nullptr;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        // The check waits for the box while this thread has to show it, so events are processed
        // here instead of sleeping. The minute's limit turns a missing box into a failed test.
        while (pBox == nullptr && std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            for (QWidget* pWidget : QApplication::topLevelWidgets()) {
                if (auto* pCandidate = qobject_cast<QMessageBox*>(pWidget); pCandidate && pCandidate->isVisible())
                    pBox = pCandidate;
            }
        }
        ASSERT_NE(pBox, nullptr);
        EXPECT_EQ(pBox->parentWidget(), nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    QApplication::processEvents();
    // Neither Yes nor No was given; either one would have written the time.
    EXPECT_FALSE(ProfileValue("UpdateRequest").isValid());
    EXPECT_TRUE(m_downloads.Targets().empty());
}

}  // namespace
