// usb2_pattern_check FILE.pgm: whether a saved 8-bit PGM image holds one
// frame of the simulated USB 2.0 camera's pattern; exit 0 when it does.
#include "sim_usb2/camera.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.pgm\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string magic;
    size_t width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();  // the one white-space character before the pixels
    if (!in || magic != "P5" || maximum != 255 || width == 0 || height == 0) {
        std::fprintf(stderr, "%s: not an 8-bit PGM image\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> pixels{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (pixels.size() != width * height || !sim_usb2::HoldsFramePattern(pixels.data(), pixels.size())) {
        std::fprintf(stderr, "%s: %zu x %zu pixels without the camera's pattern\n", argv[1], width, height);
        return 1;
    }
    std::printf("%s: %zu x %zu, the camera's pattern intact\n", argv[1], width, height);
    return 0;
}
