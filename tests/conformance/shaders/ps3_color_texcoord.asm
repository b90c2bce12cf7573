ps_3_0
dcl_color v0
dcl_texcoord v1
add r0, v0, v1
mov oC0, r0
