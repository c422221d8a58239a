#include "viewer_panes/pane_host.h"

namespace ombrix::panes {

GenTLErrorLine ComposeGenTLError(const gentl::GenTLApi& api, const std::string& prefix, const std::string& text) {
    GenTLErrorLine line;
    const gentl::GenTLApi::LastError last = api.ReadLastError();
    if (last.status == GC_ERR_NO_DATA) {
        line.text = "[" + prefix + "]: No additional information";
    } else {
        line.text = (prefix.empty() ? std::string() : "[" + prefix + "]: ") + last.text + " " + text;
        line.forCaption = last.code == GC_ERR_ERROR || last.code == GC_ERR_NOT_AVAILABLE;
    }
    line.code = last.code;
    return line;
}

}  // namespace ombrix::panes
