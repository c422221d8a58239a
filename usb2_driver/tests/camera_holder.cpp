// A second process for the tests: plugs a simulated camera of the given bus
// and serial into a driver of its own, opens it, says 'o' (opened) or 'f'
// (refused) on its output and holds the camera until its input ends.
#include <unistd.h>

#include <cstdio>

#include "sim_bus.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BUS SERIAL\n", argv[0]);
        return 2;
    }
    sim_usb2::Config config;
    config.bus = argv[1];
    config.serial = argv[2];
    auto camera = std::make_shared<sim_usb2::Camera>(config);
    udrv::Driver driver;
    udrv::test::Plug(driver, camera);
    UDRV_HANDLE handle = nullptr;
    const char answer = driver.Open("QUORVANE-0", &handle) == UDRV_STATUS_SUCCESS ? 'o' : 'f';
    if (::write(STDOUT_FILENO, &answer, 1) != 1) return 1;
    char rest;
    while (::read(STDIN_FILENO, &rest, 1) > 0) {
    }
    driver.Close(handle);
    return 0;
}
