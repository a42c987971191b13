// A TCP service on 127.0.0.1 that sends whatever bytes it is told, for answers no HTTP library would
// give (a lying Content-Length, a body going on past it, silence), and keeps every request it read.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update_fixture.h"

/// The answers a raw service gives: the check's request gets reply, any path under /dl gets
/// download. With bDrip the download's body goes out one byte every 100 ms. A whole answer ends its
/// connection, as the Connection: close it carries says, unless bHold holds it open until Release;
/// silence is always held. tail goes out after the download once released, and then the
/// connection ends.
struct Answers {
    std::string reply;
    std::string download;
    bool bDrip = false;
    bool bHold = false;
    std::string tail = {};
};

/// Each connection is served on a thread of its own; one held open ends only when the client or
/// Release ends it.
class RawService {
public:
    RawService()
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLength = sizeof address;
        EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), nLength), 0);
        EXPECT_EQ(listen(m_listener, 16), 0);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &nLength);
        m_nPort = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { AcceptAll(); });
    }
    ~RawService()
    {
        {
            std::lock_guard lock(m_mutex);
            m_bStopping = true;
            shutdown(m_listener, SHUT_RDWR);
        }
        m_acceptor.join();
        Release();
        for (std::thread& connection : m_connections)
            connection.join();
        for (int fd : m_fds)
            close(fd);
        close(m_listener);
    }
    RawService(const RawService&) = delete;
    RawService& operator=(const RawService&) = delete;

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_nPort) + path; }
    int Port() const { return m_nPort; }
    void SetAnswers(Answers answers)
    {
        std::lock_guard lock(m_mutex);
        m_answers = std::move(answers);
    }
    /// Connections accepted so far, whatever protocol they spoke.
    int Accepted() const { return m_nAccepted.load(); }
    /// One entry per request once its answer has begun (silence counts as begun).
    RequestLog& Answered() { return m_answered; }
    /// Every request read so far, its request line and headers byte for byte.
    std::vector<std::string> Requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    /// Sends the tails and ends every connection held so far.
    void Release()
    {
        std::lock_guard lock(m_mutex);
        ++m_nGeneration;
        // Wakes a connection still waiting for its request; its thread ends it.
        for (int fd : m_fds)
            shutdown(fd, SHUT_RD);
        m_released.notify_all();
    }

private:
    void AcceptAll()
    {
        for (;;) {
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0 && errno == EINTR)
                continue;
            std::lock_guard lock(m_mutex);
            if (fd < 0 || m_bStopping) {
                if (fd >= 0)
                    close(fd);
                return;
            }
            ++m_nAccepted;
            m_fds.push_back(fd);
            m_connections.emplace_back([this, fd, nGeneration = m_nGeneration] { Serve(fd, nGeneration); });
        }
    }

    void Serve(int fd, int nGeneration)
    {
        struct Ender {
            int fd;
            ~Ender() { shutdown(fd, SHUT_RDWR); }
        } ender{fd};
        const std::string request = ReadRequest(fd);
        if (request.empty())
            return;
        const size_t nPathEnd = request.find(' ', 4);
        const std::string path = request.substr(4, nPathEnd == std::string::npos ? 0 : nPathEnd - 4);
        Answers answers;
        {
            std::lock_guard lock(m_mutex);
            answers = m_answers;
            m_requests.push_back(request);
        }
        const bool bDownload = path.starts_with("/dl");
        const std::string& answer = bDownload ? answers.download : answers.reply;
        const std::string tail = bDownload ? answers.tail : std::string();
        const bool bDrip = bDownload && answers.bDrip;
        const size_t nHead = bDrip ? answer.find("\r\n\r\n") + 4 : answer.size();
        SendAll(fd, answer.substr(0, nHead));
        m_answered.Add(path);
        std::unique_lock lock(m_mutex);
        auto released = [&] { return m_nGeneration != nGeneration; };
        for (size_t i = nHead; i < answer.size(); ++i) {
            if (m_released.wait_for(lock, std::chrono::milliseconds(100), released) ||
                !SendAll(fd, answer.substr(i, 1)))
                return;
        }
        if (!answer.empty() && !answers.bHold && tail.empty())
            return;
        m_released.wait(lock, released);
        lock.unlock();
        SendAll(fd, tail);
    }

    // The request line and headers; empty when the peer sends none (a client of another protocol).
    static std::string ReadRequest(int fd)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return {};
            request.append(buffer, static_cast<size_t>(n));
        }
        return request.starts_with("GET ") ? request : std::string();
    }

    static bool SendAll(int fd, const std::string& bytes)
    {
        for (size_t nSent = 0; nSent < bytes.size();) {
            const ssize_t n = send(fd, bytes.data() + nSent, bytes.size() - nSent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            nSent += static_cast<size_t>(n);
        }
        return true;
    }

    int m_listener = -1;
    int m_nPort = 0;
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_bStopping = false;
    int m_nGeneration = 0;
    Answers m_answers;
    std::atomic<int> m_nAccepted{0};
    RequestLog m_answered;
    std::vector<std::string> m_requests;
    std::vector<int> m_fds;
    std::list<std::thread> m_connections;
};

/// A response of status 200 whose Content-Length is nLength, followed by body.
inline std::string Http(const std::string& body, int64_t nLength)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(nLength) +
           "\r\nConnection: close\r\n\r\n" + body;
}

inline std::string Http(const std::string& body)
{
    return Http(body, static_cast<int64_t>(body.size()));
}

/// Bytes without any structure, the same on every run.
inline std::string Garbage(size_t nSize)
{
    std::string bytes(nSize, '\0');
    uint32_t state = 2463534242u;
    for (char& ch : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        ch = static_cast<char>(state);
    }
    return bytes;
}
