/* A stand-in producer file: exports every function of the consumers' table
   by name (GCInitLib alone with STUB_INIT_ONLY) and counts GCInitLib and
   GCCloseLib. Only those two are ever called; the rest exist to be found. */
#include "gentl/gentl_api_functions.h"

int stub_init_calls = 0;
int stub_close_calls = 0;

#ifndef STUB_INIT_ONLY
/* The two counted functions are defined below; their table entries become spare names. */
#define GCInitLib stub_spare_init
#define GCCloseLib stub_spare_close
#define STUB(name) \
    int name(void) { return -1001; }
GENTL_API_FUNCTIONS(STUB)
#undef GCInitLib
#undef GCCloseLib

int GCCloseLib(void) { return ++stub_close_calls, 0; }
#endif

int GCInitLib(void) { return ++stub_init_calls, 0; }
