// Saving a camera window's images: the display image ("Display Save") and the
// latest received frame ("Receive Save", as a picture or as raw bytes). The
// file type comes from the last three characters of the path. What is saved
// is copied under the images' lock; encoding and writing happen outside it.
#pragma once

#include "imaging/frame_images.h"

#include <opencv2/core.hpp>

#include <string>

namespace ombrix::imaging {

enum class SaveType { None, Bmp, Jpg, Png, Tif, Gif, Raw };

// By the last three characters, upper-cased: "BMP", "JPG", "PNG", "TIF", "GIF", "RAW";
// and by ".jpeg" and ".tiff", in any case.
SaveType SaveTypeOf(const std::string& path);

enum class SaveResult {
    Saved,
    NotSaved,                // the path's ending names no type this save writes
    NothingToSave,           // no image yet
    UnsupportedPixelFormat,  // "Unsupported Pixelformat": a picture asked of a frame that only saves raw
    WriteFailed,
};

// The text a window shows for a result, empty where it stays silent.
const char* SaveResultMessage(SaveResult result);

// Filters of the save dialogs.
extern const char* const kDisplaySaveFilter;
const char* ReceiveSaveFilter(const std::string& pixelFormat);

SaveResult SaveDisplayImage(const FrameImages& images, const std::string& path);
SaveResult SaveReceivedImage(const FrameImages& images, const std::string& path);

// Writes a grey (1 channel) or colour (3 or 4 channels, blue first) image as
// the given picture type; JPEG takes a quality from 0 to 100 (-1: the codec's default).
bool WritePicture(const cv::Mat& image, SaveType type, const std::string& path, int jpegQuality = -1);

}  // namespace ombrix::imaging
