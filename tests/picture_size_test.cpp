/*
 * Runs declared_size over the shared table of headers and compares the result with each row, then
 * checks the verdict of within_bound. Rows without an expected size pass when the reader returns
 * nothing.
 */
#include "analysis/picture_size.h"
#include "picture_size_rows.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>

namespace vanteo {
namespace test {
// Has to be in the namespace of PictureRow, where GoogleTest's lookup finds it.
void PrintTo(const PictureRow& row, std::ostream* out) { *out << row.why; }
}  // namespace test

namespace analysis {
namespace {

class PictureSize : public testing::TestWithParam<test::PictureRow> {};

TEST_P(PictureSize, IsReadAsTheDecoderReadsIt) {
    const test::PictureRow& row = GetParam();
    const std::optional<DeclaredSize> declared = declared_size(row.format, row.bytes);
    // Stops the test when only one side has a size, so the code below never reads an empty
    // optional.
    ASSERT_EQ(declared.has_value(), row.declared.has_value());
    if (!declared) return;
    EXPECT_EQ(declared->width, row.declared->width);
    EXPECT_EQ(declared->height, row.declared->height);
    EXPECT_EQ(declared->pixels, row.declared->pixels);
    EXPECT_EQ(declared->frames, row.declared->frames);
    EXPECT_EQ(within_bound(*declared), row.fits);
}

INSTANTIATE_TEST_SUITE_P(Rows, PictureSize, testing::ValuesIn(test::picture_size_rows()),
                         [](const testing::TestParamInfo<test::PictureRow>& row) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores: "BMP of
                             // 640x480" becomes "BMP_of_640x480". The cast matters because isalnum
                             // is undefined for negative char values.
                             for (const char* c = row.param.why; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
}  // namespace analysis
}  // namespace vanteo
