// A loopback update service, a profile of the test's own, a fake clock and signed downloads.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <QSettings>
#include <sys/mount.h>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/resource.h"
#include "platform/app.h"
#include "platform/ctime.h"
#include "platform/module.h"
#include "platform/window.h"
#include "scripted_desktop.h"
#include "temp_tree.h"
#include "update/signature.h"
#include "update/update_checker.h"

/// An HTTP server on 127.0.0.1 on a free port, serving from its own thread until destroyed. Handlers
/// may be added while it runs: one handler of its own, set before it starts, looks them up.
class LoopbackService {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    LoopbackService()
    {
        m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            Handler handler;
            {
                std::lock_guard lock(m_mutex);
                for (const auto& [pattern, candidate] : m_handlers)
                    if (std::regex_match(request.path, pattern))
                        handler = candidate;
            }
            if (handler)
                handler(request, response);
            else
                response.status = 404;
        });
        m_nPort = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Stopping works only once the server runs.
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~LoopbackService()
    {
        m_server.stop();
        m_thread.join();
    }
    LoopbackService(const LoopbackService&) = delete;
    LoopbackService& operator=(const LoopbackService&) = delete;

    /// Serves GET requests whose path matches the pattern; a later handler wins over an earlier one.
    void Get(const std::string& pattern, Handler handler)
    {
        std::lock_guard lock(m_mutex);
        m_handlers.emplace_back(std::regex(pattern), std::move(handler));
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_nPort) + path; }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::regex, Handler>> m_handlers;
    httplib::Server m_server;
    int m_nPort = 0;
    std::thread m_thread;
};

/// A port of this machine where nobody listens: a connection to it is refused at once.
inline int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &nLength);
    close(fd);
    return ntohs(address.sin_port);
}

/// Counts requests and keeps their targets; a test can wait for the n-th.
class RequestLog {
public:
    void Add(const std::string& target)
    {
        {
            std::lock_guard lock(m_mutex);
            m_targets.push_back(target);
        }
        m_changed.notify_all();
    }
    std::vector<std::string> Targets() const
    {
        std::lock_guard lock(m_mutex);
        return m_targets;
    }
    /// TRUE once n requests have arrived; FALSE after a minute without them.
    bool WaitFor(size_t n)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_targets.size() >= n; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_targets;
};

/// A request's path with its query, as the service saw it.
inline std::string Target(const httplib::Request& request)
{
    std::string target = request.path;
    if (!request.params.empty()) {
        target += '?';
        bool bFirst = true;
        for (const auto& [key, value] : request.params) {
            target += (bFirst ? "" : "&") + key + "=" + value;
            bFirst = false;
        }
    }
    return target;
}

/// An Ed25519 key pair.
struct KeyPair {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];

    KeyPair()
    {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
    }
    std::string PublicHex() const
    {
        char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
        sodium_bin2hex(hex, sizeof hex, publicKey, sizeof publicKey);
        return hex;
    }
    /// payload | statement | its length | signature over all of that | "BWSIGv3\n": a release of this
    /// program for this machine in version.
    std::string Sign(const std::string& payload, const std::string& version) const
    {
        return SignFor(payload, kReleaseProgram, AfxGetOwnImageMachine().str(), version);
    }
    /// The same for any program and machine, each line of the statement as given.
    std::string SignFor(const std::string& payload, const std::string& program, const std::string& machine,
                        const std::string& version) const
    {
        const std::string statement = "program=" + program + "\nmachine=" + machine + "\nversion=" + version + "\n";
        const std::string length{static_cast<char>(statement.size() >> 8), static_cast<char>(statement.size() & 0xFF)};
        return SignRaw(payload + statement + length) + "BWSIGv3\n";
    }
    /// payload | version | its length byte | signature | "BWSIGv2\n": the earlier format, a version only.
    std::string SignVersionOnly(const std::string& payload, const std::string& version) const
    {
        return SignRaw(payload + version + static_cast<char>(version.size())) + "BWSIGv2\n";
    }
    /// bytes | signature over bytes, with no marker.
    std::string SignRaw(const std::string& bytes) const
    {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             secretKey);
        return bytes + std::string(reinterpret_cast<const char*>(signature), sizeof signature);
    }
};

/// The first bytes of this test program's own file: the header of a program for this machine.
inline std::string OwnHeader()
{
    std::ifstream file("/proc/self/exe", std::ios::binary);
    std::string header(64, '\0');
    file.read(header.data(), static_cast<std::streamsize>(header.size()));
    return header;
}

/// Bytes that begin as a program for this machine does.
inline std::string ElfPayload(size_t nSize = 4096)
{
    std::string payload = OwnHeader();
    for (size_t i = payload.size(); i < nSize; ++i)
        payload += static_cast<char>(i * 131 % 251);
    return payload;
}

/// The clock the check reads, set by each test.
inline std::atomic<int64_t> g_nNow{1'700'000'000};
inline int64_t FakeNow()
{
    return g_nNow.load();
}

/// A main window that counts the closes posted to it.
class CloseCounter : public CWnd {
public:
    void OnClose() override { ++m_nCloses; }
    int Closes()
    {
        PumpPostedMessages();
        return m_nCloses;
    }

private:
    int m_nCloses = 0;
};

/// The application object, its profile emptied, the fake clock and a scripted desktop.
class UpdateTest : public ::testing::Test {
protected:
    UpdateTest()
    {
        m_app.SetRegistryKey("Orvelle");
        m_app.m_pMainWnd = &m_mainWnd;
        Profile().clear();
        m_pPreviousClock = AfxSetClock(&FakeNow);
    }
    ~UpdateTest() override
    {
        AfxSetClock(m_pPreviousClock);
        Profile().clear();
    }

    /// The profile file this program uses, read or written behind the application's back.
    static QSettings Profile()
    {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Orvelle", AfxGetAppName().GetString());
    }
    static QVariant ProfileValue(const char* pszEntry) { return Profile().value(QString("Default/") + pszEntry); }
    static void SetProfileValue(const char* pszEntry, const QVariant& value)
    {
        QSettings settings = Profile();
        settings.setValue(QString("Default/") + pszEntry, value);
    }

    CWinApp m_app;
    CloseCounter m_mainWnd;
    ScriptedDesktop m_desktop;
    AfxClock m_pPreviousClock = nullptr;
};

/// A tmpfs mounted on a folder of its own for the test's life, with the mount options given.
class ScratchMount {
public:
    explicit ScratchMount(const std::string& options)
    {
        m_bMounted = mount("brushwick-test", m_dir.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
        EXPECT_TRUE(m_bMounted) << strerror(errno);
    }
    ~ScratchMount()
    {
        if (m_bMounted)
            umount2(m_dir.path().c_str(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    const fs::path& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    bool m_bMounted = false;
};
