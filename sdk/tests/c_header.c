/* Framix40.h used from C: every declaration compiles, and calls made before
 * the system exists answer as documented. */
#include "Framix40.h"

#include <stdio.h>
#include <string.h>

int main(void) {
    bool initialised = true;
    char text[VEXO_ERROR_TEXT_BYTES];
    int failures = 0;
    ST_ImageCallback image = 0;
    ST_EventCallback event = 0;
    (void)image;
    (void)event;
    if (ST_CvtColor(0, 0, 0, 0, 0) != VEXO_ERR_NOT_IMPLEMENTED) ++failures;
    if (ST_IsInitSystem(&initialised) != VEXO_ERR_NO_SYSTEM || initialised) ++failures;
    if (ST_GetLastErrorDescription(VEXO_ERR_TIMEOUT, text) != VEXO_ERR_NO_SYSTEM) ++failures;
    if (ST_AcqStart(0) != VEXO_ERR_NO_SYSTEM) ++failures;
    memset(text, 0, sizeof text);
    if (failures) fprintf(stderr, "%d failures\n", failures);
    return failures ? 1 : 0;
}
