// OmbrixGevSim: runs the simulated camera in a private network namespace and
// a command beside it that reaches the camera over a veth link.
//
//   OmbrixGevSim [options] -- command [arguments]
//
// The command runs in a fresh namespace whose only adapter (gvh0,
// 169.254.1.1/16) leads to the camera (169.254.1.2). Nothing reaches the
// machine's own interfaces.
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"
#include "ombrix_sim/polarisation_mosaic.h"
#include "support/program_help.h"

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace ombrix;

namespace {

// Used to write the register directly once the camera exists.
constexpr uint32_t kRegPayloadSize = 0xA024;  // the maker's PayloadSize register

const OmbrixProgramHelp kHelp{
    "OmbrixGevSim", nullptr, "[OPTION]... -- COMMAND [ARGUMENT]...",
    "Runs COMMAND in a private network namespace of its own beside a simulated GigE Vision camera.",
    "--serial TEXT\tserial number (default SIM00001)\n"
    "--model TEXT\tmodel name (default QXJ-GEV-SIM; QXJ-GEVP-SIM is a polarisation camera)\n"
    "--width N, --height N\timage size (default 640 x 480)\n"
    "--pixel-format F\tMono8, Mono16, RGB8Packed or a number (default Mono8)\n"
    "--fps R\tframes per second, 0 = as fast as possible (default 30)\n"
    "--packet-size N\tstream packet size with IP and UDP headers (default 1500)\n"
    "--mtu N\tMTU of the link (default 1500)\n"
    "--extended-ids\tGigE Vision 2 device with 64-bit block ids\n"
    "--zip\tserve the description file zipped\n"
    "--payload-size N\tPayloadSize register, as a camera asking for more than its image (default the image's)\n"
    "--polarisation\ta polarisation camera streaming a mosaic of known angles and degrees (model QXJ-GEVP-SIM unless "
    "--model is given)",
    nullptr, 0};

void Usage() { OmbrixPrintHelp(&kHelp, stderr); }

// Accepts the three names or a number in C notation, so 0x10 and 16 mean the same.
bool ParsePixelFormat(const std::string& text, uint32_t* format) {
    if (text == "Mono8") *format = sim::kPixelMono8;
    else if (text == "Mono16") *format = sim::kPixelMono16;
    else if (text == "RGB8Packed") *format = sim::kPixelRgb8;
    else {
        char* end = nullptr;
        *format = uint32_t(std::strtoul(text.c_str(), &end, 0));
        // The whole text must be a number: 16x fails, and so does an empty text, which converts to
        // 0.
        return end && *end == 0 && *format != 0;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A negative answer means that no standard option was given and the program goes on.
    if (const int answer = OmbrixAnswerStandardOptions(argc, argv, &kHelp); answer >= 0) return answer;
    sim::CameraConfig config;
    config.ip = 0xA9FE0102;  // 169.254.1.2
    config.interfaceName = "gvc0";
    int mtu = 1500;
    bool modelGiven = false;
    uint32_t payloadSize = 0;  // 0: the image's
    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option. An option at the end of the line without its value ends the program with 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--") {
            // Everything after the separator belongs to the command, even words that look like
            // options of this program.
            for (++i; i < argc; ++i) command.push_back(argv[i]);
        } else if (a == "--serial") config.serial = value();
        else if (a == "--model") {
            config.model = value();
            modelGiven = true;
        } else if (a == "--polarisation") config.polarisationMosaic = true;
        else if (a == "--width") config.width = uint32_t(std::stoul(value()));
        else if (a == "--height") config.height = uint32_t(std::stoul(value()));
        else if (a == "--fps") config.frameRate = std::stod(value());
        else if (a == "--packet-size") config.packetSize = uint32_t(std::stoul(value()));
        else if (a == "--mtu") mtu = std::stoi(value());
        else if (a == "--extended-ids") { config.extendedIds = true; config.gevVersion = 0x00020000; }
        else if (a == "--zip") config.zipDescription = true;
        else if (a == "--payload-size") payloadSize = uint32_t(std::stoul(value()));
        else if (a == "--pixel-format") {
            if (!ParsePixelFormat(value(), &config.pixelFormat)) {
                Usage();
                return 2;
            }
        } else {
            Usage();
            return 2;
        }
    }
    // The child needs a program name in args[0], so an empty command is refused before any network
    // is set up.
    if (command.empty()) {
        Usage();
        return 2;
    }
    // Decided after the loop, so that --model wins whether it stands before or after
    // --polarisation.
    if (config.polarisationMosaic && !modelGiven) config.model = sim::kPolarisationModel;
    std::string why;
    auto network = netns::PrivateNetwork::Create(&why);
    netns::Namespace* peer = network ? network->AddPeer(&why) : nullptr;
    // The three steps share why, and one message covers a failure in any of them.
    if (!peer || !network->Link(*peer, {"169.254.1.1/16", "169.254.1.2/16", mtu}, &why)) {
        std::fprintf(stderr, "OmbrixGevSim: %s\n", why.c_str());
        return 1;
    }
    std::unique_ptr<sim::GevCamera> camera;
    // A socket belongs to the network namespace of the thread that creates it, so the camera has
    // to be constructed inside the peer's namespace.
    peer->Run([&] { camera = std::make_unique<sim::GevCamera>(config); });
    if (!camera->Running()) {
        std::fprintf(stderr, "OmbrixGevSim: the camera could not open its control port\n");
        return 1;
    }
    // Set before the fork, so the command finds the chosen value at its first read. With 0 the
    // camera's own value stays.
    if (payloadSize) camera->SetRegister(kRegPayloadSize, payloadSize);
    std::fprintf(stderr, "OmbrixGevSim: camera %s at 169.254.1.2, host adapter gvh0 169.254.1.1\n",
                 config.serial.c_str());
    // By now the link is up and the camera runs, so the command can reach it without waiting.
    pid_t child = fork();
    if (child == 0) {
        std::vector<char*> args;
        // The pointers refer to the strings in command, which stay in place until exec replaces
        // the process. The null pointer after them ends the list, as execvp requires.
        for (auto& c : command) args.push_back(c.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::perror("OmbrixGevSim: exec");
        // Leaves without running destructors: the camera and the network belong to the parent, and
        // the camera's threads do not exist in the forked child. 127 is what a shell returns for a
        // command it cannot find.
        _exit(127);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0) {}
    // Ends the camera while its namespace still exists; network is destroyed only when main
    // returns.
    camera.reset();
    // Passes the command's exit code on, so scripts can test it through this program. A command
    // killed by a signal gives 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
