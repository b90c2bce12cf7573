ps_3_0
dcl_color v0
dcl_texcoord v1
def c0, -0.5, 0, 0, 0
add r0, v1, c0
texkill r0
mov oC0, v0
