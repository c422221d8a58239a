// The driver handle: binding to an adapter, the request codes and the blocking read.
#include "gevfilter/gev_filter.h"
#include "packet_ring.h"
#include "stream_engine.h"

#include <array>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace gevfilter {

namespace {

// Open reads this once and passes it to the new Driver, so a later change affects only handles
// opened afterwards.
std::atomic<Backend> g_backend{Backend::PacketRing};
std::mutex g_fakeLock;
FakeBehaviour g_fake;

// The stream of one device number: settings, engine and the receiving thread.
struct DeviceStream {
    // Kept across stop and restart. Start builds each engine from these, so a buffer count or
    // tolerance set while a stream runs applies from the next start.
    StreamSettings settings;
    // Halt leaves the engine in place, so the last header and the statistics can still be asked
    // for after a stop.
    std::shared_ptr<StreamEngine> engine;
    std::unique_ptr<PacketRing> ring;
    std::thread receiver;
    std::atomic<bool> stop{false};
    // Datagrams of this stream the host dropped before the driver read them,
    // read from the ring when the stream stops (not per receive: a system call).
    std::atomic<uint32_t> hostDrops{0};

    // The order matters. The flag ends the receive loop, the engine's stop wakes a blocked Read,
    // and only after the join may the ring go, because the thread uses it through a plain pointer.
    // Each step tolerates a stream that was never started, so calling it twice does no harm.
    void Halt() {
        stop = true;
        if (engine) engine->Stop();
        if (receiver.joinable()) receiver.join();
        // Read before the reset closes the socket, which takes the kernel's count with it.
        if (ring) hostDrops = uint32_t(ring->Dropped());
        ring.reset();
    }
};

class Driver : public Handle {
public:
    explicit Driver(Backend backend) : m_backend(backend) {}
    ~Driver() override;

    int Control(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize) override {
        if (m_backend == Backend::Fake) {
            // The chosen failure is returned before the request has any effect, binding included.
            std::lock_guard lock(g_fakeLock);
            if (g_fake.failingRequest == code) return g_fake.failure;
        }
        const auto* input = static_cast<const uint8_t*>(in);
        auto* output = static_cast<uint8_t*>(out);
        if (code == kRequestBind) return Bind(input, inSize, output, outSize);
        if (code == kRequestVersion) {
            if (outSize < 2) return EINVAL;
            output[0] = kVersionMajor;
            output[1] = kVersionMinor;
            return 0;
        }
        // All requests below need an adapter, so a successful bind must come first; only bind and
        // version work without one.
        if (m_interface.empty()) return ENODEV;
        if (code == kRequestStartStream) {
            if (inSize < sizeof(StreamBlock)) return EINVAL;
            StreamBlock block;
            // Copied because the caller's buffer need not be aligned for a StreamBlock.
            std::memcpy(&block, in, sizeof block);
            return Start(block);
        }
        if (!input || inSize < 1) return EINVAL;
        // A stop request carries the device number at byte 32, the others at byte 0. A stop block
        // under 33 bytes yields 0 and is refused like device 0. Numbers 1 to 255 map to slots 0 to
        // 254, so the index needs no further check.
        const uint8_t n = code == kRequestStopStream ? (inSize >= 33 ? input[32] : 0) : input[0];
        if (n == 0) return EINVAL;
        DeviceStream& s = m_streams[n - 1];
        switch (code) {
            case kRequestStopStream:
                s.Halt();
                return 0;
            case kRequestResend:
                if (inSize < 2) return EINVAL;
                s.settings.resend = input[1] != 0;
                // Unlike the other settings, this one also reaches the running engine at once.
                if (s.engine) s.engine->SetResend(s.settings.resend);
                return 0;
            case kRequestBufferCount:
                if (inSize < 4) return EINVAL;
                // Low byte first: bytes 0x2C, 0x01 give 300.
                s.settings.bufferCount = uint16_t(input[2] | input[3] << 8);
                return s.settings.bufferCount ? 0 : EINVAL;
            case kRequestOutOfOrder:
                if (inSize < 2) return EINVAL;
                s.settings.outOfOrder = input[1];
                return 0;
            case kRequestTestResend:
                if (inSize < 6) return EINVAL;
                s.settings.testResendFirst = uint16_t(input[2] | input[3] << 8);
                s.settings.testResendCount = uint16_t(input[4] | input[5] << 8);
                return 0;
            case kRequestLastHeader: {
                if (!s.engine) return EBADF;
                if (outSize < 8 + sizeof(ImageHeader)) return EINVAL;
                const ImageHeader h = s.engine->LastHeader();
                std::memcpy(output + 8, &h, sizeof h);
                return 0;
            }
            case kRequestStatistics: {
                if (!s.engine) return EBADF;
                if (outSize < 32) return EINVAL;
                uint32_t values[4];
                uint64_t ms;
                // The reply holds four 32-bit counters from byte 4, the host drops at byte 20 and
                // the 64-bit milliseconds at byte 24, 32 bytes together. Host drops read 0 while a
                // stream runs, since Start clears them and Halt fills them in.
                s.engine->Statistics(&values[0], &values[1], &values[2], &values[3], &ms);
                std::memcpy(output + 4, values, sizeof values);
                const uint32_t dropped = s.hostDrops;
                std::memcpy(output + 20, &dropped, sizeof dropped);
                std::memcpy(output + 24, &ms, sizeof ms);
                return 0;
            }
            default:
                return EINVAL;
        }
    }

    int Read(void* dest, size_t size) override {
        if (!dest || size == 0) return EINVAL;
        // On entry the first byte of the image buffer names the stream, counted from 0, so device
        // 1 is index 0. It must be read before the image overwrites it.
        const uint8_t index = *static_cast<uint8_t*>(dest);
        if (index >= m_streams.size()) return EINVAL;
        // The copy keeps this engine alive for the whole wait, even if Start puts another in its
        // place.
        std::shared_ptr<StreamEngine> engine = m_streams[index].engine;
        if (!engine) return EBADF;
        return engine->Read(static_cast<uint8_t*>(dest), size);
    }

    // The fake back end's images.
    StreamEngine* Engine(uint8_t n) { return n ? m_streams[n - 1].engine.get() : nullptr; }

private:
    int Bind(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
        // UTF-16 "\DEVICE\" followed by the adapter's name.
        std::string text;
        // Keeps the first byte of each pair and ignores an odd last byte.
        for (size_t i = 0; i + 1 < inSize; i += 2) text += char(in[i]);
        const std::string prefix = "\\DEVICE\\";
        uint32_t result = 0;
        // A wrong prefix or an empty name is reported in the output block while the call itself
        // returns 0; the earlier binding then stays.
        if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size()) result = ENODEV;
        else m_interface = text.substr(prefix.size());
        if (out && outSize >= 4) std::memcpy(out, &result, 4);
        return 0;
    }

    int Start(const StreamBlock& block) {
        if (block.device == 0 || block.payloadSize == 0 || block.packetPayload == 0) return EINVAL;
        DeviceStream& s = m_streams[block.device - 1];
        // The old thread must have ended before the engine and ring it points to are replaced.
        s.Halt();
        s.stop = false;
        s.hostDrops = 0;
        s.settings.resend = block.resend != 0;
        try {
            s.engine = std::make_shared<StreamEngine>(block, s.settings);
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        // The fake back end has no ring and no thread; its images come through FakeDeliver.
        if (m_backend == Backend::Fake) return 0;
        int error = 0;
        s.ring = PacketRing::Open(m_interface, block.deviceAddress, block.streamPort,
                                  m_backend == Backend::PacketRing, &error);
        if (!s.ring) return error ? error : EBADF;
        // Plain pointers are enough for the thread, because Halt joins it before either object is
        // replaced or destroyed.
        StreamEngine* engine = s.engine.get();
        PacketRing* ring = s.ring.get();
        s.receiver = std::thread([&s, engine, ring] {
            auto sink = [](void* context, const Datagram* datagrams, size_t count) {
                static_cast<StreamEngine*>(context)->TakeAll(datagrams, count);
            };
            auto lastDatagram = std::chrono::steady_clock::now();
            while (!s.stop.load()) {
                // The stop flag is looked at once per pass, so this wait also bounds how long Halt
                // blocks in the join.
                const bool got = ring->Receive(int(engine->ReceiveWait().count()), sink, engine);
                const auto now = std::chrono::steady_clock::now();
                if (got) lastDatagram = now;
                // After a full packet timeout of silence every open block is finished as it
                // stands. Before that, the engine only learns how far the socket has been read,
                // and whether this pass was quiet.
                if (!got && now - lastDatagram >= StreamEngine::kPacketTimeout) engine->Idle();
                else engine->ReadUpTo(ring->ReadUpTo(), !got);
            }
        });
        return 0;
    }

    Backend m_backend;
    std::string m_interface;
    std::array<DeviceStream, 255> m_streams;
};

std::mutex g_openLock;
Driver* g_fakeDriver = nullptr;

Driver::~Driver() {
    {
        // FakeDeliver holds the same lock for a whole delivery, so none can still be using an
        // engine of this handle once the pointer is cleared. A newer fake handle may have taken
        // the pointer over and then keeps it.
        std::lock_guard lock(g_openLock);
        if (g_fakeDriver == this) g_fakeDriver = nullptr;
    }
    for (auto& s : m_streams) s.Halt();
}

}  // namespace

// Returns false without a fake handle, for device 0 and for a stream not yet started. True means
// the engine was given the image, not that it found room for it.
bool FakeDeliver(uint8_t device, const void* header, const void* data, size_t size) {
    std::lock_guard lock(g_openLock);
    StreamEngine* engine = g_fakeDriver ? g_fakeDriver->Engine(device) : nullptr;
    if (!engine) return false;
    ImageHeader h;
    std::memcpy(&h, header, sizeof h);
    engine->Deliver(h, static_cast<const uint8_t*>(data), size);
    return true;
}

void SelectBackend(Backend backend) { g_backend = backend; }
Backend SelectedBackend() { return g_backend; }

void SetFakeBehaviour(const FakeBehaviour& behaviour) {
    std::lock_guard lock(g_fakeLock);
    g_fake = behaviour;
}

std::unique_ptr<Handle> Open(const std::string& name, int* error) {
    *error = 0;
    if (name != "\\\\.\\k7nGEVFilter" && name != "\\\\.\\Globals\\k7nGEVFilter") {
        *error = ENOENT;
        return nullptr;
    }
    const Backend backend = g_backend;
    if (backend != Backend::Fake && !PacketSocketsAllowed()) {
        *error = EACCES;
        return nullptr;
    }
    auto driver = std::make_unique<Driver>(backend);
    if (backend == Backend::Fake) {
        std::lock_guard lock(g_openLock);
        // The fake handle opened last receives the delivered images.
        g_fakeDriver = driver.get();
    }
    return driver;
}

}  // namespace gevfilter
