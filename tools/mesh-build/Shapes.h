// The builder's shapes: boxes, ground planes, and smooth bodies made of blended primitives.
#pragma once

#include <string>

#include "MeshFormat.h"
#include "Recipe.h"

namespace meshbuild {

// Runs every command of a recipe into one mesh; false with a reason on a bad recipe.
bool BuildFromRecipe(const Recipe& recipe, meshformat::Mesh& mesh, std::string& error);

}  // namespace meshbuild
