// The ELF reader: the images the ARM build writes, and files it must refuse.
#include "emu/ElfImage.h"

#include <gtest/gtest.h>

#include "TestImage.h"

namespace {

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

}  // namespace
