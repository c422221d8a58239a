// ombrix_grab: uses the producer as any GenTL consumer would. Lists the
// interfaces and cameras, opens the first camera, reads Width, Height and
// PixelFormat through the camera's own description, grabs frames, saves the
// last one as PGM and reports the frame rate and the frames lost.
//
//   ombrix_grab [--frames N] [--save file.pgm] [--timeout ms]
#include "GenApi/GenApi.h"
#include "GenTL/GenTL.h"
#include "gentl/genapi_port.h"
#include "gentl/transport_lock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Options {
    uint64_t frames = 100;
    std::string save;
    uint64_t timeoutMs = 2000;
};

std::string LastError() {
    GC_ERROR code = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    GCGetLastError(&code, text, &size);
    return text;
}

void Check(GC_ERROR result, const char* what) {
    if (result != GC_ERR_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(result) + " " + LastError());
}

template <class Get>
std::string Text(Get get) {
    char text[1024] = {};
    size_t size = sizeof text;
    return get(text, &size) == GC_ERR_SUCCESS ? std::string(text) : std::string();
}

// The camera's description, read through the port from the place its URL names.
std::string ReadDescription(PORT_HANDLE port) {
    const std::string url = Text([&](char* t, size_t* s) { return GCGetPortURL(port, t, s); });
    if (url.size() < 6 || strncasecmp(url.c_str(), "Local:", 6) != 0)
        throw std::runtime_error("unsupported description URL: " + url);
    const size_t first = url.find(';'), second = url.find(';', first + 1);
    if (first == std::string::npos || second == std::string::npos) throw std::runtime_error("bad URL: " + url);
    const uint64_t address = std::stoull(url.substr(first + 1, second - first - 1), nullptr, 16);
    const uint64_t length = std::stoull(url.substr(second + 1), nullptr, 16);
    std::string text(length, '\0');
    size_t size = text.size();
    Check(GCReadPort(port, address, text.data(), &size), "reading the description");
    return text;
}

bool SavePgm(const std::string& path, const std::vector<uint8_t>& frame, int64_t width, int64_t height, uint32_t pixelFormat) {
    const uint32_t bits = pixelFormat >> 16 & 0xFF;
    if ((pixelFormat >> 24) != 0x01 || bits > 16) return false;  // monochrome formats only
    const size_t bytesPerPixel = bits > 8 ? 2 : 1;
    if (frame.size() < size_t(width * height) * bytesPerPixel) return false;
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << width << " " << height << "\n" << ((1u << bits) - 1) << "\n";
    if (bytesPerPixel == 1) {
        out.write(reinterpret_cast<const char*>(frame.data()), width * height);
    } else {
        std::vector<uint8_t> swapped(size_t(width * height) * 2);  // PGM keeps the most significant byte first
        for (size_t i = 0; i < swapped.size(); i += 2) swapped[i] = frame[i + 1], swapped[i + 1] = frame[i];
        out.write(reinterpret_cast<const char*>(swapped.data()), std::streamsize(swapped.size()));
    }
    return bool(out);
}

// Every handle the program opened, closed in reverse order however it ends.
struct Session {
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    EVENT_HANDLE newBuffer = nullptr;
    bool acquiring = false;
    std::vector<BUFFER_HANDLE> buffers;
    ~Session() {
        if (acquiring) DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
        if (newBuffer) GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
        if (stream) {
            DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
            for (auto b : buffers) DSRevokeBuffer(stream, b, nullptr, nullptr);
            DSClose(stream);
        }
        if (device) DevClose(device);
        if (iface) IFClose(iface);
        if (system) TLClose(system);
        GCCloseLib();
    }
};

int Run(const Options& options) {
    Session session;
    Check(GCInitLib(), "GCInitLib");
    TL_HANDLE& system = session.system;
    Check(TLOpen(&system), "TLOpen");
    Check(TLUpdateInterfaceList(system, nullptr, 1000), "TLUpdateInterfaceList");
    uint32_t interfaces = 0;
    Check(TLGetNumInterfaces(system, &interfaces), "TLGetNumInterfaces");

    IF_HANDLE& chosenInterface = session.iface;
    std::string chosenDevice;
    for (uint32_t i = 0; i < interfaces; ++i) {
        const std::string id = Text([&](char* t, size_t* s) { return TLGetInterfaceID(system, i, t, s); });
        IF_HANDLE iface = nullptr;
        if (TLOpenInterface(system, id.c_str(), &iface) != GC_ERR_SUCCESS) continue;
        IFUpdateDeviceList(iface, nullptr, 1000);
        uint32_t devices = 0;
        IFGetNumDevices(iface, &devices);
        std::printf("interface %s: %u camera(s)\n", id.c_str(), devices);
        for (uint32_t d = 0; d < devices; ++d) {
            const std::string dev = Text([&](char* t, size_t* s) { return IFGetDeviceID(iface, d, t, s); });
            auto info = [&](DEVICE_INFO_CMD cmd) {
                return Text([&](char* t, size_t* s) { return IFGetDeviceInfo(iface, dev.c_str(), cmd, nullptr, t, s); });
            };
            int32_t access = 0;
            size_t size = sizeof access;
            IFGetDeviceInfo(iface, dev.c_str(), DEVICE_INFO_ACCESS_STATUS, nullptr, &access, &size);
            std::printf("  camera %s: %s %s, serial %s, access status %d\n", dev.c_str(), info(DEVICE_INFO_VENDOR).c_str(),
                        info(DEVICE_INFO_MODEL).c_str(), info(DEVICE_INFO_SERIAL_NUMBER).c_str(), access);
            if (chosenDevice.empty()) chosenDevice = dev;
        }
        if (!chosenInterface && !chosenDevice.empty()) chosenInterface = iface;
        else IFClose(iface);
    }
    if (!chosenInterface) {
        std::printf("no camera found\n");
        return 1;
    }

    DEV_HANDLE& device = session.device;
    Check(IFOpenDevice(chosenInterface, chosenDevice.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device), "IFOpenDevice");
    PORT_HANDLE port = nullptr;
    Check(DevGetPort(device, &port), "DevGetPort");
    gentl::GenApiPort genapiPort(port);
    GenApi::CNodeMapRef camera;
    camera._LoadXMLFromString(ReadDescription(port));
    camera._Connect(&genapiPort);
    GenApi::CIntegerPtr width = camera._GetNode("Width");
    GenApi::CIntegerPtr height = camera._GetNode("Height");
    GenApi::CEnumerationPtr pixelFormat = camera._GetNode("PixelFormat");
    GenApi::CIntegerPtr payloadNode = camera._GetNode("PayloadSize");
    const int64_t w = width->GetValue(), h = height->GetValue();
    const uint32_t format = uint32_t(pixelFormat->GetIntValue());
    const size_t payload = payloadNode.IsValid() ? size_t(payloadNode->GetValue()) : size_t(w * h * ((format >> 16 & 0xFF) + 7) / 8);
    std::printf("opened %s: Width %lld, Height %lld, PixelFormat %s, payload %zu bytes\n", chosenDevice.c_str(),
                static_cast<long long>(w), static_cast<long long>(h),
                pixelFormat->GetCurrentEntry() ? pixelFormat->GetCurrentEntry()->GetSymbolic().c_str() : "?", payload);

    const std::string streamId = Text([&](char* t, size_t* s) { return DevGetDataStreamID(device, 0, t, s); });
    DS_HANDLE& stream = session.stream;
    Check(DevOpenDataStream(device, streamId.c_str(), &stream), "DevOpenDataStream");
    for (int i = 0; i < 8; ++i) {
        BUFFER_HANDLE b = nullptr;
        Check(DSAllocAndAnnounceBuffer(stream, payload, nullptr, &b), "DSAllocAndAnnounceBuffer");
        session.buffers.push_back(b);
        Check(DSQueueBuffer(stream, b), "DSQueueBuffer");
    }
    EVENT_HANDLE& newBuffer = session.newBuffer;
    Check(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &newBuffer), "GCRegisterEvent");
    gentl::SetTransportLock(camera, true);
    Check(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), "DSStartAcquisition");
    session.acquiring = true;
    GenApi::CCommandPtr start = camera._GetNode("AcquisitionStart");
    if (start.IsValid()) start->Execute();

    std::vector<uint8_t> last(payload);
    uint64_t received = 0;
    const auto begin = std::chrono::steady_clock::now();
    int result = 0;
    while (received < options.frames) {
        struct {
            BUFFER_HANDLE buffer;
            void* user;
        } record{};
        size_t size = sizeof record;
        const GC_ERROR r = EventGetData(newBuffer, &record, &size, options.timeoutMs);
        if (r != GC_ERR_SUCCESS) {
            std::printf("waiting for frame %llu failed: %d %s\n", static_cast<unsigned long long>(received + 1), r,
                        LastError().c_str());
            result = 1;
            break;
        }
        void* base = nullptr;
        size_t baseSize = sizeof base;
        if (DSGetBufferInfo(stream, record.buffer, BUFFER_INFO_BASE, nullptr, &base, &baseSize) == GC_ERR_SUCCESS && base)
            std::memcpy(last.data(), base, payload);
        DSQueueBuffer(stream, record.buffer);
        ++received;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    GenApi::CCommandPtr stop = camera._GetNode("AcquisitionStop");
    if (stop.IsValid()) stop->Execute();
    DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
    session.acquiring = false;
    gentl::SetTransportLock(camera, false);
    uint64_t lost = 0;
    size_t lostSize = sizeof lost;
    DSGetInfo(stream, STREAM_INFO_NUM_UNDERRUN, nullptr, &lost, &lostSize);
    std::printf("%llu frames in %.2f s: %.1f frames per second, %llu frames lost\n",
                static_cast<unsigned long long>(received), seconds, seconds > 0 ? received / seconds : 0.0,
                static_cast<unsigned long long>(lost));
    if (!options.save.empty() && received > 0) {
        if (SavePgm(options.save, last, w, h, format))
            std::printf("saved the last frame as %s\n", options.save.c_str());
        else
            std::printf("could not save %s (PGM takes monochrome frames only)\n", options.save.c_str());
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 < argc && a == "--frames") options.frames = std::strtoull(argv[++i], nullptr, 10);
        else if (i + 1 < argc && a == "--save") options.save = argv[++i];
        else if (i + 1 < argc && a == "--timeout") options.timeoutMs = std::strtoull(argv[++i], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: ombrix_grab [--frames N] [--save file.pgm] [--timeout ms]\n");
            return 2;
        }
    }
    try {
        return Run(options);
    } catch (const GenICam::GenericException& e) {
        std::fprintf(stderr, "ombrix_grab: %s\n", e.GetDescription());
    } catch (GC_ERROR code) {
        std::fprintf(stderr, "ombrix_grab: GenTL error %d %s\n", code, LastError().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrix_grab: %s\n", e.what());
    }
    return 1;
}
