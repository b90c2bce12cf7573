vs_3_0
; colour = c4 + c5 + c6 (aL = 4, 5, 6) + v1 + v2 (aL = 1, 2, from i1 set by the program)
dcl_position v0
dcl_color v1
dcl_texcoord v2
dcl_position o0
dcl_color o1
def c0, 0, 0, 0, 0
defi i0, 3, 4, 1, 0
mov o0, v0
mov r0, c0
loop aL, i0
add r0, r0, c0[aL]
endloop
loop aL, i1
add r0, r0, v0[aL]
endloop
mov o1, r0
