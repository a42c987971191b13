// The tests' HTTP service on 127.0.0.1, over cpp-httplib and Winsock.
#include "local_service.h"

#include <httplib.h>

#include <map>
#include <mutex>
#include <thread>

// Answers GET requests on a loopback port with the handlers that tests register. One catch-all
// route looks the path up in the map, rebuilds the target with its query and turns the handler's
// result into the response. The map is shared with the server's threads under the mutex, so
// handlers can be added while it runs. The constructor returns once the server is running; the
// destructor stops it, then joins its thread.
struct LocalService::Impl {
    std::mutex mutex;
    std::map<std::string, Handler> handlers;
    httplib::Server server;
    int nPort = 0;
    std::thread thread;
};

LocalService::LocalService() : m_pImpl(std::make_unique<Impl>())
{
    Impl& impl = *m_pImpl;
    impl.server.Get(".*", [&impl](const httplib::Request& request, httplib::Response& response) {
        Handler handler;
        {
            // The handler is copied out and called after the lock is released, so one that blocks
            // does not hold up Get or other lookups.
            std::lock_guard lock(impl.mutex);
            const auto it = impl.handlers.find(request.path);
            if (it != impl.handlers.end())
                handler = it->second;
        }
        if (!handler) {
            response.status = 404;
            return;
        }
        std::string target = request.path;
        char separator = '?';
        for (const auto& [key, value] : request.params) {
            target += separator + key + "=" + value;
            separator = '&';
        }
        const ServiceReply reply = handler(target);
        response.status = reply.nStatus;
        response.set_content(reply.body, "application/octet-stream");
    });
    // One request per connection: the client's connections end with their requests, and stopping
    // the service never waits for an idle one.
    impl.server.set_keep_alive_max_count(1);
    // Bound before the thread starts, so that Url knows the port.
    impl.nPort = impl.server.bind_to_any_port("127.0.0.1");
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
    while (!impl.server.is_running())
        std::this_thread::yield();
}

LocalService::~LocalService()
{
    m_pImpl->server.stop();
    m_pImpl->thread.join();
}

void LocalService::Get(const std::string& path, Handler handler)
{
    std::lock_guard lock(m_pImpl->mutex);
    m_pImpl->handlers[path] = std::move(handler);
}

std::string LocalService::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_pImpl->nPort) + path;
}
