// Binning: every tile lists, in the primitives' order, the triangles that may touch it, and no others.
#include <gtest/gtest.h>

#include <vector>

#include "raster/tiles.h"

namespace {

using namespace platform::raster;

// A triangle over the pixel box [x0, x1] x [y0, y1]; its first edge is A x + B y + C >= 0, the others let
// everything in, so that "may touch" is exact.
Triangle Box(int x0, int y0, int x1, int y1, int64_t a = 0, int64_t b = 0, int64_t c = 0) {
  Triangle t{};
  t.minX = x0;
  t.minY = y0;
  t.maxX = x1;
  t.maxY = y1;
  t.edgeA[0] = a;
  t.edgeB[0] = b;
  t.edgeC[0] = c;
  return t;
}

// What the tile at (column, row) must list: the triangles whose box reaches it and whose first edge holds at
// some pixel centre of box and tile together (the edge is linear: at a corner, if anywhere).
std::vector<uint32_t> Expected(const std::vector<Triangle>& triangles, int column, int row) {
  std::vector<uint32_t> listed;
  for (uint32_t i = 0; i < triangles.size(); ++i) {
    const Triangle& t = triangles[i];
    const int x0 = std::max(column * kTileSize, t.minX), x1 = std::min(column * kTileSize + kTileSize - 1, t.maxX);
    const int y0 = std::max(row * kTileSize, t.minY), y1 = std::min(row * kTileSize + kTileSize - 1, t.maxY);
    if (x0 > x1 || y0 > y1) continue;
    bool holds = false;
    for (int x : {x0, x1})
      for (int y : {y0, y1}) holds |= t.edgeA[0] * x + t.edgeB[0] * y + t.edgeC[0] >= 0;
    if (holds) listed.push_back(i);
  }
  return listed;
}

TEST(Binning, EachTileListsItsTrianglesInOrder) {
  const TileGrid grid{5, 4};
  struct Case {
    const char* name;
    std::vector<Triangle> triangles;
  };
  const Case cases[] = {
      {"none", {}},
      {"one tile", {Box(140, 70, 150, 90)}},
      {"the last tile", {Box(4 * 64, 3 * 64, 5 * 64 - 1, 4 * 64 - 1)}},
      // x <= 100: columns 0 and 1 of the box only.
      {"cut by an edge", {Box(10, 5, 250, 180, -1, 0, 100)}},
      {"overlapping, apart and cut",
       {Box(0, 0, 319, 255), Box(200, 130, 210, 140), Box(70, 70, 300, 200, 0, -1, 150), Box(0, 0, 10, 10),
        Box(130, 0, 140, 255)}},
  };
  for (const Case& test : cases) {
    Bin bin;
    bin.triangles = test.triangles;
    BinTriangles(grid, bin);
    for (int row = -1; row <= grid.rows; ++row) {
      for (int column = -1; column <= grid.columns; ++column) {
        const auto [start, end] = BinTileRange(bin, column, row);
        const std::vector<uint32_t> listed(bin.tileTriangles.begin() + start, bin.tileTriangles.begin() + end);
        const bool inside = row >= 0 && row < grid.rows && column >= 0 && column < grid.columns;
        EXPECT_EQ(listed, inside ? Expected(test.triangles, column, row) : std::vector<uint32_t>{})
            << test.name << " tile " << column << "," << row;
      }
    }
  }
}

// A bin is made again for every flush: what an earlier, bigger one listed is gone.
TEST(Binning, ABinMadeAgainListsOnlyItsNewTriangles) {
  const TileGrid grid{5, 4};
  Bin bin;
  bin.triangles = {Box(0, 0, 319, 255), Box(10, 10, 20, 20)};
  BinTriangles(grid, bin);
  bin.triangles = {Box(200, 200, 210, 210)};
  BinTriangles(grid, bin);
  for (int row = 0; row < grid.rows; ++row) {
    for (int column = 0; column < grid.columns; ++column) {
      const auto [start, end] = BinTileRange(bin, column, row);
      EXPECT_EQ(end - start, column == 3 && row == 3 ? 1u : 0u) << column << "," << row;
    }
  }
}

}  // namespace
