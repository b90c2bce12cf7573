-- The cat: fur over the vertex colours, shader model 3.0, a warm tint.
return {
  vs_path = "data/shaders/lit_vs3.vso",
  ps_path = "data/shaders/lit_ps3.pso",
  texture = "data/textures/fur.png",
  sampler = "g_texture",
  color = { 255, 244, 230 },
}
