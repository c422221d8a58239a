// An empty library: only its file name matters.
extern "C" int ombrix_versioned_fixture() { return 0; }
