// The reference path's entry point, used by the Renderer when RendererOptions::reference is set.
#pragma once

#include "raster/stages.h"

namespace platform::raster {

// Draws at once, into the draw's targets.
void ReferenceDraw(const DrawCall& draw);

}  // namespace platform::raster
