// Reception of one acquisition: ring, packet tables and the receive thread.
#pragma once

namespace corvid {

class StreamSession {
public:
    virtual ~StreamSession() = default;
};

}  // namespace corvid
