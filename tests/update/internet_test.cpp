// Tests of CInternetSession and CHttpFile against a loopback HTTP service, and of the update service's
// rules over them (CServiceResponse).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/internet.h"
#include "platform/module.h"
#include "program_start.h"
#include "raw_service.h"
#include "response_body.h"
#include "scoped_time_limits.h"
#include "temp_tree.h"
#include "update/service_response.h"

// Exercises CInternetSession and the files it opens against services on the loopback address, and
// checks both the bytes sent and the outcome of each transfer. The tests on the fixture talk to a
// real HTTP server with fixed routes, started in SetUp and stopped in TearDown, one of them also
// to a second server over TLS; the others use RawService, which answers with prepared text and
// keeps the raw requests. Failures arrive as thrown exception pointers, which ErrorOf turns into
// curl codes that can be compared. Handlers run on the servers' threads, so what they share with a
// test goes through an Event, a mutex or an atomic.
extern char** environ;

namespace {

// The stall test passes this and kRequestMs as the first two limits, so that the third, 1000
// there, is the first that can run out.
constexpr long kConnectMs = 10000;
// Equal to the 25 s that the silent-service test names as the default.
constexpr long kRequestMs = 25000;

// A one-way signal between the service's handlers and the test.
class Event {
public:
    // The flag changes under the mutex, so a waiter that has just found it false cannot miss the
    // notification. It stays set, and a Wait that begins later returns at once.
    void Set()
    {
        std::lock_guard lock(m_mutex);
        m_bSet = true;
        m_changed.notify_all();
    }
    // Gives up after 30 seconds and then returns false, so neither a handler nor a test can hang
    // for good on a signal that does not come.
    bool Wait()
    {
        std::unique_lock lock(m_mutex);
        // The predicate is checked before sleeping and after each wake, which covers both an
        // earlier Set and a spurious wake-up.
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_bSet; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bSet = false;
};

// What the service saw of the last /hello request.
struct SeenRequest {
    std::string strAgent;
    std::string strPath;
    // The value of parameter q after the server has decoded it: "a b" for q=a%20b.
    std::string strQuery;
    std::string strProbe;
};

// The body of /large, whose first 50 bytes also serve /short. It is built on first use; the
// language guarantees that a local static is initialised once even when handlers and the test ask
// for it together.
const std::string& LargeBody()
{
    static const std::string body = [] {
        // 8u << 20 is 8388608 bytes, or 8 MiB.
        std::string text(8u << 20, '\0');
        uint32_t state = 12345;
        for (char& ch : text) {
            // Unsigned arithmetic wraps modulo 2^32, so each run produces the same bytes from the
            // same start value.
            state = state * 1103515245u + 12345u;
            // The top byte is taken because the low bits of such a generator repeat after very
            // short periods; the lowest one merely alternates.
            ch = static_cast<char>(state >> 24);
        }
        return text;
    }();
    return body;
}

// Appends the body to strReceived in the pieces that GetLength offers; each Read must deliver its
// whole piece.
template <class File>
void ReadPieces(File& file, std::string& strReceived)
{
    while (const UINT64 nAvailable = Must(file.GetLength())) {
        std::vector<char> buffer(nAvailable);
        const UINT nRead = Must(file.Read(buffer.data(), static_cast<UINT>(nAvailable)));
        EXPECT_EQ(nRead, nAvailable);
        strReceived.append(buffer.data(), nRead);
    }
}

template <class File>
std::string ReadInPieces(File& file)
{
    std::string body;
    ReadPieces(file, body);
    return body;
}

// A port on the loopback address that is taken but refuses every connection.
class RefusingPort {
public:
    // The socket is bound but listen is not called on it, so the kernel refuses connections while
    // the binding keeps the port from going to another service. SOCK_CLOEXEC stops a program
    // started meanwhile from inheriting the descriptor and holding the port longer.
    RefusingPort() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        // The port stays 0 from the value-initialisation, which lets the kernel choose a free one;
        // getsockname then tells which it was.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLength = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), nLength) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &nLength) == 0)
            m_nPort = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Returns 0 when the socket, the binding or the lookup failed.
    int Port() const { return m_nPort; }

private:
    int m_fd;
    int m_nPort = 0;
};

/// A certificate for 127.0.0.1 and its key, made by the openssl tool; the certificate is its own
/// authority, so a client trusting it trusts the service.
class LoopbackCertificate {
public:
    // Runs the tool and waits for it, so both files are complete when the constructor returns with
    // Made() true. The fixture holds one of these as a member, so the tool runs for each of the
    // fixture's tests, with or without TLS.
    LoopbackCertificate()
    {
        // -nodes leaves the key unencrypted, so the server can load it without a passphrase. The
        // subjectAltName entry is needed because the URLs name the service by its IP address, and
        // that is where a client looks for an address.
        std::vector<std::string> args = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                         m_strKey, "-out", m_strCertificate};
        // The pointers lead into the strings of args, so args must stay unchanged until the
        // program has been spawned.
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        // The argument list of a spawned program must end with a null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 2 goes to /dev/null to keep the tool's messages out of the test output; a
        // failure shows only in the status.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // Starts out nonzero, so that a tool that could not be started counts as a failure as
        // well.
        int status = -1;
        if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ) == 0)
            waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        // The raw wait status is 0 only for a normal exit with code 0; another exit code or a
        // death by signal makes it nonzero.
        m_bMade = status == 0;
    }
    bool Made() const { return m_bMade; }
    const std::string& Certificate() const { return m_strCertificate; }
    const std::string& Key() const { return m_strKey; }

private:
    // Must stay declared before the two paths, whose initialisers use it.
    TempDir m_dir;
    std::string m_strCertificate = m_dir / "certificate.pem";
    std::string m_strKey = m_dir / "key.pem";
    bool m_bMade = false;
};

class InternetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The routes are complete before the listener thread starts, so the table does not change
        // while requests are being matched.
        AddRoutes();
        // Binding here and not on the listener thread makes the port known before Url is first
        // used.
        m_nPort = m_server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_nPort, 0);
        // listen_after_bind blocks until the server is stopped, hence the thread of its own.
        m_listener = std::thread([this] { m_server.listen_after_bind(); });
        // An answer proves the service is listening, so that stopping it cannot come too early.
        httplib::Client client("127.0.0.1", m_nPort);
        ASSERT_TRUE(client.Get("/fixed"));
    }

    // Also runs when an assertion in SetUp failed, so a listener may not exist; the joinable
    // checks cover that.
    void TearDown() override
    {
        // Comes first: a handler of /silent or /stall may still be waiting for this signal, and
        // joining the listener would then take until its 30 seconds are over.
        m_release.Set();
        if (m_listener.joinable()) {
            m_server.stop();
            m_listener.join();
        }
        if (m_tlsListener.joinable()) {
            m_pTlsServer->stop();
            m_tlsListener.join();
        }
        // The setting is made on the class and not on a session, so it would otherwise reach into
        // the tests that follow.
        CInternetSession::SetCertificateFile("");
    }

    /// Starts an https service on 127.0.0.1 beside the plain one, trusted by the sessions made from
    /// now on; its redirects lead to the plain service's paths, or to its own with "tls:".
    void StartTlsService()
    {
        ASSERT_TRUE(m_certificate.Made());
        m_pTlsServer = std::make_unique<httplib::SSLServer>(m_certificate.Certificate().c_str(),
                                                             m_certificate.Key().c_str());
        m_pTlsServer->Get("/secure", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("secure body", "text/plain");
        });
        m_pTlsServer->Get(R"(/to/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string target = request.matches[1];
            // substr(4) drops the "tls:" prefix. TlsUrl runs when a request comes in, by which
            // time m_nTlsPort is set.
            response.set_redirect(target.starts_with("tls:") ? TlsUrl("/" + target.substr(4)) : target);
        });
        m_nTlsPort = m_pTlsServer->bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_nTlsPort, 0);
        m_tlsListener = std::thread([this] { m_pTlsServer->listen_after_bind(); });
        // Waits until the server reports that it runs, so that a stop in TearDown cannot come
        // before the listening has begun.
        while (!m_pTlsServer->is_running())
            std::this_thread::yield();
        CInternetSession::SetCertificateFile(m_certificate.Certificate().c_str());
    }

    // Usable once StartTlsService has bound the port. The path must begin with a slash, since it
    // follows the port number directly.
    std::string TlsUrl(const std::string& strPath) const
    {
        return "https://127.0.0.1:" + std::to_string(m_nTlsPort) + strPath;
    }

    std::string Url(const std::string& strPath) const
    {
        return "http://127.0.0.1:" + std::to_string(m_nPort) + strPath;
    }

    // Returns a copy made under the lock, because the /hello handler writes the record on a server
    // thread.
    SeenRequest Seen()
    {
        std::lock_guard lock(m_seenMutex);
        return m_seen;
    }

    void AddRoutes()
    {
        m_server.Get("/hello", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(m_seenMutex);
                m_seen = {request.get_header_value("User-Agent"), request.path, request.get_param_value("q"),
                          request.get_header_value("X-Probe")};
            }
            response.set_content("hello, world", "text/plain");
        });
        m_server.Get("/fixed", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("fixed body", "text/plain");
        });
        m_server.Get("/in-the-clear", [this](const httplib::Request&, httplib::Response& response) {
            ++m_nInTheClear;
            response.set_content("forged body", "text/plain");
        });
        m_server.Get("/to-tls", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_redirect(TlsUrl(request.get_param_value("path")));
        });
        m_server.Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
                sink.write("part one,", 9);
                sink.write("part two", 8);
                sink.done();
                return true;
            });
        });
        m_server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("no such page", "text/plain");
        });
        m_server.Get("/old", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/fixed");
        });
        m_server.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/loop");
        });
        // A slow service: each of five hops takes 300 ms before it sends the request on.
        m_server.Get("/slow-hop", [](const httplib::Request& request, httplib::Response& response) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const int nHop = std::stoi(request.get_param_value("n"));
            response.set_redirect(nHop < 5 ? "/slow-hop?n=" + std::to_string(nHop + 1) : "/fixed");
        });
        m_server.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("file:///etc/passwd");
        });
        m_server.Get("/to-ftp", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("ftp://127.0.0.1:" + std::to_string(m_refusing.Port()) + "/file");
        });
        m_server.Get("/silent", [this](const httplib::Request&, httplib::Response& response) {
            m_reached.Set();
            m_release.Wait();
            response.set_content("late", "text/plain");
        });
        m_server.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                for (const char* pszPiece : {"a", "b", "c"}) {
                    sink.write(pszPiece, 1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                m_release.Wait();
                sink.done();
                return true;
            });
        });
        m_server.Get("/large", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(LargeBody(), "application/octet-stream");
        });
        m_server.Get("/short", [](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(100, "application/octet-stream",
                                          [](size_t nOffset, size_t, httplib::DataSink& sink) {
                                              if (nOffset == 0)
                                                  sink.write(LargeBody().data(), 50);
                                              return false;
                                          });
        });
    }

    httplib::Server m_server;
    int m_nPort = 0;
    std::thread m_listener;
    LoopbackCertificate m_certificate;
    // Null until StartTlsService has run.
    std::unique_ptr<httplib::SSLServer> m_pTlsServer;
    int m_nTlsPort = 0;
    std::thread m_tlsListener;
    // Atomic because handlers raise it on server threads while the test reads it.
    std::atomic<int> m_nInTheClear{0};
    RefusingPort m_refusing;
    Event m_reached;
    Event m_release;
    std::mutex m_seenMutex;
    SeenRequest m_seen;
};

TEST_F(InternetTest, SendsAgentPathQueryAndHeadersAndReadsTheReply)
{
    struct Case {
        const char* pszAgent;
        std::string strExpectedAgent;
    };
    const Case cases[] = {{nullptr, AfxGetAppName().str()}, {"Custom/2.0", "Custom/2.0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strExpectedAgent);
        CInternetSession session(c.pszAgent);
        const std::string strUrl = Url("/hello?q=a%20b");
        std::unique_ptr<CStdioFile> pFile(
            Must(session.OpenURL(strUrl.c_str(), 1, INTERNET_FLAG_TRANSFER_ASCII, "X-Probe: seen\r\n", DWORD(-1))));
        EXPECT_EQ(ReadInPieces(*pFile), "hello, world");
        const SeenRequest seen = Seen();
        EXPECT_EQ(seen.strAgent, c.strExpectedAgent);
        EXPECT_EQ(seen.strPath, "/hello");
        EXPECT_EQ(seen.strQuery, "a b");
        EXPECT_EQ(seen.strProbe, "seen");
    }
}

TEST_F(InternetTest, ReportsStatusLengthAndBodyOfTheFinalResponse)
{
    struct Case {
        const char* pszPath;
        const char* pszStatus;
        BOOL bHasLength;
        const char* pszLength;
        const char* pszBody;
    };
    const Case cases[] = {
        {"/fixed", "200", TRUE, "10", "fixed body"},
        {"/chunked", "200", FALSE, "", "part one,part two"},
        {"/missing", "404", TRUE, "12", "no such page"},
        {"/old", "200", TRUE, "10", "fixed body"},
    };
    CInternetSession session;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszPath);
        const std::string strUrl = Url(c.pszPath);
        const auto pFile = Must(CServiceResponse::Open(session, strUrl.c_str()));
        CString strStatus;
        EXPECT_TRUE(pFile->QueryInfo(HTTP_QUERY_STATUS_CODE, strStatus));
        EXPECT_EQ(strStatus, c.pszStatus);
        CString strLength = "stale";
        EXPECT_EQ(pFile->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, strLength), c.bHasLength);
        EXPECT_EQ(strLength, c.pszLength);
        EXPECT_EQ(ReadInPieces(*pFile), c.pszBody);
    }
}

TEST_F(InternetTest, FailsWithoutAResponseForForbiddenSchemesLoopsAndRefusedConnections)
{
    struct Case {
        std::string strUrl;
        DWORD_PTR nError;
    };
    const std::string strRefused = "http://127.0.0.1:" + std::to_string(m_refusing.Port()) + "/";
    const Case cases[] = {
        {Url("/to-file"), CURLE_UNSUPPORTED_PROTOCOL},
        {Url("/to-ftp"), CURLE_UNSUPPORTED_PROTOCOL},
        {"file:///etc/passwd", CURLE_UNSUPPORTED_PROTOCOL},
        {Url("/loop"), CURLE_TOO_MANY_REDIRECTS},
        {strRefused, CURLE_COULDNT_CONNECT},
    };
    ASSERT_GT(m_refusing.Port(), 0);
    CInternetSession session;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strUrl);
        EXPECT_EQ(ErrorOf([&] { return CServiceResponse::Open(session, c.strUrl.c_str()); }), c.nError);
    }
}

TEST_F(InternetTest, RedirectsMayNeverLeaveHttps)
{
    StartTlsService();
    const std::string strClear = "http://127.0.0.1:" + std::to_string(m_nPort) + "/in-the-clear";
    struct Case {
        const char* pszName;
        std::string strUrl;
        std::optional<std::string> body;  // nothing: refused
    };
    const Case cases[] = {
        {"https itself", TlsUrl("/secure"), "secure body"},
        {"https to https", TlsUrl("/to/tls:secure"), "secure body"},
        {"https to a relative path", TlsUrl("/to//secure"), "secure body"},
        {"http to https", Url("/to-tls?path=/secure"), "secure body"},
        {"https to http", TlsUrl("/to/" + strClear), std::nullopt},
        {"https to HTTP in capitals", TlsUrl("/to/HTTP://127.0.0.1:" + std::to_string(m_nPort) + "/in-the-clear"),
         std::nullopt},
        {"https to https to http", TlsUrl("/to/tls:to/" + strClear), std::nullopt},
        {"http to https to http", Url("/to-tls?path=/to/" + strClear), std::nullopt},
    };
    CInternetSession session;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::optional<std::string> body;
        const auto error = ErrorOf([&] {
            const auto pFile = Must(CServiceResponse::Open(session, c.strUrl.c_str(), INTERNET_FLAG_TRANSFER_BINARY));
            body = ReadInPieces(*pFile);
        });
        EXPECT_EQ(body, c.body);
        EXPECT_EQ(error, c.body ? std::nullopt : std::optional<DWORD_PTR>(CURLE_WRITE_ERROR));
    }
    // Refused before the request: the plain service never heard from the client.
    EXPECT_EQ(m_nInTheClear.load(), 0);
}

TEST_F(InternetTest, GivesUpOnASilentServiceAfterTheShortenedRequestLimit)
{
    const ScopedTimeLimits limits(1000, 1000, 1000);
    CInternetSession session;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { return session.OpenURL(Url("/silent").c_str()); }), CURLE_OPERATION_TIMEDOUT);
    // The default limit is 25 s: ending well before it shows that the shortened one applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Five hops of 300 ms each fit one request's 25 s but not its 1 s, whatever each hop takes alone.
TEST_F(InternetTest, AChainOfRedirectsHasTheTimeOfOneRequest)
{
    struct Case {
        long nRequestMs;
        std::optional<std::string> body;  // nothing: timed out
    };
    const Case cases[] = {{kRequestMs, "fixed body"}, {1000, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nRequestMs);
        const ScopedTimeLimits limits(kConnectMs, c.nRequestMs, c.nRequestMs);
        CInternetSession session;
        std::optional<std::string> body;
        const auto error = ErrorOf([&] { body = ReadInPieces(*Must(CServiceResponse::Open(session, Url("/slow-hop?n=1").c_str()))); });
        EXPECT_EQ(body, c.body);
        EXPECT_EQ(error, c.body ? std::nullopt : std::optional<DWORD_PTR>(CURLE_OPERATION_TIMEDOUT));
    }
}

TEST_F(InternetTest, ReadFailsWhenADownloadStalls)
{
    const ScopedTimeLimits limits(kConnectMs, kRequestMs, 1000);
    CInternetSession session;
    std::unique_ptr<CStdioFile> pFile(Must(session.OpenURL(Url("/stall").c_str(), 1, INTERNET_FLAG_TRANSFER_BINARY)));
    std::string strReceived;
    EXPECT_EQ(ErrorOf([&] { ReadPieces(*pFile, strReceived); }), CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(strReceived, "abc");
}

TEST_F(InternetTest, AbortFromAnotherThreadEndsEveryWaitOfTheSession)
{
    CInternetSession session;
    std::unique_ptr<CStdioFile> pOpen(Must(session.OpenURL(Url("/large").c_str(), 1, INTERNET_FLAG_TRANSFER_BINARY)));
    std::optional<DWORD_PTR> waitError;
    std::thread waiter([&] { waitError = ErrorOf([&] { return session.OpenURL(Url("/silent").c_str()); }); });
    const bool bReached = m_reached.Wait();
    session.Abort();
    waiter.join();
    ASSERT_TRUE(bReached);
    // Without the abort the wait would end by the request limit instead.
    EXPECT_EQ(waitError, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(ErrorOf([&] { return pOpen->GetLength(); }), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(ErrorOf([&] { return session.OpenURL(Url("/fixed").c_str()); }), CURLE_ABORTED_BY_CALLBACK);
}

TEST_F(InternetTest, ReadsLargeBodiesInOneReadWhileAnotherResponseWaitsUnread)
{
    CInternetSession session;
    const std::string strUrl = Url("/large");
    std::unique_ptr<CStdioFile> pUnread(Must(session.OpenURL(strUrl.c_str(), 1, INTERNET_FLAG_TRANSFER_BINARY)));
    std::unique_ptr<CStdioFile> pFirst(Must(session.OpenURL(strUrl.c_str(), 1, INTERNET_FLAG_TRANSFER_BINARY)));
    for (CStdioFile* pFile : {pFirst.get(), pUnread.get()}) {
        CString strLength;
        ASSERT_TRUE(pFile->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, strLength));
        ASSERT_EQ(strLength, std::to_string(LargeBody().size()).c_str());
        std::string body(LargeBody().size() + 1, '\0');
        EXPECT_EQ(Must(pFile->Read(body.data(), static_cast<UINT>(body.size()))), LargeBody().size());
        body.resize(LargeBody().size());
        EXPECT_TRUE(body == LargeBody());
        EXPECT_EQ(Must(pFile->GetLength()), 0u);
    }
}

TEST_F(InternetTest, ABodyCutShortNeverYieldsMoreThanWasSent)
{
    CInternetSession session;
    const std::string strUrl = Url("/short");
    const auto pPieces = Must(CServiceResponse::Open(session, strUrl.c_str(), INTERNET_FLAG_TRANSFER_BINARY));
    CString strLength;
    EXPECT_TRUE(pPieces->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, strLength));
    EXPECT_EQ(strLength, "100");
    std::string strReceived;
    EXPECT_EQ(ErrorOf([&] { ReadPieces(*pPieces, strReceived); }), CURLE_PARTIAL_FILE);
    EXPECT_EQ(strReceived, LargeBody().substr(0, 50));

    const auto pWhole = Must(CServiceResponse::Open(session, strUrl.c_str(), INTERNET_FLAG_TRANSFER_BINARY));
    char buffer[100];
    EXPECT_EQ(ErrorOf([&] { return pWhole->Read(buffer, sizeof buffer); }), CURLE_PARTIAL_FILE);
}

TEST_F(InternetTest, ResponsesFailOnceTheSessionIsClosedAndMayOutliveIt)
{
    auto pSession = std::make_unique<CInternetSession>();
    std::unique_ptr<CStdioFile> pFile(Must(pSession->OpenURL(Url("/large").c_str(), 1, INTERNET_FLAG_TRANSFER_BINARY)));
    pSession->Close();
    char buffer[16];
    EXPECT_EQ(ErrorOf([&] { return pFile->Read(buffer, sizeof buffer); }), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(ErrorOf([&] { return pSession->OpenURL(Url("/fixed").c_str()); }), CURLE_ABORTED_BY_CALLBACK);
    pSession.reset();
    EXPECT_EQ(ErrorOf([&] { return pFile->GetLength(); }), CURLE_ABORTED_BY_CALLBACK);
    pFile.reset();
}

struct LengthCase {
    const char* pszName;
    Answers answers;
    // Rows that use the reply ask for "/x" and those that use the download ask for "/dl/x"; the
    // redirect row starts at the first and ends at the second kind.
    const char* pszPath;
    std::string strBody;                // what the response yields
    std::optional<DWORD_PTR> nError;  // how reading past it fails, if it does
};

TEST(InternetLengthTest, ABodyIsHeldToTheLengthItsResponseAnnounced)
{
    const std::string body = Garbage(3000);
    const std::string chunked = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nTransfer-Encoding: chunked\r\n\r\nc1c\r\n" +
                                body + Garbage(100) + "\r\n0\r\n\r\n";
    const std::string unannounced = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    const std::string redirect =
        "HTTP/1.1 302 Found\r\nLocation: /dl/final\r\nContent-Length: 5\r\n\r\nmoved, and more";
    const std::string repeated = "HTTP/1.1 200 OK\r\nContent-Length: 3000, 3000\r\n\r\n" + body;
    const LengthCase cases[] = {
        {"exact, the connection ending late", {.reply = "", .download = Http(body), .bHold = true}, "/dl/x", body,
         std::nullopt},
        {"past it in the same write", {.reply = "", .download = Http(body + Garbage(100), 3000)}, "/dl/x", body,
         CURLE_WEIRD_SERVER_REPLY},
        {"past it in a write after the announced bytes were read",
         {.reply = "", .download = Http(body), .tail = Garbage(100)}, "/dl/x", body, CURLE_WEIRD_SERVER_REPLY},
        {"one byte past it, later", {.reply = "", .download = Http(body), .tail = "x"}, "/dl/x", body,
         CURLE_WEIRD_SERVER_REPLY},
        {"short of it at the connection's end", {.reply = "", .download = Http(body, 3001)}, "/dl/x", body,
         CURLE_PARTIAL_FILE},
        {"chunked past it", {.reply = "", .download = chunked}, "/dl/x", body, CURLE_WEIRD_SERVER_REPLY},
        {"none announced: the connection's end", {.reply = "", .download = unannounced}, "/dl/x", body, std::nullopt},
        {"one length repeated", {.reply = "", .download = repeated}, "/dl/x", body, std::nullopt},
        {"no content with a length", {.reply = "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", .download = ""},
         "/x", "", std::nullopt},
        {"not modified with a length",
         {.reply = "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", .download = ""}, "/x", "", std::nullopt},
        {"a redirect's body past its own length", {.reply = redirect, .download = Http(body)}, "/x", body,
         std::nullopt},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        RawService service;
        service.SetAnswers(c.answers);
        CInternetSession session;
        const auto pFile = Must(CServiceResponse::Open(session, service.Url(c.pszPath).c_str(), INTERNET_FLAG_TRANSFER_BINARY));
        // The bytes within the announced length are all there before the service lets go of the rest.
        std::string strReceived(c.strBody.size(), '\0');
        EXPECT_EQ(Must(pFile->Read(strReceived.data(), static_cast<UINT>(strReceived.size()))), c.strBody.size());
        EXPECT_TRUE(strReceived == c.strBody);
        service.Release();
        std::string strPast;
        EXPECT_EQ(ErrorOf([&] { ReadPieces(*pFile, strPast); }), c.nError);
        EXPECT_EQ(strPast, "");
    }
}

TEST(InternetLengthTest, ALengthThatIsNoNumberOrDisagreesIsNoResponse)
{
    const char* const lengths[] = {"Content-Length: 12abc", "Content-Length: -1", "Content-Length: ",
                                   "Content-Length: 5, 6", "Content-Length: 5\r\nContent-Length: 6",
                                   "Content-Length: +5", "Content-Length: 5 5"};
    RawService service;
    for (const char* pszLength : lengths) {
        SCOPED_TRACE(pszLength);
        service.SetAnswers({.reply = "HTTP/1.1 200 OK\r\n" + std::string(pszLength) + "\r\n\r\nhello", .download = ""});
        CInternetSession session;
        EXPECT_EQ(ErrorOf([&] { return CServiceResponse::Open(session, service.Url("/x").c_str()); }), CURLE_WEIRD_SERVER_REPLY);
    }
}

// The transport judges nothing: a redirect, a doubled or bent length and the bytes past it come back
// as they were sent, in one request, for the rules above to weigh.
TEST(InternetTransportTest, GivesBackEachResponseAsItCame)
{
    struct Case {
        const char* pszName;
        std::string strReply;
        const char* pszStatus;
        std::optional<std::string> location;
        std::optional<std::string> length;
        std::string strBody;
    };
    const Case cases[] = {
        {"a redirect with a body past its length",
         "HTTP/1.1 302 Found\r\nLocation: /dl/final\r\nContent-Length: 5\r\n\r\nmoved, and more", "302", "/dl/final",
         "5", "moved, and more"},
        {"a length in two lines", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length:  6 \r\n\r\nhello!",
         "200", std::nullopt, "5, 6", "hello!"},
        {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: +12abc\r\n\r\nhello", "200",
         std::nullopt, "+12abc", "hello"},
        {"an empty location on an error", "HTTP/1.1 500 Oops\r\nLocation:\r\n\r\nbroken", "500", "", std::nullopt,
         "broken"},
        {"an interim response first", "HTTP/1.1 100 Continue\r\nLocation: /early\r\n\r\nHTTP/1.1 200 OK\r\n\r\nfinal",
         "200", std::nullopt, std::nullopt, "final"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        RawService service;
        service.SetAnswers({.reply = c.strReply, .download = ""});
        CInternetSession session;
        std::unique_ptr<CStdioFile> pFile(Must(session.OpenURL(service.Url("/x").c_str(), 1, INTERNET_FLAG_NO_AUTO_REDIRECT)));
        CString strValue;
        EXPECT_TRUE(pFile->QueryInfo(HTTP_QUERY_STATUS_CODE, strValue));
        EXPECT_EQ(strValue, c.pszStatus);
        for (const auto& [nQuery, expected] : {std::pair(HTTP_QUERY_LOCATION, c.location),
                                               std::pair(HTTP_QUERY_CONTENT_LENGTH, c.length)}) {
            strValue = "stale";
            EXPECT_EQ(pFile->QueryInfo(nQuery, strValue), expected ? TRUE : FALSE) << nQuery;
            EXPECT_EQ(strValue.str(), expected.value_or("")) << nQuery;
        }
        EXPECT_EQ(ReadInPieces(*pFile), c.strBody);
        EXPECT_EQ(service.Requests().size(), 1u);
    }
}

// The request as it leaves: a test with the whole of it, so that what the program sends is known.
TEST(InternetRequestTest, ControlCharactersNeverReachAHeader)
{
    RawService service;
    service.SetAnswers({.reply = Http("ok"), .download = ""});
    const std::string host = "127.0.0.1:" + std::to_string(service.Port());
    struct Case {
        const char* pszName;
        const char* pszAgent;
        const char* pszHeaders;
        std::string strRequest;
    };
    const Case cases[] = {
        {"plain", "Brushwick", nullptr,
         "GET /ver?q=1 HTTP/1.1\r\nHost: " + host +
             "\r\nUser-Agent: Brushwick\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        {"agent with line ends, a tab and a delete", "bw\r\nX-Injected: yes\nX-Too: yes\tand\x7F", nullptr,
         "GET /ver?q=1 HTTP/1.1\r\nHost: " + host +
             "\r\nUser-Agent: bw__X-Injected: yes_X-Too: yes_and_\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        {"headers with a lone carriage return and their own connection", "Brushwick",
         "X-Probe: a\rX-Injected: yes\r\nConnection: keep-alive\r\nX-Other: b\x01\r\n",
         "GET /ver?q=1 HTTP/1.1\r\nHost: " + host +
             "\r\nUser-Agent: Brushwick\r\nAccept: */*\r\nX-Probe: a_X-Injected: yes\r\nX-Other: b_\r\nConnection: "
             "close\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const size_t nBefore = service.Requests().size();
        CInternetSession session(c.pszAgent);
        std::unique_ptr<CStdioFile> pFile(
            Must(session.OpenURL(service.Url("/ver?q=1").c_str(), 1, INTERNET_FLAG_TRANSFER_ASCII, c.pszHeaders, DWORD(-1))));
        EXPECT_EQ(ReadInPieces(*pFile), "ok");
        const std::vector<std::string> requests = service.Requests();
        ASSERT_EQ(requests.size(), nBefore + 1);
        EXPECT_EQ(requests.back(), c.strRequest);
    }
}

// The agent is the executable's name unless the program names one: the real program, copied under
// a name holding a line feed, asks a service its profile names.
TEST(InternetRequestTest, AProgramNamedWithALineFeedSendsOneAgentLine)
{
    const std::string name = "bw\nX-Injected: yes";
    TempDir dir;
    const fs::path folder = dir.path() / "install";
    fs::create_directories(folder);
    fs::copy_file(BRUSHWICK_BINARY, folder / name);
    WriteFile((folder / "BrushwickCfg.txt").string(), "CREATELOG=FALSE\r\n");
    RawService service;
    service.SetAnswers({.reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", .download = ""});
    const std::string configHome = dir / "config";
    // The executable's name, line feed included, is also the name of its profile, which points the
    // program at the service.
    WriteFile(configHome + "/Orvelle/" + name + ".conf",
              "[Default]\nUpdateUrl=" + service.Url("/ver/checkver.php?app=brushwick") + "\n");

    const pid_t program = StartProgram(folder / name, configHome);
    // Must hold before the kill below: kill with -1 or 0 would signal a whole set of processes and
    // not one program.
    ASSERT_GT(program, 0);
    // Kept and asserted only after the program has been ended, so a failed wait does not leave it
    // running.
    const bool bAsked = service.Answered().WaitFor(1);
    // Only its request matters: the program is ended, not waited for.
    kill(program, SIGKILL);
    // Collects the ended child, so that it does not stay behind as a zombie.
    waitpid(program, nullptr, 0);
    ASSERT_TRUE(bAsked);
    const std::vector<std::string> requests = service.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& request = requests[0];
    EXPECT_NE(request.find("\r\nUser-Agent: bw_X-Injected: yes\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("\nX-Injected"), std::string::npos) << request;
    // The first and last match being the same place means there is just one agent line.
    EXPECT_EQ(request.find("User-Agent:"), request.rfind("User-Agent:")) << request;
}

// The libraries the loader maps to start executable, with theirs, as ldd lists them: told to list
// them, the loader stops there and the program never runs.
std::string LibrariesAtStart(const char* pszExecutable)
{
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    char* const argv[] = {const_cast<char*>(pszExecutable), nullptr};
    char* const environment[] = {const_cast<char*>("LD_TRACE_LOADED_OBJECTS=1"), nullptr};
    pid_t pid = 0;
    const bool bStarted = posix_spawn(&pid, pszExecutable, &actions, nullptr, argv, environment) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    std::string strListed;
    char buffer[4096];
    for (ssize_t nRead; (nRead = read(output[0], buffer, sizeof buffer)) > 0;)
        strListed.append(buffer, static_cast<size_t>(nRead));
    close(output[0]);
    if (bStarted)
        waitpid(pid, nullptr, 0);
    return strListed;
}

// libcurl and the libraries it pulls in cost every start time and memory, while most runs make no
// request: the program starts without libcurl, and the request above loaded it when it was made.
TEST(InternetRequestTest, TheProgramStartsWithoutLibcurl)
{
    const std::string strLibraries = LibrariesAtStart(BRUSHWICK_BINARY);
    // The list is the program's own: the C library is in it.
    EXPECT_NE(strLibraries.find("libc.so.6"), std::string::npos) << strLibraries;
    EXPECT_EQ(strLibraries.find("libcurl"), std::string::npos) << strLibraries;
}

}  // namespace
