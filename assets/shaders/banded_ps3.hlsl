// Fragment shader, model 3.0, of the banded material: the directional light in a few flat steps, as drawn by
// hand, and a warm rim where the surface turns away from the eye. Written in HLSL only.
// The viewer sets the light and the colour; the material's own numbers are compile-time constants, since
// a material with a colour gets no defaults written.
float4 g_light_ambient : register(c0);
float4 g_light_direction_color : register(c1);
float3 g_light_direction_dir : register(c2);
float3 g_color_perMaterial : register(c4) = float3(1, 1, 1);
sampler2D g_texture : register(s0);

static const float kBands = 2;
static const float3 kRimColor = float3(0.9, 0.75, 0.5);
static const float kRimPower = 2;

struct PixelIn {
  float2 texcoord : TEXCOORD0;
  float3 normal : TEXCOORD1;
  float3 viewNormal : TEXCOORD2;
  float3 toEye : TEXCOORD3;
  float4 color : COLOR0;
};

// Rounds the light to the nearest of kBands + 1 levels from dark to full.
float Banded(float amount) {
  return floor(amount * kBands + 0.5) / kBands;
}

float4 main(PixelIn input) : COLOR0 {
  float3 n = normalize(input.normal);
  float diffuse = Banded(saturate(dot(n, -normalize(g_light_direction_dir))));
  float facing = saturate(dot(normalize(input.viewNormal), normalize(input.toEye)));
  float3 rim = kRimColor * pow(1 - facing, kRimPower);
  float4 surface = tex2D(g_texture, input.texcoord) * input.color;
  surface.rgb *= g_color_perMaterial;
  float4 light = g_light_direction_color * diffuse + g_light_ambient;
  return float4(surface.rgb * light.rgb + rim, surface.a * light.a);
}
