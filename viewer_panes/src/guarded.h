// Slots run their work through Guarded: the GenTL code or GenICam exception
// that may come out of a port is caught there, so nothing reaches Qt's event
// loop (the panes report their own failures before that).
#pragma once

#include "GenICam/GCBase.h"

namespace ombrix::panes {

template <class Work>
void Guarded(Work&& work) {
    try {
        work();
    } catch (const GenICam::GenericException&) {
    } catch (int) {
    }
}

}  // namespace ombrix::panes
