// The ELF reader: the images the ARM build writes, and files it must refuse.
#include "emu/ElfImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "TestImage.h"
#include "emu/Core.h"

namespace {

void put32(std::vector<uint8_t>& file, size_t at, uint32_t value) {
    std::memcpy(file.data() + at, &value, 4);
}

TEST(ElfImage, ArmBuildImage_LoadsItsFlashSegmentsAndSymbols) {
    emu::ElfImage image;
    std::string error;
    ASSERT_TRUE(image.load(F051_IMAGE, error))
        << error << " (build the f051 preset first: cmake --preset f051 && cmake --build "
        << "--preset f051)";
    std::vector<uint8_t> flash(64 * 1024, 0xFF);
    ASSERT_TRUE(image.place(0x08000000u, flash, error)) << error;
    uint32_t stack = 0;
    uint32_t reset = 0;
    std::memcpy(&stack, flash.data(), 4);
    std::memcpy(&reset, flash.data() + 4, 4);
    EXPECT_EQ(stack, 0x20002000u);  // top of the 8 KB SRAM
    const emu::Symbol* resetHandler = image.findSymbol("Reset_Handler");
    ASSERT_NE(resetHandler, nullptr);
    EXPECT_EQ(reset, resetHandler->address | 1u);
    EXPECT_EQ(image.functionAt(reset & ~1u), resetHandler);
    const emu::Symbol* load = image.findSymbol("CPU_Load");
    ASSERT_NE(load, nullptr);
    EXPECT_FALSE(load->function);
    EXPECT_GE(load->address, 0x20000000u);
}

TEST(ElfImage, FilesThatAreNoArmExecutable_AreRefusedWithAReason) {
    const std::vector<uint8_t> good = emutest::elfFile(std::vector<uint8_t>(256, 0));
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* reason;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "not an ELF file"});
    cases.push_back({"text", {'h', 'e', 'l', 'l', 'o'}, "not an ELF file"});
    std::vector<uint8_t> wide = good;
    wide[4] = 2;  // 64-bit
    cases.push_back({"64-bit", wide, "32-bit little-endian"});
    std::vector<uint8_t> x86 = good;
    x86[18] = 3;
    cases.push_back({"another machine", x86, "not an ARM executable"});
    std::vector<uint8_t> cut(good.begin(), good.begin() + 100);
    cases.push_back({"segment past the end", cut, "outside the file"});
    std::vector<uint8_t> headers = good;
    headers[29] = 0xF0;  // program headers far outside the file
    cases.push_back({"program headers outside", headers, "program headers"});
    std::vector<uint8_t> shortMemory = good;
    shortMemory[52 + 21] = 0;  // memsz 0 below the 256 file bytes
    cases.push_back({"file bytes above memory", shortMemory, "more file bytes than memory"});
    std::vector<uint8_t> wraps = good;
    put32(wraps, 52 + 20, 0xF8000001u);  // memsz from 0x08000000 past 4 GB
    cases.push_back({"memory past the address space", wraps, "outside the file or the address"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu::ElfImage image;
        std::string error;
        EXPECT_FALSE(image.parse(c.file, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    emu::ElfImage image;
    std::string error;
    EXPECT_TRUE(image.parse(good, error)) << error;
    std::vector<uint8_t> small(128);
    EXPECT_FALSE(image.place(0x08000000u, small, error));
    EXPECT_NE(error.find("outside the chip's flash"), std::string::npos) << error;
}

// Files that are no image at all are refused before they are read: a directory, and a
// file far larger than any image (sparse here, so the test writes nothing).
TEST(ElfImage, PathsThatAreNoImageFile_AreRefusedUnread) {
    const std::string dir = ::testing::TempDir() + "elf-image-test";
    std::filesystem::create_directories(dir);
    const std::string padded = dir + "/padded.elf";
    {
        std::ofstream file(padded, std::ios::binary);
        const std::vector<uint8_t> good = emutest::elfFile(std::vector<uint8_t>(256, 0));
        file.write(reinterpret_cast<const char*>(good.data()),
                   static_cast<std::streamsize>(good.size()));
    }
    std::filesystem::resize_file(padded, emu::ElfImage::kMaxFileBytes + 1);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir, "is a directory, not an image file"},
        {padded, "larger than any image for these chips"},
        {"/dev/zero", "not a regular file"},
        {dir + "/missing.elf", "cannot open the image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        emu::ElfImage image;
        std::string error;
        EXPECT_FALSE(image.load(c.path, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::filesystem::remove_all(dir);
}

// Segment sizes and the memory the image was linked for are checked against the chip:
// the F051 image does not start on the F072, and a segment may not reach beyond the
// chip's memory while it runs.
TEST(ElfImage, ImagesForOtherMemory_DoNotFitTheChip) {
    emu::ElfImage f051;
    std::string error;
    ASSERT_TRUE(f051.load(F051_IMAGE, error)) << error;
    EXPECT_TRUE(emu::imageFitsChip(f051, sim::Chip::F051, error)) << error;
    EXPECT_FALSE(emu::imageFitsChip(f051, sim::Chip::F072, error));
    EXPECT_NE(error.find("linked for flash that ends at 0x08010000"), std::string::npos) << error;

    std::vector<uint8_t> file = emutest::elfFile(std::vector<uint8_t>(256, 0));
    put32(file, 84, 0x20002000u);       // initial stack pointer: top of the F051's SRAM
    put32(file, 52 + 20, 0x7FFFFFFFu);  // memsz
    emu::ElfImage huge;
    ASSERT_TRUE(huge.parse(file, error)) << error;
    EXPECT_FALSE(emu::imageFitsChip(huge, sim::Chip::F051, error));
    EXPECT_NE(error.find("of 2147483647 bytes at 0x08000000 lies outside this chip's flash"),
              std::string::npos)
        << error;
}

}  // namespace
