#pragma once
// Binds a cpp-httplib server to a free loopback port with a listen backlog that takes a burst of
// connections. The library listens with a backlog of 5 (compiled into Debian's shared build): a burst
// of simultaneous connects overflows the accept queue, the kernel drops the clients' handshake
// acknowledgements, and those connections sit established on the client's side with the request
// unacknowledged until the client gives up.

#include <sys/socket.h>

#include <httplib.h>

namespace nettest {

// Returns the port (-1 when binding failed).
inline int bindLoopbackWithBacklog(httplib::Server& server, int backlog = SOMAXCONN) {
    int listening = -1;
    server.set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    int port = server.bind_to_any_port("127.0.0.1");
    // Listening again on a listening socket only changes its backlog.
    if (port > 0 && listening >= 0) ::listen(listening, backlog);
    server.set_socket_options(httplib::default_socket_options);
    return port;
}

}  // namespace nettest
