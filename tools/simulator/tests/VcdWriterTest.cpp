/*
 * Checks the text the VCD writer produces, using a stream in memory instead of a file. The fixture
 * owns the stream; a test builds a writer on it, calls start, then change and finish as needed,
 * and compares the part after the header with the exact text expected. The last test needs no
 * stream and looks at signal identifiers alone.
 */
#include "simulator/VcdWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr auto L = simulator::VcdWriter::Value::Low;
constexpr auto H = simulator::VcdWriter::Value::High;
constexpr auto Z = simulator::VcdWriter::Value::Undriven;

// Collects what the writer produces in memory.
class VcdWriterTest : public ::testing::Test {
  protected:
    void SetUp() override { out_ = open_memstream(&buffer_, &size_); }
    void TearDown() override {
        if (out_ != nullptr) {
            std::fclose(out_);
        }
        // The stream allocates this buffer and leaves it to the caller to free. The fclose has to
        // come first, because closing still flushes into it.
        std::free(buffer_);
    }
    std::string text() {
        // Flushing brings buffer_ and size_ up to date with what was written; until then they may
        // be stale.
        std::fflush(out_);
        return std::string(buffer_, size_);
    }
    // The part after $enddefinitions.
    std::string body() {
        std::string all = text();
        size_t at = all.find("$enddefinitions $end\n");
        // 21 is the length of the marker with its newline. If the marker is missing the result is
        // empty, so the comparison fails instead of substr throwing.
        return at == std::string::npos ? "" : all.substr(at + 21);
    }

    std::FILE* out_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
};

TEST_F(VcdWriterTest, Header_DeclaresEverySignalByNameWithNanosecondTimescale) {
    simulator::VcdWriter vcd(out_, "firmware_f051", {"PA0", "PB0", "PC8"});
    vcd.start({L, H, L});
    std::string all = text();
    EXPECT_NE(all.find("$timescale 1 ns $end\n"), std::string::npos);
    EXPECT_NE(all.find("$scope module firmware_f051 $end\n"), std::string::npos);
    EXPECT_NE(all.find("$var wire 1 ! PA0 $end\n"), std::string::npos);
    EXPECT_NE(all.find("$var wire 1 \" PB0 $end\n"), std::string::npos);
    EXPECT_NE(all.find("$var wire 1 # PC8 $end\n"), std::string::npos);
    EXPECT_NE(all.find("$upscope $end\n$enddefinitions $end\n"), std::string::npos);
    EXPECT_EQ(body(), "#0\n$dumpvars\n0!\n1\"\n0#\n$end\n");
}

TEST_F(VcdWriterTest, Changes_AreGroupedByTimeAndRepeatsSuppressed) {
    simulator::VcdWriter vcd(out_, "m", {"A", "B"});
    vcd.start({L, L});
    vcd.change(0, H, 50000);
    vcd.change(1, H, 50000);
    vcd.change(0, H, 60000);  // same level: nothing written, not even the time
    vcd.change(0, L, 100000);
    vcd.finish(250000);
    // The two changes at 50000 share one timestamp, and finish marks 250000 although no level
    // changes there.
    EXPECT_EQ(body(), "#0\n$dumpvars\n0!\n0\"\n$end\n#50000\n1!\n1\"\n#100000\n0!\n#250000\n");
}

TEST_F(VcdWriterTest, ChangeAtTimeZero_FollowsTheDumpWithoutASecondTimestamp) {
    simulator::VcdWriter vcd(out_, "m", {"A"});
    vcd.start({L});
    vcd.change(0, H, 0);
    vcd.finish(0);
    EXPECT_EQ(body(), "#0\n$dumpvars\n0!\n$end\n1!\n");
}

TEST_F(VcdWriterTest, EarlierTime_IsHeldAtTheLastTimeWritten) {
    simulator::VcdWriter vcd(out_, "m", {"A"});
    vcd.start({L});
    vcd.change(0, H, 900);
    // Times in a VCD file must not run backwards, so this change lands under #900.
    vcd.change(0, L, 500);
    vcd.finish(100);  // earlier than the last change: no extra timestamp
    EXPECT_EQ(body(), "#0\n$dumpvars\n0!\n$end\n#900\n1!\n0!\n");
}

TEST_F(VcdWriterTest, UnknownIndexAndChangesAfterFinish_AreIgnored) {
    simulator::VcdWriter vcd(out_, "m", {"A"});
    vcd.start({H});
    vcd.change(-1, L, 10);
    // With one signal only index 0 exists, so -1 and 1 test both sides of the range. The level
    // differs from the starting one, so an accepted change would show.
    vcd.change(1, L, 10);
    vcd.finish(20);
    vcd.change(0, L, 30);
    EXPECT_EQ(body(), "#0\n$dumpvars\n1!\n$end\n#20\n");
    EXPECT_EQ(vcd.indexOf("A"), 0);
    EXPECT_EQ(vcd.indexOf("B"), -1);
}

TEST_F(VcdWriterTest, UndrivenSignal_IsWrittenAsZInTheDumpAndInChanges) {
    simulator::VcdWriter vcd(out_, "m", {"A", "B"});
    vcd.start({Z, L});
    vcd.change(0, H, 100);
    vcd.change(1, Z, 100);
    vcd.change(0, Z, 200);
    vcd.change(0, Z, 300);  // still undriven: nothing written
    vcd.finish(300);
    EXPECT_EQ(body(), "#0\n$dumpvars\nz!\n0\"\n$end\n#100\n1!\nz\"\n#200\nz!\n#300\n");
}

TEST(VcdIdentifier, IsPrintableAndUniqueBeyondOneCharacter) {
    // '!' is 33 and '~' is 126, which makes 94 characters: index 93 is the last with one character
    // and 94 the first with two.
    std::string a = simulator::VcdWriter::identifier(93);
    std::string b = simulator::VcdWriter::identifier(94);
    EXPECT_EQ(a, "~");
    EXPECT_EQ(b.size(), 2u);
    EXPECT_NE(a, b);
    for (char c : b) {
        EXPECT_TRUE(c >= '!' && c <= '~');
    }
}

}  // namespace
