// Fontconfig and D-Bus keep allocations that Qt's platform set-up never
// frees; not ours to free. Read only by the leak checker of sanitizer builds.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
