#include "viewer_panes/pane_host.h"

namespace ombrix::panes {

GenTLErrorLine ComposeGenTLError(const gentl::GenTLApi& api, const std::string& prefix, const std::string& text) {
    GenTLErrorLine line;
    const std::string bracketed = prefix.empty() ? std::string() : "[" + prefix + "]: ";
    if (!text.empty()) {
        // The caller's text is the error of the call that failed; the producer's
        // last error may be left from any earlier call, for any camera, and its
        // code does not describe this failure.
        line.text = bracketed + text;
        return line;
    }
    const gentl::GenTLApi::LastError last = api.ReadLastError();
    if (last.status == GC_ERR_NO_DATA) {
        line.text = "[" + prefix + "]: No additional information";
    } else {
        line.text = bracketed + last.text + " ";
        line.forCaption = last.code == GC_ERR_ERROR || last.code == GC_ERR_NOT_AVAILABLE;
    }
    line.code = last.code;
    return line;
}

}  // namespace ombrix::panes
