// An HTTP service on 127.0.0.1 for the Windows tests, behind plain types: cpp-httplib includes
// <windows.h> there, which cannot meet the program's headers in one source.
#pragma once

#include <functional>
#include <memory>
#include <string>

/// What the service answers to one request.
struct ServiceReply {
    int nStatus = 200;
    std::string body;
};

class LocalService {
public:
    /// Answers a request from its path and query ("/ver?a=1"); may block to stall the reply.
    using Handler = std::function<ServiceReply(const std::string& target)>;

    /// Listens on a free port of 127.0.0.1 from a thread of its own until destroyed.
    LocalService();
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    /// Serves GET requests for the path; any other path is answered 404.
    void Get(const std::string& path, Handler handler);
    std::string Url(const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};
