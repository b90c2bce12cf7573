ps_3_0
.constant g_color float4 c0 = 0.25, 0.5, 0.75, 1
.constant g_weights float2[2] c1
.constant g_texture sampler2d s0
.constant g_second sampler2d s3
dcl_texcoord v0.xy
dcl_2d s0
texld r0, v0, s0
mul oC0, r0, c0
