// SPDX-License-Identifier: MIT
#include "wad/png.hpp"

#include <png.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "safefile/safe_file.hpp"

namespace wad {
namespace {

// Everything a libpng call needs, kept outside the function that calls setjmp so that a
// longjmp out of libpng skips no destructor and clobbers no local.
struct Job {
    // Both pointers stay null until created, which tells the callers what there is to destroy
    // after a failure.
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Used only for reading; writing goes to `encoded`.
    std::FILE* file = nullptr;
    // Filled by on_error or by run_read's own checks. If it is still empty after a failure, the
    // caller reports "out of memory".
    char message[256] = {};
    // Writing.
    int w = 0, h = 0, color_type = 0;
    // A view of the caller's pixels, not a copy: they must stay alive until the encoding is done.
    std::span<const std::uint8_t> pixels;
    std::vector<png_color> palette;
    // Reading.
    std::vector<std::uint8_t>* out = nullptr;
    // One pointer per row, into `pixels` when writing and into `*out` when reading. Neither buffer
    // may be resized while these are in use.
    std::vector<png_bytep> rows;
    std::size_t max_pixels = SIZE_MAX;
    // The encoded file while it is written.
    std::vector<std::uint8_t> encoded;
};

// libpng hands over the encoded file in pieces of its own choosing; appending them in order gives
// the whole file.
void to_memory(png_structp png, png_bytep data, png_size_t n) {
    Job* job = static_cast<Job*>(png_get_io_ptr(png));
    job->encoded.insert(job->encoded.end(), data, data + n);
}

// Given to libpng because a null flush function selects its default one, which would treat the Job
// pointer as a stdio FILE.
void no_flush(png_structp) {}

// libpng requires that an error handler does not return. The text is copied into the job, cut to
// 255 characters if longer, and the jump lands in the setjmp of run_write or run_read, which then
// returns false.
void on_error(png_structp png, png_const_charp message) {
    Job* job = static_cast<Job*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message);
    png_longjmp(png, 1);
}

// Drops warnings; with no handler, libpng would print them to stderr.
void on_warning(png_structp, png_const_charp) {}

// Needs job.rows filled and both libpng structs created. The setjmp has to be in this function,
// since a jump into a function that has already returned is undefined.
bool run_write(Job& job) {
    if (setjmp(png_jmpbuf(job.png))) return false;
    png_set_write_fn(job.png, &job, to_memory, no_flush);
    png_set_IHDR(job.png, job.info, static_cast<png_uint_32>(job.w),
                 static_cast<png_uint_32>(job.h), 8, job.color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes the chunks that come ahead of
    // the pixels.
    if (job.color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(job.png, job.info, job.palette.data(), static_cast<int>(job.palette.size()));
    }
    png_write_info(job.png, job.info);
    png_write_image(job.png, job.rows.data());
    png_write_end(job.png, nullptr);
    return true;
}

bool run_read(Job& job) {
    if (setjmp(png_jmpbuf(job.png))) return false;
    png_init_io(job.png, job.file);
    png_read_info(job.png, job.info);
    const png_uint_32 w = png_get_image_width(job.png, job.info);
    const png_uint_32 h = png_get_image_height(job.png, job.info);
    const int type = png_get_color_type(job.png, job.info);
    const int depth = png_get_bit_depth(job.png, job.info);
    // At 8 bits a palette row takes exactly w bytes, one index each. Smaller depths pack several
    // pixels into a byte and would not match the row layout set up below.
    if (type != PNG_COLOR_TYPE_PALETTE || depth != 8) {
        std::snprintf(job.message, sizeof job.message,
                      "not an 8-bit palette picture (colour type %d, %d bits)", type, depth);
        return false;
    }
    // Checked before the pixel buffer is allocated, so a header claiming a huge size costs no
    // memory here. The side limit also keeps both casts to int in range.
    if (w > 65535 || h > 65535 || std::size_t{w} * h > job.max_pixels) {
        std::snprintf(job.message, sizeof job.message, "picture of %u x %u is too large",
                      static_cast<unsigned>(w), static_cast<unsigned>(h));
        return false;
    }
    // Has to come before png_read_update_info, so that png_read_image runs all the passes of an
    // interlaced picture over the same rows.
    png_set_interlace_handling(job.png);
    png_read_update_info(job.png, job.info);
    job.w = static_cast<int>(w);
    job.h = static_cast<int>(h);
    job.out->assign(std::size_t{w} * h, 0);
    job.rows.resize(h);
    // Taken after the buffer has its final size. In a picture 4 wide, row 2 starts at byte 8.
    for (png_uint_32 y = 0; y < h; ++y) job.rows[y] = job.out->data() + std::size_t{y} * w;
    png_read_image(job.png, job.rows.data());
    // Reads on to the closing chunk, so a file cut off after its pixels is still refused.
    png_read_end(job.png, nullptr);
    return true;
}

// Reads errno, so it must be called before anything that may change it, such as closing the
// descriptor.
std::string system_error(const std::string& path, const char* what) {
    return path + ": " + what + ": " + std::strerror(errno);
}

// Leaves the finished file in job.encoded. `path` only labels the error messages; nothing is
// opened here.
bool encode_png(const std::string& path, Job& job, std::size_t bytes_per_pixel,
                std::string& error) {
    if (job.w <= 0 || job.h <= 0) {
        error = path + ": cannot write a picture of " + std::to_string(job.w) + " x " +
                std::to_string(job.h) + " pixels";
        return false;
    }
    const std::size_t row_bytes = static_cast<std::size_t>(job.w) * bytes_per_pixel;
    // The row pointers below rely on this exact size: 2 x 3 pixels of 3 bytes need rows of 6 bytes
    // and 18 bytes in all.
    if (job.pixels.size() != row_bytes * static_cast<std::size_t>(job.h)) {
        error = path + ": " + std::to_string(job.pixels.size()) +
                " bytes of pixels for a picture of " + std::to_string(job.w) + " x " +
                std::to_string(job.h);
        return false;
    }
    for (int y = 0; y < job.h; ++y) {
        // libpng takes row pointers to non-const bytes but only reads them when writing.
        job.rows.push_back(const_cast<png_bytep>(job.pixels.data()) +
                           row_bytes * static_cast<std::size_t>(y));
    }
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
    if (job.png != nullptr) job.info = png_create_info_struct(job.png);
    // run_write is skipped if either struct could not be created. Its jump has ended by the time
    // it returns, so the clean-up below runs on success and on failure alike.
    const bool ok = job.info != nullptr && run_write(job);
    if (job.png != nullptr) png_destroy_write_struct(&job.png, &job.info);
    if (!ok) {
        error = path +
                ": cannot write the picture: " + (job.message[0] ? job.message : "out of memory");
        return false;
    }
    return true;
}

// Encoding is finished in memory first, so a picture that cannot be encoded never touches the file
// at `path`.
bool write_png(const std::string& path, Job& job, std::size_t bytes_per_pixel, std::string& error) {
    if (!encode_png(path, job, bytes_per_pixel, error)) return false;
    // The picture is put in place whole, by the safe writer's rules.
    return safefile::write_file(path, job.encoded.data(), job.encoded.size(), error);
}

}  // namespace

bool write_png_rgb(const std::string& path, int w, int h, std::span<const std::uint8_t> rgb,
                   std::string& error) {
    Job job;
    job.w = w;
    job.h = h;
    job.color_type = PNG_COLOR_TYPE_RGB;
    job.pixels = rgb;
    return write_png(path, job, 3, error);
}

// There is no path here, so messages speak of "the picture". `out` is replaced only on success.
bool encode_png_rgb(int w, int h, std::span<const std::uint8_t> rgb, std::vector<std::uint8_t>& out,
                    std::string& error) {
    Job job;
    job.w = w;
    job.h = h;
    job.color_type = PNG_COLOR_TYPE_RGB;
    job.pixels = rgb;
    if (!encode_png("the picture", job, 3, error)) return false;
    out = std::move(job.encoded);
    return true;
}

bool write_png_indexed(const std::string& path, int w, int h, std::span<const std::uint8_t> indices,
                       std::span<const std::uint8_t> palette_rgb8, std::string& error) {
    const std::size_t entries = palette_rgb8.size() / 3;
    // The length must be a multiple of 3: 768 bytes are 256 colours, while 767 are refused
    // although the division alone would give 255.
    if (palette_rgb8.size() % 3 != 0 || entries == 0 || entries > 256) {
        error = path + ": a palette of " + std::to_string(palette_rgb8.size()) +
                " bytes (3 bytes for each of 1 to 256 colours)";
        return false;
    }
    // With 16 colours the highest valid index is 15. The pixel number in the message counts from
    // 0, along the rows.
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] >= entries) {
            error = path + ": pixel " + std::to_string(i) + " is colour " +
                    std::to_string(indices[i]) + ", but the palette has " +
                    std::to_string(entries) + " colours";
            return false;
        }
    }
    Job job;
    job.w = w;
    job.h = h;
    job.color_type = PNG_COLOR_TYPE_PALETTE;
    job.pixels = indices;
    for (std::size_t i = 0; i < entries; ++i) {
        // Entry 2 comes from bytes 6, 7 and 8.
        job.palette.push_back(
            {palette_rgb8[3 * i], palette_rgb8[3 * i + 1], palette_rgb8[3 * i + 2]});
    }
    return write_png(path, job, 1, error);
}

// `w`, `h` and `indices` are set only after a complete read; a failure part way leaves them as
// they were.
bool read_png_indexed(const std::string& path, int& w, int& h, std::vector<std::uint8_t>& indices,
                      std::string& error, std::size_t max_pixels) {
    Job job;
    job.max_pixels = max_pixels;
    // A FIFO or a device in a picture's place is refused, never waited on.
    const int fd = safefile::open_regular(path, error);
    if (fd < 0) return false;
    // On success the stream owns the descriptor and fclose closes both. On failure the descriptor
    // is still ours and is closed by hand, after errno has been read.
    job.file = ::fdopen(fd, "rb");
    if (job.file == nullptr) {
        error = system_error(path, "cannot open");
        ::close(fd);
        return false;
    }
    unsigned char signature[8] = {};
    // A file shorter than 8 bytes gets the same answer as one with the wrong signature.
    if (std::fread(signature, 1, sizeof signature, job.file) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0) {
        std::fclose(job.file);
        error = path + ": not a PNG file";
        return false;
    }
    // libpng is not told that the signature has been consumed, so it must find it again at the
    // start.
    std::rewind(job.file);
    std::vector<std::uint8_t> pixels;
    job.out = &pixels;
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
    if (job.png != nullptr) job.info = png_create_info_struct(job.png);
    const bool ok = job.info != nullptr && run_read(job);
    if (job.png != nullptr) png_destroy_read_struct(&job.png, &job.info, nullptr);
    std::fclose(job.file);
    if (!ok) {
        error = path + ": " + (job.message[0] ? job.message : "out of memory");
        return false;
    }
    w = job.w;
    h = job.h;
    indices = std::move(pixels);
    return true;
}

}  // namespace wad
