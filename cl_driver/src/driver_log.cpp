/*
 * Hands driver messages to the host callback, using a variadic helper to produce the va_list its
 * signature requires.
 */
#include "driver_log.h"

#include <cstdarg>

namespace clp {
namespace {

void CallWithNoArguments(clpLogCallback callback, int32_t level, const char* text, ...) {
    va_list args;
    va_start(args, text);
    callback(level, text, args);
    va_end(args);
}

}  // namespace

DriverLogState& TheDriverLog() {
    static DriverLogState state;
    return state;
}

void DriverLog(uint32_t level, const char* text) {
    const DriverLogState& log = TheDriverLog();
    // Lower numbers pass more easily: at level 600, a 300 message is delivered and an 800 one is
    // dropped.
    if (log.callback && level <= log.level) CallWithNoArguments(log.callback, static_cast<int32_t>(level), text);
}

}  // namespace clp
