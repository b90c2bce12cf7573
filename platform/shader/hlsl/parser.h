// Tokens to a syntax tree.
#pragma once

#include <vector>

#include "shader/hlsl/ast.h"
#include "shader/hlsl/token.h"

namespace platform::shader::hlsl {

void Parse(const std::vector<Token>& tokens, TranslationUnit& unit);

}  // namespace platform::shader::hlsl
