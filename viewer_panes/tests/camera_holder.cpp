// Another process for the real-producer tests: opens the first camera of the
// GigE Vision interface through the producer file given as argument, answers
// "o" (or "f"), and holds it until its input ends. Given a parameter file
// too, it imports that file into the camera through a pane of its own and
// answers "i" (or "f").
#include "fake_producer.h"
#include "gentl/gentl_api.h"
#include "viewer_panes/feature_pane.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>

namespace {

int Import(const gentl::GenTLApi& api, const char* path) {
    using namespace ombrix::panes;
    int argc = 1;
    char name[] = "panes_camera_holder";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TL_HANDLE system = nullptr;
    if (api.GCInitLib() != 0 || api.TLOpen(&system) != 0) return 1;
    test::RecordingHost host;
    host.api = &api;
    host.system = system;
    test::ScriptedPrompts prompts;
    bool ok = false;
    {
        DeviceTree tree(host, prompts);
        FeaturePane pane(host, prompts, tree);
        host.onOpen = [&] { pane.LoadDevice(host.current); };
        tree.Fill();
        for (const auto& iface : tree.Interfaces())
            for (const auto& device : iface.devices)
                if (iface.id == "GIGE::Interface_GigEVision" && !ok) ok = tree.OpenDevice(device.id) == 1;
        if (!ok) fprintf(stderr, "holder: no camera opened\n");
        if (ok) {
            pane.LoadDeviceOptions(pane.GetCurrentDevice());
            pane.ImportParameters(path);
            QCoreApplication::sendPostedEvents();
            ok = host.errors.empty() && prompts.messages.empty();
            for (const auto& line : host.errors) fprintf(stderr, "holder: %s\n", line.c_str());
            for (const auto& line : prompts.messages) fprintf(stderr, "holder: %s\n", line.c_str());
        }
        pane.DeleteAllDevices();
        tree.CloseAllDevices();
        tree.CloseAllInterfaces();
    }
    api.TLClose(system);
    api.GCCloseLib();
    return write(STDOUT_FILENO, ok ? "i" : "f", 1) == 1 && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string why;
    auto producer = gentl::ProducerLibrary::Open(argv[1], &why);
    if (!producer) return 2;
    const auto& api = producer->Api();
    if (argc > 2) return Import(api, argv[2]);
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
