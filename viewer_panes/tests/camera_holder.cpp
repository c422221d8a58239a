// Another process for the real-producer tests: opens the first camera of the
// GigE Vision interface through the producer file given as argument, answers
// "o" (or "f"), and holds it until its input ends.
#include "viewer_panes/gentl_api.h"

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string why;
    auto producer = ombrix::panes::LoadedProducer::Load(argv[1], &why);
    if (!producer) return 2;
    const auto& api = producer->Api();
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    char id[1024] = {};
    size_t size = sizeof id;
    const bool opened = api.GCInitLib() == 0 && api.TLOpen(&system) == 0 &&
                        api.TLOpenInterface(system, "GIGE::Interface_GigEVision", &iface) == 0 &&
                        api.IFUpdateDeviceList(iface, nullptr, 500) == 0 && api.IFGetDeviceID(iface, 0, id, &size) == 0 &&
                        api.IFOpenDevice(iface, id, DEVICE_ACCESS_EXCLUSIVE, &device) == 0;
    if (write(STDOUT_FILENO, opened ? "o" : "f", 1) != 1) return 2;
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {}
    if (device) api.DevClose(device);
    if (iface) api.IFClose(iface);
    if (system) api.TLClose(system);
    api.GCCloseLib();
    return opened ? 0 : 1;
}
