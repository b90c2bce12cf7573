-- The ground: stone, shader model 2.0, no colour (the fragment shader's default, white).
return {
  vs_path = "data/shaders/lit_vs2.vso",
  ps_path = "data/shaders/lit_ps2.pso",
  texture = "data/textures/stone.png",
  sampler = "g_texture",
}
