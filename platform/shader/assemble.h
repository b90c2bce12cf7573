// The shader assembler: assembly text with constant directives to bytecode with a constant-table block.
//
// Syntax, one statement a line; comments run from "//" (or from ";" outside braces) to the end of the line:
//   vs_2_0 | vs_2_x | vs_3_0 | ps_2_0 | ps_2_x | ps_3_0        the version, first
//   .constant NAME TYPE REGISTER [count N] [reserved N] [= V, V, ...]   one constant-table entry
//       TYPE: [row_major|column_major] float|int|bool[N|RxC] | sampler[1d|2d|3d|cube] | texture[...][RxC]
//             | struct { TYPE NAME; ... }, each optionally followed by [ELEMENTS]
//       REGISTER: c# (float4), i# (int4), b# (bool), s# (sampler); count defaults to the whole footprint
//       values: every scalar of the constant in logical (row-major) order; written in register layout
//   .creator "TEXT"   .flags N                                 constant-table header fields
//   [(p0.c)] op[_sat][_pp][_centroid] dst, src, ...           instructions, in the usual syntax:
//       dcl_position0 v0, dcl_texcoord1 o3.xyz, dcl_2d s0, dcl t0.xy, def c0, 1, 2, 3, 4, defi, defb,
//       texld/texldp/texldb/texldl/texldd, if_gt/break_ne/setp_le, sources -r0.yzxw, |r0.x|, -|r0|, !p0.x,
//       c[a0.x + 26], v[aL + 1]
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shader {

constexpr const char* kAssemblerCreator = "Viewer platform shader assembler 1.0";

// On failure error says "line N: what is wrong". The result is decoded and validated before it is returned,
// unless validate is false (tests use that to make shaders the runtime must refuse).
bool Assemble(std::string_view text, std::vector<uint32_t>& tokens, std::string& error, bool validate = true);

}  // namespace platform::shader
