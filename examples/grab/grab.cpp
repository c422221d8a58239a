// ombrix_grab: uses producers as any GenTL consumer would. Loads every
// producer file GENICAM_GENTL64_PATH names (or the one --producer names),
// lists each one's interfaces and cameras, opens the first camera (or the one
// --camera names), reads Width, Height and PixelFormat through the camera's
// own description, grabs frames, saves the last one as PGM and reports the
// frame rate and the frames lost.
//
//   ombrix_grab [--producer file.cti] [--camera ID] [--frames N] [--save file.pgm] [--timeout ms]
#include "GenApi/GenApi.h"
#include "GenTL/GenTL.h"
#include "gentl/genapi_port.h"
#include "support/program_help.h"
#include "support/stream_memory.h"
#include "gentl/gentl_api.h"
#include "gentl/transport_lock.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Loads the producers one after another, lists the cameras of each and grabs from a single chosen
// one. For each producer main makes a Session, which List fills with handles; the session that
// holds the chosen camera moves into its Producer, and the others close at the end of their turn.
// Grab then opens the device and stream into that same session, so its destructor can clean up
// after an early return or an exception. Check turns GenTL error codes into exceptions that main
// reports, and g_api must point at the producer in use, because LastError asks that one for its
// text.
constexpr const char* kProducerFile = "OmbrixTL40.cti";
// This is 16777216 bytes; a description of exactly that length is still accepted.
constexpr uint64_t kMaxDescriptionBytes = 16u << 20;  // as the viewers take

// The producer the program loads, set once in main.
const gentl::GenTLApi* g_api = nullptr;

// The defaults stand for options not given: an empty producer means the search path, an empty
// camera the first one found, and an empty save no file. The timeout applies to each frame, not to
// the whole run.
struct Options {
    std::string producer;
    std::string camera;
    uint64_t frames = 100;
    std::string save;
    uint64_t timeoutMs = 2000;
};

// Gives an empty text while no producer is set, so messages can append it at any time.
std::string LastError() { return g_api ? g_api->ReadLastError().text : std::string(); }

// The producers as GenTL consumers find them: every one GENICAM_GENTL64_PATH
// names; with none there, ours in the library folder beside this program's,
// as in the build tree and the installed root.
std::vector<std::string> ProducerPaths(std::string* why) {
    // A producer found through the environment variable ends the search; the library folder is
    // only the fallback.
    std::vector<std::string> found = gentl::ProducerFilesOfPath();
    if (!found.empty()) return found;
    char self[4096];
    // readlink does not terminate its result, so the string below is built from the returned
    // length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::vector<std::string> last;
    if (length > 0) {
        const std::string program(self, size_t(length));
        // For /opt/x/bin/ombrix_grab this gives /opt/x/bin/../lib.
        last.push_back(program.substr(0, program.rfind('/')) + "/../lib");
    }
    found = gentl::ProducerFiles(kProducerFile, {}, last);
    // The reason is written only when nothing was found. It leaves the folder out if the program's
    // own path could not be read.
    if (found.empty())
        *why = std::string("no producer file in GENICAM_GENTL64_PATH") +
               (last.empty() ? std::string() : " nor " + std::string(kProducerFile) + " in " + last.front());
    return found;
}

// What each step needs of a producer, in the order the steps call it.
const std::vector<std::string> kListingFunctions = {
    "GCInitLib", "TLOpen", "TLUpdateInterfaceList", "TLGetNumInterfaces", "TLGetInterfaceID", "TLOpenInterface",
    "IFUpdateDeviceList", "IFGetNumDevices", "IFGetDeviceID", "IFGetDeviceInfo", "IFClose", "TLClose"};
// (The description's URL comes from either of two functions; DescriptionUrl
// says so when neither gives one.)
const std::vector<std::string> kOpeningFunctions = {"IFOpenDevice", "DevGetPort", "GCReadPort", "GCWritePort", "DevClose"};
// Checked apart from the other two lists, so a producer that cannot stream can still list and open
// its cameras. A call newly used in Grab or in the Session destructor belongs in one of these
// lists, or a producer without it would be called through a missing function.
const std::vector<std::string> kGrabbingFunctions = {
    "DevGetDataStreamID", "DevOpenDataStream", "DSAnnounceBuffer", "DSQueueBuffer", "GCRegisterEvent",
    "DSStartAcquisition", "EventGetData", "DSGetBufferInfo", "DSStopAcquisition", "DSGetInfo",
    "GCUnregisterEvent", "DSFlushQueue", "DSRevokeBuffer", "DSClose"};

// For calls the program cannot go on without. The producer's text is fetched at once, before a
// further call can replace it.
void Check(GC_ERROR result, const char* what) {
    if (result != GC_ERR_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(result) + " " + LastError());
}

// Runs a GenTL string getter once with a fixed buffer of 1024 bytes. A failure, including a text
// that does not fit, gives an empty string, which callers treat as absent.
template <class Get>
std::string Text(Get get) {
    char text[1024] = {};
    size_t size = sizeof text;
    return get(text, &size) == GC_ERR_SUCCESS ? std::string(text) : std::string();
}

// Where the camera's description is: the first URL of the port's list, as
// producers since GenTL 1.5 give it, else the one GCGetPortURL gives.
std::string DescriptionUrl(const gentl::ProducerLibrary& producer, PORT_HANDLE port) {
    const gentl::GenTLApi& api = producer.Api();
    std::string url;
    uint32_t urls = 0;
    // These functions are optional and in none of the required lists, so each is tested before it
    // is called. Index 0 below exists only if the count is above zero.
    if (api.GCGetNumPortURLs && api.GCGetPortURLInfo && api.GCGetNumPortURLs(port, &urls) == GC_ERR_SUCCESS && urls > 0) {
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        url = Text([&](char* t, size_t* s) { return api.GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, t, s); });
    }
    // Reached also when the newer functions exist but fail or give an empty text.
    if (url.empty() && api.GCGetPortURL) url = Text([&](char* t, size_t* s) { return api.GCGetPortURL(port, t, s); });
    if (url.empty())
        throw std::runtime_error(producer.Path() + " gives no URL of the camera's description (GCGetPortURLInfo, " +
                                 "GCGetPortURL): " + LastError());
    return url;
}

// One hexadecimal field of a description URL, whole or refused with the URL.
uint64_t HexField(const std::string& url, const std::string& field) {
    // Counts the characters the conversion consumed, which shows trailing text: 1F40 uses all four
    // and gives 8000, while 12G uses two of three and is refused.
    size_t used = 0;
    uint64_t value = 0;
    try {
        value = std::stoull(field, &used, 16);
    } catch (const std::exception&) {
        // Text without digits and values beyond 64 bits both throw; zero makes them fail the same
        // test as a partly read field.
        used = 0;
    }
    if (field.empty() || used != field.size()) throw std::runtime_error("bad URL: " + url);
    return value;
}

// The camera's description, read through the port from the place its URL names.
std::string ReadDescription(const gentl::ProducerLibrary& producer, PORT_HANDLE port) {
    const std::string url = DescriptionUrl(producer, port);
    // The scheme is compared without regard to case, so local: is accepted too. Other schemes are
    // refused because only this one names an address within the port.
    if (url.size() < 6 || strncasecmp(url.c_str(), "Local:", 6) != 0)
        throw std::runtime_error("unsupported description URL: " + url);
    // Local:cam.xml;10000;1F40 splits into the address 0x10000 and a length of 8000 bytes. Without
    // any semicolon the second search merely starts again at 0, and the next line refuses the URL.
    const size_t first = url.find(';'), second = url.find(';', first + 1);
    if (first == std::string::npos || second == std::string::npos) throw std::runtime_error("bad URL: " + url);
    const uint64_t address = HexField(url, url.substr(first + 1, second - first - 1));
    const uint64_t length = HexField(url, url.substr(second + 1));
    // The length is the producer's word, and another maker's producer may be loaded.
    if (length > kMaxDescriptionBytes)
        throw std::runtime_error("description of " + std::to_string(length) + " bytes is larger than " +
                                 std::to_string(kMaxDescriptionBytes) + ": " + url);
    // Allocated only after the length has passed the limit above.
    std::string text(length, '\0');
    size_t size = text.size();
    // The size goes in as the capacity of the text. A failed read throws, so no partial
    // description reaches the node map.
    Check(producer.Api().GCReadPort(port, address, text.data(), &size), "reading the description");
    return text;
}

// Returns false for colour formats, for frames too short for their size and for files that cannot
// be opened or written; the caller prints one message for all of them.
bool SavePgm(const std::string& path, const std::vector<uint8_t>& frame, int64_t width, int64_t height, uint32_t pixelFormat) {
    // The format code carries the bits each pixel occupies in its third byte and the colour class
    // in its top byte: Mono8 is 0x01080001, so it gives 8 bits and class 1.
    const uint32_t bits = pixelFormat >> 16 & 0xFF;
    if ((pixelFormat >> 24) != 0x01 || bits > 16) return false;  // monochrome formats only
    const size_t bytesPerPixel = bits > 8 ? 2 : 1;
    // Keeps the reads below inside the frame. It also turns away packed formats: 12 packed bits
    // take 1.5 bytes a pixel, fewer than the 2 counted here.
    if (frame.size() < size_t(width * height) * bytesPerPixel) return false;
    std::ofstream out(path, std::ios::binary);
    // The last header number is the largest sample value: 255 for 8 bits, 65535 for 16.
    out << "P5\n" << width << " " << height << "\n" << ((1u << bits) - 1) << "\n";
    if (bytesPerPixel == 1) {
        out.write(reinterpret_cast<const char*>(frame.data()), width * height);
    } else {
        std::vector<uint8_t> swapped(size_t(width * height) * 2);  // PGM keeps the most significant byte first
        // Assumes samples with the least significant byte first: 34 12 becomes 12 34. The comma
        // joins both assignments into the loop's single statement.
        for (size_t i = 0; i < swapped.size(); i += 2) swapped[i] = frame[i + 1], swapped[i + 1] = frame[i];
        out.write(reinterpret_cast<const char*>(swapped.data()), std::streamsize(swapped.size()));
    }
    return bool(out);
}

// Every handle the program opened, closed in reverse order however it ends.
struct Session {
    // Handles stay null until they are opened, which is how the destructor knows what there is to
    // close.
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    EVENT_HANDLE newBuffer = nullptr;
    // True only between a successful DSStartAcquisition and the matching stop, so the destructor
    // does not stop a stream that is not running.
    bool acquiring = false;
    // Handles of the announced buffers, each to be revoked before the stream closes.
    std::vector<BUFFER_HANDLE> buffers;
    std::vector<std::vector<uint8_t>> memory;  // the announced buffers' memory, freed after their revoke
    // Only a reference: the library that owns this table must outlive the session.
    const gentl::GenTLApi& api;
    explicit Session(const gentl::GenTLApi& producer) : api(producer) {}
    // Acquisition stops first, so the producer no longer fills buffers; the queues are then
    // emptied, because a buffer still queued cannot be revoked. Results are ignored, since nothing
    // could be done about a failure here and one bad close must not prevent the next. The members,
    // with the buffer memory among them, are destroyed after this body.
    ~Session() {
        if (acquiring) api.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
        if (newBuffer) api.GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
        if (stream) {
            api.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
            for (auto b : buffers) api.DSRevokeBuffer(stream, b, nullptr, nullptr);
            api.DSClose(stream);
        }
        if (device) api.DevClose(device);
        if (iface) api.IFClose(iface);
        if (system) api.TLClose(system);
    }
};

// Lists the producer's interfaces and their cameras. The first camera listed
// (or the one named `wanted`) becomes `*chosen`, its interface kept open in
// the session; every other interface is closed.
void List(const gentl::GenTLApi& api, Session& session, const std::string& wanted, std::string* chosen) {
    // A reference, so the handle is in the session as soon as TLOpen returns and is closed even if
    // a later Check throws.
    TL_HANDLE& system = session.system;
    Check(api.TLOpen(&system), "TLOpen");
    // GenTL fills its interface list only on an update, so this must come before the count. The
    // wait is limited to 1000 ms.
    Check(api.TLUpdateInterfaceList(system, nullptr, 1000), "TLUpdateInterfaceList");
    uint32_t interfaces = 0;
    Check(api.TLGetNumInterfaces(system, &interfaces), "TLGetNumInterfaces");
    for (uint32_t i = 0; i < interfaces; ++i) {
        const std::string id = Text([&](char* t, size_t* s) { return api.TLGetInterfaceID(system, i, t, s); });
        IF_HANDLE iface = nullptr;
        // An interface that will not open is reported and passed over; the rest are still listed.
        if (api.TLOpenInterface(system, id.c_str(), &iface) != GC_ERR_SUCCESS) {
            std::printf("interface %s: cannot be opened: %s\n", id.c_str(), LastError().c_str());
            continue;
        }
        // Not checked, unlike the calls on the system: trouble on one interface must not end the
        // listing of the others.
        api.IFUpdateDeviceList(iface, nullptr, 1000);
        uint32_t devices = 0;
        api.IFGetNumDevices(iface, &devices);
        std::printf("interface %s: %u camera(s)\n", id.c_str(), devices);
        bool keep = false;
        for (uint32_t d = 0; d < devices; ++d) {
            const std::string dev = Text([&](char* t, size_t* s) { return api.IFGetDeviceID(iface, d, t, s); });
            auto info = [&](DEVICE_INFO_CMD cmd) {
                return Text([&](char* t, size_t* s) { return api.IFGetDeviceInfo(iface, dev.c_str(), cmd, nullptr, t, s); });
            };
            // Zero, the GenTL value for an unknown status, is what gets printed if the producer
            // does not answer.
            int32_t access = 0;
            size_t size = sizeof access;
            api.IFGetDeviceInfo(iface, dev.c_str(), DEVICE_INFO_ACCESS_STATUS, nullptr, &access, &size);
            std::printf("  camera %s: %s %s, serial %s, access status %d\n", dev.c_str(), info(DEVICE_INFO_VENDOR).c_str(),
                        info(DEVICE_INFO_MODEL).c_str(), info(DEVICE_INFO_SERIAL_NUMBER).c_str(), access);
            // The first match wins. The string is shared across producers, so once a camera is
            // chosen, later interfaces and later producers are only listed. With no name wanted,
            // the very first camera matches.
            if (chosen->empty() && (wanted.empty() || wanted == dev)) *chosen = dev, keep = true;
        }
        // At most one interface is kept, because a choice is made only once; the session's
        // destructor closes it.
        if (keep) session.iface = iface;
        else api.IFClose(iface);
    }
}

// A loaded producer, and its session once it holds the chosen camera.
struct Producer {
    // Declared before the session on purpose: members are destroyed in reverse order, so the
    // handles are closed before the library goes away.
    std::unique_ptr<gentl::ProducerLibrary> library;
    std::unique_ptr<Session> session;
};

// Opens the chosen camera on the producer that listed it and grabs from it.
int Grab(const gentl::ProducerLibrary& producer, Session& session, const std::string& chosenDevice, const Options& options) {
    const gentl::GenTLApi& api = producer.Api();
    IF_HANDLE chosenInterface = session.iface;
    // Tested before the first call, so a missing function is named in a message instead of being
    // called.
    if (const std::string lacking = producer.Lacks(kOpeningFunctions); !lacking.empty()) {
        std::printf("cannot open %s: %s\n", chosenDevice.c_str(), lacking.c_str());
        return 1;
    }
    // Bound to the session's member, so the device is closed on each way out of this function.
    DEV_HANDLE& device = session.device;
    // Exclusive access lets the program write to the camera, which starting and stopping it
    // requires.
    Check(api.IFOpenDevice(chosenInterface, chosenDevice.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device), "IFOpenDevice");
    PORT_HANDLE port = nullptr;
    Check(api.DevGetPort(device, &port), "DevGetPort");
    // Declared before the node map, which keeps a pointer to it: the map is then destroyed first.
    gentl::GenApiPort genapiPort(api, port);
    GenApi::CNodeMapRef camera;
    // The description must be loaded before connecting, because the port it names exists only
    // then.
    camera._LoadXMLFromString(ReadDescription(producer, port));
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

    // The camera's payload must not decide how much memory this program commits.
    constexpr int kBuffers = 8;
    // Tested before any buffer is allocated. The demand is eight times the payload: 2 MB a frame
    // would take 16 MB.
    if (!ombrix::FitsStreamMemory(0, kBuffers, payload)) {
        std::printf("%s\n", ombrix::StreamMemoryRefusal(kBuffers, payload).c_str());
        return 1;
    }

    // Comes after the camera was opened and described, so its size and format are printed even
    // when the producer cannot stream.
    if (const std::string lacking = producer.Lacks(kGrabbingFunctions); !lacking.empty()) {
        std::printf("cannot grab from %s: %s\n", chosenDevice.c_str(), lacking.c_str());
        return 1;
    }
    const std::string streamId = Text([&](char* t, size_t* s) { return api.DevGetDataStreamID(device, 0, t, s); });
    DS_HANDLE& stream = session.stream;
    Check(api.DevOpenDataStream(device, streamId.c_str(), &stream), "DevOpenDataStream");
    // Buffers of the program's own, touched (zeroed) before the first frame.
    session.memory.resize(kBuffers, std::vector<uint8_t>(payload));
    // The producer keeps the address of each block, so neither the outer vector nor its elements
    // may be resized from here until the buffers are revoked.
    for (auto& memory : session.memory) {
        BUFFER_HANDLE b = nullptr;
        Check(api.DSAnnounceBuffer(stream, memory.data(), memory.size(), nullptr, &b), "DSAnnounceBuffer");
        // Recorded before queueing, so a buffer whose queueing fails is still revoked by the
        // session.
        session.buffers.push_back(b);
        Check(api.DSQueueBuffer(stream, b), "DSQueueBuffer");
    }
    EVENT_HANDLE& newBuffer = session.newBuffer;
    // Registered before acquisition starts, so that the event of the first frame is not missed.
    Check(api.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &newBuffer), "GCRegisterEvent");
    // Set before the stream starts and released only after it has stopped, so it covers the whole
    // acquisition.
    gentl::SetTransportLock(camera, true);
    // The host side starts before the camera, so buffers are waiting when the first frame arrives.
    // The producer gets no frame limit; the loop below decides when to stop.
    Check(api.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), "DSStartAcquisition");
    session.acquiring = true;
    GenApi::CCommandPtr start = camera._GetNode("AcquisitionStart");
    // The command is optional: a camera without it is expected to send by itself.
    if (start.IsValid()) start->Execute();

    // A copy of the program's own, because the announced buffers go back to the producer and are
    // filled again.
    std::vector<uint8_t> last(payload);
    uint64_t received = 0;
    const auto begin = std::chrono::steady_clock::now();
    int result = 0;
    // With zero frames asked for, the loop is skipped and no file is saved.
    while (received < options.frames) {
        // Mirrors the new-buffer event data of GenTL: the buffer's handle followed by the user
        // pointer given at its announcement, which is null here.
        struct {
            BUFFER_HANDLE buffer;
            void* user;
        } record{};
        size_t size = sizeof record;
        // A timeout is an error like any other here. It ends the loop with exit code 1, but the
        // stop and the statistics below still run.
        const GC_ERROR r = api.EventGetData(newBuffer, &record, &size, options.timeoutMs);
        if (r != GC_ERR_SUCCESS) {
            std::printf("waiting for frame %llu failed: %d %s\n", static_cast<unsigned long long>(received + 1), r,
                        LastError().c_str());
            result = 1;
            break;
        }
        void* base = nullptr;
        size_t baseSize = sizeof base;
        // The copy must precede the requeueing, after which the producer may overwrite the buffer.
        // Both sides hold payload bytes, since this program allocated them.
        if (api.DSGetBufferInfo(stream, record.buffer, BUFFER_INFO_BASE, nullptr, &base, &baseSize) == GC_ERR_SUCCESS && base)
            std::memcpy(last.data(), base, payload);
        // Hands the buffer back; without this the producer would have none left after eight
        // frames.
        api.DSQueueBuffer(stream, record.buffer);
        ++received;
    }
    // Taken before the stop, so the time that takes does not lower the frame rate. After a failure
    // it includes the last wait.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    GenApi::CCommandPtr stop = camera._GetNode("AcquisitionStop");
    // The reverse of the start: the camera stops sending before the stream stops receiving.
    if (stop.IsValid()) stop->Execute();
    api.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
    // Tells the session's destructor that the stop is done.
    session.acquiring = false;
    gentl::SetTransportLock(camera, false);
    // Frames the producer dropped because no buffer was queued. Read while the stream is still
    // open, and zero if the producer does not answer.
    uint64_t lost = 0;
    size_t lostSize = sizeof lost;
    api.DSGetInfo(stream, STREAM_INFO_NUM_UNDERRUN, nullptr, &lost, &lostSize);
    std::printf("%llu frames in %.2f s: %.1f frames per second, %llu frames lost\n",
                static_cast<unsigned long long>(received), seconds, seconds > 0 ? received / seconds : 0.0,
                static_cast<unsigned long long>(lost));
    // A file that cannot be saved is reported but leaves the exit code as it is. The received test
    // prevents saving the zeroed initial picture.
    if (!options.save.empty() && received > 0) {
        if (SavePgm(options.save, last, w, h, format))
            std::printf("saved the last frame as %s\n", options.save.c_str());
        else
            std::printf("could not save %s (PGM takes monochrome frames only)\n", options.save.c_str());
    }
    return result;
}

}  // namespace

const OmbrixProgramHelp kHelp{
    "ombrix_grab", nullptr, "[--producer FILE.cti] [--camera ID] [--frames N] [--save FILE.pgm] [--timeout MS]",
    "Grabs frames from the first camera through the GenTL producer, as a plain GenTL consumer does.",
    "--producer FILE.cti\tload this producer only\n--camera ID\tgrab from the camera of this ID (else the first)\n"
    "--frames N\tframes to grab\n--save FILE.pgm\tsave the last frame (monochrome) as a PGM file\n"
    "--timeout MS\tlongest wait for a frame",
    "GENICAM_GENTL64_PATH\tproducers to load: each file named, and the .cti files of each folder named (else OmbrixTL40.cti in ../lib beside the program)", 0};

int main(int argc, char** argv) {
    if (const int answer = OmbrixAnswerStandardOptions(argc, argv, &kHelp); answer >= 0) return answer;
    // Line buffering makes progress appear at once when the output goes to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Each option needs a following argument; one given last without its value falls through
        // to the help text and exit code 2.
        if (i + 1 < argc && a == "--producer") options.producer = argv[++i];
        else if (i + 1 < argc && a == "--camera") options.camera = argv[++i];
        else if (i + 1 < argc && a == "--frames") options.frames = std::strtoull(argv[++i], nullptr, 10);
        else if (i + 1 < argc && a == "--save") options.save = argv[++i];
        else if (i + 1 < argc && a == "--timeout") options.timeoutMs = std::strtoull(argv[++i], nullptr, 10);
        else {
            OmbrixPrintHelp(&kHelp, stderr);
            return 2;
        }
    }
    std::string why;
    // A producer named on the command line replaces the search altogether.
    const std::vector<std::string> paths = options.producer.empty() ? ProducerPaths(&why) : std::vector{options.producer};
    if (paths.empty()) {
        std::fprintf(stderr, "ombrix_grab: cannot load the producer: %s\n", why.c_str());
        return 1;
    }
    // Every producer stays loaded to the end: a library may not survive being
    // unloaded and loaded again in one process.
    std::vector<Producer> producers;
    producers.reserve(paths.size());  // `chosen` points into it
    std::string chosenDevice;
    Producer* chosen = nullptr;
    for (const std::string& path : paths) {
        // Accepts a library that lacks some functions; Lacks then tests for them step by step. One
        // that cannot be loaded is reported and the next is tried.
        auto library = gentl::ProducerLibrary::Open(path, &why, gentl::ProducerLibrary::Require::WhatItHas);
        if (!library) {
            std::fprintf(stderr, "ombrix_grab: cannot load the producer: %s\n", why.c_str());
            continue;
        }
        std::printf("producer %s\n", path.c_str());
        if (const std::string lacking = library->Lacks(kListingFunctions); !lacking.empty()) {
            std::printf("cannot list its cameras: %s\n", lacking.c_str());
            continue;
        }
        Producer& producer = producers.emplace_back(Producer{std::move(library), nullptr});
        // Set before initialization, so that a failure there is reported with this producer's own
        // text.
        g_api = &producer.library->Api();
        // Held here until a camera is chosen. If none is, or if listing throws, it closes its
        // handles at the end of this turn while the library stays loaded.
        auto session = std::make_unique<Session>(producer.library->Api());
        try {
            Check(producer.library->Initialize(), "GCInitLib");
            // Noted before listing, because afterwards a filled name alone would not tell whether
            // this producer or an earlier one supplied the camera.
            const bool choosing = chosenDevice.empty();
            List(producer.library->Api(), *session, options.camera, &chosenDevice);
            if (choosing && !chosenDevice.empty()) producer.session = std::move(session), chosen = &producer;
        } catch (const std::exception& e) {
            std::printf("%s\n", e.what());
        }
    }
    if (!chosen) {
        if (options.camera.empty()) std::printf("no camera found\n");
        else std::printf("no camera %s found\n", options.camera.c_str());
        return 1;
    }
    // The loop left this pointing at the last producer listed, which need not be the one that has
    // the camera.
    g_api = &chosen->library->Api();
    // Stays 1 if Grab throws, so each handler below only has to print.
    int result = 1;
    try {
        result = Grab(*chosen->library, *chosen->session, chosenDevice, options);
    } catch (const GenICam::GenericException& e) {
        // This type derives from std::exception, so its handler has to come before that one to be
        // reached.
        std::fprintf(stderr, "ombrix_grab: %s\n", e.GetDescription());
    } catch (GC_ERROR code) {
        std::fprintf(stderr, "ombrix_grab: GenTL error %d %s\n", code, LastError().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrix_grab: %s\n", e.what());
    }
    // Closes the camera's handles explicitly while all libraries are still loaded.
    chosen->session.reset();
    return result;
}
