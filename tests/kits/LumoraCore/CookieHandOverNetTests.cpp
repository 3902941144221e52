/*
 * Exercises the cookie hand-over end to end over real loopback sockets. Each test opens a
 * hand-over, takes its link and sends raw HTTP requests to it, then searches the reply text for
 * cookies and headers. The first test sends several requests to one hand-over, so their order
 * matters; the second feeds it input containing line breaks and malformed cookies. A request that
 * fails yields an empty string, which reads as "no cookies given".
 */
#include "LumoraCore/ZRFFmpeg.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// One request to the hand-over's address from a plain socket: what came back,
// empty when the connection was refused or closed without an answer.
std::string ask(const std::string& link, const std::string& path) {
    const auto colon = link.rfind(':');
    const auto slash = link.find('/', colon);
    const int port = std::stoi(link.substr(colon + 1, slash - colon - 1));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE and end the
        // whole test run.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char chunk[4096];
            pollfd entry{fd, POLLIN, 0};
            // The 20 seconds bound each wait, not the whole exchange. On a timeout, whatever has
            // arrived so far is returned.
            while (::poll(&entry, 1, 20000) > 0) {
                const ssize_t count = ::read(fd, chunk, sizeof chunk);
                if (count <= 0) {
                    break;
                }
                answer.append(chunk, static_cast<std::size_t>(count));
            }
        }
    }
    ::close(fd);
    return answer;
}

std::string pathOf(const std::string& link) {
    return link.substr(link.find('/', link.rfind(':')));
}

// The same request from a child process that runs as another user.
std::string askAsAnotherUser(const std::string& link) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // The group goes first, because after setuid the process lacks the right to change it.
        // Both precede ask(), so the socket is created under the other user.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const std::string answer = ask(link, pathOf(link));
        [[maybe_unused]] auto written = ::write(pipeFds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string answer;
    char chunk[4096];
    // Ends once the child's write end closes, which is why the parent closed its own copy first.
    // Reading before waitpid keeps a child with a long answer from blocking on a full pipe.
    for (ssize_t count; (count = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
        answer.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : "the child could not change its user";
}

// ADD_FAILURE does not stop the test, so callers must check for null.
std::unique_ptr<ZRFFmpeg::CookieHandOver> openHandOver() {
    auto opened = ZRFFmpeg::CookieHandOver::open("http://media.example:8080/live/index.m3u8",
                                                 "media.example:8080", {"session=s3cr3t", "theme=dark"});
    if (auto* error = std::get_if<ZRError>(&opened)) {
        ADD_FAILURE() << error->description();
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<ZRFFmpeg::CookieHandOver>>(opened));
}

}  // namespace

TEST(CookieHandOverNet, OnlyTheRightAddressOfThisUserGetsTheCookiesAndOnlyOnce) {
    auto handOver = openHandOver();
    ASSERT_TRUE(handOver);
    const std::string link = handOver->link();
    ASSERT_EQ(link.rfind("http://127.0.0.1:", 0), 0u) << link;
    EXPECT_EQ(link.find("s3cr3t"), std::string::npos);

    struct Case {
        std::string name;
        std::function<std::string()> request;
        bool getsCookies;
    };
    // All rows share one hand-over and run in order: the refusals come first to show they leave it
    // usable, and the last row needs the success before it.
    const Case cases[] = {
        // A guess at the address is told nothing, and does not use it up.
        {"another address", [&] { return ask(link, "/0123456789abcdef0123456789abcdef"); }, false},
        {"another user",
         [&] {
             return ::geteuid() == 0 ? askAsAnotherUser(link) : std::string("not root: no other user to be");
         },
         false},
        {"this user", [&] { return ask(link, pathOf(link)); }, true},
        {"a second time, refused", [&] { return ask(link, pathOf(link)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = c.request();
        EXPECT_EQ(answer.find("s3cr3t") != std::string::npos, c.getsCookies) << answer;
        if (c.getsCookies) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u) << answer;
            EXPECT_NE(answer.find("\r\nLocation: http://media.example:8080/live/index.m3u8\r\n"),
                      std::string::npos);
            EXPECT_NE(answer.find("\r\nSet-Cookie: session=s3cr3t; path=/; domain=media.example:8080\r\n"),
                      std::string::npos);
            EXPECT_NE(answer.find("\r\nSet-Cookie: theme=dark; path=/; domain=media.example:8080\r\n"),
                      std::string::npos);
        }
    }
}

TEST(CookieHandOverNet, WhatCouldAddFieldsOfItsOwnIsRefusedOrLeftOut) {
    // The line break would end the Location header and start a forged Set-Cookie, so opening fails
    // as a whole.
    auto refused =
        ZRFFmpeg::CookieHandOver::open("http://media.example/\r\nSet-Cookie: x=1", "media.example", {"a=1"});
    ASSERT_TRUE(std::holds_alternative<ZRError>(refused));

    // Unlike a bad address, a bad cookie is dropped alone: here one with a line break, one without
    // "=", and one whose semicolon would start an attribute.
    auto opened =
        ZRFFmpeg::CookieHandOver::open("http://media.example/index.m3u8", "media.example",
                                       {"good=1", "bad=2\r\nX-Injected: yes", "noequals", "a=1; b=2"});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ZRFFmpeg::CookieHandOver>>(opened));
    const auto& handOver = std::get<std::unique_ptr<ZRFFmpeg::CookieHandOver>>(opened);
    const std::string answer = ask(handOver->link(), pathOf(handOver->link()));
    EXPECT_NE(answer.find("Set-Cookie: good=1;"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("X-Injected"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("noequals"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("b=2"), std::string::npos) << answer;
}
