// The lighting of lit_ps2.hlsl and lit_ps3.hlsl, which declare the constants.
float4 main(float2 texcoord : TEXCOORD0, float3 normal : TEXCOORD1, float4 color : COLOR0) : COLOR0 {
  float3 n = normalize(normal);
  float3 toLight = -normalize(g_light_direction_dir);
  float diffuse = saturate(dot(n, toLight));
  float4 light = g_light_direction_color * diffuse + g_light_ambient;
  float4 surface = tex2D(g_texture, texcoord) * color;
  surface.rgb *= g_color_perMaterial;
  return surface * light;
}
