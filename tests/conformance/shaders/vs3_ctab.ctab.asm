vs_3_0
.constant f float c0 = 1.5
.constant v3 float3 c1 = 1, 2, 3
.constant v4 float4 c2
.constant m float4x4 c3
.constant mr row_major float3x4 c7
.constant arr float4[3] c10
.constant m2 float2x2 c13
.constant bf bool c15
.constant nf int c16 = 9
.constant s struct { float a; float3 b; } c17 = 4, 5, 6, 7
.constant n int i0 = 5
.constant b bool b0 = true
.constant n4 int4 i1
dcl_position v0
dcl_position o0
mov o0, v0
