// Fragment shader, model 3.0: texture x vertex colour x material colour, Lambert-lit by ambient plus one
// directional light. The light direction is a travel direction, not normalised by the program.
// g_color_perMaterial sits in c4, apart from the model 2.0 shader's c3, since the colour is written once
// at load and a shared register would take the last material's colour.
float4 g_light_ambient : register(c0);
float4 g_light_direction_color : register(c1);
float3 g_light_direction_dir : register(c2);
float3 g_color_perMaterial : register(c4) = float3(1, 1, 1);
sampler2D g_texture : register(s0);

#include "lit_ps.hlsli"
