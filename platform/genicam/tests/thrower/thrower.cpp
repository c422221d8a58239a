// Throws from a different shared object than the one that catches.
#include "GenICam/GCBase.h"

extern "C" __attribute__((visibility("default"))) void gcbase_test_throw_timeout() {
    throw TIMEOUT_EXCEPTION("timed out after %d ms", 1000);
}
