; Vertex shader, model 3.0: position through model, view and projection (row vectors), world normal,
; texture coordinate and vertex colour passed on.
; A column-major float4x4 holds column j of the row-by-row matrix in register j, so dp4 with c0..c3
; gives the components of the row-vector product p * M.
vs_3_0
.constant g_transform_modelToWorld float4x4 c0
.constant g_transform_worldToView float4x4 c4
.constant g_transform_viewToScreen float4x4 c8
dcl_position v0
dcl_normal v1
dcl_texcoord v2
dcl_color v3
dcl_position o0
dcl_texcoord0 o1.xy
dcl_texcoord1 o2.xyz
dcl_color o3
dp4 r0.x, v0, c0
dp4 r0.y, v0, c1
dp4 r0.z, v0, c2
dp4 r0.w, v0, c3
dp4 r1.x, r0, c4
dp4 r1.y, r0, c5
dp4 r1.z, r0, c6
dp4 r1.w, r0, c7
dp4 o0.x, r1, c8
dp4 o0.y, r1, c9
dp4 o0.z, r1, c10
dp4 o0.w, r1, c11
dp3 r2.x, v1, c0
dp3 r2.y, v1, c1
dp3 r2.z, v1, c2
mov o1.xy, v2
mov o2.xyz, r2
mov o3, v3
