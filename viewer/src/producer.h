// The GenTL producer as Lumora40 reaches it: the panes' table, the image
// pipeline's table and the stream functions the view calls itself.
#pragma once

#include "imaging/gentl_api.h"
#include "viewer_panes/gentl_api.h"

#include <memory>
#include <string>

namespace ombrix::viewer {

struct StreamApi {
    PDevGetNumDataStreams DevGetNumDataStreams = nullptr;
    PDevGetDataStreamID DevGetDataStreamID = nullptr;
    PDevOpenDataStream DevOpenDataStream = nullptr;
    PDSClose DSClose = nullptr;
};

class Producer {
public:
    // The producer that GENICAM_GENTL64_PATH names (a file, or the first
    // folder of the list holding "OmbrixTL40.cti"), else the one beside the
    // program or in the library folder beside the program's.
    static std::string DefaultPath(const std::string& programDir);
    // Null with the reason when it does not load or lacks a function.
    static std::unique_ptr<Producer> Load(const std::string& path, std::string* why);

    const panes::GenTLApi& Panes() const { return m_panes->Api(); }
    const imaging::GenTLApi& Imaging() const { return m_imaging->Api(); }
    const StreamApi& Streams() const { return m_streams; }

private:
    std::unique_ptr<panes::LoadedProducer> m_panes;
    std::unique_ptr<imaging::ProducerLibrary> m_imaging;
    StreamApi m_streams;
};

}  // namespace ombrix::viewer
