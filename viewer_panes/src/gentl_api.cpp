/*
 * Opens a GenTL producer library and fills a table with its functions, all or nothing: if the
 * library or one listed function is missing, the caller gets null and, when asked for, the reason.
 * The returned object keeps the library open and its destructor closes it, so the function
 * pointers must not be used after that.
 */
#include "viewer_panes/gentl_api.h"

#include <dlfcn.h>

namespace ombrix::panes {

std::unique_ptr<LoadedProducer> LoadedProducer::Load(const std::string& path, std::string* why) {
    std::unique_ptr<LoadedProducer> producer(new LoadedProducer);
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // this producer's symbols from serving libraries loaded afterwards.
    producer->m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!producer->m_library) {
        if (why) *why = dlerror();
        return nullptr;
    }
#define OMBRIX_PANES_RESOLVE(name)                                                                        \
    producer->m_api.name = reinterpret_cast<P##name>(dlsym(producer->m_library, #name));                \
    if (!producer->m_api.name) {                                                                        \
        if (why) *why = path + " lacks " #name;                                                         \
        return nullptr;                                                                                 \
    }
    // An early return destroys the half-filled producer, which also closes the library.
    OMBRIX_PANES_GENTL_FUNCTIONS(OMBRIX_PANES_RESOLVE)
#undef OMBRIX_PANES_RESOLVE
    return producer;
}

LoadedProducer::~LoadedProducer() {
    if (m_library) dlclose(m_library);
}

}  // namespace ombrix::panes
