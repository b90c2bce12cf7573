// The OpenGL peer of the benchmark: the same scene with equivalent GLSL, off screen through OSMesa.
#include "GlPeer.h"

#include <chrono>

#ifdef FRAME_BENCH_OSMESA
#define GL_GLEXT_PROTOTYPES 0
#include <GL/osmesa.h>
#include <GL/gl.h>
#include <GL/glext.h>
#endif

namespace frame_bench {

#ifdef FRAME_BENCH_OSMESA
namespace {

// The colour's bytes lie in memory as blue, green, red, alpha, so the bgra swizzle restores their
// order. The normal goes through the plain upper 3x3 of the model matrix, which is enough because
// the objects are only translated; a non-uniform scale would need the inverse transpose.
const char* kVertexSource = R"(#version 120
attribute vec3 position;
attribute vec3 normal;
attribute vec2 texCoord;
attribute vec4 color;
uniform mat4 modelToWorld;
uniform mat4 worldToView;
uniform mat4 viewToScreen;
varying vec2 uv;
varying vec3 worldNormal;
varying vec4 vertexColor;
void main() {
  // The matrices are given row by row for row vectors; read as column-major they are their transposes.
  vec4 world = modelToWorld * vec4(position, 1.0);
  gl_Position = viewToScreen * (worldToView * world);
  worldNormal = mat3(modelToWorld) * normal;
  uv = texCoord;
  vertexColor = color.bgra;
}
)";

// The light direction points away from the light, hence the negated l; a surface facing away
// clamps to 0 and keeps the ambient term alone. MeasureGl looks the uniforms up by these names, so
// renaming one means changing both.
const char* kFragmentSource = R"(#version 120
uniform vec4 ambient;
uniform vec4 lightColor;
uniform vec3 lightDirection;
uniform vec3 materialColor;
uniform sampler2D tex;
varying vec2 uv;
varying vec3 worldNormal;
varying vec4 vertexColor;
void main() {
  vec3 n = normalize(worldNormal);
  vec3 l = normalize(lightDirection);
  float lambert = clamp(dot(n, -l), 0.0, 1.0);
  vec4 light = lightColor * lambert + ambient;
  vec4 texel = texture2D(tex, uv) * vertexColor;
  texel.rgb *= materialColor;
  gl_FragColor = texel * light;
}
)";

// One list drives both the pointer declarations and their loading, so a new entry point is added
// here once and is then called through its p_ name.
#define GL_FUNCTIONS(X)                                                                                    \
  X(PFNGLCREATESHADERPROC, glCreateShader) X(PFNGLSHADERSOURCEPROC, glShaderSource)                        \
  X(PFNGLCOMPILESHADERPROC, glCompileShader) X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                    \
  X(PFNGLATTACHSHADERPROC, glAttachShader) X(PFNGLLINKPROGRAMPROC, glLinkProgram)                          \
  X(PFNGLUSEPROGRAMPROC, glUseProgram) X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                \
  X(PFNGLGETATTRIBLOCATIONPROC, glGetAttribLocation) X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv)      \
  X(PFNGLUNIFORM4FVPROC, glUniform4fv) X(PFNGLUNIFORM3FVPROC, glUniform3fv) X(PFNGLUNIFORM1IPROC, glUniform1i) \
  X(PFNGLGENBUFFERSPROC, glGenBuffers) X(PFNGLBINDBUFFERPROC, glBindBuffer) X(PFNGLBUFFERDATAPROC, glBufferData) \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                                   \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                           \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv) X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                          \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)

// The pointers stay null until LoadFunctions succeeds, so the helpers below may run only after it.
#define DECLARE(type, name) type p_##name = nullptr;
GL_FUNCTIONS(DECLARE)
#undef DECLARE

bool LoadFunctions() {
// The return sits inside the macro, so the first name that cannot be resolved ends LoadFunctions
// with false.
#define LOAD(type, name)                                                   \
  p_##name = reinterpret_cast<type>(OSMesaGetProcAddress(#name));          \
  if (!p_##name) return false;
  GL_FUNCTIONS(LOAD)
#undef LOAD
  return true;
}

// Returns 0 on failure, which is never a valid shader name, with the compiler's log in error, cut
// to 1023 characters.
GLuint Compile(GLenum kind, const char* source, std::string& error) {
  GLuint shader = p_glCreateShader(kind);
  p_glShaderSource(shader, 1, &source, nullptr);
  p_glCompileShader(shader);
  GLint ok = 0;
  p_glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024];
    p_glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    error = log;
    return 0;
  }
  return shader;
}

// The count is in indices, as glDrawElements expects, not in triangles.
struct GlMesh {
  GLuint vertices = 0, indices = 0;
  GLsizei count = 0;
};

// Both buffers are left bound on return, so the frame loop binds the ones it needs before each
// draw instead of relying on what is current.
GlMesh Upload(const Mesh& mesh) {
  GlMesh out;
  p_glGenBuffers(1, &out.vertices);
  p_glBindBuffer(GL_ARRAY_BUFFER, out.vertices);
  p_glBufferData(GL_ARRAY_BUFFER, mesh.vertices.size() * sizeof(GpuVertex), mesh.vertices.data(), GL_STATIC_DRAW);
  p_glGenBuffers(1, &out.indices);
  p_glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, out.indices);
  p_glBufferData(GL_ELEMENT_ARRAY_BUFFER, mesh.indices.size() * 4, mesh.indices.data(), GL_STATIC_DRAW);
  out.count = static_cast<GLsizei>(mesh.indices.size());
  return out;
}

// Repacks 0xAARRGGBB texels into the byte order red, green, blue, alpha: 0x80FF4020 becomes FF,
// 40, 20, 80. Writing single bytes keeps the result independent of the machine's byte order.
GLuint UploadTexture(const Texture& texture) {
  std::vector<uint8_t> rgba(texture.texels.size() * 4);
  for (size_t i = 0; i < texture.texels.size(); ++i) {
    uint32_t t = texture.texels[i];
    rgba[4 * i] = (t >> 16) & 0xFF;
    rgba[4 * i + 1] = (t >> 8) & 0xFF;
    rgba[4 * i + 2] = t & 0xFF;
    rgba[4 * i + 3] = t >> 24;
  }
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  // Direct3D 9's defaults: point sampling, wrap, no mip filter.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  // Only level 0 is supplied. OpenGL's default minification filter expects mipmaps and would leave
  // the texture incomplete, so the GL_NEAREST setting above is required, not just a matter of
  // looks.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture.width, texture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return name;
}

}  // namespace

// Returns frames per second, or -1 with the reason in error. A successful result is never
// negative, which is how main tells the two apart.
double MeasureGl(const Scene& scene, int width, int height, double seconds, std::string& error) {
  OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
  if (!context) {
    error = "OSMesaCreateContextExt failed";
    return -1;
  }
  // OSMesa renders straight into this memory, so it must live as long as the context is drawn
  // with; 640x480 takes 1,228,800 bytes.
  std::vector<uint8_t> buffer(size_t(width) * height * 4);
  // The order matters: the functions are looked up only once the context is current.
  if (!OSMesaMakeCurrent(context, buffer.data(), GL_UNSIGNED_BYTE, width, height) || !LoadFunctions()) {
    error = "no OpenGL 2 context";
    OSMesaDestroyContext(context);
    return -1;
  }
  GLuint vs = Compile(GL_VERTEX_SHADER, kVertexSource, error);
  // The fragment shader is skipped when the vertex shader failed, so testing fs alone covers both
  // and error keeps the first message.
  GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, kFragmentSource, error) : 0;
  if (!fs) {
    OSMesaDestroyContext(context);
    return -1;
  }
  GLuint program = p_glCreateProgram();
  p_glAttachShader(program, vs);
  p_glAttachShader(program, fs);
  p_glLinkProgram(program);
  // The glUniform calls below act on the program in use, so this has to come before them.
  p_glUseProgram(program);
  GlMesh plane = Upload(scene.plane), cat = Upload(scene.cat);
  GLuint stone = UploadTexture(scene.stone.texture), fur = UploadTexture(scene.fur.texture);
  const GLint position = p_glGetAttribLocation(program, "position");
  const GLint normal = p_glGetAttribLocation(program, "normal");
  const GLint texCoord = p_glGetAttribLocation(program, "texCoord");
  const GLint color = p_glGetAttribLocation(program, "color");
  const GLint modelToWorld = p_glGetUniformLocation(program, "modelToWorld");
  // GL_FALSE leaves the matrix untransposed: reading its rows as columns already gives the
  // transpose that the vertex shader multiplies by.
  p_glUniformMatrix4fv(p_glGetUniformLocation(program, "worldToView"), 1, GL_FALSE, scene.view);
  p_glUniformMatrix4fv(p_glGetUniformLocation(program, "viewToScreen"), 1, GL_FALSE, scene.projection);
  p_glUniform4fv(p_glGetUniformLocation(program, "ambient"), 1, scene.ambient);
  p_glUniform4fv(p_glGetUniformLocation(program, "lightColor"), 1, scene.lightColor);
  p_glUniform3fv(p_glGetUniformLocation(program, "lightDirection"), 1, scene.lightDirection);
  p_glUniform1i(p_glGetUniformLocation(program, "tex"), 0);
  // This location and modelToWorld are kept because they change with each object; the other
  // uniforms are set once for the whole run.
  const GLint materialColor = p_glGetUniformLocation(program, "materialColor");
  glViewport(0, 0, width, height);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glClearColor(0.0f, 0.0f, 0.5f, 1.0f);

  auto frame = [&] {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (const Object& object : scene.Objects()) {
      const GlMesh& mesh = object.mesh == &scene.plane ? plane : cat;
      float model[16];
      Translation(object.x, model);
      p_glUniformMatrix4fv(modelToWorld, 1, GL_FALSE, model);
      p_glUniform3fv(materialColor, 1, object.material->color);
      glBindTexture(GL_TEXTURE_2D, object.material == &scene.stone ? stone : fur);
      p_glBindBuffer(GL_ARRAY_BUFFER, mesh.vertices);
      p_glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indices);
      const GLsizei stride = sizeof(GpuVertex);
      // An attribute pointer records the buffer bound to GL_ARRAY_BUFFER at the time of the call,
      // so the four are set again after each bind. Otherwise the cat would be drawn from the
      // ground's vertices.
      p_glVertexAttribPointer(position, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(0));
      p_glVertexAttribPointer(normal, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(12));
      p_glVertexAttribPointer(texCoord, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(24));
      // GL_TRUE scales the bytes from 0 to 255 into 0 to 1.
      p_glVertexAttribPointer(color, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(32));
      // A location is -1 when the linker found the attribute unused, and such a one is not
      // enabled.
      for (GLint a : {position, normal, texCoord, color}) {
        if (a >= 0) p_glEnableVertexAttribArray(a);
      }
      glDrawElements(GL_TRIANGLES, mesh.count, GL_UNSIGNED_INT, nullptr);
    }
    // Waits until the drawing is complete, so that the cost of a frame falls inside its own timing
    // and not in a later one.
    glFinish();
  };
  // Untimed frames absorb first-use work, such as the driver compiling its shader code.
  for (int i = 0; i < 5; ++i) frame();
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  int frames = 0;
  double elapsed = 0;
  do {
    frame();
    ++frames;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  // Destroyed while buffer is still alive, since the context draws into it.
  OSMesaDestroyContext(context);
  return frames / elapsed;
}

#else

// Stands in when OSMesa is not compiled in. The child then exits with 1 and prints no gl_fps line,
// so the parent reports gl_fps=-1.00 and ratio=0.000.
double MeasureGl(const Scene&, int, int, double, std::string& error) {
  error = "built without OSMesa";
  return -1;
}

#endif

}  // namespace frame_bench
