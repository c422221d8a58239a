// Drains a running isochronous stream and checks that the simulated camera's
// packets come through both rings whole, in order and paired with their records.
#pragma once

#include <chrono>
#include <thread>

#include "bench.h"

namespace udrv::test {

struct StreamCheck {
    uint64_t packets = 0;       // packets with data, checked
    uint64_t emptyPackets = 0;  // records of packets that carried nothing
    int64_t nextSequence = 0;
    bool intact = true;
    NtStatus lastStatus = kSuccess;
};

class StreamReader {
public:
    StreamReader(Bench& bench, uint32_t packetSize, uint32_t packetCount)
        : m_bench(bench),
          m_packetSize(packetSize),
          m_packetCount(packetCount),
          m_request(IsoRequest(kIsoInPipe, packetSize, packetCount, 1, 1)),
          m_buffer(static_cast<size_t>(packetCount) * (packetSize + 12)) {}

    // One read; false once the driver refuses. Checks what came.
    bool ReadOnce(StreamCheck& check) {
        uint32_t got = 0;
        check.lastStatus = m_bench.Call(IOCTL_UDRV_STREAM_READ, m_request, m_buffer, &got);
        if (check.lastStatus != kSuccess) return false;
        const uint32_t packets = got / (m_packetSize + 12);
        EXPECT_EQ(got % (m_packetSize + 12), 0u) << "data and records come paired";
        const uint8_t* records = m_buffer.data() + static_cast<size_t>(packets) * m_packetSize;
        for (uint32_t i = 0; i < packets; ++i) {
            UdrvIsoPacketDescriptor record;
            std::memcpy(&record, records + i * sizeof record, sizeof record);
            if (record.status != 0 || record.length == 0) {
                ++check.emptyPackets;
                continue;
            }
            const int64_t sequence =
                sim_usb2::IsoPatternSequence(m_buffer.data() + static_cast<size_t>(i) * m_packetSize, record.length);
            if (record.length != m_packetSize || sequence != check.nextSequence) {
                if (check.intact)
                    ADD_FAILURE() << "packet " << check.packets << ": sequence " << sequence << ", expected "
                                  << check.nextSequence << ", length " << record.length;
                check.intact = false;
            }
            check.nextSequence = sequence + 1;
            ++check.packets;
        }
        return true;
    }

    // Reads every few milliseconds for the given time.
    StreamCheck ReadFor(std::chrono::milliseconds duration) {
        StreamCheck check;
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end && ReadOnce(check))
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        return check;
    }

private:
    Bench& m_bench;
    const uint32_t m_packetSize;
    const uint32_t m_packetCount;
    const Bytes m_request;
    Bytes m_buffer;
};

}  // namespace udrv::test
