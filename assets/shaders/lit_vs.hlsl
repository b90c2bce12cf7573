// Vertex shader, compiled for vs_2_0 and vs_3_0 alike: position through model, view and projection (row
// vectors), world normal, texture coordinate and vertex colour passed on. The same constants and registers
// as lit_vs2.asm and lit_vs3.asm.
float4x4 g_transform_modelToWorld : register(c0);
float4x4 g_transform_worldToView : register(c4);
float4x4 g_transform_viewToScreen : register(c8);

struct VertexOut {
  float4 position : POSITION;
  float2 texcoord : TEXCOORD0;
  float3 normal : TEXCOORD1;
  float4 color : COLOR0;
};

VertexOut main(float4 position : POSITION, float3 normal : NORMAL, float2 texcoord : TEXCOORD0,
               float4 color : COLOR0) {
  VertexOut result;
  float4 world = mul(position, g_transform_modelToWorld);
  float4 view = mul(world, g_transform_worldToView);
  result.position = mul(view, g_transform_viewToScreen);
  // The model matrix has no scale that would need the inverse transpose.
  result.normal = mul(normal, (float3x3)g_transform_modelToWorld);
  result.texcoord = texcoord;
  result.color = color;
  return result;
}
