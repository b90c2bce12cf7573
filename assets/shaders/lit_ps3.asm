; Fragment shader, model 3.0: texture x vertex colour x material colour, Lambert-lit by ambient plus one
; directional light. The light direction is a travel direction, not normalised by the program.
; g_color_perMaterial sits in c4, apart from the model 2.0 shader's c3, since the colour is written once
; at load and a shared register would take the last material's colour.
ps_3_0
.constant g_light_ambient float4 c0
.constant g_light_direction_color float4 c1
.constant g_light_direction_dir float3 c2
.constant g_color_perMaterial float3 c4 = 1, 1, 1
.constant g_texture sampler2d s0
dcl_texcoord0 v0.xy
dcl_texcoord1 v1.xyz
dcl_color v2
dcl_2d s0
nrm r1.xyz, v1
mov r0.xyz, c2
nrm r2.xyz, r0
dp3_sat r1.w, r1, -r2
mad r3, c1, r1.w, c0
texld r4, v0, s0
mul r4, r4, v2
mul r4.xyz, r4, c4
mul oC0, r4, r3
