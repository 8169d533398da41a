#pragma once
// liblo's oscdump (Debian liblo-tools) as a test receiver: a process listening on a free loopback port
// whose printed messages are read back through a pipe. End markers sent from the test delimit what
// arrived before them (loopback keeps the order).
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "osc_test_support.hpp"
#include "platform/net/udp_socket.hpp"

extern char** environ;

namespace osctest {

inline std::optional<std::string> FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// One oscdump process with its output on a pipe; stopped (by its pid) when this goes away.
class OscDump {
public:
    ~OscDump() { Stop(); }

    bool Start(const std::string& program, int port) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string portText = std::to_string(port);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-L"), const_cast<char*>(portText.c_str()),
                        nullptr};
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            return false;
        }
        fd_ = fds[0];
        return true;
    }

    // The next printed line, or empty at end of output or when nothing came within `waitMs`.
    std::optional<std::string> NextLine(int waitMs = 5000) {
        for (;;) {
            const std::size_t eol = pending_.find('\n');
            if (eol != std::string::npos) {
                std::string line = pending_.substr(0, eol);
                pending_.erase(0, eol + 1);
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) return std::nullopt;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
};

// A printed message: "<time tag> <address> <type tags> <arguments...>", split on blanks.
struct Printed {
    std::string address, tags;
    std::vector<std::string> args;
};

inline Printed Parse(const std::string& line) {
    std::istringstream in(line);
    Printed p;
    std::string timeTag;
    in >> timeTag >> p.address;
    // An argument-less message prints nothing after the address but a blank.
    if (!(in >> p.tags)) return p;
    std::string arg;
    while (in >> arg) p.args.push_back(arg);
    return p;
}

// oscdump listening on a free loopback port (ready() once it printed a probe), with messages collected
// up to an end marker.
class OscDumpListener {
public:
    // False when oscdump is not installed (nothing is started then).
    bool Start() {
        const auto program = FindOnPath("oscdump");
        if (!program) return false;
        // A port free on loopback; oscdump listens on it (it cannot be told one address).
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            int port = 0;
            {
                Receiver probe;
                port = probe.port();
            }
            dump_ = std::make_unique<OscDump>();
            if (!dump_->Start(*program, port)) continue;
            port_ = port;
            ready_ = WaitUntilListening();
        }
        return true;
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }

    // Every message printed until an end marker sent now (the probes left out).
    std::vector<Printed> Collect() {
        net::UdpSocket socket;
        EXPECT_TRUE(socket.Open(net::AddressFamily::IPv4));
        const std::vector<std::uint8_t> end = {'/', 'e', 'n', 'd', 0, 0, 0, 0, ',', 0, 0, 0};
        socket.SendTo(*net::Endpoint::Parse("127.0.0.1", port_), end);
        std::vector<Printed> printed;
        for (;;) {
            const auto line = dump_->NextLine();
            if (!line) {
                ADD_FAILURE() << "oscdump stopped printing before the end marker";
                break;
            }
            Printed p = Parse(*line);
            if (p.address == "/probe") continue;
            if (p.address == "/end") break;
            printed.push_back(std::move(p));
        }
        return printed;
    }

private:
    // Sends a marker message until oscdump prints it.
    bool WaitUntilListening() {
        net::UdpSocket socket;
        if (!socket.Open(net::AddressFamily::IPv4)) return false;
        const std::vector<std::uint8_t> probe = {'/', 'p', 'r', 'o', 'b', 'e', 0, 0, ',', 0, 0, 0};
        for (int i = 0; i < 50; ++i) {
            socket.SendTo(*net::Endpoint::Parse("127.0.0.1", port_), probe);
            pollfd none{};
            ::poll(&none, 0, 100);
            // The probe line, or end of output when the server could not start.
            for (;;) {
                const auto line = dump_->NextLine(0);
                if (!line) break;
                if (line->find("/probe") != std::string::npos) return true;
                if (line->find("Could not start") != std::string::npos) return false;
            }
        }
        return false;
    }

    std::unique_ptr<OscDump> dump_;
    int port_ = 0;
    bool ready_ = false;
};

}  // namespace osctest
