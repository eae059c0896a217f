/*
 * Re-encodes a picture file as JPEG. convertToJpeg loads the picture with Qt, turns it into packed
 * RGB and lets writeJpeg feed it to libjpeg row by row. The output goes to a ".new" file that is
 * renamed over dest once it is complete, and source is deleted last.
 */
#include "desktop/jpeg_writer.h"

#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

#include <QImage>

namespace ypk {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not
// return; it jumps back to the setjmp in writeJpeg instead of throwing
// through C code.
struct JpegError {
    // Must stay the first member: jumpOnJpegError turns the library's pointer to it back into a
    // JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void jumpOnJpegError(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Encodes rgb into file; false with the library's message on failure. Holds
// no C++ object with a destructor across the setjmp.
bool writeJpeg(const QImage& rgb, std::FILE* file, std::string* message) {
    jpeg_compress_struct info{};
    JpegError error;
    // The error manager has to be in place before jpeg_create_compress, which can already report
    // an error.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpOnJpegError;
    // setjmp returns 0 on the first pass and 1 when jumpOnJpegError lands here, with error.message
    // already filled.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        *message = std::string("JPEG encoding failed: ") + error.message;
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(rgb.width());
    info.image_height = static_cast<JDIMENSION>(rgb.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so they come after it, and they would overwrite a
    // quality set earlier.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // The row is fetched anew each time because QImage pads its scan lines to a multiple of
        // four bytes: 5 pixels take 15 bytes but occupy 16.
        JSAMPROW row =
            const_cast<JSAMPROW>(rgb.constScanLine(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

Result<> convertToJpeg(const std::string& source, const std::string& dest) {
    QImage picture;
    if (!picture.load(QString::fromStdString(source)))
        return failure("Cannot read the picture " + source);
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);

    const std::string temporary = dest + ".new";
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(temporary.c_str(), "wb"),
                                                            &std::fclose);
    if (!file)
        return failure("Cannot write " + dest);
    std::string message;
    if (!writeJpeg(rgb, file.get(), &message)) {
        file.reset();
        std::remove(temporary.c_str());
        return failure(message);
    }
    // Flushing while the file is still open brings out late write errors such as a full disk,
    // before dest is replaced.
    const bool written = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    file.reset();
    if (!written || std::rename(temporary.c_str(), dest.c_str()) != 0) {
        std::remove(temporary.c_str());
        return failure("Cannot write " + dest);
    }
    std::remove(source.c_str());
    return done();
}

} // namespace ypk
