/*
 * Splits a device ID at each '#' and rebuilds the short form without folder and file.
 */
#include "CLProtocol/DeviceID.h"

namespace CLProtocol {

bool CDeviceID::FromString(const GenICam::gcstring& text) {
    m_text = text;
    m_fields.clear();
    size_t pos = 0;
    for (;;) {
        const size_t hash = text.find('#', pos);
        m_fields.push_back(text.substr(pos, hash == GenICam::gcstring::npos ? GenICam::gcstring::npos : hash - pos));
        if (hash == GenICam::gcstring::npos) break;
        pos = hash + 1;
    }
    // Empty fields count: "#libX.so#Ombrix#BasicCL" has four and passes.
    return m_fields.size() >= 4;
}

GenICam::gcstring CDeviceID::GetShortDeviceID() const {
    GenICam::gcstring shortId;
    // With fewer than three fields the result is empty.
    for (size_t i = 2; i < m_fields.size(); ++i) shortId += (i > 2 ? "#" : "") + m_fields[i];
    return shortId;
}

}  // namespace CLProtocol
