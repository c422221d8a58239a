// Aravis's fake GigE Vision camera as a child process inside a namespace.
#pragma once

#include "gevproto/gev_wire.h"
#include "netns/private_network.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace corvid::test {

class AravisFakeCamera {
public:
    static constexpr const char* kProgram = "/usr/bin/arv-fake-gv-camera-0.8";
    static constexpr const char* kMissing = "arv-fake-gv-camera-0.8 is not installed (Debian package aravis-tools)";
    static bool Installed() { return access(kProgram, X_OK) == 0; }

    // Starts the program in the namespace, listening on the interface.
    AravisFakeCamera(const ombrix::netns::Namespace& ns, const std::string& interface) {
        // The child inherits the network namespace of the spawning thread, so the spawn has to
        // happen inside Run.
        ns.Run([&] {
            const char* args[] = {kProgram, "-i", interface.c_str(), nullptr};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            // posix_spawn reports failure by its return value and may leave the pid undefined, so
            // -1 is stored to keep the destructor from signalling some other process.
            if (posix_spawn(&m_pid, kProgram, &actions, nullptr, const_cast<char**>(args), environ) != 0) m_pid = -1;
            posix_spawn_file_actions_destroy(&actions);
        });
    }
    ~AravisFakeCamera() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status;
        // Reaps the child; this blocks until the program has ended after SIGTERM.
        waitpid(m_pid, &status, 0);
    }
    // Tells only that the spawn succeeded; whether the camera's socket is up is found out by
    // WaitAnswering.
    bool Started() const { return m_pid > 0; }

    // Polls the camera with READREG until it answers.
    bool WaitAnswering(uint32_t hostAddress, uint32_t cameraAddress, int timeoutMs = 5000) const {
        using namespace gevproto;
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = hostAddress;
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        // Each recv gives up after 100 ms, so the default 5000 ms allow about 50 tries, and a
        // command sent before the program listens is simply followed by the next.
        timeval tv{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = cameraAddress;
        to.sin_port = htons(kGvcpPort);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool answered = false;
        for (uint16_t id = 1; !answered && std::chrono::steady_clock::now() < deadline; ++id) {
            uint8_t command[12];
            PutCommandHeader(command, kFlagAckRequired, kReadRegCmd, 4, id);
            Put32(command + 8, kRegVersion);
            sendto(fd, command, sizeof command, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            uint8_t answer[64];
            // An acknowledge with one register is 8 header bytes and 4 value bytes; a shorter one
            // or a time-out (-1) leads to the next try.
            answered = recv(fd, answer, sizeof answer, 0) >= 12;
        }
        close(fd);
        return answered;
    }

private:
    pid_t m_pid = -1;
};

}  // namespace corvid::test
