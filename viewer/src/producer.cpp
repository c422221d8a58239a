/*
 * Picks the path of the GenTL producer and opens that file through two loaders, the panes' and the
 * image pipeline's, then looks up the stream functions in the second. DefaultPath only chooses a
 * path, and Load does the opening. A caller gets either an object with every table filled or null.
 */
#include "producer.h"

#include <sys/stat.h>

#include <cstdlib>

namespace ombrix::viewer {

namespace {
constexpr const char* kProducerFile = "OmbrixTL40.cti";

// stat follows symbolic links, so a link to a regular file counts, while a folder does not.
bool IsFile(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

std::string Producer::DefaultPath(const std::string& programDir) {
    const char* configured = std::getenv("GENICAM_GENTL64_PATH");
    if (configured && *configured) {
        // A list of folders, as consumers read it: the first that holds our producer.
        std::string list = configured;
        // For "/a:/b" (size 5) the entries start at 0 and 3, then start becomes 6 and the loop
        // ends. Empty entries match nothing.
        for (size_t start = 0; start <= list.size();) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            const std::string entry = list.substr(start, end - start);
            if (IsFile(entry)) return entry;
            if (!entry.empty() && IsFile(entry + "/" + kProducerFile)) return entry + "/" + kProducerFile;
            start = end + 1;
        }
    }
    // Beside the program, else in the library folder beside its own (the installed and built layouts).
    const std::string beside = programDir + "/" + kProducerFile;
    const std::string libraries = programDir + "/../lib/" + kProducerFile;
    // With neither file present this still returns the path beside the program, so a returned path
    // is no proof that a file exists.
    return !IsFile(beside) && IsFile(libraries) ? libraries : beside;
}

std::unique_ptr<Producer> Producer::Load(const std::string& path, std::string* why) {
    auto producer = std::unique_ptr<Producer>(new Producer);
    producer->m_panes = panes::LoadedProducer::Load(path, why);
    if (!producer->m_panes) return nullptr;
    producer->m_imaging = imaging::ProducerLibrary::Open(path, why);
    if (!producer->m_imaging) return nullptr;
    StreamApi& s = producer->m_streams;
    const imaging::ProducerLibrary& lib = *producer->m_imaging;
    s.DevGetNumDataStreams = reinterpret_cast<PDevGetNumDataStreams>(lib.Symbol("DevGetNumDataStreams"));
    s.DevGetDataStreamID = reinterpret_cast<PDevGetDataStreamID>(lib.Symbol("DevGetDataStreamID"));
    s.DevOpenDataStream = reinterpret_cast<PDevOpenDataStream>(lib.Symbol("DevOpenDataStream"));
    s.DSClose = reinterpret_cast<PDSClose>(lib.Symbol("DSClose"));
    // One missing function rejects the whole producer, so users of Streams() need not test the
    // pointers.
    if (!s.DevGetNumDataStreams || !s.DevGetDataStreamID || !s.DevOpenDataStream || !s.DSClose) {
        *why = path + " lacks the data stream functions";
        return nullptr;
    }
    return producer;
}

}  // namespace ombrix::viewer
