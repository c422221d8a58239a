// A Camera Link device ID or device ID template:
// "<driver folder>#<driver file>#<manufacturer>#<family>[#<model>[#<version>[#<serial>]]]".
// The short device ID is everything from the manufacturer on.
#pragma once

#include "GenICam/GCBase.h"

#include "CLProtocol/Api.h"

namespace CLProtocol {

class CLPROTOCOL_API CDeviceID {
public:
    // Parses the text; false when it has fewer than the four leading fields.
    bool FromString(const GenICam::gcstring& text);
    GenICam::gcstring ToString() const { return m_text; }

    GenICam::gcstring GetDriverDirectory() const { return Field(0); }
    GenICam::gcstring GetDriverFileName() const { return Field(1); }
    GenICam::gcstring GetManufacturer() const { return Field(2); }
    GenICam::gcstring GetFamily() const { return Field(3); }
    GenICam::gcstring GetCameraModel() const { return Field(4); }
    GenICam::gcstring GetVersion() const { return Field(5); }
    GenICam::gcstring GetSerialNumber() const { return Field(6); }
    GenICam::gcstring GetShortDeviceID() const;

private:
    GenICam::gcstring Field(size_t index) const { return index < m_fields.size() ? m_fields[index] : ""; }

    GenICam::gcstring m_text;
    GenICam::gcstring_vector m_fields;
};

}  // namespace CLProtocol
