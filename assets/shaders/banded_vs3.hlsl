// Vertex shader, model 3.0, of the banded material: lit_vs's outputs, and the normal and the way back to the
// eye in view space for the rim light (the eye sits at the view's origin).
float4x4 g_transform_modelToWorld : register(c0);
float4x4 g_transform_worldToView : register(c4);
float4x4 g_transform_viewToScreen : register(c8);

struct VertexIn {
  float4 position : POSITION;
  float3 normal : NORMAL;
  float2 texcoord : TEXCOORD0;
  float4 color : COLOR0;
};

struct VertexOut {
  float4 position : POSITION;
  float2 texcoord : TEXCOORD0;
  float3 normal : TEXCOORD1;      // world space, where the light is given
  float3 viewNormal : TEXCOORD2;
  float3 toEye : TEXCOORD3;
  float4 color : COLOR0;
};

VertexOut main(VertexIn input) {
  VertexOut result;
  float4 world = mul(input.position, g_transform_modelToWorld);
  float4 view = mul(world, g_transform_worldToView);
  result.position = mul(view, g_transform_viewToScreen);
  // Neither matrix scales, so normals need no inverse transpose.
  result.normal = mul(input.normal, (float3x3)g_transform_modelToWorld);
  result.viewNormal = mul(result.normal, (float3x3)g_transform_worldToView);
  result.toEye = -view.xyz;
  result.texcoord = input.texcoord;
  result.color = input.color;
  return result;
}
