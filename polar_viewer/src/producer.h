// The GenTL producer as Lumora reaches it: the panes' table, the image
// pipeline's table and the few stream functions the view calls itself.
#pragma once

#include "imaging/gentl_api.h"
#include "viewer_panes/gentl_api.h"

#include <memory>
#include <string>

namespace ombrix::lumora {

struct StreamFunctions {
    PDevGetNumDataStreams DevGetNumDataStreams = nullptr;
    PDevGetDataStreamID DevGetDataStreamID = nullptr;
    PDevOpenDataStream DevOpenDataStream = nullptr;
    PDSClose DSClose = nullptr;
};

class Producer {
public:
    // GENICAM_GENTL64_PATH (a .cti file, or folders holding "OmbrixTL40.cti"),
    // else "OmbrixTL40.cti" beside the program, else the one it was built with.
    static std::string FindPath(const std::string& programFolder);
    // Null with the reason when the file does not load or lacks a function.
    static std::unique_ptr<Producer> Load(const std::string& path, std::string* why);

    const panes::GenTLApi& Panes() const { return m_panes->Api(); }
    const imaging::GenTLApi& Imaging() const { return m_imaging->Api(); }
    const StreamFunctions& Streams() const { return m_streams; }

private:
    std::unique_ptr<panes::LoadedProducer> m_panes;
    std::unique_ptr<imaging::ProducerLibrary> m_imaging;
    StreamFunctions m_streams;
};

}  // namespace ombrix::lumora
