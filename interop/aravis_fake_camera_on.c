/* Preloaded beside Aravis's producer: turns on Aravis's fake camera interface,
 * which the producer lists but opens only when a program using libaravis has
 * turned it on (as Aravis's own tests do). The producer shares this process's
 * libaravis-0.10, so the switch holds for it. */
#include <arv.h>

__attribute__((constructor)) static void TurnOnTheFakeCamera(void) { arv_enable_interface("Fake"); }
