/*
 * Exercises producer loading against two built files, one complete and one that lacks functions,
 * and the path search against temporary folders. The first loading test reads call counters out of
 * the loaded file itself to see when it is initialised and closed. The search tests set
 * GENICAM_GENTL64_PATH for the whole process and unset it again, since a leftover value would
 * change what later searches find. The last test needs no file: it fills a function table by hand
 * with lambdas.
 */
#include "build_paths.h"
#include "gentl/gentl_api.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// The stub's own counters, reached through a second handle on the same loaded file.
class StubCounters {
public:
    // dlopen of a file that is already loaded returns the same mapping with one more reference, so
    // these are the counters the library under test changes, and they stay readable after that
    // library's own dlclose.
    StubCounters() : m_handle(dlopen(STUB_PRODUCER, RTLD_NOW | RTLD_LOCAL)) {}
    ~StubCounters() {
        if (m_handle) dlclose(m_handle);
    }
    int Inits() const { return *static_cast<int*>(dlsym(m_handle, "stub_init_calls")); }
    int Closes() const { return *static_cast<int*>(dlsym(m_handle, "stub_close_calls")); }

private:
    void* m_handle;
};

TEST(ProducerLibrary, ResolvesEveryFunctionAndClosesTheLibraryItInitialised) {
    std::string why;
    auto library = gentl::ProducerLibrary::Open(STUB_PRODUCER, &why);
    ASSERT_NE(library, nullptr) << why;
#define EXPECT_RESOLVED(name) EXPECT_NE(library->Api().name, nullptr) << #name;
    GENTL_API_FUNCTIONS(EXPECT_RESOLVED)
#undef EXPECT_RESOLVED

    StubCounters counters;
    EXPECT_EQ(library->Initialize(), GC_ERR_SUCCESS);
    // The second call must answer success from the flag alone, which the count of 1 below
    // confirms.
    EXPECT_EQ(library->Initialize(), GC_ERR_SUCCESS);
    EXPECT_EQ(counters.Inits(), 1);
    EXPECT_EQ(counters.Closes(), 0);
    library.reset();
    EXPECT_EQ(counters.Closes(), 1);

    // Never initialised: nothing to close.
    library = gentl::ProducerLibrary::Open(STUB_PRODUCER, &why);
    // The counters object still holds the file, so the counts carry over from the first library
    // and an unwanted GCCloseLib would show as 2.
    library.reset();
    EXPECT_EQ(counters.Closes(), 1);
}

TEST(ProducerLibrary, RefusesWhatIsNoCompleteProducerAndSaysWhy) {
    const std::string missing = std::filesystem::temp_directory_path() / "gentl_api_tests_missing.cti";
    const std::string empty = std::filesystem::temp_directory_path() / "gentl_api_tests_empty.cti";
    // Opening for writing and closing at once leaves a file of zero bytes, which exists but cannot
    // be loaded.
    std::fclose(std::fopen(empty.c_str(), "w"));
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {missing, missing},                                    // no such file: the loader names it
        {empty, empty},                                        // not a library
        {PARTIAL_PRODUCER, std::string(PARTIAL_PRODUCER) + " lacks GCGetLastError"},  // the first function it lacks
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(gentl::ProducerLibrary::Open(c.path, &why), nullptr) << c.path;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(gentl::ProducerLibrary::Open(c.path, nullptr), nullptr);
    }
    std::filesystem::remove(empty);
}

TEST(ProducerLibrary, LoadsWhatAFileHasAndNamesWhatItLacksWhenAsked) {
    std::string why;
    auto partial = gentl::ProducerLibrary::Open(PARTIAL_PRODUCER, &why, gentl::ProducerLibrary::Require::WhatItHas);
    ASSERT_NE(partial, nullptr) << why;
    EXPECT_NE(partial->Api().GCInitLib, nullptr);
    EXPECT_EQ(partial->Api().TLOpen, nullptr);
    EXPECT_EQ(partial->Path(), PARTIAL_PRODUCER);
    EXPECT_EQ(partial->Lacks({"GCInitLib"}), "");
    // The answer follows the order of the question, not of the table: TLOpen comes before DSClose
    // in the table, yet DSClose is named because it was asked for first.
    EXPECT_EQ(partial->Lacks({"GCInitLib", "DSClose", "TLOpen"}), std::string(PARTIAL_PRODUCER) + " lacks DSClose");
    EXPECT_EQ(partial->Initialize(), GC_ERR_SUCCESS);
    partial.reset();  // initialised, yet without GCCloseLib: nothing to call

    auto whole = gentl::ProducerLibrary::Open(STUB_PRODUCER, &why, gentl::ProducerLibrary::Require::WhatItHas);
    ASSERT_NE(whole, nullptr) << why;
    EXPECT_EQ(whole->Lacks({"GCInitLib", "DSClose", "TLOpen"}), "");
}

TEST(GenTLPath, ListsTheEntriesInOrderWithoutEmptyOnes) {
    unsetenv("GENICAM_GENTL64_PATH");
    EXPECT_TRUE(gentl::GenTLPathEntries().empty());
    // The leading, doubled and trailing colons each give an empty piece: five pieces in all, of
    // which two remain.
    setenv("GENICAM_GENTL64_PATH", ":/opt/a::/opt/b/Other.cti:", 1);
    EXPECT_EQ(gentl::GenTLPathEntries(), (std::vector<std::string>{"/opt/a", "/opt/b/Other.cti"}));
    unsetenv("GENICAM_GENTL64_PATH");
}

TEST(GenTLPath, ProducerFilesListsExistingFilesInSearchOrder) {
    char folder[] = "/tmp/producer_files_XXXXXX";  // apart from a suite running beside this one
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::filesystem::path root = folder;
    for (const char* folder : {"own", "path", "lib", "empty"}) std::filesystem::create_directories(root / folder);
    for (const char* file : {"own/P.cti", "path/P.cti", "lib/P.cti", "Other.cti"}) std::fclose(std::fopen((root / file).c_str(), "w"));
    const std::string r = root.string();
    // Each entry takes a different way through the search: a folder without P.cti, a folder with
    // it, a file of another name that is taken as it stands, and a path that does not exist.
    setenv("GENICAM_GENTL64_PATH", (r + "/empty:" + r + "/path:" + r + "/Other.cti:/nonexistent").c_str(), 1);
    EXPECT_EQ(gentl::ProducerFiles("P.cti", {r + "/own", r + "/empty"}, {r + "/lib"}),
              (std::vector<std::string>{r + "/own/P.cti", r + "/path/P.cti", r + "/Other.cti", r + "/lib/P.cti"}));
    unsetenv("GENICAM_GENTL64_PATH");
    EXPECT_EQ(gentl::ProducerFiles("P.cti", {}, {r + "/empty"}), std::vector<std::string>{});
    std::filesystem::remove_all(root);
}

TEST(GenTLPath, ProducerFilesOfPathTakesFilesAsNamedAndTheProducersOfFolders) {
    char folder[] = "/tmp/producer_files_of_path_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::filesystem::path root = folder;
    std::filesystem::create_directories(root / "a" / "sub.cti");  // a folder with the suffix is no producer
    // Z.cti is created before B.cti, while the expected list has them by name; notes.txt must be
    // left out of its folder, yet Other.so, named directly by an entry, needs no suffix.
    for (const char* file : {"a/Z.cti", "a/B.cti", "a/notes.txt", "Other.so"}) std::fclose(std::fopen((root / file).c_str(), "w"));
    const std::string r = root.string();
    setenv("GENICAM_GENTL64_PATH", (r + "/Other.so::" + r + "/a:/nonexistent").c_str(), 1);
    EXPECT_EQ(gentl::ProducerFilesOfPath(), (std::vector<std::string>{r + "/Other.so", r + "/a/B.cti", r + "/a/Z.cti"}));
    unsetenv("GENICAM_GENTL64_PATH");
    EXPECT_EQ(gentl::ProducerFilesOfPath(), std::vector<std::string>{});
    std::filesystem::remove_all(root);
}

TEST(GenTLApi, ReadsTheLastErrorAndSaysWhenThereIsNone) {
    gentl::GenTLApi api;
    EXPECT_EQ(api.ReadLastError().status, GC_ERR_NOT_AVAILABLE);  // a table without the function
    // The lambda captures nothing, so it converts to the plain function pointer the table holds;
    // on entry *size is the room offered, which bounds the write.
    api.GCGetLastError = [](GC_ERROR* code, char* text, size_t* size) -> GC_ERROR {
        *code = GC_ERR_TIMEOUT;
        std::snprintf(text, *size, "%s", "Timeout");
        return GC_ERR_SUCCESS;
    };
    const auto error = api.ReadLastError();
    EXPECT_EQ(error.status, GC_ERR_SUCCESS);
    EXPECT_EQ(error.code, GC_ERR_TIMEOUT);
    EXPECT_EQ(error.text, "Timeout");
    api.GCGetLastError = [](GC_ERROR*, char*, size_t*) -> GC_ERROR { return GC_ERR_NO_DATA; };
    // The failing status is passed through, and the text stays empty as nothing was written.
    EXPECT_EQ(api.ReadLastError().status, GC_ERR_NO_DATA);
    EXPECT_EQ(api.ReadLastError().text, "");
}

}  // namespace
