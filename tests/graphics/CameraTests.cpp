// The camera: its keys, their order and overrides, the eye's movement and the rebuilt view.
#include <cmath>

#include "GraphicsTestSupport.h"

namespace graphics_test {
namespace {

using CameraTest = GraphicsTest;

// The fixture puts the eye at (0, 0, -10) and zeroes the view, so every element checked here was
// written by UpdateCamera. Looking at the origin along +z needs no rotation, which leaves the
// identity with the eye's distance, 10, in the translation row.
TEST_F(CameraTest, FirstUpdateWithoutKeysGivesATranslationByTen) {
  UpdateCamera(0.016f);
  const float expected[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 10, 1}};
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column)
      EXPECT_FLOAT_EQ(camera.view.m[row][column], expected[row][column]) << row << ", " << column;
  EXPECT_EQ(camera.eye.x, 0.0f);
  EXPECT_EQ(camera.eye.y, 0.0f);
  EXPECT_EQ(camera.eye.z, -10.0f);
}

// The codes are the letters A, D, S and W. Other journal lines are skipped, so the test fixes the
// order of these five calls, with the view built only after the last key is read.
TEST_F(CameraTest, QueriesAdswOnceEachThenRebuildsTheView) {
  UpdateCamera(0.0f);
  std::vector<std::string> calls;
  for (const std::string& line : journal::Lines()) {
    if (NameOf(line) == "GetAsyncKeyState") calls.push_back(line);
    if (NameOf(line) == "D3DXMatrixLookAtLH") calls.push_back("D3DXMatrixLookAtLH");
  }
  const std::vector<std::string> expected = {"GetAsyncKeyState 65", "GetAsyncKeyState 68", "GetAsyncKeyState 83",
                                             "GetAsyncKeyState 87", "D3DXMatrixLookAtLH"};
  EXPECT_EQ(calls, expected);
}

struct KeyCase {
  const char* name;
  std::vector<int> keys;
  float x;
  float y;
};

// Half a second at 3 units per second gives 1.5, which a float holds exactly, so exact comparison
// works. With A and D both down the result is 1.5 rather than 0: the later key replaces the
// earlier one, they don't cancel.
TEST_F(CameraTest, KeysMoveTheEyeAtThreeUnitsPerSecondLaterKeyOfAPairWinning) {
  const KeyCase cases[] = {
      {"none", {}, 0.0f, 0.0f},
      {"A", {'A'}, -1.5f, 0.0f},
      {"D", {'D'}, 1.5f, 0.0f},
      {"A and D", {'A', 'D'}, 1.5f, 0.0f},
      {"S", {'S'}, 0.0f, 1.5f},
      {"W", {'W'}, 0.0f, -1.5f},
      {"S and W", {'S', 'W'}, 0.0f, -1.5f},
      {"D and S", {'D', 'S'}, 1.5f, 1.5f},
      {"arrows", {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN}, 0.0f, 0.0f},
      {"other letters", {'Q', 'E', 'Z', 'X'}, 0.0f, 0.0f},
  };
  for (const KeyCase& test : cases) {
    journal::Reset();
    // All cases share one test, so every key that any case uses is released first; otherwise a key
    // held by one case would move the eye in the next.
    for (int key : {int('A'), int('D'), int('S'), int('W'), int('Q'), int('E'), int('Z'), int('X'), VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN})
      journal::SetKeyDown(key, false);
    for (int key : test.keys) journal::SetKeyDown(key, true);
    camera.eye = D3DXVECTOR3(0.0f, 0.0f, -10.0f);
    UpdateCamera(0.5f);
    EXPECT_EQ(camera.eye.x, test.x) << test.name;
    EXPECT_EQ(camera.eye.y, test.y) << test.name;
    EXPECT_EQ(camera.eye.z, -10.0f) << test.name;
  }
}

TEST_F(CameraTest, HoldingAKeyForASecondMovesThreeUnits) {
  journal::SetKeyDown('D', true);
  // Sixty steps of about 0.05 add up rounding errors, hence the tolerance.
  for (int frame = 0; frame < 60; ++frame) UpdateCamera(1.0f / 60.0f);
  EXPECT_NEAR(camera.eye.x, 3.0f, 1e-5f);
  journal::SetKeyDown('D', false);
  journal::SetKeyDown('W', true);
  for (int frame = 0; frame < 4; ++frame) UpdateCamera(0.25f);
  EXPECT_NEAR(camera.eye.y, -3.0f, 1e-6f);
}

TEST_F(CameraTest, ViewAlwaysLooksAtTheOriginFromTheEye) {
  journal::SetKeyDown('D', true);
  journal::SetKeyDown('S', true);
  UpdateCamera(2.0f);  // eye at (6, 6, -10)
  // Multiplies the point as a row vector with w = 1, so row 3 of the view adds the translation.
  const auto transform = [](float x, float y, float z, int column) {
    const D3DXMATRIX& v = camera.view;
    return x * v.m[0][column] + y * v.m[1][column] + z * v.m[2][column] + v.m[3][column];
  };
  const float distance = std::sqrt(6.0f * 6.0f + 6.0f * 6.0f + 10.0f * 10.0f);
  // The eye must land on the view-space origin, and the world origin straight ahead on +z at
  // sqrt(172), about 13.11.
  for (int column = 0; column < 3; ++column) {
    EXPECT_NEAR(transform(6.0f, 6.0f, -10.0f, column), 0.0f, 1e-5f) << column;
    EXPECT_NEAR(transform(0.0f, 0.0f, 0.0f, column), column == 2 ? distance : 0.0f, 1e-5f) << column;
  }
}

}  // namespace
}  // namespace graphics_test
