// Vertex declarations: a validated element table, kept as given and in the renderer's form.
#pragma once

#include <d3d9.h>

#include <vector>

#include "d3d9/object.h"
#include "raster/pipeline.h"

namespace platform::d3d9 {

class VertexDeclaration final : public ChildObject<IDirect3DVertexDeclaration9> {
 public:
  // elements: the table without its end marker, already validated.
  VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements);

  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;

  const std::vector<raster::VertexElement>& Elements() const { return rasterElements_; }

 private:
  void FreeStorage() override;

  std::vector<D3DVERTEXELEMENT9> elements_;
  std::vector<raster::VertexElement> rasterElements_;
};

}  // namespace platform::d3d9
