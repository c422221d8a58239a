/*
 * Connects a simulator library, loaded at run time, to the driver. The constructor finds the
 * library and attaches this object as listener; from then on Arrived and Left keep m_present in
 * step with what is posted to the driver. Both release the mutex before they wait for the Plug and
 * Play thread.
 */
#include "simulated_bus.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "wire_lower.h"

namespace udrv {

bool SimulatedBackendChosen() {
    const char* value = std::getenv("OMBRIX_USB2_BACKEND");
    return value && std::string(value) == "sim";
}

SimulatedBus::SimulatedBus(Driver& driver) : m_driver(driver) {
    Dl_info self{};
    // Asks the loader which file holds this very function: from /a/b/this.so the path below keeps
    // /a/b/ and appends the simulator's name.
    if (!dladdr(reinterpret_cast<void*>(&SimulatedBackendChosen), &self) || !self.dli_fname) return;
    std::string path = self.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + usb2_protocol::kSimulatedBusLibrary;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);  // stays loaded for the process
    if (!library) return;  // no simulator: a bus without cameras
    const auto attach = reinterpret_cast<usb2_protocol::AttachWireBus>(dlsym(library, usb2_protocol::kAttachWireBusSymbol));
    m_detach = reinterpret_cast<usb2_protocol::DetachWireBus>(dlsym(library, usb2_protocol::kDetachWireBusSymbol));
    if (attach && m_detach) attach(this);
}

SimulatedBus::~SimulatedBus() {
    // Detaching comes first, and the keys are then swapped out so that the removals are posted
    // without holding the mutex.
    if (m_detach) m_detach(this);
    std::set<uintptr_t> present;
    {
        std::lock_guard lock(m_mutex);
        present.swap(m_present);
    }
    for (uintptr_t key : present) m_driver.PostRemoval(key);
    m_driver.WaitPlugAndPlayIdle();
}

void SimulatedBus::Arrived(uintptr_t key, std::shared_ptr<usb2_protocol::WireDevice> device) {
    {
        std::lock_guard lock(m_mutex);
        m_present.insert(key);
    }
    m_driver.PostArrival(key, std::make_shared<WireLower>(std::move(device)));
    m_driver.WaitPlugAndPlayIdle();  // plugged in, the camera has its name
}

void SimulatedBus::Left(uintptr_t key) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_present.erase(key)) return;
    }
    m_driver.PostRemoval(key);
    m_driver.WaitPlugAndPlayIdle();  // unplugged, the camera is gone from the driver
}

}  // namespace udrv
