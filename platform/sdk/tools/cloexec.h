#pragma once
// Descriptors the node opens are closed in any program that a process of the node starts:
// Boost.Asio opens and accepts sockets without close-on-exec, and the standard streams open
// files without it, so a child would keep the node's port, its connections or its files. Each
// is made close-on-exec as it is made, not after (a child started in between would keep it).

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace tools {

// Opens `s` (a socket or an acceptor) for `protocol`.
template <class Socket, class Protocol>
void open_cloexec(Socket& s, const Protocol& protocol, boost::system::error_code& e) {
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) {
        e.assign(errno, boost::system::system_category());
        return;
    }
    s.assign(protocol, fd, e);
    if (e) ::close(fd);
}

template <class Socket, class Protocol>
void open_cloexec(Socket& s, const Protocol& protocol) {
    boost::system::error_code e;
    open_cloexec(s, protocol, e);
    if (e) throw boost::system::system_error(e, "open");
}

// Takes one waiting connection of the acceptor, without blocking: would_block when there is
// none (it went before it was taken). The caller keeps the acceptor from being closed meanwhile.
inline boost::asio::ip::tcp::socket accept_cloexec(boost::asio::ip::tcp::acceptor& acceptor,
                                                   boost::system::error_code& e) {
    boost::asio::ip::tcp::socket s(acceptor.get_executor());
    if (!acceptor.non_blocking()) acceptor.non_blocking(true, e);
    if (e) return s;
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EINTR ||
            error == EPROTO)
            e = boost::asio::error::would_block;
        else
            e.assign(error, boost::system::system_category());
        return s;
    }
    const auto local = acceptor.local_endpoint(e);
    if (!e) s.assign(local.protocol(), fd, e);
    if (e) ::close(fd);
    return s;
}

// The whole file; false when it cannot be opened or read.
inline bool ReadWholeFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string data;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        data.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    out = std::move(data);
    return true;
}

}  // namespace tools
