// kv-screenshot PATH: saves the whole X screen as a PNG file.

#include "platform/screen/X11ScreenCapture.h"

#include <cstdio>
#include <fstream>

// Exits with 2 for wrong usage and 1 when the screen cannot be opened, captured or encoded.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv-screenshot FILE.png\n");
        return 2;
    }
    using namespace kv::platform;
    auto capture = X11ScreenCapture::open();
    if (!capture) {
        std::fprintf(stderr, "kv-screenshot: %s\n", toString(capture.error()).c_str());
        return 1;
    }
    auto image = capture->captureScreen();
    if (!image) {
        std::fprintf(stderr, "kv-screenshot: %s\n", toString(image.error()).c_str());
        return 1;
    }
    auto png = image->encodePng();
    if (!png) {
        std::fprintf(stderr, "kv-screenshot: %s\n", toString(png.error()).c_str());
        return 1;
    }
    // The file is opened only once the PNG is complete, so a failed capture leaves an existing
    // file as it was. The temporary stream closes at the end of this statement.
    std::ofstream(argv[1], std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    return 0;
}
