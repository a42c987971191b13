// A one-file FUSE file system spoken over /dev/fuse directly, whose writes wait until the test reads.
#include "held_log.h"

#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Parks each write to a one-file mount as an unanswered FUSE request, so the writing process
// sleeps in its write call until the test lets it go on. The serving thread reads requests from
// the device and queues writes in m_held; PassWrites moves their text to m_unread and answers
// them, and the reading methods carry it on to m_pending. Both threads share this state under
// m_mutex and signal changes through m_changed. No write passes before Resume has been called.
constexpr uint64_t kLogNode = 2;
// As much as a terminal holds unread before its writers wait.
constexpr size_t kRoom = 64 * 1024;
constexpr uint32_t kMaxWrite = 128 * 1024;

}  // namespace

HeldLog::HeldLog()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "brushwick-held-log-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_mountPoint = pattern;
    m_path = m_mountPoint + "/log";
    m_fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    const std::string options = "fd=" + std::to_string(m_fuse) + ",rootmode=40000,user_id=" +
                                std::to_string(::geteuid()) + ",group_id=" + std::to_string(::getegid()) +
                                ",allow_other,default_permissions";
    if (m_fuse < 0 || m_stop < 0 ||
        ::mount("brushwick-held-log", m_mountPoint.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        // Copied first, because the clean-up calls below may overwrite errno.
        const std::string reason = std::strerror(errno);
        ::close(m_fuse);
        ::close(m_stop);
        ::rmdir(m_mountPoint.c_str());
        throw std::runtime_error("no FUSE mount for the held log: " + reason);
    }
    // Started last, once nothing more can throw: a constructor that throws runs no destructor, so
    // nobody would join the thread.
    m_server = std::thread([this] { Serve(); });
}

HeldLog::~HeldLog()
{
    Resume();
    ::umount2(m_mountPoint.c_str(), MNT_DETACH);
    // An eventfd takes 8-byte values; a nonzero one makes m_stop readable and ends the poll in
    // Serve. If that failed, the join below could wait for ever.
    const uint64_t one = 1;
    if (::write(m_stop, &one, sizeof one) != sizeof one)
        std::abort();
    m_server.join();
    // Closing the device ends the connection: a write still held fails instead of waiting for ever.
    ::close(m_fuse);
    ::close(m_stop);
    ::rmdir(m_mountPoint.c_str());
}

void HeldLog::Resume()
{
    std::lock_guard lock(m_mutex);
    m_bRunning = true;
    PassWrites();
}

void HeldLog::WaitForHeldWrite()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_held.empty(); });
}

void HeldLog::CloseOwnEnd()
{
    std::lock_guard lock(m_mutex);
    // No descriptor stands behind the test's own end, just this flag. It keeps ReadMore from
    // taking the time before the run opens the log, when m_nOpen is 0 as well, for the end.
    m_bOwnEnd = false;
    m_changed.notify_all();
}

bool HeldLog::ReadMore(std::unique_lock<std::mutex>& lock)
{
    // Unread text comes before the end, and a write still held puts the end off even after the
    // file is closed.
    m_changed.wait(lock, [this] { return !m_unread.empty() || (!m_bOwnEnd && m_nOpen == 0 && m_held.empty()); });
    if (m_unread.empty())
        return false;
    // Emptying m_unread makes room, so writes stopped by kRoom can be answered next.
    m_pending += std::exchange(m_unread, {});
    PassWrites();
    return true;
}

std::string HeldLog::NextLine()
{
    std::unique_lock lock(m_mutex);
    size_t end;
    // A line may be spread over several writes, so the search runs again after each batch. With
    // "ab\r\ncd" pending, end is 2: "ab" is returned, four characters go and "cd" stays for the
    // next call.
    while ((end = m_pending.find("\r\n")) == std::string::npos)
        if (!ReadMore(lock))
            return std::exchange(m_pending, {});
    std::string line = m_pending.substr(0, end);
    m_pending.erase(0, end + 2);
    m_bOwnEnd = false;
    return line;
}

std::string HeldLog::ReadToEnd()
{
    std::unique_lock lock(m_mutex);
    while (ReadMore(lock)) {
    }
    return std::exchange(m_pending, {});
}

void HeldLog::PassWrites()
{
    // Room is checked before a write is added, and writes are never split: with 65,535 bytes
    // unread, one more of 131,072 still passes whole.
    while (m_bRunning && !m_held.empty() && m_unread.size() < kRoom) {
        HeldWrite write = std::move(m_held.front());
        m_held.pop_front();
        m_unread += write.data;
        m_nSize += write.data.size();
        fuse_write_out out{};
        out.size = static_cast<uint32_t>(write.data.size());
        Reply(write.nUnique, 0, &out, sizeof out);
    }
    m_changed.notify_all();
}

void HeldLog::Serve()
{
    // One read delivers one whole request, so the buffer must hold the largest write together with
    // its headers.
    std::vector<char> buffer(kMaxWrite + 64 * 1024);
    for (;;) {
        pollfd fds[] = {{m_fuse, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        const ssize_t n = ::read(m_fuse, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
            continue;  // ENOENT: the request was interrupted before it was read
        if (n <= 0)
            return;  // ENODEV: unmounted
        // Locked only after the read, so the test's calls are not shut out while this thread waits
        // for a request.
        std::lock_guard lock(m_mutex);
        Answer(buffer.data(), static_cast<size_t>(n));
    }
}

void HeldLog::Reply(uint64_t nUnique, int nError, const void* pOut, size_t nOut)
{
    // The device takes an answer as a single write, so header and payload are joined first.
    std::vector<char> message(sizeof(fuse_out_header) + nOut);
    fuse_out_header header{};
    header.len = static_cast<uint32_t>(message.size());
    header.error = -nError;
    header.unique = nUnique;
    std::memcpy(message.data(), &header, sizeof header);
    if (nOut > 0)
        std::memcpy(message.data() + sizeof header, pOut, nOut);
    // A request whose caller was interrupted is gone: its answer is refused, which is harmless.
    (void)!::write(m_fuse, message.data(), message.size());
}

void HeldLog::Answer(const char* pRequest, size_t nSize)
{
    fuse_in_header in;
    std::memcpy(&in, pRequest, sizeof in);
    const char* pArgs = pRequest + sizeof in;
    const auto attr = [this](uint64_t nNode) {
        fuse_attr a{};
        a.ino = nNode;
        a.mode = nNode == kLogNode ? S_IFREG | 0666 : S_IFDIR | 0755;
        a.nlink = nNode == kLogNode ? 1 : 2;
        a.size = nNode == kLogNode ? m_nSize : 0;
        a.uid = ::geteuid();
        a.gid = ::getegid();
        a.blksize = 4096;
        return a;
    };
    switch (in.opcode) {
    case FUSE_INIT: {
        fuse_init_in init;
        // The length of this request depends on the kernel's protocol version, so no more is
        // copied than arrived.
        std::memcpy(&init, pArgs, std::min(sizeof init, nSize - sizeof in));
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_write = kMaxWrite;
        // No flags: flock stays the kernel's own, and every write reaches this server at once.
        Reply(in.unique, 0, &out, sizeof out);
        return;
    }
    case FUSE_LOOKUP: {
        if (std::strcmp(pArgs, "log") != 0 || in.nodeid != FUSE_ROOT_ID) {
            Reply(in.unique, ENOENT);
            return;
        }
        // The validity times stay zero, so the kernel asks again instead of relying on an old
        // size.
        fuse_entry_out out{};
        out.nodeid = kLogNode;
        out.generation = 1;
        out.attr = attr(kLogNode);
        Reply(in.unique, 0, &out, sizeof out);
        return;
    }
    case FUSE_GETATTR:
    case FUSE_SETATTR: {
        if (in.opcode == FUSE_SETATTR) {
            fuse_setattr_in set;
            std::memcpy(&set, pArgs, sizeof set);
            if (set.valid & FATTR_SIZE)
                m_nSize = set.size;
        }
        fuse_attr_out out{};
        out.attr = attr(in.nodeid);
        Reply(in.unique, 0, &out, sizeof out);
        return;
    }
    case FUSE_OPEN:
    case FUSE_OPENDIR: {
        fuse_open_out out{};
        if (in.opcode == FUSE_OPEN) {
            out.open_flags = FOPEN_DIRECT_IO;  // each write is one request, held here
            ++m_nOpen;
        }
        Reply(in.unique, 0, &out, sizeof out);
        return;
    }
    case FUSE_WRITE: {
        fuse_write_in write;
        std::memcpy(&write, pArgs, sizeof write);
        // The text is copied because the next read reuses the request buffer. Queuing before
        // PassWrites keeps the writes in order.
        m_held.push_back({in.unique, std::string(pArgs + sizeof write, write.size)});
        PassWrites();
        return;
    }
    // Comes once for each FUSE_OPEN, after the last descriptor sharing that open is closed; an
    // inherited descriptor therefore delays the end.
    case FUSE_RELEASE:
        --m_nOpen;
        m_changed.notify_all();
        Reply(in.unique, 0);
        return;
    case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.bsize = 4096;
        out.st.namelen = 255;
        Reply(in.unique, 0, &out, sizeof out);
        return;
    }
    // An empty answer means the end of the folder: a listing shows nothing, although a lookup of
    // "log" succeeds.
    case FUSE_READDIR:
    case FUSE_FLUSH:
    case FUSE_FSYNC:
    case FUSE_RELEASEDIR:
    case FUSE_ACCESS:
    case FUSE_DESTROY:
        Reply(in.unique, 0);
        return;
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
        return;  // these take no answer; an interrupted write is answered when its turn comes
    default:
        Reply(in.unique, ENOSYS);
        return;
    }
}
