// The namespace's own count of datagrams that full sockets dropped.
#include "netns/private_network.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(UdpReceiveBufferErrors, CountsEveryDatagramAFullSocketDropped) {
    std::string why;
    auto network = ombrix::netns::PrivateNetwork::Create(&why);
    if (!network) GTEST_SKIP() << "needs a private network namespace: " << why;
    EXPECT_EQ(ombrix::netns::UdpReceiveBufferErrors(), 0u) << "a fresh namespace has dropped nothing";

    const int receiver = socket(AF_INET, SOCK_DGRAM, 0), sender = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(receiver, 0);
    ASSERT_GE(sender, 0);
    const int smallest = 1;  // the kernel rounds it up to its minimum: a few datagrams
    ASSERT_EQ(setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length), 0);

    // Nobody reads while they arrive: all but the first few are dropped.
    constexpr int kSent = 200;
    char datagram[1000] = {};
    for (int i = 0; i < kSent; ++i)
        ASSERT_EQ(sendto(sender, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&address), length),
                  ssize_t(sizeof datagram));
    int received = 0;
    while (recv(receiver, datagram, sizeof datagram, MSG_DONTWAIT) > 0) ++received;
    EXPECT_GT(received, 0);
    EXPECT_EQ(ombrix::netns::UdpReceiveBufferErrors(), uint64_t(kSent - received));
    close(sender);
    close(receiver);
}

}  // namespace

namespace {

// A link steered to a CPU polls from a kernel thread pinned there when it
// joins datagrams, and has no such thread when it does not.
TEST(PrivateNetworkLink, SteersReceiveProcessingToTheChosenCpu) {
    std::string why;
    auto network = ombrix::netns::PrivateNetwork::Create(&why);
    if (!network) GTEST_SKIP() << "needs a private network namespace: " << why;
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed)) ++cpu;
    struct Case {
        bool offload;
        bool polled;
    };
    int index = 0;
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.offload ? "with GRO" : "without GRO");
        auto* peer = network->AddPeer(&why);
        ASSERT_NE(peer, nullptr) << why;
        const std::string host = "169.254." + std::to_string(++index) + ".1/24";
        const std::string camera = "169.254." + std::to_string(index) + ".2/24";
        ombrix::netns::LinkEnds ends;
        ASSERT_TRUE(network->Link(*peer, {host, camera, 1500, c.offload, cpu}, &why, &ends)) << why;
        if (!c.polled) {
            EXPECT_EQ(ends.receiveThread, 0);
            continue;
        }
        ASSERT_GT(ends.receiveThread, 0);
        cpu_set_t pinned;
        ASSERT_EQ(sched_getaffinity(ends.receiveThread, sizeof pinned, &pinned), 0);
        EXPECT_EQ(CPU_COUNT(&pinned), 1);
        EXPECT_TRUE(CPU_ISSET(cpu, &pinned));
    }
}

}  // namespace
