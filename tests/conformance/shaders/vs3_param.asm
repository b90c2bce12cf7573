vs_3_0
; texcoord (u c4.x, v c4.x, c4.z, c4.w): w is the projection, bias or level the pixel shader reads
dcl_position v0
dcl_color v1
dcl_texcoord v2
dcl_position o0
dcl_color o1
dcl_texcoord o2
mov o0, v0
mov o1, v1
mul o2.xy, v2, c4.x
mov o2.zw, c4
