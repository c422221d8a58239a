/* What every installed program answers before it starts its work: --help
 * (usage, options, the environment variables that matter) and --version,
 * and, for a program with windows, one clear line when there is no display.
 * Plain C, so that the C examples share it with the viewers. The build turns
 * each program's --help into its manual page, so the layout of the text is
 * fixed: "Usage:" line, summary, then "Options:" and "Environment:" sections
 * of two-space-indented entries. */
#ifndef OMBRIX_SUPPORT_PROGRAM_HELP_H
#define OMBRIX_SUPPORT_PROGRAM_HELP_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OmbrixProgramHelp {
    const char* name;        /* "Lumora40" */
    const char* version;     /* the program's own version, or NULL for the suite's alone */
    const char* synopsis;    /* after the name: "[--frames N] [--save FILE]" */
    const char* summary;     /* one sentence on what the program does */
    const char* options;     /* "--frames N\tframes to grab\n..." beyond --help and --version; may be NULL */
    const char* environment; /* "OMBRIX_CAM_ROOT\tthe installation root\n..."; may be NULL */
    int needs_display;       /* a program with windows */
} OmbrixProgramHelp;

/* Looks at the arguments before a "--": --help or --version prints its
 * answer to standard output and gives 0 to exit with; a program with windows
 * answers OmbrixAnswerNoDisplay. Otherwise gives -1: the program goes on. */
int OmbrixAnswerStandardOptions(int argc, char** argv, const OmbrixProgramHelp* help);

/* For a program with windows, before its toolkit starts: when the display its
 * windows would go to (DISPLAY, WAYLAND_DISPLAY, as QT_QPA_PLATFORM chooses)
 * is not set or does not answer, prints one line naming it to standard error
 * and gives 1 to exit with; otherwise gives -1. */
int OmbrixAnswerNoDisplay(const char* program);

/* The --help text, also for a program's answer to arguments it cannot use. */
void OmbrixPrintHelp(const OmbrixProgramHelp* help, FILE* out);

#ifdef __cplusplus
}
#endif

#endif
