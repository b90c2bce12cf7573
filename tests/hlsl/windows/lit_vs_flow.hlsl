// lit_vs.hlsl with its work in flow control that stays in the program (vs_3_0): the matrices applied by a
// [loop] over their columns read at the loop's counter (c[aL + n]), and the colour chosen by a [branch] on the
// vertex's own alpha, whose sides agree. It draws what lit_vs.hlsl draws; Wine checks that it takes the code.
float4 g_transform_modelToWorld[4] : register(c0);  // column-major float4x4: one column a register
float4 g_transform_worldToView[4] : register(c4);
float4 g_transform_viewToScreen[4] : register(c8);

struct VertexOut {
  float4 position : POSITION;
  float2 texcoord : TEXCOORD0;
  float3 normal : TEXCOORD1;
  float4 color : COLOR0;
};

VertexOut main(float4 position : POSITION, float3 normal : NORMAL, float2 texcoord : TEXCOORD0,
               float4 color : COLOR0) {
  VertexOut result;
  // Component i of p x M is p . column i, put in place by a factor of 1 (the others take 0).
  float4 world = 0, view = 0, screen = 0;
  [loop] for (int i = 0; i < 4; i++) world += dot(position, g_transform_modelToWorld[i]) * float4(i == 0, i == 1, i == 2, i == 3);
  [loop] for (int j = 0; j < 4; j++) view += dot(world, g_transform_worldToView[j]) * float4(j == 0, j == 1, j == 2, j == 3);
  [loop] for (int k = 0; k < 4; k++) screen += dot(view, g_transform_viewToScreen[k]) * float4(k == 0, k == 1, k == 2, k == 3);
  result.position = screen;
  result.normal = float3(dot(normal, g_transform_modelToWorld[0].xyz), dot(normal, g_transform_modelToWorld[1].xyz),
                         dot(normal, g_transform_modelToWorld[2].xyz));
  result.texcoord = texcoord;
  [branch] if (color.a >= 0) result.color = color;
  else result.color = float4(color.rgb, 0) - color.a * float4(0, 0, 0, 1);
  return result;
}
