#include "support/program_help.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

static int HasDisplay(void) {
    const char* platform = getenv("QT_QPA_PLATFORM");
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    const int hasX11 = x11 && *x11, hasWayland = wayland && *wayland;
    if (!platform || !*platform) return hasX11 || hasWayland;
    if (strncmp(platform, "xcb", 3) == 0) return hasX11;
    if (strncmp(platform, "wayland", 7) == 0) return hasWayland;
    return 1; /* offscreen, vnc, ...: no display needed */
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
    if (help->needs_display && !HasDisplay()) {
        fprintf(stderr, "%s: cannot open a window: no display (run it in a graphical session, or set DISPLAY)\n",
                help->name);
        return 1;
    }
    return -1;
}
