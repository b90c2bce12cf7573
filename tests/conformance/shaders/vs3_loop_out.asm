vs_3_0
; o1 (COLOR0) = c4 and o2 (TEXCOORD0) = c5, written through o[aL] with aL = 1, 2
dcl_position v0
dcl_position o0
dcl_color o1
dcl_texcoord o2
defi i0, 2, 1, 1, 0
mov o0, v0
loop aL, i0
mov o0[aL], c3[aL]
endloop
