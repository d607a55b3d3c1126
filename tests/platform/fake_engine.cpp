// Stands in for the engine runtime in the launch tests: the tests place it as engine/runtime/node, and
// the entry script the shell passes as the first argument names what it does. It always starts by
// printing "pid=<its process id>".
//
//   report       prints what it was started with (arguments, folder, descriptors, signals, one
//                environment variable), then waits for the end of its input
//   record       copies its input, up to the end, into the file "received" of its working folder
//   stderr TEXT  writes TEXT and a line feed to its standard error and ends
//   lines        prints a few lines in assorted forms and ends
//   ignore       ignores its input and the usual termination signals, and runs until killed
//   child MODE   first starts a child that keeps its standard output and stderr, ignores the usual
//                termination signals and runs until killed, prints "child=<its pid>", then goes on
//                in MODE: "ignore" as above, or "exit" (prints "exiting" and ends with status 3)
//   leave HOW MODE
//                as "child MODE", but the child leaves the engine's process group first, HOW:
//                "setsid" (a session of its own), "setpgid" (a group of its own), or "daemon" (a
//                daemon's double fork: setsid, fork again, the middle process exits, so the grandchild
//                is an orphan); it then closes its standard streams, and "child=" names the process
//                left running
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The process's number as /proc, and so the test, knows it: inside a PID namespace of the shell's
// making getpid() gives the namespace's own.
pid_t system_pid() {
    char link[32] = {};
    if (::readlink("/proc/self", link, sizeof link - 1) > 0) {
        return static_cast<pid_t>(std::atol(link));
    }
    return ::getpid();
}

std::string read_all(int fd) {
    std::string bytes;
    char buffer[4096];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return bytes;
        }
    }
}

std::string open_descriptors() {
    std::string list;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return "unknown";
    }
    std::vector<int> fds;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(folder)) {
            fds.push_back(fd);
        }
    }
    ::closedir(folder);
    for (int fd : fds) {
        list += (list.empty() ? "" : ",") + std::to_string(fd);
    }
    return list;
}

std::string disposition(int signal_number) {
    struct sigaction action {};
    if (::sigaction(signal_number, nullptr, &action) != 0) {
        return "unknown";
    }
    if (action.sa_handler == SIG_DFL) {
        return "default";
    }
    return action.sa_handler == SIG_IGN ? "ignored" : "handled";
}

std::string blocked_signals() {
    sigset_t mask;
    sigemptyset(&mask);
    if (::sigprocmask(SIG_BLOCK, nullptr, &mask) != 0) {
        return "unknown";
    }
    std::string list;
    for (int s = 1; s < 32; ++s) {
        if (sigismember(&mask, s) == 1) {
            list += (list.empty() ? "" : ",") + std::to_string(s);
        }
    }
    return list.empty() ? "none" : list;
}

int report(int argc, char** argv) {
    // The descriptors first, before this program opens anything of its own.
    std::string fds = open_descriptors();
    char cwd[PATH_MAX] = {};
    const char* probe = std::getenv("TESSARINE_TEST_PROBE");
    std::cout << "argc=" << argc << '\n';
    for (int i = 1; i < argc; ++i) {
        std::cout << "arg" << i << '=' << argv[i] << '\n';
    }
    std::cout << "cwd=" << (::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "unknown") << '\n'
              << "fds=" << fds << '\n'
              << "sigpipe=" << disposition(SIGPIPE) << '\n'
              << "blocked=" << blocked_signals() << '\n'
              << "probe=" << (probe != nullptr ? probe : "(unset)") << '\n'
              << "end" << std::endl;
    read_all(STDIN_FILENO);
    return 0;
}

int record() {
    std::cout << "recording" << std::endl;
    std::string received = read_all(STDIN_FILENO);
    std::ofstream("received", std::ios::binary) << received;
    return 0;
}

int lines() {
    std::cout << "first\r\nsecond\n\nthird\r\r\nlast without newline" << std::flush;
    return 0;
}

int ignore() {
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    std::cout << "ignoring" << std::endl;
    while (true) {
        ::pause();
    }
}

// A child that holds on to our standard output and outlives us unless someone ends it.
int start_child() {
    int report[2];
    if (::pipe(report) != 0) {
        return 1;
    }
    pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGTERM, SIG_IGN);
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGHUP, SIG_IGN);
        ::close(STDIN_FILENO);
        const pid_t self = system_pid();
        ssize_t written = ::write(report[1], &self, sizeof self);
        ::close(report[1]);
        while (written == sizeof self) {
            ::pause();
        }
        ::_exit(1);
    }
    ::close(report[1]);
    pid_t seen_as = 0;
    ssize_t got = ::read(report[0], &seen_as, sizeof seen_as);
    ::close(report[0]);
    if (child < 0 || got != sizeof seen_as) {
        return 1;
    }
    std::cout << "child=" << seen_as << std::endl;
    return 0;
}

// A child that leaves our process group as `how` says, drops its streams and runs until killed. The
// pid of what is left running comes back through a pipe, since after a double fork it is not ours.
int start_leaving_child(const std::string& how) {
    int report[2];
    if (::pipe(report) != 0) {
        return 1;
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        bool left = how == "setpgid" ? ::setpgid(0, 0) == 0 : ::setsid() >= 0;
        if (left && how == "daemon") {
            pid_t grandchild = ::fork();
            if (grandchild != 0) {
                ::_exit(grandchild > 0 ? 0 : 1);
            }
        } else if (!left || (how != "setsid" && how != "setpgid")) {
            ::_exit(1);
        }
        std::signal(SIGTERM, SIG_IGN);
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGHUP, SIG_IGN);
        pid_t self = system_pid();
        ssize_t written = ::write(report[1], &self, sizeof self);
        ::close(report[1]);
        for (int fd = 0; fd < 3; ++fd) {
            ::close(fd);
        }
        while (written == sizeof self) {
            ::pause();
        }
        ::_exit(1);
    }
    ::close(report[1]);
    pid_t left_running = 0;
    ssize_t got = ::read(report[0], &left_running, sizeof left_running);
    ::close(report[0]);
    if (child < 0 || got != sizeof left_running) {
        return 1;
    }
    std::cout << "child=" << left_running << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::cout << "pid=" << system_pid() << std::endl;
    if (argc < 2) {
        std::cerr << "fake engine: no entry script\n";
        return 2;
    }
    std::ifstream script_file(argv[1]);
    std::string mode;
    std::getline(script_file, mode);
    script_file.close();

    if (mode == "report") {
        return report(argc, argv);
    }
    if (mode == "record") {
        return record();
    }
    if (mode.starts_with("stderr ")) {
        std::cerr << mode.substr(7) << std::endl;
        return 0;
    }
    if (mode == "lines") {
        return lines();
    }
    if (mode == "ignore") {
        return ignore();
    }
    if (mode.starts_with("child ") && start_child() == 0) {
        if (mode == "child ignore") {
            return ignore();
        }
        std::cout << "exiting" << std::endl;
        return 3;
    }
    if (mode.starts_with("leave ")) {
        const std::size_t how_end = mode.find(' ', 6);
        const std::string how = mode.substr(6, how_end - 6);
        const std::string then = how_end == std::string::npos ? "" : mode.substr(how_end + 1);
        if (start_leaving_child(how) == 0) {
            if (then == "ignore") {
                return ignore();
            }
            std::cout << "exiting" << std::endl;
            return 3;
        }
    }
    std::cerr << "fake engine: unknown mode \"" << mode << "\"\n";
    return 2;
}
