// OmbrixCLSim: serves the sample Camera Link camera on a pseudo-terminal and
// runs a command beside it that finds the camera's port through
// $OMBRIX_CLPROTOCOL_PORTS.
//
//   OmbrixCLSim -- command [arguments]
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "simcl/PtyCamera.h"
#include "support/program_help.h"
#include "simcl/sample_camera.h"

extern char** environ;

int main(int argc, char** argv) {
    static const OmbrixProgramHelp kHelp{
        "OmbrixCLSim", nullptr, "-- COMMAND [ARGUMENT]...",
        "Serves a simulated Camera Link camera on a pseudo-terminal and runs COMMAND beside it, which finds the "
        "camera's port in OMBRIX_CLPROTOCOL_PORTS.",
        nullptr, "OMBRIX_CLPROTOCOL_PORTS\tset for COMMAND: the pseudo-terminal of the camera", 0};
    if (const int answer = OmbrixAnswerStandardOptions(argc, argv, &kHelp); answer >= 0) return answer;
    int first = 1;
    while (first < argc && std::strcmp(argv[first], "--") != 0) ++first;
    // Catches both a missing "--" and one with no command behind it.
    if (first + 1 >= argc) {
        OmbrixPrintHelp(&kHelp, stderr);
        return 2;
    }
    // Declared before pty and so destroyed after it: the serving thread uses the camera until
    // pty's destructor has joined it.
    simcl::SimCLCamera camera;
    simcl::ConfigureSampleCamera(camera);
    simcl::PtyCamera pty(camera);
    // Must come before the spawn, which hands the child the environment as it stands then.
    setenv("OMBRIX_CLPROTOCOL_PORTS", pty.SlavePath().c_str(), 1);

    pid_t child = 0;
    // argv ends with a null pointer, so its tail serves directly as the child's argument list. The
    // error is returned, not left in errno.
    if (const int error = posix_spawnp(&child, argv[first + 1], nullptr, nullptr, argv + first + 1, environ)) {
        std::fprintf(stderr, "OmbrixCLSim: cannot run %s: %s\n", argv[first + 1], std::strerror(error));
        return 127;
    }
    int status = 0;
    // A signal may interrupt the wait, which is then simply repeated.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 127;
    }
    // A command killed by signal 9 gives 137, as in a shell.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
