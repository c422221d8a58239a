#include "netns/private_network.h"

#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ombrix::netns {

namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool SetUpLoopback(std::string* why) {
    if (!InterfaceUp("lo")) {
        if (why) *why = Errno("bringing up lo in the new namespace");
        return false;
    }
    return true;
}

// Sets one of an interface's ethtool switches (ETHTOOL_S*).
bool SetOffload(const std::string& name, uint32_t command, bool on) {
    if (name.size() >= IFNAMSIZ) return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ethtool_value value{command, on ? 1u : 0u};
    ifreq request{};
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    request.ifr_data = reinterpret_cast<char*>(&value);
    const bool ok = ::ioctl(fd, SIOCETHTOOL, &request) == 0;
    ::close(fd);
    return ok;
}

constexpr long kModerationNs = 50000;

// Holds what GRO joined for a while after each poll of the interface, as a
// network card's interrupt moderation does, so that datagrams of a burst are
// joined across polls. The switch lives in sysfs, which shows the caller's
// namespace only when mounted from it: a thread mounts it in a private mount
// namespace that ends with the thread.
bool ModerateReceive(const std::string& name) {
    bool ok = false;
    std::thread worker([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            return;
        std::ofstream("/sys/class/net/" + name + "/gro_flush_timeout") << kModerationNs;
        std::ifstream in("/sys/class/net/" + name + "/gro_flush_timeout");
        long value = 0;
        ok = bool(in >> value) && value > 0;
    });
    worker.join();
    return ok;
}

}  // namespace

bool InterfaceUp(const std::string& name) {
    if (name.size() >= IFNAMSIZ) return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags |= IFF_UP;
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return ok;
}

bool WaitRunning(const std::string& name, int timeoutMs) {
    if (name.size() >= IFNAMSIZ) return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool running = false;
    while (!running && std::chrono::steady_clock::now() < deadline) {
        ifreq request{};
        std::memcpy(request.ifr_name, name.c_str(), name.size());
        running = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING);
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
    return running;
}

bool RunProgram(const std::vector<std::string>& argv, std::string* output) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    if (output) *output = text;
    if (rc != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Namespace::~Namespace() { ::close(m_fd); }

void Namespace::Run(const std::function<void()>& work) const {
    std::thread worker([&] {
        if (::setns(m_fd, CLONE_NEWNET) == 0) work();
    });
    worker.join();
}

std::unique_ptr<Namespace> Namespace::Create(std::string* why) {
    int fd = -1;
    std::string error;
    // unshare moves only the thread that calls it, so a short-lived thread
    // makes the namespace and leaves a descriptor behind.
    std::thread maker([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            error = Errno("unshare(CLONE_NEWNET)");
            return;
        }
        if (!SetUpLoopback(&error)) return;
        fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (fd < 0) error = Errno("opening the namespace");
    });
    maker.join();
    if (fd < 0) {
        if (why) *why = error;
        return nullptr;
    }
    return std::unique_ptr<Namespace>(new Namespace(fd));
}

std::unique_ptr<PrivateNetwork> PrivateNetwork::Create(std::string* why) {
    if (::unshare(CLONE_NEWNET) != 0) {
        if (why) *why = Errno("cannot create a private network namespace (unshare(CLONE_NEWNET))");
        return nullptr;
    }
    if (!SetUpLoopback(why)) return nullptr;
    return std::unique_ptr<PrivateNetwork>(new PrivateNetwork());
}

PrivateNetwork::~PrivateNetwork() = default;

Namespace* PrivateNetwork::AddPeer(std::string* why) {
    auto peer = Namespace::Create(why);
    if (!peer) return nullptr;
    m_peers.push_back(std::move(peer));
    return m_peers.back().get();
}

bool PrivateNetwork::Link(const Namespace& peer, const LinkSpec& spec, std::string* why, LinkEnds* ends) {
    const int index = m_links++;
    const std::string local = "gvh" + std::to_string(index);
    const std::string remote = "gvc" + std::to_string(index);
    const std::string mtu = std::to_string(spec.mtu);
    const std::string peerPath = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(peer.Fd());
    std::string output;
    auto fail = [&](const std::string& step) {
        if (why) *why = step + " failed: " + output;
        return false;
    };
    if (!RunProgram({"ip", "link", "add", "name", local, "mtu", mtu, "type", "veth", "peer", "name", remote, "mtu",
                     mtu, "netns", peerPath}, &output))
        return fail("creating the veth pair");
    if (!RunProgram({"ip", "addr", "add", spec.localAddress, "dev", local}, &output)) return fail("addressing " + local);
    if (!InterfaceUp(local)) return fail("bringing up " + local);
    bool peerOk = false;
    peer.Run([&] {
        peerOk = RunProgram({"ip", "addr", "add", spec.peerAddress, "dev", remote}, &output) && InterfaceUp(remote);
    });
    if (!peerOk) return fail("setting up " + remote);
    // The carrier comes up through the kernel's link watch, which a machine
    // busy creating and tearing down namespaces can hold up for seconds: the
    // bound only ends a link that never comes up.
    constexpr int kCarrierLimitMs = 60000;
    bool running = WaitRunning(local, kCarrierLimitMs);
    peer.Run([&] { running = running && WaitRunning(remote, kCarrierLimitMs); });
    if (!running) return fail("waiting for the link's carrier (" + std::to_string(kCarrierLimitMs / 1000) + " s)");
    if (spec.receiveOffload) {
        // Best effort: a system without these receives as before. The peer
        // sends without TSO, as a camera does, so that its datagrams reach
        // this end's GRO.
        peer.Run([&] { SetOffload(remote, ETHTOOL_STSO, false); });
        if (SetOffload(local, ETHTOOL_SGRO, true)) ModerateReceive(local);
    }
    if (ends) *ends = {local, remote};
    return true;
}

uint64_t UdpReceiveBufferErrors() {
    // Two lines start with "Udp:": the counters' names, then their values.
    std::ifstream snmp("/proc/thread-self/net/snmp");
    std::string names, values;
    for (std::string line; std::getline(snmp, line);) {
        if (line.rfind("Udp: ", 0) != 0) continue;
        if (names.empty()) names = line;
        else values = line;
    }
    std::istringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;)
        if (name == "RcvbufErrors") return std::stoull(value);
    return 0;
}

}  // namespace ombrix::netns
