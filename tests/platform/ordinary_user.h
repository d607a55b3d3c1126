#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace tessarine::testing {

// Runs `attempt` as the ordinary user "nobody" in a child process and returns the text it gave back,
// for checks that permissions do not make for the superuser. Run as anyone else, it runs `attempt`
// here. The caller makes sure that user may pass through the folders involved.
inline std::string as_ordinary_user(const std::function<std::string()>& attempt) {
    if (::geteuid() != 0) {
        return attempt();
    }
    int result[2];
    if (::pipe(result) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        std::string message = "could not become an ordinary user";
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            message = attempt();
        }
        (void)::write(result[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(result[1]);
    std::string message;
    char buffer[512];
    for (ssize_t got = 0; (got = ::read(result[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(result[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return "no child process";
    }
    return message;
}

}  // namespace tessarine::testing
