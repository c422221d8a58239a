#include "support/program_help.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum { kEntryColumn = 24 };

/* Entries are "name\ttext" lines; a name too long for the column gets its text on the next line. */
static void PrintEntries(FILE* out, const char* entries) {
    const char* line = entries;
    while (line && *line) {
        const char* end = strchr(line, '\n');
        const size_t length = end ? (size_t)(end - line) : strlen(line);
        const char* tab = memchr(line, '\t', length);
        const int nameLength = (int)(tab ? (size_t)(tab - line) : length);
        fprintf(out, "  %.*s", nameLength, line);
        if (tab) {
            const int text = (int)(length - (size_t)(tab + 1 - line));
            if (nameLength > kEntryColumn - 4)  /* at least two blanks before the text */
                fprintf(out, "\n%*s%.*s\n", kEntryColumn, "", text, tab + 1);
            else
                fprintf(out, "%*s%.*s\n", kEntryColumn - 2 - nameLength, "", text, tab + 1);
        } else {
            fprintf(out, "\n");
        }
        line = end ? end + 1 : NULL;
    }
}

void OmbrixPrintHelp(const OmbrixProgramHelp* help, FILE* out) {
    fprintf(out, "Usage: %s%s%s\n%s\n", help->name, help->synopsis && *help->synopsis ? " " : "",
            help->synopsis ? help->synopsis : "", help->summary);
    fprintf(out, "\nOptions:\n");
    PrintEntries(out, "--help\tshow this help and exit\n--version\tshow the version and exit");
    PrintEntries(out, help->options);
    if (help->environment && *help->environment) {
        fprintf(out, "\nEnvironment:\n");
        PrintEntries(out, help->environment);
    }
}

/* Whether an X server answers on the display: opened as Qt's platform plugin
 * opens it. libX11 is loaded only here, so that the programs without windows
 * that share this file do not depend on it. */
static int XDisplayAnswers(const char* name) {
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (!x11) return 0;
    void* (*open)(const char*) = (void* (*)(const char*))dlsym(x11, "XOpenDisplay");
    int (*close)(void*) = (int (*)(void*))dlsym(x11, "XCloseDisplay");
    void* display = open && close ? open(name) : NULL;
    if (display) close(display);
    /* Left loaded: Qt's platform plugin loads it again right after. */
    return display != NULL;
}

/* Whether a Wayland compositor listens on the socket the name leads to. */
static int WaylandDisplayAnswers(const char* name) {
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    int length;
    if (name[0] == '/') length = snprintf(address.sun_path, sizeof address.sun_path, "%s", name);
    else if (runtime && *runtime) length = snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", runtime, name);
    else return 0;
    if (length < 0 || (size_t)length >= sizeof address.sun_path) return 0;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    const int connected = connect(fd, (const struct sockaddr*)&address, sizeof address) == 0;
    close(fd);
    return connected;
}

/* The display the program's windows would go to, as Qt chooses its platform:
 * QT_QPA_PLATFORM when set, otherwise whichever of X11 and Wayland answers. */
int OmbrixAnswerNoDisplay(const char* program) {
    const char* platform = getenv("QT_QPA_PLATFORM");
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    const int hasX11 = x11 && *x11, hasWayland = wayland && *wayland;
    int wantX11 = 1, wantWayland = 1;
    if (platform && *platform) {
        /* One platform, or a list tried in turn: "wayland;xcb". */
        wantX11 = strstr(platform, "xcb") != NULL;
        wantWayland = strstr(platform, "wayland") != NULL;
        if (!wantX11 && !wantWayland) return -1; /* offscreen, vnc, ...: no display needed */
    }
    const int askX11 = wantX11 && hasX11, askWayland = wantWayland && hasWayland;
    if (!askX11 && !askWayland) {
        fprintf(stderr, "%s: cannot open a window: no display (run it in a graphical session, or set DISPLAY)\n",
                program);
        return 1;
    }
    if ((askX11 && XDisplayAnswers(x11)) || (askWayland && WaylandDisplayAnswers(wayland))) return -1;
    if (askX11)
        fprintf(stderr, "%s: cannot open a window: the display %s does not answer (is its X server running?)\n",
                program, x11);
    else
        fprintf(stderr, "%s: cannot open a window: the Wayland display %s does not answer\n", program, wayland);
    return 1;
}

int OmbrixAnswerStandardOptions(int argc, char** argv, const OmbrixProgramHelp* help) {
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            OmbrixPrintHelp(help, stdout);
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0) {
            if (help->version)
                printf("%s %s (Ombrix camera suite %s)\n", help->name, help->version, OMBRIX_SUITE_VERSION);
            else
                printf("%s (Ombrix camera suite %s)\n", help->name, OMBRIX_SUITE_VERSION);
            return 0;
        }
    }
    return help->needs_display ? OmbrixAnswerNoDisplay(help->name) : -1;
}
