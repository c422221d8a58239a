// CPU per frame of the viewer's grab thread (conversion included) as a ratio
// of a plain GenTL consumer's (wait, copy the frame, queue again), both on the
// same simulated GigE Vision camera streaming at full rate in a private
// network namespace, measured in the same run.
//   imaging_grab_bench [frames] [width] [height] [pixel format: Mono8 or RGB8Packed]
#include "build_paths.h"
#include "GenApi/GenApi.h"
#include "GenTL/GenTL.h"
#include "gentl/genapi_port.h"
#include "gentl/gentl_api.h"
#include "gentl/transport_lock.h"
#include "imaging/grabber.h"
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"
#include "pelorn/Pelorn40.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace ombrix::imaging;

// Counts the calling thread alone, so two readings can be subtracted only when the same thread
// took both.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The features the grab thread reads, over the camera's node map; the grab
// thread's CPU clock is read when it starts and stops the camera.
class CameraFeatures : public FeatureAccess {
public:
    // Keeps a reference, so the node map must outlive this object.
    explicit CameraFeatures(GenApi::CNodeMapRef& camera) : m_camera(camera) {}
    // A feature the camera lacks gives false and leaves *value untouched, as in GetEnumeration.
    bool GetInteger(const std::string& name, int64_t* value) override {
        GenApi::CIntegerPtr node = m_camera._GetNode(name.c_str());
        if (!node.IsValid()) return false;
        *value = node->GetValue();
        return true;
    }
    bool GetBoolean(const std::string&, int*) override { return false; }
    bool ExecuteCommand(const std::string& name) override {
        // Both clocks are read before the command is executed, so the cost of the start command
        // falls inside the measured span and that of the stop command outside it.
        if (name == "AcquisitionStart") cpuAtStart = ThreadCpuSeconds();
        if (name == "AcquisitionStop") cpuAtStop = ThreadCpuSeconds();
        GenApi::CCommandPtr node = m_camera._GetNode(name.c_str());
        if (!node.IsValid()) return false;
        node->Execute();
        return true;
    }
    bool GetEnumeration(const std::string& name, std::string* value) override {
        GenApi::CEnumerationPtr node = m_camera._GetNode(name.c_str());
        if (!node.IsValid()) return false;
        *value = node->ToString().c_str();
        return true;
    }
    bool SetEnumeration(const std::string&, const std::string&) override { return false; }
    bool LockTransportParameters(bool locked) override {
        gentl::SetTransportLock(m_camera, locked);
        return true;
    }
    // Atomic because ExecuteCommand writes them on the grab thread while Viewer reads them on its
    // own.
    std::atomic<double> cpuAtStart{0}, cpuAtStop{0};

private:
    GenApi::CNodeMapRef& m_camera;
};

// Drops the grabber's state messages, so no user interface adds to the measured cost.
class NoSink : public GrabStateSink {
public:
    void Post(GrabStateMessage) override {}
};

// Times are in seconds; main turns them into microseconds when printing.
struct Measure {
    double cpuPerFrame = 0;
    double framesPerSecond = 0;
    uint64_t frames = 0, lost = 0;
};

// As the plain GenTL consumer example grabs: four buffers, copy each frame, queue it again.
Measure PlainConsumer(DS_HANDLE stream, GenApi::CNodeMapRef& camera, size_t payload, uint64_t frames) {
    Measure m;
    std::vector<BUFFER_HANDLE> buffers(4);
    for (auto& b : buffers) {
        DSAllocAndAnnounceBuffer(stream, payload, nullptr, &b);
        DSQueueBuffer(stream, b);
    }
    EVENT_HANDLE event = nullptr;
    // Event first, then the stream, and the camera last, so that the first frame finds a buffer
    // and a registered event.
    GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event);
    DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    GenApi::CCommandPtr(camera._GetNode("AcquisitionStart"))->Execute();
    // The target of the copies, allocated before the clocks start so that its cost is not
    // measured.
    std::vector<uint8_t> last(payload);
    const double cpu = ThreadCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    while (m.frames < frames) {
        // Two pointers wide, as GenTL lays out a new-buffer event: the buffer handle in record[0],
        // the user pointer in record[1].
        BUFFER_HANDLE record[2] = {};
        size_t size = sizeof record;
        // A second without a frame ends the loop early; the averages below then use the frames
        // that did arrive.
        if (EventGetData(event, record, &size, 1000) != GC_ERR_SUCCESS) break;
        void* base = nullptr;
        size_t baseSize = sizeof base;
        // The copy has to come before the buffer is queued again, because from then on the
        // producer may write the next frame into it.
        if (DSGetBufferInfo(stream, record[0], BUFFER_INFO_BASE, nullptr, &base, &baseSize) == GC_ERR_SUCCESS)
            std::memcpy(last.data(), base, payload);
        DSQueueBuffer(stream, record[0]);
        ++m.frames;
    }
    // With no frames the divisor is 1, which avoids a division by zero.
    m.cpuPerFrame = (ThreadCpuSeconds() - cpu) / double(m.frames ? m.frames : 1);
    m.framesPerSecond = double(m.frames) / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    GenApi::CCommandPtr(camera._GetNode("AcquisitionStop"))->Execute();
    DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
    size_t infoSize = sizeof m.lost;
    DSGetInfo(stream, STREAM_INFO_NUM_UNDERRUN, nullptr, &m.lost, &infoSize);
    // Leaves the stream open but without buffers, so that Viewer can use the same handle
    // afterwards.
    GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
    for (auto b : buffers) DSRevokeBuffer(stream, b, nullptr, nullptr);
    return m;
}

// Lets a Grabber run on its own thread while this one only polls the frame count each millisecond,
// for at most 60 seconds. The CPU time comes from the clocks in features, not from the calling
// thread.
Measure Viewer(const gentl::GenTLApi& api, DS_HANDLE stream, CameraFeatures& features, uint64_t frames) {
    Measure m;
    NoSink sink;
    FrameImages images;
    Grabber grabber(api, features, sink, images, "bench", Transport::GigE);
    grabber.SetStream(stream);
    const auto begin = std::chrono::steady_clock::now();
    // If the grab does not start, the Measure goes back with all its values zero.
    if (grabber.Grab() != Grabber::Start::Started) return m;
    while (grabber.FrameCount() < frames && std::chrono::steady_clock::now() - begin < 60s) std::this_thread::sleep_for(1ms);
    // Has to come before the results are read: cpuAtStop is set only when the grabber executes
    // AcquisitionStop.
    grabber.StopGrab();
    // Can be higher than the number asked for, since frames keep coming between the last poll and
    // the stop.
    m.frames = grabber.FrameCount();
    m.lost = grabber.UnderrunCount();
    // For example, 0.5 s of CPU over 1000 frames is 500 us per frame.
    m.cpuPerFrame = (features.cpuAtStop - features.cpuAtStart) / double(m.frames ? m.frames : 1);
    // The span begins before Grab and ends after StopGrab, so starting and stopping count towards
    // it.
    m.framesPerSecond = double(m.frames) / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return m;
}

// Wraps the GenTL calls that return a text by index. The buffer starts zeroed, so a call that
// writes nothing gives an empty string.
std::string Text(GC_ERROR (*get)(void*, uint32_t, char*, size_t*), void* handle, uint32_t index) {
    char text[1024] = {};
    size_t size = sizeof text;
    get(handle, index, text, &size);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering makes each line appear when it is finished, even if the output goes to a
    // pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
    ombrix::sim::CameraConfig config;
    config.width = argc > 2 ? uint32_t(std::atoi(argv[2])) : 1280;
    config.height = argc > 3 ? uint32_t(std::atoi(argv[3])) : 1024;
    // Any fourth argument other than RGB8Packed gives Mono8.
    config.pixelFormat = argc > 4 && std::string(argv[4]) == "RGB8Packed" ? ombrix::sim::kPixelRgb8 : ombrix::sim::kPixelMono8;
    config.frameRate = 0;  // full rate
    // Has to fit the 9000-byte MTU given to the link below, and is the same value later written to
    // GevSCPSPacketSize.
    config.packetSize = 9000;

    std::string why;
    auto network = ombrix::netns::PrivateNetwork::Create(&why);
    if (!network) {
        // A machine that cannot make the namespace skips the benchmark and exits with 0; real
        // failures exit with 1.
        std::printf("skipped: needs a private network namespace: %s\n", why.c_str());
        return 0;
    }
    auto* peer = network->AddPeer(&why);
    ombrix::netns::LinkEnds ends;
    if (!peer || !network->Link(*peer, {"169.254.1.1/16", "169.254.1.2/16", 9000}, &why, &ends)) {
        std::printf("skipped: %s\n", why.c_str());
        return 0;
    }
    // The peer end's address from the link above as one number, highest byte first: A9 hex is 169
    // and FE is 254.
    config.ip = 0xA9FE0102;
    config.interfaceName = ends.peerName;
    std::unique_ptr<ombrix::sim::GevCamera> sim;
    // Created inside Run because a socket belongs to the network namespace it was opened in. The
    // pointer lives out here, so the camera keeps running until main returns.
    peer->Run([&] { sim = std::make_unique<ombrix::sim::GevCamera>(config); });

    setenv(PELORN40_LIBRARY_ENV, PELORN40_PATH, 1);
    auto producer = gentl::ProducerLibrary::Open(PRODUCER_CTI_PATH, &why);
    if (!producer) {
        std::printf("failed: %s\n", why.c_str());
        return 1;
    }
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    PORT_HANDLE port = nullptr;
    DS_HANDLE stream = nullptr;
    GCInitLib();
    TLOpen(&system);
    TLUpdateInterfaceList(system, nullptr, 1000);
    TLOpenInterface(system, "GIGE::Interface_GigEVision", &iface);
    uint32_t count = 0;
    // Searches up to ten times, 500 ms each, since the camera may not answer the first one.
    for (int i = 0; i < 10 && count == 0; ++i) {
        IFUpdateDeviceList(iface, nullptr, 500);
        IFGetNumDevices(iface, &count);
    }
    const std::string id = Text([](void* h, uint32_t i, char* t, size_t* s) { return IFGetDeviceID(h, i, t, s); }, iface, 0);
    if (count == 0 || IFOpenDevice(iface, id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device) != GC_ERR_SUCCESS) {
        std::printf("failed: no camera\n");
        return 1;
    }
    DevGetPort(device, &port);
    // The URL holds name, address and length separated by semicolons, the numbers in hexadecimal.
    // With "Local:cam.xml;10000;4A0" the description lies at 0x10000 and is 0x4A0 = 1184 bytes
    // long. strtoull stops at the first character that is no hex digit, so the parts need not be
    // cut out.
    char url[2048] = {};
    size_t size = sizeof url;
    GCGetPortURL(port, url, &size);
    const char* address = std::strchr(url, ';');
    const char* length = address ? std::strchr(address + 1, ';') : nullptr;
    if (!length) return 1;
    std::string xml(std::strtoull(length + 1, nullptr, 16), '\0');
    size = xml.size();
    GCReadPort(port, std::strtoull(address + 1, nullptr, 16), xml.data(), &size);
    // Declared before the node map, so it is destroyed after it and the map never holds a dead
    // port.
    gentl::GenApiPort cameraPort(port);
    GenApi::CNodeMapRef camera;
    camera._LoadXMLFromString(xml.c_str());
    camera._Connect(&cameraPort);
    GenApi::CIntegerPtr(camera._GetNode("GevSCPSPacketSize"))->SetValue(9000);
    const std::string streamId = Text([](void* h, uint32_t i, char* t, size_t* s) { return DevGetDataStreamID(h, i, t, s); }, device, 0);
    DevOpenDataStream(device, streamId.c_str(), &stream);
    // Sizes the announced buffers and the copies of the plain consumer.
    const size_t payload = size_t(GenApi::CIntegerPtr(camera._GetNode("PayloadSize"))->GetValue());

    CameraFeatures features(camera);
    // One after the other on the same stream, so the two consumers do not compete for frames or
    // CPU time.
    const Measure plain = PlainConsumer(stream, camera, payload, frames);
    const Measure viewer = Viewer(producer->Api(), stream, features, frames);
    std::printf("%ux%u %s, full rate, %llu frames each\n", config.width, config.height,
                config.pixelFormat == ombrix::sim::kPixelMono8 ? "Mono8" : "RGB8Packed", (unsigned long long)frames);
    std::printf("%-22s %14s %12s %8s\n", "consumer", "CPU us/frame", "frames/s", "lost");
    for (auto [name, m] : {std::pair{"plain GenTL consumer", plain}, std::pair{"viewer grab thread", viewer}})
        std::printf("%-22s %14.1f %12.1f %8llu\n", name, m.cpuPerFrame * 1e6, m.framesPerSecond, (unsigned long long)m.lost);
    // Prints 0 when the plain run measured no CPU time, instead of dividing by zero.
    std::printf("ratio viewer / plain CPU per frame: %.2f (goal at most 1.2)\n",
                plain.cpuPerFrame > 0 ? viewer.cpuPerFrame / plain.cpuPerFrame : 0.0);
    // Closed from the innermost handle outwards, the library last.
    DSClose(stream);
    DevClose(device);
    IFClose(iface);
    TLClose(system);
    GCCloseLib();
    return 0;
}
