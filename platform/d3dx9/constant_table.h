// ID3DXConstantTable over a shader's constant-table block, and the D3DX shader inspection functions.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <cstddef>

namespace platform::d3dx9 {

// Makes a table from a CTAB payload (the bytes after the tag). D3DXERR_INVALIDDATA for a malformed block.
// The table starts with one reference.
HRESULT CreateConstantTable(const uint8_t* payload, size_t size, ID3DXConstantTable** table);

}  // namespace platform::d3dx9
