#pragma once
// Binds a cpp-httplib server to a free loopback port with a listen backlog that takes a burst of
// connections. The library listens with a backlog of 5 (compiled into Debian's shared build): a burst
// of simultaneous connects overflows the accept queue, the kernel drops the clients' handshake
// acknowledgements, and those connections sit established on the client's side with the request
// unacknowledged until the client gives up.

#include <sys/socket.h>

#include <chrono>
#include <thread>

#include <httplib.h>

namespace nettest {

// Returns the port (-1 when binding failed); `port` 0 takes any free one.
inline int bindLoopbackWithBacklog(httplib::Server& server, int backlog = SOMAXCONN, int port = 0) {
    int listening = -1;
    server.set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    if (port == 0)
        port = server.bind_to_any_port("127.0.0.1");
    else if (!server.bind_to_port("127.0.0.1", port))
        port = -1;
    // Listening again on a listening socket only changes its backlog.
    if (port > 0 && listening >= 0) ::listen(listening, backlog);
    server.set_socket_options(httplib::default_socket_options);
    return port;
}

// Waits (bounded) until the server's thread has entered its accept loop. The library's `stop` does
// nothing before that, so a server stopped right after it was started would leave its thread in
// `accept` for good and the join in the destructor would never return.
inline void waitUntilListening(const httplib::Server& server) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace nettest
