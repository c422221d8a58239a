/* cl_sdk_example: connects the first Camera Link camera that answers on a
 * listed port and prints its model and a few features through Framix40CL.
 *
 *   cl_sdk_example [port]
 *
 * Without a port every listed port is tried in turn. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Framix40CL.h"
#include "support/program_help.h"

/* Starts the library, lists its device templates, connects one camera and then reads features one
   by one through the integer handle that the connection filled in. A feature that cannot be read
   is reported on stderr and the run goes on; only a failed start, connection or disconnection
   makes the exit code 1. Once ST_InitSystem has succeeded, each way out of main passes through
   ST_FreeSystem. */
static const char kShortTemplate[] = "Ombrix#BasicCL";

/* The length goes in as the buffer's capacity. When the fetch fails, a placeholder replaces the
   text, so the line is printed in either case. */
static void PrintLastError(const char* what) {
    int code = 0;
    char text[256] = "";
    unsigned int length = sizeof text;
    if (ST_GetLastError(&code, text, &length) != FMXCL_ERR_SUCCESS) snprintf(text, sizeof text, "(text too long)");
    fprintf(stderr, "%s failed: %d %s\n", what, code, text);
}

/* A named port is the only one tried, and its own error code is returned. Otherwise the first port
   that connects wins, and FMXCL_ERR_RUNTIME also covers an empty port list. */
static int ConnectFirstCamera(const char* wanted, int* handle) {
    if (wanted) return ST_ConnectDevice(handle, wanted, kShortTemplate);
    int count = 0;
    if (ST_GetPortIDNum(&count) != FMXCL_ERR_SUCCESS) return FMXCL_ERR_RUNTIME;
    for (int i = 0; i < count; ++i) {
        char port[256];
        unsigned int length = sizeof port;
        /* A port whose name cannot be fetched is skipped, so it does not end the search. */
        if (ST_GetPortID(i, port, &length) != FMXCL_ERR_SUCCESS) continue;
        printf("port %d: %s\n", i, port);
        if (ST_ConnectDevice(handle, port, kShortTemplate) == FMXCL_ERR_SUCCESS) return FMXCL_ERR_SUCCESS;
    }
    return FMXCL_ERR_RUNTIME;
}

/* Takes the getter as a parameter because string and enumeration features are read by functions of
   the same signature. */
static void PrintText(int handle, const char* label, const char* feature,
                      int (*get)(int, const char*, char*, unsigned int*)) {
    char text[256];
    unsigned int length = sizeof text;
    if (get(handle, feature, text, &length) == FMXCL_ERR_SUCCESS)
        printf("%-14s %s\n", label, text);
    else
        PrintLastError(feature);
}

static const OmbrixProgramHelp kHelp = {
    "cl_sdk_example", NULL, "[PORT]",
    "Connects the Camera Link camera on PORT (else the first one found) through the camera SDK Framix40CL and prints "
    "some of its features.",
    "PORT\tthe camera's serial port, as /dev/ttyS0",
    "OMBRIX_CLPROTOCOL_DRIVER_DIR\tthe Camera Link driver folder (else lib/CLProtocol of the installation)\n"
    "OMBRIX_CLPROTOCOL_PORTS\tfurther serial ports to search, separated by ':'\n"
    "OMBRIX_CAM_ROOT\tthe installation root (camera description files)",
    0};

int main(int argc, char** argv) {
    /* A negative answer means no standard option was given and the program goes on; otherwise it
       is the exit code. */
    const int answer = OmbrixAnswerStandardOptions(argc, argv, &kHelp);
    if (answer >= 0) return answer;
    /* A leading dash marks an unknown option, which must not be tried as a port name. */
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        OmbrixPrintHelp(&kHelp, stderr);
        return 2;
    }
    if (ST_InitSystem() != FMXCL_ERR_SUCCESS) {
        fprintf(stderr, "cannot initialise Framix40CL\n");
        return 1;
    }
    int templates = 0;
    if (ST_GetDeviceIDNum(&templates) == FMXCL_ERR_SUCCESS) {
        for (int i = 0; i < templates; ++i) {
            char id[256];
            unsigned int length = sizeof id;
            if (ST_GetDeviceID(i, id, &length) == FMXCL_ERR_SUCCESS) printf("template %d: %s\n", i, id);
        }
    }

    int handle = -1;
    if (ConnectFirstCamera(argc > 1 ? argv[1] : NULL, &handle) != FMXCL_ERR_SUCCESS) {
        /* Asked for before ST_FreeSystem, while the library is still up. */
        PrintLastError("connecting a camera");
        ST_FreeSystem();
        return 1;
    }
    PrintText(handle, "Model:", "DeviceModelName", ST_GetStrReg);
    PrintText(handle, "Serial number:", "DeviceSerialNumber", ST_GetStrReg);
    int gain = 0, minimum = 0, maximum = 0, increment = 0;
    /* Gain is printed only if both its value and its range can be read; the range call is skipped
       when the first fails. */
    if (ST_GetIntReg(handle, "Gain", &gain) == FMXCL_ERR_SUCCESS &&
        ST_GetIntRegRange(handle, "Gain", &minimum, &maximum, &increment) == FMXCL_ERR_SUCCESS)
        printf("%-14s %d (%d to %d)\n", "Gain:", gain, minimum, maximum);
    else
        PrintLastError("Gain");
    double exposure = 0;
    if (ST_GetFloatReg(handle, "ExposureTime", &exposure) == FMXCL_ERR_SUCCESS)
        printf("%-14s %.1f\n", "ExposureTime:", exposure);
    else
        PrintLastError("ExposureTime");
    PrintText(handle, "TriggerMode:", "TriggerMode", ST_GetEnumReg);
    PrintText(handle, "BaudRate:", "BaudRate", ST_GetEnumReg);

    /* Kept in a variable because the exit code depends on it after the library has been freed. */
    const int result = ST_DisconnectDevice(handle);
    if (result != FMXCL_ERR_SUCCESS) PrintLastError("disconnecting");
    ST_FreeSystem();
    return result == FMXCL_ERR_SUCCESS ? 0 : 1;
}
