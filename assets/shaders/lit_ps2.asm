; Fragment shader, model 2.0: texture x vertex colour x material colour, Lambert-lit by ambient plus one
; directional light. The light direction is a travel direction, not normalised by the program.
; g_color_perMaterial sits in c3; fragment shaders of other materials keep theirs elsewhere, since the
; colour is written once at load and a shared register would take the last material's colour.
ps_2_0
.constant g_light_ambient float4 c0
.constant g_light_direction_color float4 c1
.constant g_light_direction_dir float3 c2
.constant g_color_perMaterial float3 c3 = 1, 1, 1
.constant g_texture sampler2d s0
dcl t0.xy
dcl t1.xyz
dcl v0
dcl_2d s0
mov r0.xyz, t1
nrm r1.xyz, r0
mov r0.xyz, c2
nrm r2.xyz, r0
dp3_sat r1.w, r1, -r2
mov r3, c1
mad r3, r3, r1.w, c0
texld r4, t0, s0
mul r4, r4, v0
mul r4.xyz, r4, c3
mul r4, r4, r3
mov oC0, r4
