// Another process for the camera tests: opens the first GigE Vision camera
// through the producer, answers "o" (or "f" when it could not), holds it until
// its input ends, then closes it, or with --leave-open exits without closing.
#include "GenTL/GenTL.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const bool leaveOpen = argc > 1 && std::strcmp(argv[1], "--leave-open") == 0;
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    char id[64] = {};
    size_t size = sizeof id;
    const bool opened = GCInitLib() == 0 && TLOpen(&system) == 0 &&
                        TLOpenInterface(system, "GIGE::Interface_GigEVision", &iface) == 0 &&
                        IFUpdateDeviceList(iface, nullptr, 300) == 0 && IFGetDeviceID(iface, 0, id, &size) == 0 &&
                        IFOpenDevice(iface, id, DEVICE_ACCESS_EXCLUSIVE, &device) == 0;
    if (write(STDOUT_FILENO, opened ? "o" : "f", 1) != 1) return 2;
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {}
    if (leaveOpen) std::exit(opened ? 0 : 1);  // the library ends the connection itself
    if (device) DevClose(device);
    if (iface) IFClose(iface);
    if (system) TLClose(system);
    GCCloseLib();
    return opened ? 0 : 1;
}
