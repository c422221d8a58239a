/*
 * Asks the device to fire test packets and finds out which packet size gets through. TestPacket
 * sets the fire-test bit on the size the device already holds, waits for one datagram and checks
 * its payload where the device can send the test data sequence. FindMaxPacketSize runs a halving
 * search on top of it: it writes a candidate size, reads it back and lets TestPacket try it. The
 * size output ties the two together: 0 with a zero status means that nothing arrived in time.
 */
#include "packet_test.h"

#include "acquisition.h"
#include "adapters.h"
#include "gevproto/gev_wire.h"
#include "gvcp.h"
#include "report.h"

#include <arpa/inet.h>

#include <chrono>
#include <thread>
#include <vector>

namespace corvid {

using namespace gevproto;

namespace {

constexpr int kTestSocketBuffer = 1 << 20;

}  // namespace

GevStatus TestPacket(GevDevice& device, int32_t* size) {
    int32_t ignored;
    if (!size) size = &ignored;
    *size = 0;
    UdpSocket temporary;
    UdpSocket* socket = &device.stream.socket;
    // An open stream channel already has its port and destination set in the device, so its socket
    // is reused. Packets still queued there must go first, or one of them would be read as the
    // test packet.
    if (device.stream.socket.IsOpen() && device.stream.port != 0) {
        // IP, UDP and stream headers take 20 + 8 + 8 = 36 bytes, or 20 + 8 + 20 = 48 with the
        // extended header.
        const uint32_t overhead = device.facts.versionMajor < 2 ? 36 : 48;
        const uint64_t flushed =
            FlushStreamSocket(device, device.facts.payloadBytesPerPacket + overhead, ~uint64_t(0) >> 1);
        if (flushed > 0) ReportIf(device, GEV_LOG_INFO, "[INFO] - Flush stream channel socket [%d].", int(flushed));
    } else {
        // Port 0 lets the system choose a free port, which is then read back for the device's port
        // register.
        if (!temporary.Open(device.control.adapterAddress, 0) || !temporary.SetReceiveBuffer(kTestSocketBuffer))
            return GEV_STATUS_SOCKET;
        uint16_t port = 0;
        if (!temporary.LocalPort(&port)) return GEV_STATUS_SOCKET_OPTION;
        if (GevStatus s = WriteRegister(device, kRegStreamPort, port)) return s;
        // The device needs a destination for the packet as well as a port.
        if (GevStatus s = WriteRegister(device, kRegStreamDestination, ntohl(device.control.adapterAddress))) return s;
        socket = &temporary;
    }
    uint32_t packetSize = 0;
    if (GevStatus s = ReadRegister(device, kRegStreamPacketSize, &packetSize)) return s;
    const uint16_t n = uint16_t(packetSize - 48);
    if (GevStatus s = WriteRegister(device, kRegStreamPacketSize, packetSize | kPacketSizeFireTest | kPacketSizeDontFragment))
        return s;
    // Silence is no error here: the status is 0 and the size stays 0, which the search takes as a
    // size that does not get through.
    if (socket->WaitReadable(device.control.timeoutMs.load()) != WaitResult::Ready) return 0;
    std::vector<uint8_t> buffer(size_t(n) + 64);
    Endpoint from;
    const long got = socket->ReceiveFrom(buffer.data(), buffer.size(), &from);
    if (got < 0) {
        Report(device, "[ERROR] - GEVTestPacket: No data received.");
        return GEV_STATUS_TEST_PACKET;
    }
    // The size counts the 8 header bytes and 28 bytes of IP and UDP again: 1472 bytes received
    // give 1464 of data and a packet size of 1500.
    const size_t dataLength = got > 8 ? size_t(got) - 8 : 0;
    if (got >= 4 && Get16(buffer.data() + 2) != 0) Report(device, "[ERROR] - GEVTestPacket: BlockID != 0.");
    *size = int32_t(dataLength + 36);
    uint32_t capability = 0;
    if (GevStatus s = ReadRegister(device, kRegGvcpCapability, &capability)) return s;
    if (!(capability & kCapTestData)) {
        Report(device, "[INFO] - GEVTestPacket: LFSR generator not supported.");
        return 0;
    }
    Report(device, "[INFO] - GEVTestPacket: LFSR generator supported.");
    TestDataSequence expected;
    int errors = 0;
    for (size_t i = 0; i < dataLength; ++i) {
        // The sequence must advance once per byte, matching or not, to stay in step with the
        // buffer.
        const uint8_t want = expected.Next();
        const uint8_t have = buffer[8 + i];
        if (want == have) continue;
        // Nine mismatches at most are listed, but the count goes on for the summary.
        if (++errors <= 9)
            Report(device, "[ERROR] - GEVTestPacket: pos->%d expected->%02X current->%02X", int(i + 1), want, have);
    }
    if (errors) {
        Report(device, "[ERROR] - GEVTestPacket: %d data errors.", errors);
        return GEV_STATUS_TEST_PACKET;
    }
    Report(device, "[INFO] - GEVTestPacket: data ok.");
    return 0;
}

GevStatus FindMaxPacketSize(GevDevice& device, uint16_t* result, uint16_t minimum, uint16_t maximum, uint16_t step) {
    uint16_t ignored;
    if (!result) result = &ignored;
    *result = 0;
    // The step is a divisor below, so 0 must be turned away first.
    if (step == 0) return GEV_STATUS_NOT_SUPPORTED;
    const int reported = MtuOfAddress(device.control.adapterAddress);
    const int mtu = reported > 0 ? reported : 1500;
    if (maximum == 0) maximum = 20000;
    if (step == 1) step = 4;
    maximum = uint16_t(std::min<int>(maximum, mtu));
    if (maximum < minimum) return GEV_STATUS_NOT_SUPPORTED;
    int lo = minimum;
    int hi = maximum - minimum;
    int mid = (hi - lo) / 2;
    mid -= mid % step;
    int previous = -1;
    bool passed = false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int candidate = minimum + mid;
        passed = false;
        GevStatus s = WriteRegister(device, kRegStreamPacketSize,
                                    uint32_t(candidate) | kPacketSizeFireTest | kPacketSizeDontFragment);
        // A size the device rejects as invalid counts as a failed try; other errors end the
        // search.
        if (s != 0 && s != kStatusInvalidParameter) return s;
        if (s == 0) {
            uint32_t value = 0;
            if (GevStatus r = ReadRegister(device, kRegStreamPacketSize, &value)) return r;
            // The device may have settled on another size than the one written, so the search goes
            // on with what it reports in the low 16 bits.
            candidate = int(value & 0xFFFF);
            if (candidate <= mtu) {
                int32_t size = 0;
                if (GevStatus t = TestPacket(device, &size)) return t;
                if (size != 0) {
                    passed = true;
                    lo = mid + step;
                }
            }
        }
        if (!passed) {
            if (lo == hi) lo = mid - step;
            hi = mid - step;
        }
        // The same size twice in a row means the search has settled. The result is stored only
        // here, so a time-out or an error leaves it 0.
        if (candidate == previous) {
            if (passed) *result = uint16_t(candidate);
            return 0;
        }
        previous = candidate;
        mid = lo + (hi - lo) / 2;
        const int r = mid % step;
        // Rounds to a multiple of the step, down after a success and up after a failure: with step
        // 4, 174 becomes 172 or 176.
        if (r != 0) mid = passed ? mid - r : mid + (step - r);
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(5000)) return GEV_STATUS_TIMEOUT;
        std::this_thread::yield();
    }
}

}  // namespace corvid
