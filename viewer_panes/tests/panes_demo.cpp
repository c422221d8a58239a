// The panes docked in a main window over the real producer. With --sim it
// first starts a simulated GigE Vision camera in a private network and a
// simulated USB3 Vision camera, so that there is something to list.
//
//   panes_demo [--cti FILE] [--sim] [--open first] [--select FEATURE]
//              [--screenshot FILE.png]
#include "build_paths.h"
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"
#include "panes_window.h"
#include "ombrix_sim/u3v_device.h"
#include "support/program_help.h"
#include "usbk/usbk.h"
#include "viewer_panes/property_grid_view.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QTreeView>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace ombrix;

namespace {

// Holds what --sim creates for as long as main runs. The members go in reverse order, so the GigE
// Vision camera is destroyed before the network it lives in.
struct Simulation {
    std::unique_ptr<netns::PrivateNetwork> network;
    std::unique_ptr<sim::GevCamera> camera;
    std::shared_ptr<ombrix::sim::u3v::Device> u3v;

    // False with the reason when no private network can be made; the USB3
    // Vision camera is there either way.
    bool Start(std::string* why) {
        // The simulated backend is selected before the device is added here and before main opens
        // the producer, so both work on the simulated bus.
        usbk::SelectBackend(usbk::Backend::Simulated);
        ombrix::sim::u3v::Config u3v;
        // The process id keeps two demos running at once from presenting the same camera: process
        // 4711 shows serial U4711 and GUID D4711.
        u3v.serial = "U" + std::to_string(getpid());
        u3v.guid = "D" + std::to_string(getpid());
        u3v.descriptionFile = ombrix::sim::u3v::DefaultDescriptionFile();
        this->u3v = ombrix::sim::u3v::AddDevice(u3v);
        network = netns::PrivateNetwork::Create(why);
        if (!network) return false;
        netns::Namespace* peer = network->AddPeer(why);
        netns::LinkEnds ends;
        // The null check of peer comes first, since Link dereferences it. The first address is
        // this process's end of the link, the second the camera's.
        if (!peer || !network->Link(*peer, {"169.254.1.1/16", "169.254.1.2/16", 1500}, why, &ends)) return false;
        sim::CameraConfig config;
        // The camera's end of the link as a number: A9.FE.01.02 is 169.254.1.2. It has to agree
        // with the second address given to Link.
        config.ip = 0xA9FE0102;
        config.interfaceName = ends.peerName;
        config.model = sim::kPolarisationModel;
        // The camera is built inside Run because the interface it is configured for,
        // ends.peerName, belongs to the peer's namespace and not to ours.
        peer->Run([&] { camera = std::make_unique<sim::GevCamera>(config); });
        return camera && camera->Running();
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string cti = OMBRIX_PRODUCER_CTI, open, select, screenshot;
    bool simulate = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps i past the argument it takes, so that the loop does not read it as an option. An
        // option at the end of the line gets an empty string, which for --open, --select and
        // --screenshot is the same as leaving it out.
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--cti") cti = value();
        else if (a == "--sim") simulate = true;
        else if (a == "--open") open = value();
        else if (a == "--select") select = value();
        else if (a == "--screenshot") screenshot = value();
        else {
            std::fprintf(stderr, "usage: panes_demo [--cti FILE] [--sim] [--open first] [--select FEATURE] [--screenshot FILE]\n");
            return 2;
        }
    }
    // A negative answer means go on; zero or more is the exit code. This is settled before
    // QApplication is built, which would abort the program if it found no display.
    if (const int answer = OmbrixAnswerNoDisplay("panes_demo"); answer >= 0) return answer;
    // Declared before the producer so that it is destroyed after it: the simulated cameras outlast
    // the library that talks to them.
    Simulation simulation;
    std::string why;
    // A failed start is only reported; the demo goes on with whatever cameras the producer lists.
    if (simulate && !simulation.Start(&why)) std::fprintf(stderr, "panes_demo: no simulated GigE Vision camera: %s\n", why.c_str());

    QApplication app(argc, argv);
    app.setApplicationName("Ombrix camera panes");
    auto producer = gentl::ProducerLibrary::Open(cti, &why);
    if (!producer) {
        std::fprintf(stderr, "panes_demo: %s\n", why.c_str());
        return 1;
    }
    const gentl::GenTLApi& api = producer->Api();
    TL_HANDLE system = nullptr;
    // The library is initialised before the system is opened, and a failed GCInitLib skips TLOpen.
    if (api.GCInitLib() != GC_ERR_SUCCESS || api.TLOpen(&system) != GC_ERR_SUCCESS) {
        std::fprintf(stderr, "panes_demo: the producer did not open\n");
        return 1;
    }
    int result = 0;
    {
        // The window has a block of its own because its destructor still closes devices and
        // interfaces through the producer, which must happen before TLClose and GCCloseLib below.
        panes::test::PanesWindow window(api, system);
        window.resize(1180, 760);
        window.show();
        if (open == "first") {
            // Takes the first device of the first interface that has one: if the first interface
            // is empty and the second lists two cameras, the second's first camera is opened.
            // Without a camera nothing happens.
            for (const auto& iface : window.Tree().Interfaces())
                if (!iface.devices.empty()) {
                    window.TreePane()->SelectDevice(iface.devices.front().id);
                    window.Tree().OnDoubleClick(*window.Tree().FindDevice(iface.devices.front().id));
                    window.TreePane()->SelectDevice(iface.devices.front().id);
                    break;
                }
        }
        if (!select.empty()) {
            panes::PropertyGridView* grid = window.Properties()->Grid();
            // Find gives null for a feature the grid does not hold, and the selection is then left
            // alone.
            if (panes::GridItem* item = window.Features().Grid().Find(select)) {
                grid->View()->setCurrentIndex(grid->Model().IndexOf(item, 1));
                grid->View()->setFocus();
            }
        }
        // The screen is photographed once the window is on it: painted then,
        // and read back over the same connection, so the picture holds the paint.
        QTimer exposed;
        if (!screenshot.empty()) {
            // Runs every 20 ms and returns at once until the window is exposed. Stopping the timer
            // before the grab keeps the picture from being taken twice.
            QObject::connect(&exposed, &QTimer::timeout, &app, [&] {
                if (!window.windowHandle() || !window.windowHandle()->isExposed()) return;
                exposed.stop();
                window.repaint();
                // Window 0 stands for the whole screen, so whatever else is on it is in the
                // picture too. The exit code given to app.exit comes back from exec as the
                // program's result.
                const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(screenshot));
                if (!saved) std::fprintf(stderr, "panes_demo: could not save %s\n", screenshot.c_str());
                app.exit(saved ? 0 : 1);
            });
            exposed.start(20);
        }
        result = app.exec();
    }
    api.TLClose(system);
    api.GCCloseLib();
    return result;
}
