// D3DX matrix helpers, in single precision and the row-vector convention (points multiply on the left).
#include <d3dx9.h>

#include <cmath>

#include "journal/journal.h"

namespace {

// Builds identity, product, view, projection and translation matrices in storage the caller
// supplies. Each exported function records its arguments in the journal before it checks any
// pointer, so a call with a null argument is recorded too. A null pointer then gives a null return
// with nothing written; otherwise the function returns out, which lets calls be nested. The vector
// helpers serve only the look-at matrix.
struct Vector {
  float x, y, z;
};

Vector Subtract(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector Cross(const Vector& a, const Vector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const Vector& a, const D3DXVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector stays zero, as D3DXVec3Normalize leaves it.
Vector Normalize(const Vector& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // Keeps 0/0 from putting NaN in the view matrix. When eye equals at, zAxis is zero, both cross
  // products follow it, and only the corner 1 is left.
  if (length == 0.0f) return {0.0f, 0.0f, 0.0f};
  return {v.x / length, v.y / length, v.z / length};
}

void SetIdentity(D3DXMATRIX& m) {
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) m.m[row][column] = row == column ? 1.0f : 0.0f;
}

}  // namespace

D3DXMATRIX* WINAPI D3DXMatrixIdentity(D3DXMATRIX* out) {
  platform::journal::Record("D3DXMatrixIdentity", static_cast<const void*>(out));
  platform::journal::ShouldFail("D3DXMatrixIdentity");
  if (out == nullptr) return nullptr;
  SetIdentity(*out);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* left, const D3DXMATRIX* right) {
  platform::journal::Record("D3DXMatrixMultiply", static_cast<const void*>(out), static_cast<const void*>(left),
                            static_cast<const void*>(right));
  platform::journal::ShouldFail("D3DXMatrixMultiply");
  if (out == nullptr || left == nullptr || right == nullptr) return nullptr;
  D3DXMATRIX product;  // out may be left or right
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      // Row of left times column of right, so a row vector goes through left first and right
      // second.
      product.m[row][column] = left->m[row][0] * right->m[0][column] + left->m[row][1] * right->m[1][column] +
                               left->m[row][2] * right->m[2][column] + left->m[row][3] * right->m[3][column];
    }
  }
  *out = product;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up) {
  if (platform::journal::Enabled()) {
    // The coordinates are read here, ahead of the null check below, so they are recorded only when
    // all three pointers are set; otherwise the pointers themselves are.
    if (eye != nullptr && at != nullptr && up != nullptr) {
      platform::journal::Record("D3DXMatrixLookAtLH", static_cast<const void*>(out), eye->x, eye->y, eye->z, at->x,
                                at->y, at->z, up->x, up->y, up->z);
    } else {
      platform::journal::Record("D3DXMatrixLookAtLH", static_cast<const void*>(out), static_cast<const void*>(eye),
                                static_cast<const void*>(at), static_cast<const void*>(up));
    }
  }
  platform::journal::ShouldFail("D3DXMatrixLookAtLH");
  if (out == nullptr || eye == nullptr || at == nullptr || up == nullptr) return nullptr;
  const Vector zAxis = Normalize(Subtract(*at, *eye));
  // The operand order makes the basis left-handed: up (0,1,0) with zAxis (0,0,1) gives (1,0,0).
  // Swapping them would mirror the view.
  const Vector xAxis = Normalize(Cross({up->x, up->y, up->z}, zAxis));
  // Needs no normalizing, as both operands are unit length and perpendicular. It replaces up,
  // which therefore need not be perpendicular to the view direction.
  const Vector yAxis = Cross(zAxis, xAxis);
  *out = D3DXMATRIX(xAxis.x, yAxis.x, zAxis.x, 0.0f,
                    xAxis.y, yAxis.y, zAxis.y, 0.0f,
                    xAxis.z, yAxis.z, zAxis.z, 0.0f,
                    -Dot(xAxis, *eye), -Dot(yAxis, *eye), -Dot(zAxis, *eye), 1.0f);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, FLOAT fovY, FLOAT aspect, FLOAT zNear, FLOAT zFar) {
  platform::journal::Record("D3DXMatrixPerspectiveFovLH", static_cast<const void*>(out), fovY, aspect, zNear, zFar);
  platform::journal::ShouldFail("D3DXMatrixPerspectiveFovLH");
  if (out == nullptr) return nullptr;
  // fovY is the full vertical angle in radians: a right angle gives yScale 1, and aspect 2 then
  // gives xScale 0.5.
  const float yScale = 1.0f / std::tan(fovY / 2.0f);
  const float xScale = yScale / aspect;
  // Maps zNear to 0 and zFar to 1 after the divide by w, which is the view-space z. With 1 and 3,
  // depth is 1.5 and the offset -1.5, so z = 3 gives (4.5 - 1.5) / 3 = 1. The two distances must
  // differ.
  const float depth = zFar / (zFar - zNear);
  *out = D3DXMATRIX(xScale, 0.0f, 0.0f, 0.0f,
                    0.0f, yScale, 0.0f, 0.0f,
                    0.0f, 0.0f, depth, 1.0f,
                    0.0f, 0.0f, -(zNear * zFar) / (zFar - zNear), 0.0f);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* out, FLOAT x, FLOAT y, FLOAT z) {
  platform::journal::Record("D3DXMatrixTranslation", static_cast<const void*>(out), x, y, z);
  platform::journal::ShouldFail("D3DXMatrixTranslation");
  if (out == nullptr) return nullptr;
  SetIdentity(*out);
  // The offset goes in the fourth row, which a row vector's w of 1 multiplies.
  out->_41 = x;
  out->_42 = y;
  out->_43 = z;
  return out;
}
