#include "viewer_panes/pane_host.h"

namespace ombrix::panes {

GenTLErrorLine ComposeGenTLError(const GenTLApi& api, const std::string& prefix, const std::string& text) {
    GenTLErrorLine line;
    GC_ERROR code = 0;
    char last[1025] = {};
    size_t size = 1024;
    const GC_ERROR status = api.GCGetLastError(&code, last, &size);
    if (status == GC_ERR_NO_DATA) {
        line.text = "[" + prefix + "]: No additional information";
    } else {
        line.text = (prefix.empty() ? std::string() : "[" + prefix + "]: ") + last + " " + text;
        line.forCaption = code == GC_ERR_ERROR || code == GC_ERR_NOT_AVAILABLE;
    }
    line.code = code;
    return line;
}

}  // namespace ombrix::panes
