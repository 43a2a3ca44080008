// SPDX-License-Identifier: MIT
#include "wad/png.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_dir.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads any PNG as 8-bit RGB with libpng's own simplified reader.
bool read_rgb(const std::string& path, int& w, int& h, Bytes& rgb) {
    png_image image{};
    // libpng's simplified reader requires the version to be set before the first call and the rest
    // of the structure to be zero.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Asking for RGB makes libpng turn palette indices into colours. The format must be set before
    // the next line, because PNG_IMAGE_SIZE depends on it.
    image.format = PNG_FORMAT_RGB;
    rgb.assign(PNG_IMAGE_SIZE(image), 0);
    // A row stride of 0 means tightly packed rows, which matches the buffer size. No background
    // colour and no colour map are needed for this format.
    const bool ok = png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
    w = static_cast<int>(image.width);
    h = static_cast<int>(image.height);
    png_image_free(&image);
    return ok;
}

Bytes grey_palette() {
    Bytes palette;
    // Colour i is the grey (i, i, i), which gives 256 * 3 = 768 bytes.
    for (int i = 0; i < 256; ++i) palette.insert(palette.end(), 3, static_cast<std::uint8_t>(i));
    return palette;
}

TEST(WadPng, IndexedPicturesKeepEveryIndexAndTheirColours) {
    wadtest::ScratchDir dir;
    const std::string path = dir / "cells.png";
    const int w = 5, h = 3;
    // The 15 indices include both ends of the range, 0 and 255, and repeat 0 so that a reader
    // dropping or renumbering colours would be caught.
    const Bytes indices = {0, 1, 2, 3, 255, 0, 0, 128, 0, 0, 254, 17, 0, 99, 0};
    Bytes palette = grey_palette();
    palette[0] = 10;  // colour 0 is not black, so that a reader taking colours would notice
    std::string error;
    ASSERT_TRUE(wad::write_png_indexed(path, w, h, indices, palette, error)) << error;

    int rw = 0, rh = 0;
    Bytes back;
    ASSERT_TRUE(wad::read_png_indexed(path, rw, rh, back, error)) << error;
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(back, indices);

    Bytes rgb;
    // The second read goes through libpng alone, so it checks the stored palette without relying
    // on the project's own reader.
    ASSERT_TRUE(read_rgb(path, rw, rh, rgb));
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // Pixel 0 has index 0, so its red must be the changed value 10 while its blue is still 0.
        EXPECT_EQ(rgb[3 * i], palette[3 * indices[i]]) << "pixel " << i;
        EXPECT_EQ(rgb[3 * i + 2], palette[3 * indices[i] + 2]) << "pixel " << i;
    }
}

TEST(WadPng, RgbPicturesHoldTheirPixels) {
    wadtest::ScratchDir dir;
    const std::string path = dir / "sheet.png";
    const int w = 4, h = 2;
    Bytes rgb;
    // The 24 bytes run from 0 to 23 * 11 = 253 without wrapping. All differ, so swapped channels
    // or rows cannot go unnoticed.
    for (int i = 0; i < w * h * 3; ++i) rgb.push_back(static_cast<std::uint8_t>(i * 11));
    std::string error;
    ASSERT_TRUE(wad::write_png_rgb(path, w, h, rgb, error)) << error;
    int rw = 0, rh = 0;
    Bytes back;
    ASSERT_TRUE(read_rgb(path, rw, rh, back));
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(back, rgb);
}

TEST(WadPng, ReadRefusesWhatIsNotAnEightBitPalettePicture) {
    wadtest::ScratchDir dir;
    std::string error;
    const Bytes rgb(2 * 2 * 3, 50);
    ASSERT_TRUE(wad::write_png_rgb(dir / "rgb.png", 2, 2, rgb, error));

    // A 16-colour palette picture is stored with 4 bits a pixel.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 2;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 16;
    const Bytes pixels = {0, 1, 2, 15};
    const Bytes colormap(16 * 3, 80);
    // The first 0 tells libpng not to convert to 8 bits, and the second asks for the default row
    // stride.
    ASSERT_TRUE(png_image_write_to_file(&image, (dir / "four-bit.png").c_str(), 0, pixels.data(), 0,
                                        colormap.data()));

    { std::ofstream(dir / "text.png") << "not a picture at all"; }
    // A palette picture cut off in the middle of its pixel data.
    Bytes big(64 * 64);
    // The remainder keeps each index within 0 to 250, so all of them exist in the 256-colour
    // palette and the write itself succeeds.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    ASSERT_TRUE(wad::write_png_indexed(dir / "cut.png", 64, 64, big, grey_palette(), error));
    std::filesystem::resize_file(dir / "cut.png", std::filesystem::file_size(dir / "cut.png") / 2);

    struct Case {
        std::string file, error;
    };
    // In PNG, colour type 2 is RGB and type 3 is a palette, so the second file is refused for its
    // bit depth alone. For the cut file only the file name at the start of the message is checked.
    const Case cases[] = {
        {"rgb.png", "rgb.png: not an 8-bit palette picture (colour type 2, 8 bits)"},
        {"four-bit.png", "four-bit.png: not an 8-bit palette picture (colour type 3, 4 bits)"},
        {"text.png", "text.png: not a PNG file"},
        {"missing.png", "missing.png: cannot open: No such file or directory"},
        {"cut.png", "cut.png: "},
    };
    for (const Case& c : cases) {
        int w = -1, h = -1;
        // A marker value, so that an output cleared or partly filled before the refusal is
        // noticed.
        Bytes indices = {7};
        EXPECT_FALSE(wad::read_png_indexed(dir / c.file, w, h, indices, error)) << c.file;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(indices, Bytes{7}) << c.file << ": a refused picture leaves the output as it was";
    }
}

TEST(WadPng, WriteRefusesBadArgumentsAndLeavesNoFile) {
    wadtest::ScratchDir dir;
    const Bytes four(4, 1);
    const Bytes small_palette = {0, 0, 0, 255, 255, 255};  // two colours
    // The palette counts only when indexed is true, so the RGB case leaves it empty.
    struct Case {
        const char* name;
        bool indexed;
        int w, h;
        Bytes pixels, palette;
        std::string error;
    };
    // An indexed picture needs w * h bytes and an RGB one three times as many, so four bytes are
    // too few for 2 x 3 indexed and for 2 x 2 RGB, which needs 12. A palette must be whole
    // triples, at most 256 of them: 257 * 3 = 771 is too long, and 8 is no multiple of 3. Pixels
    // are counted from 0 in the message.
    const Case cases[] = {
        {"zero width", true, 0, 4, {}, grey_palette(), "a picture of 0 x 4 pixels"},
        {"too few pixels", true, 2, 3, four, grey_palette(),
         "4 bytes of pixels for a picture of 2 x 3"},
        {"too few rgb bytes", false, 2, 2, four, {}, "4 bytes of pixels for a picture of 2 x 2"},
        {"index beyond the palette",
         true,
         2,
         2,
         {0, 1, 2, 1},
         small_palette,
         "pixel 2 is colour 2, but the palette has 2 colours"},
        {"palette of 257 colours", true, 2, 2, four, Bytes(257 * 3, 0), "a palette of 771 bytes"},
        {"palette of partial colours", true, 2, 2, four, Bytes(8, 0), "a palette of 8 bytes"},
    };
    for (const Case& c : cases) {
        // All cases share one path, so a file left behind by any of them would fail the check at
        // the end of the loop.
        const std::string path = dir / "out.png";
        std::string error;
        const bool ok = c.indexed
                            ? wad::write_png_indexed(path, c.w, c.h, c.pixels, c.palette, error)
                            : wad::write_png_rgb(path, c.w, c.h, c.pixels, error);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        // Arguments have to be checked before the file is created, or a failed write has to remove
        // it again.
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }
    std::string error;
    // Three bytes are right for one RGB pixel, so the missing directory is the only reason left to
    // fail.
    EXPECT_FALSE(wad::write_png_rgb(dir / "no/such/dir.png", 1, 1, Bytes(3, 0), error));
    EXPECT_NE(error.find("dir.png: cannot create"), std::string::npos) << error;
}

}  // namespace
