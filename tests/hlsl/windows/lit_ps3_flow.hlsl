// lit_ps3.hlsl with its light chosen by a [branch] (ps_3_0): lit where the surface faces the light, ambient
// only elsewhere, which is what the light comes to there anyway. Wine checks that it takes the code.
float4 g_light_ambient : register(c0);
float4 g_light_direction_color : register(c1);
float3 g_light_direction_dir : register(c2);
float3 g_color_perMaterial : register(c4) = float3(1, 1, 1);
sampler2D g_texture : register(s0);

float4 main(float2 texcoord : TEXCOORD0, float3 normal : TEXCOORD1, float4 color : COLOR0) : COLOR0 {
  float3 n = normalize(normal);
  float3 toLight = -normalize(g_light_direction_dir);
  float diffuse = saturate(dot(n, toLight));
  float4 surface = tex2D(g_texture, texcoord) * color;
  float4 light;
  [branch] if (diffuse > 0) light = g_light_direction_color * diffuse + g_light_ambient;
  else light = g_light_ambient;
  surface.rgb *= g_color_perMaterial;
  return surface * light;
}
