/*
 * Picks which GenTL producer file to use and opens it for the two halves of the program that call
 * it. FindPath only settles on a path, so a bad file shows up in Load. Load opens the same path
 * once for the panes and once for the image pipeline, then takes the stream functions from the
 * second.
 */
#include "producer.h"

#include <unistd.h>

#include <sstream>

namespace ombrix::lumora {

namespace {

bool Exists(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

}  // namespace

std::string Producer::FindPath(const std::string& programFolder) {
    const std::string file = "OmbrixTL40.cti";
    if (const char* list = std::getenv("GENICAM_GENTL64_PATH")) {
        std::stringstream folders(list);
        std::string entry;
        while (std::getline(folders, entry, ':')) {
            // An entry longer than four characters that ends in ".cti" is tried as the file
            // itself, and failing that as a folder.
            if (entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".cti") == 0 && Exists(entry)) return entry;
            if (Exists(entry + "/" + file)) return entry + "/" + file;
        }
    }
    if (Exists(programFolder + "/" + file)) return programFolder + "/" + file;
    // Returned without a check that it can be read.
    return LUMORA_PRODUCER_CTI;
}

std::unique_ptr<Producer> Producer::Load(const std::string& path, std::string* why) {
    std::unique_ptr<Producer> producer(new Producer);
    producer->m_panes = panes::LoadedProducer::Load(path, why);
    if (!producer->m_panes) return nullptr;
    producer->m_imaging = imaging::ProducerLibrary::Open(path, why);
    if (!producer->m_imaging) return nullptr;
    StreamFunctions& s = producer->m_streams;
    const auto bind = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(producer->m_imaging->Symbol(name));
        if (!function) *why = path + " lacks " + name;
        return function != nullptr;
    };
    // The chain stops at the first missing symbol, so the reason names that one; `why` must not be
    // null.
    if (!bind(s.DevGetNumDataStreams, "DevGetNumDataStreams") || !bind(s.DevGetDataStreamID, "DevGetDataStreamID") ||
        !bind(s.DevOpenDataStream, "DevOpenDataStream") || !bind(s.DSClose, "DSClose"))
        return nullptr;
    return producer;
}

}  // namespace ombrix::lumora
