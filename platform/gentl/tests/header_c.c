/* Compiled as C: every type and prototype of the header must be valid C. */
#include "GenTL/GenTL.h"

int gentl_header_c_error_count(void) {
    PGCInitLib init = 0;
    PDSGetBufferInfo info = 0;
    PORT_REGISTER_STACK_ENTRY entry = {0, 0, 0};
    (void)init;
    (void)info;
    (void)entry;
    return GC_ERR_OUT_OF_MEMORY - GC_ERR_ERROR;
}
