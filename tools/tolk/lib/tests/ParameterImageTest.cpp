/*
 * Checks the byte image that holds the parameters of a block: where each parameter lies, how one
 * is read or overwritten, and what happens when the image is too short. The tests build a block by
 * hand, let imageLayout derive the offsets from the field types and a pointer size, and pass the
 * layout entries to the functions that read and write. The same pointer size must be used for the
 * layout and for reading, since it decides how many bytes a pointer parameter takes.
 */
#include <gtest/gtest.h>

#include "Error.h"
#include "ParameterImage.h"

namespace {

using namespace tolk;
using Bytes = std::vector<uint8_t>;

// A block whose parameters mix sizes, with an output and a state field among them
// that take no room in the image.
BlockField field(const char* name, FieldKind kind, ValueType type) {
    BlockField f;
    f.name = name;
    f.kind = kind;
    f.type = type;
    return f;
}

// The fields carry no offsets and imageLength stays unset, as the layout is worked out from kinds,
// types and order alone. Tests pick fields by index, so a new field belongs at the end.
Block mixedBlock() {
    Block b;
    b.name = "gen";
    b.parameterId = 7;
    b.fields = {field("ID", FieldKind::Id, ValueType::Uint16),
                field("out", FieldKind::Output, ValueType::FiP16),
                field("scale", FieldKind::Parameter, ValueType::Int16),
                field("table", FieldKind::Parameter, ValueType::Pointer),
                field("enable", FieldKind::Parameter, ValueType::Bool),
                field("phase", FieldKind::State, ValueType::Uint16),
                field("gain", FieldKind::Parameter, ValueType::FiP16)};
    return b;
}

std::vector<size_t> offsets(const std::vector<ImageField>& layout) {
    std::vector<size_t> out;
    for (const ImageField& f : layout) {
        out.push_back(f.offset);
    }
    return out;
}

TEST(TolkParameterImage, Layout_PacksParametersWithoutPadding) {
    const Block b = mixedBlock();
    // With 4-byte pointers scale takes bytes 0 to 1, table 2 to 5, enable 6 and gain 7 to 8, 9
    // bytes in all. Nothing is aligned: gain starts at an odd offset. With 8-byte pointers, table
    // pushes the last two to 10 and 11.
    EXPECT_EQ(offsets(imageLayout(b, 4)), (std::vector<size_t>{0, 2, 6, 7}));
    EXPECT_EQ(offsets(imageLayout(b, 8)), (std::vector<size_t>{0, 2, 10, 11}));
    EXPECT_EQ(imageLayout(b, 4)[3].field->name, "gain");
}

TEST(TolkParameterImage, PutField_ChangesOnlyThatField) {
    const Block b = mixedBlock();
    const auto layout = imageLayout(b, 4);
    // The numbers are little-endian: the last two bytes are 0x4000, which is 16384 / 32768 = 0.5
    // as FiP16. Writing -0.5 gives 0xC000, so only the final byte changes.
    Bytes image = {0x01, 0x02, 0xA0, 0xA1, 0xA2, 0xA3, 0x01, 0x00, 0x40};
    const ImageField& gain = layoutField(layout, b, b.fields[6]);
    putImageField(image, gain, encodeValue(ValueType::FiP16, "-0.5"));
    EXPECT_EQ(image, (Bytes{0x01, 0x02, 0xA0, 0xA1, 0xA2, 0xA3, 0x01, 0x00, 0xC0}));
    EXPECT_DOUBLE_EQ(*imageValue(gain, image, 4).real, -0.5);
    EXPECT_EQ(imageValue(layout[0], image, 4).raw, 0x0201);
    // The top bit of the pointer is set, and its raw value must still come out positive.
    EXPECT_EQ(imageValue(layout[1], image, 4).raw, 0xA3A2A1A0);
}

TEST(TolkParameterImage, FieldsOutsideTheImage_AreRefused) {
    Block b = mixedBlock();
    const auto layout = imageLayout(b, 4);
    // One byte too few: gain needs bytes 7 and 8, and an image of 8 bytes ends at byte 7. A field
    // that is only partly inside must be refused for reading and for writing.
    Bytes shortImage(8);
    EXPECT_THROW(imageValue(layout[3], shortImage, 4), Error);
    EXPECT_THROW(putImageField(shortImage, layout[3], {0, 0}), Error);
    EXPECT_THROW(layoutField(layout, b, b.fields[1]), Error);  // an output, not a parameter
}

TEST(TolkParameterImage, LengthOtherThanDescribed_IsRefusedNamingBoth) {
    Block b = mixedBlock();
    // 9 is the sum of the parameters with 4-byte pointers: 2 + 4 + 1 + 2.
    b.imageLength = 9;
    EXPECT_NO_THROW(checkImageLength(b, Bytes(9)));
    try {
        checkImageLength(b, Bytes(7));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("is 7 bytes, the description says 9"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
