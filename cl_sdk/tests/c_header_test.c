/* The public header as a C program sees it: it compiles as C, and the
 * system calls answer without a camera. */
#include <stdio.h>

#include "Framix40CL.h"

int main(void) {
    bool initialized = false;
    int code = 1;
    unsigned int length = 0;
    if (ST_IsInitSystem(&initialized) != FMXCL_ERR_NOT_INITIALIZED) return 1;
    if (ST_InitSystem() != FMXCL_ERR_SUCCESS) return 2;
    if (ST_IsInitSystem(&initialized) != FMXCL_ERR_SUCCESS || !initialized) return 3;
    if (ST_DisconnectDevice(0) != FMXCL_ERR_INVALID_HANDLE) return 4;
    if (ST_GetLastError(&code, NULL, &length) != FMXCL_ERR_SUCCESS || length != 24) return 5;
    if (ST_FreeSystem() != FMXCL_ERR_SUCCESS || ST_FreeSystem() != FMXCL_ERR_RUNTIME) return 6;
    puts("Framix40CL.h works from C");
    return 0;
}
