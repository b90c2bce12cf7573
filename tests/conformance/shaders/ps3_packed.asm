ps_3_0
; packed as the vertex shader packs them
dcl_texcoord0 v0.xy
dcl_texcoord1 v0.zw
mov oC0, v0
