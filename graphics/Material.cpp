// Material files run in the one shared script state; their texture, shaders and sampler loaded.
#include "graphics/Material.h"

#include <optional>
#include <string>

#include "graphics/Graphics.h"
#include "graphics/Shader.h"
#include "scripting/ScriptHost.h"

lua_State* materialScriptState = nullptr;

namespace {

void Report(const char* path, const std::string& problem, const char* caption) {
  const std::string text = std::string("The material file ") + path + " " + problem;
  MessageBoxA(graphics.ownerWindow, text.c_str(), caption, MB_ICONERROR);
}

// Lua's own message on top of the stack. Only a string is taken: converting anything else could
// itself raise an error outside any protection.
std::string ScriptMessage(lua_State* state) {
  if (lua_type(state, -1) != LUA_TSTRING) return "(no message)";
  return lua_tolstring(state, -1, nullptr);
}

int ColorKindInside(lua_State* state) {
  lua_getfield(state, 1, "color");
  lua_pushboolean(state, lua_isnil(state, -1) || lua_istable(state, -1));
  return 1;
}

// Whether the table on top has a "color" that is nil or a table, asked under protection so that
// not even a memory error escapes; error receives Lua's message when the question fails.
bool CheckColorKind(lua_State* state, bool& nilOrTable, std::string& error) {
  nilOrTable = true;
  if (!lua_checkstack(state, 3)) {
    error = "not enough memory";
    return false;
  }
  lua_pushcfunction(state, ColorKindInside);
  lua_pushvalue(state, -2);
  const bool asked = lua_pcall(state, 1, 1, 0) == LUA_OK;
  if (asked) nilOrTable = lua_toboolean(state, -1) != 0;
  else error = ScriptMessage(state);
  lua_pop(state, 1);
  return asked;
}

// What a material file names, copied out of its table.
struct MaterialDescription {
  std::optional<std::string> vertexShaderPath;
  std::optional<std::string> fragmentShaderPath;
  std::optional<std::string> texturePath;
  std::optional<std::string> samplerName;
  std::optional<MaterialColor> color;
};

// Loads and runs the file and reads its table; false (after its message) when there is no table.
// The stack is left as it was found.
bool ReadMaterialFile(lua_State* state, const char* path, MaterialDescription& description) {
  const int bottom = lua_gettop(state);
  const auto restoreStack = [&] { lua_pop(state, lua_gettop(state) - bottom); };

  if (LoadScriptFile(state, path) != LUA_OK) {
    Report(path, "could not be loaded: " + ScriptMessage(state), "No Material");
    restoreStack();
    return false;
  }
  if (RunScript(state, LUA_MULTRET) != LUA_OK) {
    Report(path, "could not be run: " + ScriptMessage(state), "No Material");
    restoreStack();
    return false;
  }
  if (lua_gettop(state) == bottom || !lua_istable(state, -1)) {
    Report(path, "does not return a material table", "No Material");
    restoreStack();
    return false;
  }

  std::string readError;
  const auto readString = [&](const char* key) {
    std::optional<std::string> text = ReadStringField(state, key, &readError);
    if (!readError.empty()) Report(path, std::string("could not be read at \"") + key + "\": " + readError, "No Material");
    return text;
  };
  description.vertexShaderPath = readString("vs_path");
  description.fragmentShaderPath = readString("ps_path");
  description.texturePath = readString("texture");
  description.samplerName = readString("sampler");

  // A colour that is neither nil nor a table is refused here rather than read as a length.
  bool colorIsTable = true;
  if (!CheckColorKind(state, colorIsTable, readError)) {
    Report(path, "could not be read at \"color\": " + readError, "No Material");
  } else if (!colorIsTable) {
    Report(path, "has a \"color\" that is not a table", "No Material");
  } else {
    int32_t color[3] = {255, 255, 255};
    if (ReadColorField(state, color, &readError)) {
      description.color = MaterialColor{color[0], color[1], color[2]};
    } else if (!readError.empty()) {
      Report(path, "could not be read at \"color\": " + readError, "No Material");
    }
  }
  restoreStack();
  return true;
}

}  // namespace

void LoadMaterial(Material* material, const char* path) {
  if (materialScriptState == nullptr) materialScriptState = CreateScriptState();
  if (materialScriptState == nullptr) {
    // Tried again by the next material load.
    Report(path, "could not be loaded: no script state could be created for it", "No Material");
    return;
  }
  MaterialDescription description;
  if (!ReadMaterialFile(materialScriptState, path, description)) return;

  if (description.texturePath.has_value())
    D3DXCreateTextureFromFileA(graphics.device, description.texturePath->c_str(), &material->texture);

  if (description.fragmentShaderPath.has_value()) {
    LoadFragmentShader(description.fragmentShaderPath->c_str(), description.color, &material->fragmentShader,
                       &material->fragmentConstantTable);
  } else {
    Report(path, "names no fragment shader file in \"ps_path\"", "No Fragment Shader");
  }
  if (description.vertexShaderPath.has_value()) {
    LoadVertexShader(description.vertexShaderPath->c_str(), &material->vertexShader, &material->vertexConstantTable);
  } else {
    Report(path, "names no vertex shader file in \"vs_path\"", "No Vertex Shader");
  }

  if (material->fragmentConstantTable != nullptr && description.samplerName.has_value()) {
    const D3DXHANDLE sampler =
        material->fragmentConstantTable->GetConstantByName(nullptr, description.samplerName->c_str());
    if (sampler != nullptr) material->samplerIndex = material->fragmentConstantTable->GetSamplerIndex(sampler);
  }
}

void ReleaseMaterial(Material* material) {
  if (material == nullptr) return;
  const auto release = [](auto*& object) {
    if (object != nullptr) {
      object->Release();
      object = nullptr;
    }
  };
  release(material->vertexShader);
  release(material->fragmentShader);
  release(material->texture);
  release(material->fragmentConstantTable);
  release(material->vertexConstantTable);
  delete material;
}
