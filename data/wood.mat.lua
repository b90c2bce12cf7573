-- Wood, for the cube: shader model 2.0 and a honey tint.
return {
  vs_path = "data/shaders/lit_vs2.vso",
  ps_path = "data/shaders/lit_ps2.pso",
  texture = "data/textures/wood.png",
  sampler = "g_texture",
  color = { 255, 225, 190 },
}
