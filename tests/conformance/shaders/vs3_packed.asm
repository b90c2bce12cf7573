vs_3_0
; TEXCOORD0 in o1.xy, TEXCOORD1 in o1.zw, COLOR0 in o2
dcl_position v0
dcl_position o0
dcl_texcoord0 o1.xy
dcl_texcoord1 o1.zw
dcl_color0 o2
def c0, 0.25, 0.5, 0.75, 1
def c1, 0.125, 0.5, 0.2, 1
mov o0, v0
mov o1.xy, c0
mov o1.zw, c0
mov o2, c1
