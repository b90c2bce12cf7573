// Colour arithmetic: the vertex colour packing and the per-material colour division.
#include <bit>
#include <cmath>
#include <limits>

#include "GraphicsTestSupport.h"
#include "graphics/Shader.h"

namespace graphics_test {
namespace {

struct ChannelCase {
  float value;
  uint8_t byte;
};

TEST(ColorPackingTest, ChannelsAreTruncatedProductsKeptToTheirLowEightBits) {
  const ChannelCase cases[] = {
      {1.0f, 255},
      {0.5f, 127},  // 127.5 truncated
      {0.2f, 51},
      {0.1f, 25},
      {0.0f, 0},
      {-0.0f, 0},
      {0.99999994f, 254},  // the float below 1: 254.99998 truncated
      {2.0f, 254},         // 510 wraps
      {-0.5f, 129},        // -127 wraps
      {-1.0f, 1},          // -255 wraps
      {-0.001f, 0},        // -0.255 truncates toward zero
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0},
      {-std::numeric_limits<float>::infinity(), 0},
      {10000000.0f, 0},  // product beyond the 32-bit range gives 0x80000000
      {-10000000.0f, 0},
      {8421504.0f, 128},   // 2147483520, the largest product in range: 0x7FFFFF80
      {8421505.0f, 0},     // rounds to 2^31, just out of range
      {-8421504.0f, 128},  // -2147483520: 0x80000080
  };
  for (const ChannelCase& test : cases) {
    EXPECT_EQ(PackColorChannel(test.value), test.byte) << test.value;
  }
}

TEST(ColorPackingTest, PackedColourHasFullAlphaAndRedInTheThirdByte) {
  const float color[3] = {1.0f, 0.5f, 0.0f};
  const D3DCOLOR packed = PackColor(color);
  EXPECT_EQ(packed, 0xFFFF7F00u);
  uint8_t bytes[4];
  std::memcpy(bytes, &packed, 4);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x7F);
  EXPECT_EQ(bytes[2], 0xFF);
  EXPECT_EQ(bytes[3], 0xFF);
}

struct DivisionCase {
  MaterialColor color;
  uint32_t bits[3];
};

TEST(PerMaterialColorTest, ChannelsAreDividedBy255WithoutClamping) {
  const DivisionCase cases[] = {
      {{255, 128, 0}, {0x3F800000, 0x3F008081, 0x00000000}},
      {{510, -255, 1}, {0x40000000, 0xBF800000, 0x3B808081}},  // 2.0, -1.0, 0.00392156886
      {{255, 255, 255}, {0x3F800000, 0x3F800000, 0x3F800000}},
  };
  for (const DivisionCase& test : cases) {
    const std::array<float, 3> value = PerMaterialColor(test.color);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(value[i]), test.bits[i]) << test.color[i];
  }
}

TEST(PerMaterialColorTest, IsTheCorrectlyRoundedQuotientNotAReciprocalProduct) {
  int differentFromReciprocal = 0;
  const float reciprocal = 1.0f / 255.0f;
  for (int32_t v = 0; v <= 255; ++v) {
    const float value = PerMaterialColor({v, 0, 0})[0];
    // The exact quotient, rounded once to single precision.
    EXPECT_EQ(value, static_cast<float>(v / 255.0)) << v;
    if (value != static_cast<float>(v) * reciprocal) ++differentFromReciprocal;
  }
  EXPECT_EQ(differentFromReciprocal, 126);
}

}  // namespace
}  // namespace graphics_test
