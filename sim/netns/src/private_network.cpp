#include "netns/private_network.h"

#include <dirent.h>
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
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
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

// Runs work on a thread that sees the caller's namespace's interfaces in
// /sys: sysfs shows a network namespace only when mounted from it, so the
// thread mounts it in a private mount namespace that ends with the thread.
bool WithOwnSysfs(const std::function<bool()>& work) {
    bool ok = false;
    std::thread worker([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            return;
        ok = work();
    });
    worker.join();
    return ok;
}

// Holds what GRO joined for a while after each poll of the interface, as a
// network card's interrupt moderation does, so that datagrams of a burst are
// joined across polls.
bool ModerateReceive(const std::string& name) {
    return WithOwnSysfs([&] {
        std::ofstream("/sys/class/net/" + name + "/gro_flush_timeout") << kModerationNs;
        std::ifstream in("/sys/class/net/" + name + "/gro_flush_timeout");
        long value = 0;
        return bool(in >> value) && value > 0;
    });
}

// The kernel threads that poll an interface ("napi/<name>-<id>").
std::set<int> PollingThreads(const std::string& name) {
    std::set<int> threads;
    const std::string prefix = "napi/" + name + "-";
    DIR* proc = ::opendir("/proc");
    if (!proc) return threads;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::string comm;
        std::getline(std::ifstream(std::string("/proc/") + entry->d_name + "/comm"), comm);
        if (comm.rfind(prefix, 0) == 0) threads.insert(int(pid));
    }
    ::closedir(proc);
    return threads;
}

// The mask of one CPU as sysfs writes CPU masks: hex, 32 bits a group.
std::string CpuMask(int cpu) {
    std::string mask;
    for (int group = cpu / 32; group >= 0; --group) {
        char text[16];
        std::snprintf(text, sizeof text, group ? "%08x," : "%08x", group == cpu / 32 ? 1u << (cpu % 32) : 0u);
        mask += text;
    }
    return mask;
}

// Moves all receive processing of an interface to one CPU: RPS on each of
// its receive queues and, when it polls (GRO on), the polling as a thread
// pinned there. Returns that thread, 0 when there is none.
int SteerReceive(const std::string& name, int cpu, bool polled) {
    const std::set<int> before = polled ? PollingThreads(name) : std::set<int>{};
    const bool written = WithOwnSysfs([&] {
        const std::string queues = "/sys/class/net/" + name + "/queues/";
        bool ok = true;
        if (DIR* dir = ::opendir(queues.c_str())) {
            while (const dirent* entry = ::readdir(dir))
                if (std::strncmp(entry->d_name, "rx-", 3) == 0)
                    ok = bool(std::ofstream(queues + entry->d_name + "/rps_cpus") << CpuMask(cpu) << std::flush) && ok;
            ::closedir(dir);
        }
        if (polled) ok = bool(std::ofstream("/sys/class/net/" + name + "/threaded") << 1 << std::flush) && ok;
        return ok;
    });
    if (!written || !polled) return 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    int thread = 0;
    for (int pid : PollingThreads(name))
        if (!before.count(pid) && ::sched_setaffinity(pid, sizeof set, &set) == 0) thread = pid;
    return thread;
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
    bool polled = false;
    if (spec.receiveOffload) {
        // Best effort: a system without these receives as before. The peer
        // sends without TSO, as a camera does, so that its datagrams reach
        // this end's GRO.
        peer.Run([&] { SetOffload(remote, ETHTOOL_STSO, false); });
        polled = SetOffload(local, ETHTOOL_SGRO, true);
        if (polled) ModerateReceive(local);
    }
    int receiveThread = 0;
    if (spec.receiveCpu >= 0) {
        receiveThread = SteerReceive(local, spec.receiveCpu, polled);
        if (polled && receiveThread == 0) {
            output.clear();
            return fail("moving the receive processing of " + local + " to CPU " + std::to_string(spec.receiveCpu));
        }
    }
    if (ends) *ends = {local, remote, receiveThread};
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
