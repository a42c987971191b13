// The tests' raw TCP service on 127.0.0.1, over Winsock.
#include "raw_reply_service.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <list>
#include <map>
#include <mutex>
#include <thread>

struct RawReplyService::Impl {
    mutable std::mutex mutex;
    std::map<std::string, std::string> answers;
    std::vector<std::string> asked;
    SOCKET listener = INVALID_SOCKET;
    int nPort = 0;
    bool bStopping = false;
    std::thread acceptor;
    std::list<std::thread> connections;

    void AcceptAll()
    {
        for (;;) {
            const SOCKET connection = accept(listener, nullptr, nullptr);
            if (connection == INVALID_SOCKET)
                return;
            std::lock_guard lock(mutex);
            if (bStopping) {
                closesocket(connection);
                return;
            }
            connections.emplace_back([this, connection] { Serve(connection); });
        }
    }

    void Serve(SOCKET connection)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const int n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        std::string answer;
        if (request.starts_with("GET ")) {
            const std::string path = request.substr(4, request.find(' ', 4) - 4);
            std::lock_guard lock(mutex);
            asked.push_back(path);
            const auto it = answers.find(path);
            if (it != answers.end())
                answer = it->second;
        }
        for (size_t nSent = 0; nSent < answer.size();) {
            const int n = send(connection, answer.data() + nSent, static_cast<int>(answer.size() - nSent), 0);
            if (n <= 0)
                break;
            nSent += static_cast<size_t>(n);
        }
        shutdown(connection, SD_BOTH);
        closesocket(connection);
    }
};

RawReplyService::RawReplyService() : m_pImpl(std::make_unique<Impl>())
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    Impl& impl = *m_pImpl;
    impl.listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int nLength = sizeof address;
    if (bind(impl.listener, reinterpret_cast<sockaddr*>(&address), nLength) == 0 && listen(impl.listener, 16) == 0 &&
        getsockname(impl.listener, reinterpret_cast<sockaddr*>(&address), &nLength) == 0)
        impl.nPort = ntohs(address.sin_port);
    impl.acceptor = std::thread([&impl] { impl.AcceptAll(); });
}

RawReplyService::~RawReplyService()
{
    Impl& impl = *m_pImpl;
    {
        std::lock_guard lock(impl.mutex);
        impl.bStopping = true;
    }
    // A connection of its own wakes the accept, which a closed socket does not end everywhere.
    const SOCKET waker = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(impl.nPort));
    connect(waker, reinterpret_cast<sockaddr*>(&address), sizeof address);
    impl.acceptor.join();
    closesocket(waker);
    closesocket(impl.listener);
    for (std::thread& connection : impl.connections)
        connection.join();
    WSACleanup();
}

void RawReplyService::Answer(const std::string& path, std::string bytes)
{
    std::lock_guard lock(m_pImpl->mutex);
    m_pImpl->answers[path] = std::move(bytes);
}

std::string RawReplyService::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_pImpl->nPort) + path;
}

std::vector<std::string> RawReplyService::Asked() const
{
    std::lock_guard lock(m_pImpl->mutex);
    return m_pImpl->asked;
}
