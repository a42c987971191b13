// A TCP service on 127.0.0.1 for the Windows tests that answers each path with bytes given whole, for
// answers no HTTP library would give (a bent or doubled Content-Length, a body past it); behind plain
// types, since <winsock2.h> cannot meet the program's headers in one source.
#pragma once

#include <memory>
#include <string>
#include <vector>

class RawReplyService {
public:
    /// Listens on a free port of 127.0.0.1 from a thread of its own until destroyed.
    RawReplyService();
    ~RawReplyService();
    RawReplyService(const RawReplyService&) = delete;
    RawReplyService& operator=(const RawReplyService&) = delete;

    /// What a GET of path is answered with, byte for byte, before its connection ends; a path
    /// without an answer gets none and its connection ends at once.
    void Answer(const std::string& path, std::string bytes);
    std::string Url(const std::string& path) const;
    /// The paths asked so far, in the order their requests arrived.
    std::vector<std::string> Asked() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};
