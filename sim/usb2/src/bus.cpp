// The process's bus of simulated cameras and the entry points through which
// the driver's simulated back end attaches to it.
#include "sim_usb2/bus.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace sim_usb2 {

namespace {

struct Bus {
    std::mutex mutex;
    std::vector<std::pair<uintptr_t, std::shared_ptr<Camera>>> cameras;
    usb2_protocol::WireBusListener* listener = nullptr;
    bool chosen = false;  // the program plugged cameras, or the defaults are in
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
    bus.chosen = true;
    const char* countText = std::getenv("OMBRIX_USB2_SIM_CAMERAS");
    const int count = countText ? std::atoi(countText) : 1;
    for (int i = 0; i < count && i < kMostDefaultCameras; ++i) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "SIM2-%04d", i + 1);
        PlugLocked(bus, ImagingConfig(serial));
    }
}

}  // namespace

Config ImagingConfig(const std::string& serial) {
    Config config;
    config.serial = serial;
    config.imaging = true;
    return config;
}

std::shared_ptr<Camera> PlugCamera(const Config& config) {
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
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
    bus.listener = listener;
    for (const auto& [key, camera] : bus.cameras) listener->Arrived(key, camera);
}

extern "C" __attribute__((visibility("default"))) void ombrix_usb2_sim_detach(usb2_protocol::WireBusListener* listener) {
    sim_usb2::Bus& bus = sim_usb2::TheBus();
    std::lock_guard lock(bus.mutex);
    if (bus.listener == listener) bus.listener = nullptr;
}
