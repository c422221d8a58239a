/*
 * Saves the picture on display or the last received frame to a file, in the format that the path's
 * ending names. Both save functions copy what they need under the images' mutex and encode and
 * write after letting it go, so a slow disk does not hold up others who want that lock. Pictures
 * go through WritePicture, which hands GIF to giflib and has OpenCV encode the rest in memory; raw
 * bytes go straight to WriteRaw.
 */
#include "imaging/image_saving.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gif_lib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

namespace ombrix::imaging {

namespace {

struct Extension {
    const char* text;
    SaveType type;
};
// Upper case, because SaveTypeOf raises only the path's characters before it compares; a
// lower-case entry would match nothing.
constexpr Extension kExtensions[] = {
    {"BMP", SaveType::Bmp}, {"JPG", SaveType::Jpg}, {"PNG", SaveType::Png},
    {"TIF", SaveType::Tif}, {"GIF", SaveType::Gif}, {"RAW", SaveType::Raw},
};

const char* const kPictureAndRawFilter =
    "All Support Files (*.bmp;*.jpg;*.png;*.tif;*.gif;*.raw)|*.bmp;*.jpg;*.png;*.tif;*.gif;*.raw|BITMAP "
    "File(*.bmp)|*.bmp|JPEG File(*.jpg)|*.jpg|PNG File(*.png)|*.png|TIFF File(*.tif)|*.tif|GIF File(*.gif)|*.gif|RAW "
    "File(*.raw)|*.raw|";
const char* const kRawFilter = "All Support Files (*.raw)|*.raw|RAW File(*.raw)|*.raw|";

// The codec extension OpenCV chooses its encoder by.
const char* CodecExtension(SaveType type) {
    // Null stands for a type without an OpenCV encoder here, and WritePicture then fails; GIF has
    // branched off before it asks.
    switch (type) {
    case SaveType::Bmp: return ".bmp";
    case SaveType::Jpg: return ".jpg";
    case SaveType::Png: return ".png";
    case SaveType::Tif: return ".tif";
    default: return nullptr;
    }
}

// Exact palette when the image has at most 256 colours, else giflib's quantiser.
bool WriteGif(const cv::Mat& image, const std::string& path) {
    const int width = image.cols, height = image.rows;
    std::vector<GifByteType> indices(size_t(width) * size_t(height));
    std::vector<GifColorType> palette;
    if (image.channels() == 1) {
        // A grey sample serves as its own index into this ramp. The rows are copied one at a time
        // because a cv::Mat may pad them, while the indices lie without gaps.
        for (int i = 0; i < 256; ++i) palette.push_back({GifByteType(i), GifByteType(i), GifByteType(i)});
        for (int y = 0; y < height; ++y) std::copy_n(image.ptr<uint8_t>(y), width, &indices[size_t(y) * width]);
    } else {
        cv::Mat bgr;
        if (image.channels() == 4) cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
        else bgr = image;
        std::map<uint32_t, GifByteType> colours;
        bool exact = true;
        for (int y = 0; y < height && exact; ++y)
            for (int x = 0; x < width; ++x) {
                const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
                // Packs a colour into one number for the map: red 30, green 20, blue 10 gives
                // 0x1E140A.
                const uint32_t key = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
                // The size is read before the insertion, so the first colour gets index 0 and the
                // 256th gets 255; a colour seen before keeps its index. A 257th would wrap to 0,
                // which the next test catches.
                auto [it, added] = colours.emplace(key, GifByteType(colours.size()));
                if (added && colours.size() > 256) {
                    // The break leaves only the inner loop; the outer one ends on this flag.
                    exact = false;
                    break;
                }
                // Pushed in step with the map's indices, so that palette[index] is the colour.
                // giflib wants red first, where OpenCV has blue first.
                if (added) palette.push_back({p[2], p[1], p[0]});
                indices[size_t(y) * width + x] = it->second;
            }
        if (!exact) {
            // The quantiser takes separate colour planes. It also writes the indices anew, so
            // those left from the broken-off exact pass do not matter.
            std::vector<GifByteType> red(indices.size()), green(indices.size()), blue(indices.size());
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
                    const size_t i = size_t(y) * width + x;
                    blue[i] = p[0], green[i] = p[1], red[i] = p[2];
                }
            // Goes in as the number of colours wanted and comes back as the number used.
            int count = 256;
            palette.assign(256, {0, 0, 0});
            if (GifQuantizeBuffer(unsigned(width), unsigned(height), &count, red.data(), green.data(), blue.data(),
                                  indices.data(), palette.data()) == GIF_ERROR)
                return false;
        }
        // Three colours are followed by 253 black entries that no index points to.
        // GifMakeMapObject below reads 256 entries, so a shorter palette would be read past its
        // end.
        palette.resize(256, {0, 0, 0});  // a colour table of a power of two
    }
    int error = 0;
    // False lets an existing file be overwritten.
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) return false;
    ColorMapObject* map = GifMakeMapObject(256, palette.data());
    // The palette goes in as the global table, so the image descriptor needs none of its own. The
    // first failing call stops the chain, and no rows are written after it.
    bool ok = map && EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < height; ++y) ok = EGifPutLine(gif, &indices[size_t(y) * width], width) == GIF_OK;
    // giflib made its own copy for the screen descriptor, so this one is ours to free.
    GifFreeMapObject(map);
    // The close comes before the test of ok, so that the file is closed even when a row has
    // failed.
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

bool WriteRaw(const std::vector<uint8_t>& bytes, const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Without the flush, a full disk might show only when the stream is destroyed, where nobody
    // sees the error.
    return bool(out.flush());
}

bool IsPicture(SaveType type) { return type != SaveType::None && type != SaveType::Raw; }

}  // namespace

const char* const kDisplaySaveFilter =
    "All Support Files (*.bmp;*.jpg;*.png;*.tif;*.gif)|*.bmp;*.jpg;*.png;*.tif;*.gif|BITMAP File(*.bmp)|*.bmp|JPEG "
    "File(*.jpg)|*.jpg|PNG File(*.png)|*.png|TIFF File(*.tif)|*.tif|GIF File(*.gif)|*.gif|";

const char* ReceiveSaveFilter(const std::string& pixelFormat) {
    // Wider samples, packed formats and YUV are offered raw only, as SaveReceivedImage refuses to
    // make pictures of them.
    return SavesAsPicture(pixelFormat) ? kPictureAndRawFilter : kRawFilter;
}

SaveType SaveTypeOf(const std::string& path) {
    const auto endsWith = [&](const char* text) {
        const size_t length = std::strlen(text);
        // Keeps the subtraction below from wrapping around on a path shorter than the ending.
        if (path.size() < length) return false;
        // For "shot.jpeg" and ".JPEG" the comparison starts at 9 - 5 = 4, the dot. The cast is
        // needed because toupper is undefined for negative values, which a plain char can hold.
        for (size_t i = 0; i < length; ++i)
            if (std::toupper(static_cast<unsigned char>(path[path.size() - length + i])) != text[i]) return false;
        return true;
    };
    // The four-letter spellings a person types as readily: saving nothing for them said nothing either.
    if (endsWith(".JPEG")) return SaveType::Jpg;
    if (endsWith(".TIFF")) return SaveType::Tif;
    for (const Extension& extension : kExtensions)
        if (endsWith(extension.text)) return extension.type;
    return SaveType::None;
}

const char* SaveResultMessage(SaveResult result) {
    return result == SaveResult::UnsupportedPixelFormat ? "Unsupported Pixelformat" : "";
}

// A negative jpegQuality leaves the encoder's default; the other formats ignore it.
bool WritePicture(const cv::Mat& image, SaveType type, const std::string& path, int jpegQuality) {
    if (image.empty()) return false;
    if (type == SaveType::Gif) return WriteGif(image, path);
    const char* extension = CodecExtension(type);
    if (!extension) return false;
    cv::Mat picture = image;
    std::vector<int> parameters;
    if (type == SaveType::Jpg) {
        // JPEG has no alpha channel. The conversion gives picture new memory, so the caller's
        // image stays as it was.
        if (image.channels() == 4) cv::cvtColor(image, picture, cv::COLOR_BGRA2BGR);
        if (jpegQuality >= 0) parameters = {cv::IMWRITE_JPEG_QUALITY, jpegQuality};
    }
    try {
        // Encoded in memory first, so that a failed encoding leaves an existing file at this path
        // untouched.
        std::vector<uint8_t> encoded;
        if (!cv::imencode(extension, picture, encoded, parameters)) return false;
        return WriteRaw(encoded, path);
    } catch (const cv::Exception&) {
        return false;
    }
}

SaveResult SaveDisplayImage(const FrameImages& images, const std::string& path) {
    const SaveType type = SaveTypeOf(path);
    cv::Mat copy;
    {
        std::lock_guard lock(images.Mutex());
        // Asked before the type, so an empty display gives NothingToSave whatever the path's
        // ending.
        if (!images.HasDisplay()) return SaveResult::NothingToSave;
        if (!IsPicture(type)) return SaveResult::NotSaved;
        // A plain cv::Mat copy would share its pixels with the display, which may change once the
        // lock is gone.
        copy = images.Display().clone();
    }
    return WritePicture(copy, type, path, 100) ? SaveResult::Saved : SaveResult::WriteFailed;
}

SaveResult SaveReceivedImage(const FrameImages& images, const std::string& path) {
    const SaveType type = SaveTypeOf(path);
    std::vector<uint8_t> raw;
    cv::Mat picture;
    {
        std::lock_guard lock(images.Mutex());
        if (!images.HasRaw()) return SaveResult::NothingToSave;
        if (type == SaveType::Raw) {
            // Raw bytes need no known pixel format, so they are saved even for names the table
            // lacks.
            raw = images.Raw();
        } else if (IsPicture(type)) {
            const PixelFormatInfo* format = FindPixelFormat(images.PixelFormat());
            if (!format || (format->layout != SampleLayout::Bytes8 && format->layout != SampleLayout::Rgb24))
                return SaveResult::UnsupportedPixelFormat;
            // Bayer frames are saved as their grey mosaic; RGB frames in the display's colours.
            picture = images.Received().clone();
            // The encoders expect blue first: the bytes 200, 10, 30 become 30, 10, 200. Frames
            // that are already BGR skip this.
            if (format->colour == Colour::Rgb) cv::cvtColor(picture, picture, cv::COLOR_RGB2BGR);
        } else {
            return SaveResult::NotSaved;
        }
    }
    const bool written = type == SaveType::Raw ? WriteRaw(raw, path) : WritePicture(picture, type, path);
    return written ? SaveResult::Saved : SaveResult::WriteFailed;
}

}  // namespace ombrix::imaging
