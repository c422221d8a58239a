// The open filter driver of one device.
#pragma once

namespace corvid {

class FilterDriverLink {
public:
    virtual ~FilterDriverLink() = default;
};

}  // namespace corvid
