#include "app/wait_for_port.hpp"

#include <fcntl.h>
#include <asio/steady_timer.hpp>
#include <iostream>

namespace vellara::app {
namespace {

asio::error_code try_bind(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint) {
    asio::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        // Child processes (the web engine's, the editor) must not inherit
        // the listener and keep the port after the program ends.
        ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
    }
    if (!error) {
        // Lets a restarted program bind while old connections linger in
        // TIME_WAIT; a live listener elsewhere still refuses the bind.
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        asio::error_code ignored;
        acceptor.close(ignored);
    }
    return error;
}

}  // namespace

asio::ip::tcp::acceptor wait_for_port(asio::io_context& runtime, unsigned short port, std::chrono::milliseconds retry) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    asio::ip::tcp::acceptor acceptor(runtime);
    while (try_bind(acceptor, endpoint)) {
        std::cout << "端口 " << port << " 被占用，等待释放..." << std::endl;
        asio::steady_timer pause(runtime, retry);
        pause.wait();
    }
    std::cout << "服务器监听在 127.0.0.1:" << port << std::endl;
    return acceptor;
}

}  // namespace vellara::app
