// D3DX matrix helpers against the values the viewer's camera and projection depend on.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "journal/journal.h"

namespace {

// Index i maps to row i / 4 and column i % 4, so the expected arrays read row by row and entry 14
// is _43. A tolerance of 0 demands equal values, though negative zero still passes as zero.
void ExpectRows(const D3DXMATRIX& m, const float (&expected)[16], float tolerance) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i / 4][i % 4], expected[i], tolerance) << "element " << i;
}

// Copies the representation, which lets a test tell 0.0f (all bits clear) from -0.0f (sign bit
// set). The two compare equal as floats.
uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(MatrixTest, PerspectiveOfTheScene) {
  D3DXMATRIX projection;
  // Field of view pi/3, aspect 4/3, near 0.1 and far 100, given bit for bit as the scene gives them.
  ASSERT_EQ(D3DXMatrixPerspectiveFovLH(&projection, FromBits(0x3F860A92), FromBits(0x3FAAAAAB), FromBits(0x3DCCCCCD),
                                       FromBits(0x42C80000)),
            &projection);
  // 1.732051 / (4/3) = 1.299038.
  EXPECT_NEAR(projection._11, 1.299038f, 1e-6f);  // xScale = yScale / aspect
  EXPECT_NEAR(projection._22, 1.732051f, 1e-6f);  // yScale = cot(fov / 2)
  // far / (far - near) = 100 / 99.9 = 1.001001; _43 below is that times -near.
  EXPECT_NEAR(projection._33, 1.001001f, 1e-6f);
  EXPECT_EQ(projection._34, 1.0f);
  EXPECT_NEAR(projection._43, -0.1001001f, 1e-7f);
  EXPECT_EQ(projection._44, 0.0f);
  // Compared by bits, so a negative zero in one of the unused elements fails here although it
  // would pass a float comparison.
  for (float value : {projection._12, projection._13, projection._14, projection._21, projection._23, projection._24,
                      projection._31, projection._32, projection._41, projection._42})
    EXPECT_EQ(Bits(value), 0u);
}

TEST(MatrixTest, LookAtFromTheStartingEyeIsATranslationByTen) {
  const D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
  D3DXMATRIX view;
  ASSERT_EQ(D3DXMatrixLookAtLH(&view, &eye, &at, &up), &view);
  // The view axes equal the world axes, so only the last row differs from identity. Its z entry is
  // -(zaxis . eye) = -(-10) = 10.
  const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1};
  ExpectRows(view, expected, 0.0f);
}

TEST(MatrixTest, LookAtFromAMovedEyeFollowsTheFormula) {
  const D3DXVECTOR3 eye(3, 2, -10), at(0, 0, 0), up(0, 1, 0);
  D3DXMATRIX view;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  // zaxis = normalise(at - eye), xaxis = normalise(up x zaxis), yaxis = zaxis x xaxis, worked in doubles.
  const double length = std::sqrt(9.0 + 4.0 + 100.0);
  const double z[3] = {-3 / length, -2 / length, 10 / length};
  double x[3] = {z[2], 0, -z[0]};  // (0,1,0) x z
  // The eye sits above the target, so up is not perpendicular to zaxis and the cross product is
  // shorter than 1. It has to be normalised, while yaxis below is the product of two perpendicular
  // unit vectors and needs no such step.
  const double xLength = std::sqrt(x[0] * x[0] + x[2] * x[2]);
  x[0] /= xLength;
  x[2] /= xLength;
  const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
  const double e[3] = {3, 2, -10};
  auto dot = [&](const double* v) { return v[0] * e[0] + v[1] * e[1] + v[2] * e[2]; };
  // The axes are the columns of the matrix, so each row takes one component from x, y and z in
  // turn. The last row holds the negated dot products with the eye.
  const float expected[16] = {float(x[0]), float(y[0]), float(z[0]), 0, float(x[1]), float(y[1]), float(z[1]), 0,
                              float(x[2]), float(y[2]), float(z[2]), 0, float(-dot(x)), float(-dot(y)), float(-dot(z)), 1};
  // The largest entry is -(zaxis . eye) = sqrt(113), about 10.63, where neighbouring floats lie
  // nearly 1e-6 apart. The tolerance therefore leaves room for about two steps of rounding.
  ExpectRows(view, expected, 2e-6f);
  // The eye maps to the origin of view space.
  const float viewX = 3 * view._11 + 2 * view._21 - 10 * view._31 + view._41;
  const float viewZ = 3 * view._13 + 2 * view._23 - 10 * view._33 + view._43;
  EXPECT_NEAR(viewX, 0.0f, 1e-5f);
  EXPECT_NEAR(viewZ, 0.0f, 1e-5f);
}

TEST(MatrixTest, TranslationIdentityAndMultiply) {
  D3DXMATRIX translation;
  ASSERT_EQ(D3DXMatrixTranslation(&translation, -3, 0, 0), &translation);
  // With row vectors the offset belongs in the last row, not the last column.
  const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -3, 0, 0, 1};
  ExpectRows(translation, expected, 0.0f);

  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  D3DXMATRIX product;
  D3DXMatrixMultiply(&product, &translation, &identity);
  ExpectRows(product, expected, 0.0f);

  // Row vectors: translating by (-3,0,0) and then by (1,2,3) adds them; the result may alias an input.
  D3DXMATRIX second;
  D3DXMatrixTranslation(&second, 1, 2, 3);
  // The output is also the left operand, so an implementation that stored elements while still
  // reading that operand would corrupt later sums. The offsets add to -3 + 1 = -2, 2 and 3.
  D3DXMatrixMultiply(&translation, &translation, &second);
  const float sum[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -2, 2, 3, 1};
  ExpectRows(translation, sum, 0.0f);

  // This matrix is not symmetric, so a transposed result shows: _43 would then hold row 3 . column
  // 4 = 440 instead of 542.
  D3DXMATRIX a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  D3DXMatrixMultiply(&product, &a, &a);
  EXPECT_EQ(product._11, 90.0f);   // row 1 . column 1 = 1 + 10 + 27 + 52
  EXPECT_EQ(product._43, 542.0f);  // row 4 . column 3 = 39 + 98 + 165 + 240
}

TEST(MatrixTest, HelpersAreJournalled) {
  // Other tests call the same helpers, and the checks below expect exactly one line for each, so
  // the journal has to start afresh.
  platform::journal::Reset();
  D3DXMATRIX m;
  const D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&m, &eye, &at, &up);
  D3DXMatrixTranslation(&m, 3, 0, 0);
  const auto lookAt = platform::journal::LinesOf("D3DXMatrixLookAtLH");
  ASSERT_EQ(lookAt.size(), 1u);
  // The match begins after the output pointer, whose address varies between runs. Eye, target and
  // up follow as nine plain components.
  EXPECT_NE(lookAt[0].find(", 0, 0, -10, 0, 0, 0, 0, 1, 0"), std::string::npos) << lookAt[0];
  const auto translation = platform::journal::LinesOf("D3DXMatrixTranslation");
  ASSERT_EQ(translation.size(), 1u);
  EXPECT_NE(translation[0].find(", 3, 0, 0"), std::string::npos) << translation[0];
  platform::journal::Stop();
}

}  // namespace
