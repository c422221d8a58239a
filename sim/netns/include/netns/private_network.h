// Private network namespaces for GigE Vision tests, demos and benchmarks:
// nothing they send ever reaches the machine's own interfaces.
//
// Typical use (a test, a demo or a benchmark):
//   std::string why;
//   auto net = ombrix::netns::PrivateNetwork::Create(&why);   // caller's thread now in a fresh namespace
//   if (!net) GTEST_SKIP() << why;
//   auto& camera = net->AddPeer(&why);                         // a second namespace, the far end
//   net->Link(camera, {"169.254.1.1/16", "169.254.1.2/16", 1500}, &why);  // veth pair between them
//   camera.Run([&] { /* sockets made here live in the camera's namespace */ });
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ombrix::netns {

// Another network namespace, kept alive by a descriptor.
class Namespace {
public:
    ~Namespace();
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;

    // Runs work on a thread inside this namespace and waits for it. Sockets
    // and threads created by work belong to this namespace for good.
    void Run(const std::function<void()>& work) const;
    int Fd() const { return m_fd; }

    static std::unique_ptr<Namespace> Create(std::string* why);

private:
    explicit Namespace(int fd) : m_fd(fd) {}
    int m_fd;
};

struct LinkSpec {
    std::string localAddress;  // "a.b.c.d/prefix" on the caller's end
    std::string peerAddress;   // the same on the peer's end
    int mtu = 1500;
    // The caller's end joins received datagrams (GRO) as a network card with
    // interrupt moderation does. Off, it passes each datagram on by itself
    // and queues more of them when the system falls behind.
    bool receiveOffload = false;
    // The CPU (-1: any) that does all the caller's end's receive processing,
    // as a network card whose interrupt is steered to the receiving program's
    // CPU: the link's polling (with its GRO) runs as a kernel thread pinned
    // there, and RPS hands everything past it to the same CPU.
    int receiveCpu = -1;
};

struct LinkEnds {
    std::string localName;
    std::string peerName;
    // The kernel thread that polls the caller's end when receiveCpu chose a
    // CPU and the link joins datagrams (0 otherwise): its CPU time is the
    // link's receive processing.
    int receiveThread = 0;
};

class PrivateNetwork {
public:
    // Moves the calling thread (and every thread it starts later) into a new
    // network namespace with loopback up. Null with the reason when the
    // process may not create namespaces.
    static std::unique_ptr<PrivateNetwork> Create(std::string* why);
    ~PrivateNetwork();

    // A further namespace for a peer (a simulated camera).
    Namespace* AddPeer(std::string* why);
    // A veth pair from the caller's namespace to the peer's, both ends up.
    bool Link(const Namespace& peer, const LinkSpec& spec, std::string* why, LinkEnds* ends = nullptr);

private:
    PrivateNetwork() = default;
    std::vector<std::unique_ptr<Namespace>> m_peers;
    int m_links = 0;
};

// Runs a program (no shell) in the caller's thread's namespace; true on exit code 0.
bool RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);
// Brings an interface of the caller's namespace up.
bool InterfaceUp(const std::string& name);
// Waits until the interface reports a running carrier.
bool WaitRunning(const std::string& name, int timeoutMs);
// Datagrams that the caller's thread's namespace dropped because a socket's
// receive buffer was full (the UDP counter RcvbufErrors): lost by a host
// that did not read them in time, never by a link.
uint64_t UdpReceiveBufferErrors();

}  // namespace ombrix::netns
