// The process's bus of simulated cameras and the entry points through which
// the driver's simulated back end attaches to it.
#include "sim_usb2/bus.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace sim_usb2 {

namespace {

// Messages travel without their terminating zero, hence sizeof minus 1 where they are used. The
// quit text must match whole, while the other is a prefix, as in "unplug SIM2-0001".
constexpr char kQuit[] = "quit";
constexpr char kUnplug[] = "unplug ";

// The abstract socket address of a cable-control name.
socklen_t ControlAddress(const std::string& name, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    // Clearing the struct left a zero in the first byte of sun_path, which on Linux puts the name
    // in the abstract namespace, with no file to remove. Every byte within the address length
    // counts as part of such a name, so the length covers only the text used. Sender and receiver
    // must both build it here to meet.
    const std::string text = ("ombrix-usb2-sim:" + name).substr(0, sizeof(address->sun_path) - 2);
    std::memcpy(address->sun_path + 1, text.data(), text.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
}

// The mutex guards the camera list, the listener and the chosen flag. Functions whose names end in
// Locked expect the caller to hold it.
struct Bus {
    // The control thread sits in a blocking recv, so the bus sends the quit message to its own
    // socket to wake it. The descriptor is closed only after the join, because the thread reads
    // from it until then.
    ~Bus() {
        if (controlFd < 0) return;
        sockaddr_un address;
        const socklen_t length = ControlAddress(controlName, &address);
        ::sendto(controlFd, kQuit, sizeof kQuit - 1, 0, reinterpret_cast<sockaddr*>(&address), length);
        control.join();
        ::close(controlFd);
    }
    std::mutex mutex;
    // The key is the camera's address, unique among the entries because each holds its camera
    // alive.
    std::vector<std::pair<uintptr_t, std::shared_ptr<Camera>>> cameras;
    usb2_protocol::WireBusListener* listener = nullptr;
    bool chosen = false;  // the program plugged cameras, or the defaults are in
    // Cable control from other processes (OMBRIX_USB2_SIM_CONTROL).
    std::string controlName;
    int controlFd = -1;
    std::thread control;
};

constexpr int kMostDefaultCameras = 32;  // the driver names no more

Bus& TheBus() {
    static Bus bus;
    return bus;
}

std::shared_ptr<Camera> PlugLocked(Bus& bus, const Config& config) {
    auto camera = std::make_shared<Camera>(config);
    const auto key = reinterpret_cast<uintptr_t>(camera.get());
    bus.chosen = true;
    bus.cameras.emplace_back(key, camera);
    // The callback captures the key, not the shared pointer, which would make the camera own
    // itself. It locks the bus mutex, so Unplug must not be called with that mutex held. Erasing
    // the entry drops the bus's reference while Unplug is still running; its caller needs a
    // reference of its own.
    camera->OnUnplug([key] {
        Bus& b = TheBus();
        std::lock_guard lock(b.mutex);
        std::erase_if(b.cameras, [key](const auto& entry) { return entry.first == key; });
        if (b.listener) b.listener->Left(key);
    });
    if (bus.listener) bus.listener->Arrived(key, camera);
    return camera;
}

void PlugDefaultsLocked(Bus& bus) {
    if (bus.chosen) return;
    // Set here as well as in PlugLocked, because a count of 0 plugs nothing and must still settle
    // the choice. Text that is not a number gives 0 too.
    bus.chosen = true;
    const char* countText = std::getenv("OMBRIX_USB2_SIM_CAMERAS");
    const int count = countText ? std::atoi(countText) : 1;
    for (int i = 0; i < count && i < kMostDefaultCameras; ++i) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "SIM2-%04d", i + 1);
        PlugLocked(bus, ImagingConfig(serial));
    }
}

void ServeCables(Bus& bus) {
    char message[128];
    for (;;) {
        const ssize_t n = ::recv(bus.controlFd, message, sizeof message - 1, 0);
        if (n < 0) continue;
        const std::string text(message, size_t(n));
        if (text == kQuit) return;
        if (text.rfind(kUnplug, 0) != 0) continue;
        // PluggedCameras returns copies and lets go of the mutex, so the unplug callback can lock
        // it and the camera survives its removal from the list.
        for (const auto& camera : PluggedCameras())
            if (camera->config().serial == text.substr(sizeof kUnplug - 1)) camera->Unplug();
    }
}

// Listens for cable pulls when the environment names a control socket.
void StartCableControlLocked(Bus& bus) {
    const char* name = std::getenv("OMBRIX_USB2_SIM_CONTROL");
    // A later attach finds the socket already open and keeps it; an empty name counts as none.
    if (!name || !*name || bus.controlFd >= 0) return;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    const socklen_t length = ControlAddress(name, &address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        if (fd >= 0) ::close(fd);
        std::fprintf(stderr, "simulated USB 2.0 bus: cable control \"%s\" not available\n", name);
        return;
    }
    // Both are stored before the thread starts, since ServeCables reads the descriptor without a
    // lock.
    bus.controlName = name;
    bus.controlFd = fd;
    bus.control = std::thread([&bus] { ServeCables(bus); });
}

}  // namespace

bool PullCable(const std::string& controlName, const std::string& serial) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address;
    const socklen_t length = ControlAddress(controlName, &address);
    const std::string message = kUnplug + serial;
    const bool sent = ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&address), length) ==
                      ssize_t(message.size());
    ::close(fd);
    // True means that the datagram was handed over whole, not that a camera with this serial
    // exists.
    return sent;
}

Config ImagingConfig(const std::string& serial) {
    Config config;
    config.serial = serial;
    config.imaging = true;
    return config;
}

std::shared_ptr<Camera> PlugCamera(const Config& config) {
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    // Plugging also sets the chosen flag, so a camera plugged before the first attach keeps the
    // default ones out.
    return PlugLocked(bus, config);
}

std::vector<std::shared_ptr<Camera>> PluggedCameras() {
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    std::vector<std::shared_ptr<Camera>> cameras;
    for (const auto& entry : bus.cameras) cameras.push_back(entry.second);
    return cameras;
}

}  // namespace sim_usb2

extern "C" __attribute__((visibility("default"))) void ombrix_usb2_sim_attach(usb2_protocol::WireBusListener* listener) {
    sim_usb2::Bus& bus = sim_usb2::TheBus();
    std::lock_guard lock(bus.mutex);
    sim_usb2::PlugDefaultsLocked(bus);
    sim_usb2::StartCableControlLocked(bus);
    // The listener is set after the defaults are plugged and before the loop. Set earlier, it
    // would hear of each default camera twice. Arrived runs under the bus mutex, so it must not
    // call back into functions that lock it.
    bus.listener = listener;
    for (const auto& [key, camera] : bus.cameras) listener->Arrived(key, camera);
}

extern "C" __attribute__((visibility("default"))) void ombrix_usb2_sim_detach(usb2_protocol::WireBusListener* listener) {
    sim_usb2::Bus& bus = sim_usb2::TheBus();
    std::lock_guard lock(bus.mutex);
    // A listener that has since been replaced leaves its successor in place. The bus calls
    // listeners under this mutex, so none of its calls to this one is still running on another
    // thread afterwards.
    if (bus.listener == listener) bus.listener = nullptr;
}
