/* The first floor of the message-path benchmark: the least a server of the
 * socket's exchange does. One thread, blocking calls, no event loop: accept,
 * one read of at most 1024 bytes, the fixed reply, shut the sending side,
 * close. It binds a free loopback port and prints "port N" once it listens.
 *
 * usage: plain_server
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char reply[] = "数据已存储";

int main(void) {
    signal(SIGPIPE, SIG_IGN);
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0 || getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
        perror("plain_server");
        return 1;
    }
    printf("port %u\n", (unsigned)ntohs(address.sin_port));
    fflush(stdout);
    char buffer[1024];
    for (;;) {
        int connection = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        if (read(connection, buffer, sizeof buffer) >= 0) {
            (void)!write(connection, reply, sizeof reply - 1);
            shutdown(connection, SHUT_WR);
        }
        close(connection);
    }
}
