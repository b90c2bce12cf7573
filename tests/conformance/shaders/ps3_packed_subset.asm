ps_3_0
; a subset of each semantic's components, in registers of their own
dcl_texcoord1 v3.w
dcl_color0 v4
dcl_texcoord0 v5.x
mov r0, v4
mov r0.x, v5.x
mov r0.y, v3.w
mov oC0, r0
