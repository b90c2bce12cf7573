// Clean-ups of the lowered program: saturation folded into the instruction it clamps, a multiply feeding one add
// made into mad, and what no output needs left out (Live).
#pragma once

#include <vector>

#include "shader/hlsl/ir.h"

namespace platform::shader::hlsl {

void Optimize(Program& program);

// Values an output needs, directly or through others.
std::vector<bool> Live(const Program& program);

}  // namespace platform::shader::hlsl
