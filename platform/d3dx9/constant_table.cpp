// ID3DXConstantTable: lookup of constants by handle or name, and writes into the device's constant registers.
#include "d3dx9/constant_table.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "journal/journal.h"
#include "shader/constant_block.h"
#include "shader/program.h"

namespace platform::d3dx9 {
namespace {

using shader::ConstantBlock;
using shader::ParameterClass;
using shader::ParameterType;
using shader::RegisterSet;
using shader::TypeDescription;

// One constant, array element or struct member. Its address is its D3DXHANDLE.
struct Node {
  // The bare name, not a path: an array element carries the name of its array. GetConstantDesc
  // hands out its c_str(), which lives as long as the table.
  std::string name;
  // Points into the table's parsed block and doubles as the key into facts_. An array element
  // shares the type record of its array.
  const TypeDescription* type = nullptr;
  bool single = false;  // an element of an array: the type with one element
  RegisterSet set = RegisterSet::Float4;
  uint32_t registerIndex = 0;
  // May be smaller than the type's footprint; Child and Write clip to it.
  uint32_t registerCount = 0;
  // Points into the table's payload, null without a default. The node does not own it.
  const uint8_t* defaultValue = nullptr;
  // Keyed by element index for an array and by member index otherwise. The nodes are held by
  // pointer because their addresses are handles and must not move.
  std::map<uint32_t, std::unique_ptr<Node>> children;  // made on first use

  // The shared type record still gives the length of the whole array, so single has to override
  // it.
  uint32_t Elements() const { return single ? 1 : type->elements; }
  // An array declared with one element counts as no array: its members can be reached without an
  // index.
  bool IsArray() const { return Elements() > 1; }
};

// Sizes of one type record, measured once per table so that walks never recount a subtree.
struct TypeFacts {
  uint64_t elementFootprint = 0;  // registers of one element
  uint64_t footprint = 0;         // of all elements
  uint64_t elementScalars = 0;    // values one element takes from a Set call (objects take none)
  uint64_t scalars = 0;
  std::vector<uint64_t> memberOffsets;  // register offset of each struct member
};

// The cap lies above every 32-bit register count, so a capped size still compares as too large,
// and adding two capped sizes cannot wrap 64 bits.
constexpr uint64_t kSaturated = uint64_t(1) << 40;
uint64_t Saturate(uint64_t value) { return std::min(value, kSaturated); }

// A value handed to a Set call, in the caller's type.
struct Input {
  // Borrowed from the caller for the length of one Set call.
  const void* data;
  ParameterType kind;  // Float, Int or Bool (BOOL and INT are 4-byte ints)
  // Counted in 4-byte values, not in bytes, vectors or matrices.
  size_t count;

  // A Bool input is normalised and an Int keeps its value: 7 gives 1.0 as Bool and 7.0 as Int.
  float AsFloat(size_t i) const {
    if (kind == ParameterType::Float) return static_cast<const float*>(data)[i];
    const int32_t value = static_cast<const int32_t*>(data)[i];
    return kind == ParameterType::Bool ? (value != 0 ? 1.0f : 0.0f) : static_cast<float>(value);
  }
  int32_t AsInt(size_t i) const {
    if (kind == ParameterType::Float) {
      // Examples: -2.7 gives -2, 3e9 gives INT32_MAX. The negated comparison below also catches
      // NaN, which is neither above nor below zero and gives 0.
      const float value = static_cast<const float*>(data)[i];
      // Toward zero, as a C cast converts (Wine's D3DX does the same); beyond the int range, saturated.
      if (!(std::fabs(value) < 2147483520.0f)) return value > 0 ? INT32_MAX : (value < 0 ? INT32_MIN : 0);
      return static_cast<int32_t>(value);
    }
    const int32_t value = static_cast<const int32_t*>(data)[i];
    return kind == ParameterType::Bool ? (value != 0 ? 1 : 0) : value;
  }
  bool AsBool(size_t i) const {
    // Compared as a float, since 0.5 is true but would turn into 0 as an int.
    if (kind == ParameterType::Float) return static_cast<const float*>(data)[i] != 0.0f;
    return static_cast<const int32_t*>(data)[i] != 0;
  }
};

// A shader's constant table as a tree of nodes over the parsed block. The constructor makes the
// top-level nodes and measures their types; elements and members are added by Child when a lookup
// or a write first reaches them. A D3DXHANDLE is resolved either as a node address or as a name
// path. The Set methods, apart from SetDefaults, bring their values into an Input, and Write walks
// the node's tree, converts the values and uploads them leaf by leaf. Handles and strings given
// out stay valid until the last Release.
class ConstantTable final : public ID3DXConstantTable {
 public:
  ConstantTable(std::vector<uint8_t> payload, ConstantBlock block) : payload_(std::move(payload)), block_(std::move(block)) {
    // The dword at byte 4 of the payload holds the creator string's offset from the payload's
    // start.
    const uint32_t creatorOffset = ReadU32(4);
    creator_ = reinterpret_cast<const char*>(payload_.data() + creatorOffset);
    // The high word of the version tells the shader kind, 0xFFFF for ps_3_0's 0xFFFF0300. Upload
    // picks the device methods by it.
    pixel_ = (block_.version >> 16) == shader::kPixelVersionHigh;
    for (const shader::ConstantRecord& record : block_.constants) {
      auto node = std::make_unique<Node>();
      node->name = record.name;
      // A pointer into block_, so block_.constants must not change once the nodes exist.
      node->type = &record.type;
      node->set = record.registerSet;
      node->registerIndex = record.registerIndex;
      node->registerCount = record.registerCount;
      // hasDefault decides, not the offset, so a missing default becomes null and SetDefaults
      // skips the constant.
      node->defaultValue = record.hasDefault ? payload_.data() + record.defaultOffset : nullptr;
      // Moving the unique_ptr into top_ below leaves the node where it is, so the address
      // registered here stays right.
      handles_.insert(node.get());
      // Facts throws for a type that was not measured, so this has to run for each constant before
      // the table is used.
      Measure(record.type, record.registerSet);
      top_.push_back(std::move(node));
    }
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    journal::Record("ID3DXConstantTable::QueryInterface");
    (void)journal::ShouldFail("ID3DXConstantTable::QueryInterface");
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    journal::Record("ID3DXConstantTable::AddRef");
    (void)journal::ShouldFail("ID3DXConstantTable::AddRef");
    // The answer of ShouldFail is dropped above: a reference count has no way to report failure,
    // so the count changes regardless.
    return ++references_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    journal::Record("ID3DXConstantTable::Release");
    (void)journal::ShouldFail("ID3DXConstantTable::Release");
    const ULONG left = --references_;
    // Takes the nodes, the payload and the block along, and with them the handles and strings the
    // caller got from this table.
    if (left == 0) delete this;
    return left;
  }

  // ID3DXBuffer
  LPVOID GetBufferPointer() override {
    journal::Record("ID3DXConstantTable::GetBufferPointer");
    (void)journal::ShouldFail("ID3DXConstantTable::GetBufferPointer");
    // The table's own copy of the constant block, the same bytes that Creator and DefaultValue
    // point into.
    return payload_.data();
  }
  DWORD GetBufferSize() override {
    journal::Record("ID3DXConstantTable::GetBufferSize");
    (void)journal::ShouldFail("ID3DXConstantTable::GetBufferSize");
    return static_cast<DWORD>(payload_.size());
  }

  // ID3DXConstantTable
  HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* description) override {
    journal::Record("ID3DXConstantTable::GetDesc");
    if (journal::ShouldFail("ID3DXConstantTable::GetDesc")) return Fail(D3DERR_INVALIDCALL, "injected failure");
    if (description == nullptr) return Fail(D3DERR_INVALIDCALL, "GetDesc without a description");
    description->Creator = creator_;
    description->Version = block_.version;
    // Counts top-level constants; array elements and struct members are reached through their
    // parents.
    description->Constants = static_cast<UINT>(top_.size());
    return D3D_OK;
  }

  HRESULT GetConstantDesc(D3DXHANDLE constant, D3DXCONSTANT_DESC* description, UINT* count) override {
    Note("ID3DXConstantTable::GetConstantDesc", nullptr, constant);
    if (journal::ShouldFail("ID3DXConstantTable::GetConstantDesc")) return Fail(D3DERR_INVALIDCALL, "injected failure");
    // A name works here as well as a handle, and resolving a path such as "lights[1].color" may
    // create nodes.
    Node* node = Resolve(constant);
    if (node == nullptr) return Fail(D3DERR_INVALIDCALL, "GetConstantDesc of an unknown constant");
    // Both outputs are optional, so a caller can ask for the count alone.
    if (description != nullptr) {
      const TypeDescription& type = *node->type;
      description->Name = node->name.c_str();
      description->RegisterSet = static_cast<D3DXREGISTER_SET>(node->set);
      description->RegisterIndex = node->registerIndex;
      description->RegisterCount = node->registerCount;
      description->Class = static_cast<D3DXPARAMETER_CLASS>(type.typeClass);
      description->Type = static_cast<D3DXPARAMETER_TYPE>(type.type);
      description->Rows = type.rows;
      description->Columns = type.columns;
      // From the node rather than the type, so that one element of an array reports 1 and not the
      // array's length.
      description->Elements = node->Elements();
      description->StructMembers = static_cast<UINT>(type.members.size());
      // Four bytes a value: a 4x4 matrix array of 2 elements gives 4 * 2 * 4 * 4 = 128. The 64-bit
      // literal keeps the product from being computed in 32 bits.
      description->Bytes = static_cast<UINT>(4ull * node->Elements() * type.rows * type.columns);
      description->DefaultValue = node->defaultValue;
    }
    // A handle or name leads to one node, so the count is 1; the value passed in is not read.
    if (count != nullptr) *count = 1;
    return D3D_OK;
  }

  UINT GetSamplerIndex(D3DXHANDLE constant) override {
    Note("ID3DXConstantTable::GetSamplerIndex", nullptr, constant);
    if (journal::ShouldFail("ID3DXConstantTable::GetSamplerIndex")) return static_cast<UINT>(-1);
    Node* node = Resolve(constant);
    // An unknown constant and one outside the sampler set give the same answer, 0xFFFFFFFF as a
    // UINT.
    if (node == nullptr || node->set != RegisterSet::Sampler) return static_cast<UINT>(-1);
    return node->registerIndex;
  }

  D3DXHANDLE GetConstant(D3DXHANDLE parent, UINT index) override {
    Note("ID3DXConstantTable::GetConstant", nullptr, parent, index);
    if (journal::ShouldFail("ID3DXConstantTable::GetConstant")) return nullptr;
    // Without a parent the index runs over the top-level constants, in the order of the parsed
    // block.
    if (parent == nullptr) return index < top_.size() ? Handle(top_[index].get()) : nullptr;
    Node* node = Resolve(parent);
    // An array has elements rather than members, so it must first be indexed through
    // GetConstantElement. The range check is needed because Child does not make one.
    if (node == nullptr || node->IsArray() || index >= node->type->members.size()) return nullptr;
    return Handle(Child(*node, index));
  }

  D3DXHANDLE GetConstantByName(D3DXHANDLE parent, LPCSTR name) override {
    Note("ID3DXConstantTable::GetConstantByName", nullptr, parent, name);
    if (journal::ShouldFail("ID3DXConstantTable::GetConstantByName")) return nullptr;
    if (name == nullptr) return nullptr;
    Node* start = nullptr;
    // A parent that does not resolve ends the lookup. Passing null on to Find would search the top
    // level instead and could find an unrelated constant.
    if (parent != nullptr && (start = Resolve(parent)) == nullptr) return nullptr;
    return Handle(Find(start, name));
  }

  D3DXHANDLE GetConstantElement(D3DXHANDLE constant, UINT index) override {
    Note("ID3DXConstantTable::GetConstantElement", nullptr, constant, index);
    if (journal::ShouldFail("ID3DXConstantTable::GetConstantElement")) return nullptr;
    Node* node = Resolve(constant);
    // Element 0 of a constant that is no array is the constant itself, so the same handle comes
    // back.
    return node == nullptr ? nullptr : Handle(Element(*node, index));
  }

  HRESULT SetDefaults(IDirect3DDevice9* device) override {
    journal::Record("ID3DXConstantTable::SetDefaults", device);
    if (journal::ShouldFail("ID3DXConstantTable::SetDefaults")) return Fail(D3DERR_INVALIDCALL, "injected failure");
    if (device == nullptr) return Fail(D3DERR_INVALIDCALL, "SetDefaults without a device");
    for (const auto& node : top_) {
      // Samplers have no constant registers to write.
      if (node->defaultValue == nullptr || node->set == RegisterSet::Sampler) continue;
      // The default block covers the whole footprint; never upload past it even when the count says more.
      const auto registers = static_cast<uint32_t>(std::min<uint64_t>(node->registerCount, NodeFootprint(*node)));
      if (registers == 0) continue;
      // A bool register holds one 4-byte value, the others four: 3 float registers take 12 values
      // or 48 bytes, 3 bool registers take 3 values or 12 bytes.
      const size_t values = node->set == RegisterSet::Bool ? registers : size_t(registers) * 4;
      std::vector<uint32_t> data(values);
      // Copied out because the payload is a plain byte array, while Upload reads its data as
      // aligned 32-bit values.
      std::memcpy(data.data(), node->defaultValue, values * 4);
      // Arrays and structs go up in one call, as their default block follows the register layout;
      // no child nodes are needed.
      Upload(device, node->set, node->registerIndex, data.data(), registers);
    }
    return D3D_OK;
  }

  HRESULT SetValue(IDirect3DDevice9* device, D3DXHANDLE constant, LPCVOID data, UINT bytes) override {
    Note("ID3DXConstantTable::SetValue", device, constant, bytes);
    if (journal::ShouldFail("ID3DXConstantTable::SetValue")) return Fail(D3DERR_INVALIDCALL, "injected failure");
    Node* node = Resolve(constant);
    // Null data is refused here even for zero bytes, whereas SetArray accepts null together with a
    // count of 0.
    if (device == nullptr || node == nullptr || data == nullptr) return Fail(D3DERR_INVALIDCALL, "SetValue of an unknown constant");
    // The bytes are in the constant's own scalar type.
    const ParameterType kind = node->type->type == ParameterType::Bool  ? ParameterType::Bool
                               : node->type->type == ParameterType::Int ? ParameterType::Int
                                                                        : ParameterType::Float;
    // Whole values are taken and a rest is dropped: 18 bytes give 4 values.
    return Set(device, *node, Input{data, kind, bytes / 4});
  }

  HRESULT SetBool(IDirect3DDevice9* device, D3DXHANDLE constant, BOOL value) override {
    Note("ID3DXConstantTable::SetBool", device, constant, value);
    // The Input points at the by-value parameter, which is enough because the upload is finished
    // before this method returns. The method name passed along is the one SetArray asks the fault
    // plan about.
    return SetArray("ID3DXConstantTable::SetBool", device, constant, Input{&value, ParameterType::Bool, 1});
  }
  HRESULT SetBoolArray(IDirect3DDevice9* device, D3DXHANDLE constant, const BOOL* values, UINT count) override {
    Note("ID3DXConstantTable::SetBoolArray", device, constant, count);
    return SetArray("ID3DXConstantTable::SetBoolArray", device, constant, Input{values, ParameterType::Bool, count});
  }
  HRESULT SetInt(IDirect3DDevice9* device, D3DXHANDLE constant, INT value) override {
    Note("ID3DXConstantTable::SetInt", device, constant, value);
    return SetArray("ID3DXConstantTable::SetInt", device, constant, Input{&value, ParameterType::Int, 1});
  }
  HRESULT SetIntArray(IDirect3DDevice9* device, D3DXHANDLE constant, const INT* values, UINT count) override {
    Note("ID3DXConstantTable::SetIntArray", device, constant, count);
    return SetArray("ID3DXConstantTable::SetIntArray", device, constant, Input{values, ParameterType::Int, count});
  }
  HRESULT SetFloat(IDirect3DDevice9* device, D3DXHANDLE constant, FLOAT value) override {
    Note("ID3DXConstantTable::SetFloat", device, constant, value);
    return SetArray("ID3DXConstantTable::SetFloat", device, constant, Input{&value, ParameterType::Float, 1});
  }
  HRESULT SetFloatArray(IDirect3DDevice9* device, D3DXHANDLE constant, const FLOAT* values, UINT count) override {
    Note("ID3DXConstantTable::SetFloatArray", device, constant, count);
    return SetArray("ID3DXConstantTable::SetFloatArray", device, constant, Input{values, ParameterType::Float, count});
  }

  HRESULT SetVector(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXVECTOR4* vector) override {
    Note("ID3DXConstantTable::SetVector", device, constant);
    // A single vector is an array of one, so a constant array gets its first element set and the
    // rest keep their registers.
    return SetVectors("ID3DXConstantTable::SetVector", device, constant, vector, 1);
  }
  HRESULT SetVectorArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXVECTOR4* vectors, UINT count) override {
    Note("ID3DXConstantTable::SetVectorArray", device, constant, count);
    return SetVectors("ID3DXConstantTable::SetVectorArray", device, constant, vectors, count);
  }

  HRESULT SetMatrix(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrix) override {
    Note("ID3DXConstantTable::SetMatrix", device, constant);
    // The last argument says whether rows and columns of the source are swapped. The row or column
    // layout of the registers is a separate matter, settled in Write by the constant's class.
    return SetMatrices("ID3DXConstantTable::SetMatrix", device, constant, matrix, 1, false);
  }
  HRESULT SetMatrixArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrices, UINT count) override {
    Note("ID3DXConstantTable::SetMatrixArray", device, constant, count);
    return SetMatrices("ID3DXConstantTable::SetMatrixArray", device, constant, matrices, count, false);
  }
  HRESULT SetMatrixTranspose(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrix) override {
    Note("ID3DXConstantTable::SetMatrixTranspose", device, constant);
    return SetMatrices("ID3DXConstantTable::SetMatrixTranspose", device, constant, matrix, 1, true);
  }
  HRESULT SetMatrixTransposeArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrices,
                                  UINT count) override {
    Note("ID3DXConstantTable::SetMatrixTransposeArray", device, constant, count);
    return SetMatrices("ID3DXConstantTable::SetMatrixTransposeArray", device, constant, matrices, count, true);
  }
  HRESULT SetMatrixPointerArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX** matrices,
                                UINT count) override {
    Note("ID3DXConstantTable::SetMatrixPointerArray", device, constant, count);
    // SetMatrixPointers copies the matrices together first, so both forms share the conversion in
    // SetMatrices.
    return SetMatrixPointers("ID3DXConstantTable::SetMatrixPointerArray", device, constant, matrices, count, false);
  }
  HRESULT SetMatrixTransposePointerArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX** matrices,
                                         UINT count) override {
    Note("ID3DXConstantTable::SetMatrixTransposePointerArray", device, constant, count);
    return SetMatrixPointers("ID3DXConstantTable::SetMatrixTransposePointerArray", device, constant, matrices, count,
                             true);
  }

 private:
  // Private, so that the table ends through Release.
  ~ConstantTable() = default;

  uint32_t ReadU32(size_t offset) const {
    uint32_t value;
    // memcpy, since the offset need not be aligned. The four bytes at offset must lie within the
    // payload.
    std::memcpy(&value, payload_.data() + offset, 4);
    return value;
  }

  // Journals a call; handles that are name strings are written as the string.
  template <typename... Arguments>
  void Note(std::string_view method, IDirect3DDevice9* device, D3DXHANDLE handle, const Arguments&... arguments) {
    // Leaves before any argument is formatted, which keeps calls cheap while the journal is off.
    if (!journal::Enabled()) return;
    std::vector<std::string> line;
    // Set methods journal their device even when it is null, so the arguments keep their places;
    // the lookups pass null because they have no device, and get no entry.
    if (device != nullptr || IsDeviceMethod(method)) line.push_back(journal::FormatArgument(static_cast<const void*>(device)));
    if (handle == nullptr) {
      line.push_back("NULL");
    } else if (handles_.count(reinterpret_cast<const Node*>(handle)) != 0) {
      // A known node is written as an address. Its bytes are a Node, not text, so it must not
      // reach the string form below.
      line.push_back(journal::FormatArgument(static_cast<const void*>(handle)));
    } else {
      line.push_back(journal::FormatArgument(handle));
    }
    (line.push_back(journal::FormatArgument(arguments)), ...);
    journal::RecordLine(method, line);
  }
  // Matches "ID3DXConstantTable::SetInt" but not "ID3DXConstantTable::GetConstant".
  static bool IsDeviceMethod(std::string_view method) { return method.find("::Set") != std::string_view::npos; }

  // D3DXHANDLE is a string pointer type, so the cast just carries the address. A null node gives a
  // null handle, which the lookups use for "not found".
  D3DXHANDLE Handle(Node* node) const { return reinterpret_cast<D3DXHANDLE>(node); }

  void Measure(const TypeDescription& type, RegisterSet set) {
    TypeFacts facts;
    if (type.typeClass == ParameterClass::Struct) {
      for (const auto& member : type.members) {
        // Members come first, because the struct's sizes are summed from theirs. The register set
        // is passed down unchanged, as members live in the set of their constant.
        Measure(member.type, set);
        const TypeFacts& memberFacts = facts_.at(&member.type);
        // Noted before the member's own size is added: members of 4, 1 and 2 registers get the
        // offsets 0, 4 and 5, and the struct's footprint is 7.
        facts.memberOffsets.push_back(facts.elementFootprint);
        facts.elementFootprint = Saturate(facts.elementFootprint + memberFacts.footprint);
        facts.elementScalars = Saturate(facts.elementScalars + memberFacts.scalars);
      }
    } else {
      facts.elementFootprint = shader::ElementFootprint(type, set);
      // The cast widens the product to 64 bits before it is formed.
      facts.elementScalars = type.typeClass == ParameterClass::Object ? 0 : uint64_t(type.rows) * type.columns;
    }
    // An array of 3 elements with 4 registers each has an element footprint of 4 and a footprint
    // of 12.
    facts.footprint = Saturate(facts.elementFootprint * type.elements);
    facts.scalars = Saturate(facts.elementScalars * type.elements);
    facts_[&type] = std::move(facts);
  }

  // Children point at the type record of their array or at a member record, and Measure has
  // visited both, so at() finds an entry.
  const TypeFacts& Facts(const Node& node) const { return facts_.at(node.type); }
  uint64_t NodeFootprint(const Node& node) const {
    // The type record describes the whole array, so an element node has to take the one-element
    // figure.
    return node.single ? Facts(node).elementFootprint : Facts(node).footprint;
  }
  uint64_t NodeScalars(const Node& node) const { return node.single ? Facts(node).elementScalars : Facts(node).scalars; }

  // A handle is one of our nodes or, failing that, a name.
  Node* Resolve(D3DXHANDLE handle) {
    if (handle == nullptr) return nullptr;
    // The address is merely compared until handles_ confirms it, since the handle may just as well
    // point at a string.
    auto* node = const_cast<Node*>(reinterpret_cast<const Node*>(handle));
    if (handles_.count(node) != 0) return node;
    // A name given as a handle is a path from the top level.
    return Find(nullptr, handle);
  }

  // The element or member child number index of a node, made on first use with D3DX's register walk:
  // each child starts after its predecessors' footprints and is clipped at the parent's register count.
  Node* Child(Node& parent, uint32_t index) {
    // A second request gives the same node, so a handle for an element or member does not change
    // between calls.
    if (auto found = parent.children.find(index); found != parent.children.end()) return found->second.get();
    auto child = std::make_unique<Node>();
    child->set = parent.set;
    uint64_t offset = 0;
    if (parent.IsArray()) {
      child->name = parent.name;
      child->type = parent.type;
      // Marks the child as one element, so it no longer counts as an array although it shares the
      // array's type.
      child->single = true;
      // Element 2 of an array with 4 registers an element starts 8 registers into the parent.
      offset = Saturate(uint64_t(index) * Facts(parent).elementFootprint);
    } else {
      // The index is used unchecked; the callers keep it below the number of members.
      const auto& member = parent.type->members[index];
      child->name = member.name;
      child->type = &member.type;
      offset = Facts(parent).memberOffsets[index];
    }
    const uint64_t footprint = NodeFootprint(*child);
    // Children past the allocated registers get none; their index is clamped so that it cannot wrap.
    const uint64_t index64 = std::min<uint64_t>(uint64_t(parent.registerIndex) + offset, 0xFFFFFFFFu);
    child->registerIndex = static_cast<uint32_t>(index64);
    // With 10 registers in the parent, a 4-register child at offset 8 gets 2, and one at offset 12
    // gets 0. The comparison comes first so that the subtraction cannot wrap.
    child->registerCount =
        parent.registerCount > offset ? static_cast<uint32_t>(std::min<uint64_t>(parent.registerCount - offset, footprint)) : 0;
    // The default block covers the parent's whole footprint, so a child's part of it lies inside.
    if (parent.defaultValue != nullptr && offset + footprint <= NodeFootprint(parent)) {
      // In the default block a bool register takes 4 bytes and the others 16, matching the sizes
      // used in SetDefaults.
      child->defaultValue = parent.defaultValue + size_t(offset) * (parent.set == RegisterSet::Bool ? 4 : 16);
    }
    Node* result = child.get();
    // Registered before it is handed out; otherwise Resolve would take the address for a name and
    // read the node as text.
    handles_.insert(result);
    parent.children[index] = std::move(child);
    return result;
  }

  Node* Element(Node& node, uint32_t index) {
    // Keeps the index in range for the array branch of Child.
    if (index >= node.Elements()) return nullptr;
    // Lets "name[0]" work on a constant that is no array.
    return node.IsArray() ? Child(node, index) : &node;
  }

  // "name", "name[2]", "name.member", "a[1].b[0].c", looked up below start (the top level when null).
  Node* Find(Node* start, const char* path) {
    Node* node = start;
    const char* p = path;
    bool first = true;
    // One round per dotted part. For "a[1].b[0].c" the first round finds a and steps to its
    // element 1, the second looks for b among that element's members and takes element 0, the
    // third finds c.
    for (;;) {
      // Name part.
      const char* end = p;
      while (*end != '\0' && *end != '.' && *end != '[') ++end;
      const std::string_view part(p, end - p);
      Node* next = nullptr;
      // Without a start node the first part is sought among the top-level constants; later rounds
      // have a node and look at its members.
      if (node == nullptr) {
        for (const auto& top : top_) {
          // The comparison is exact and case-sensitive, and the first match wins.
          if (top->name == part) {
            next = top.get();
            break;
          }
        }
      } else if (!node->IsArray()) {
        const auto& members = node->type->members;
        // An array has to be indexed before its members can be named, so "a.b" finds nothing when
        // a is an array.
        for (uint32_t i = 0; i < members.size(); ++i) {
          if (members[i].name == part) {
            next = Child(*node, i);
            break;
          }
        }
      }
      if (next == nullptr) return nullptr;
      node = next;
      first = false;
      p = end;
      // Index parts.
      while (*p == '[') {
        ++p;
        uint64_t index = 0;
        // At least one digit is required, which refuses "a[]" and "a[-1]".
        if (*p < '0' || *p > '9') return nullptr;
        while (*p >= '0' && *p <= '9') {
          index = index * 10 + uint64_t(*p - '0');
          // Checked after each digit, so the next multiplication starts from at most 32 bits and
          // cannot wrap, and the cast below loses nothing.
          if (index > 0xFFFFFFFFull) return nullptr;
          ++p;
        }
        if (*p != ']') return nullptr;
        ++p;
        // A second index on the same part works on the element just found, which is no array:
        // "a[1][0]" is a[1] again, and "a[1][1]" finds nothing.
        node = Element(*node, static_cast<uint32_t>(index));
        if (node == nullptr) return nullptr;
      }
      if (*p == '\0') return node;
      // After a name or a closing bracket the path may end or go on with a dot; other text makes
      // it invalid.
      if (*p != '.') return nullptr;
      ++p;
    }
    (void)first;
  }

  // Writes registers of one register set through the device method of the table's shader kind.
  void Upload(IDirect3DDevice9* device, RegisterSet set, uint32_t start, const uint32_t* data, uint32_t registers) {
    // start and registers count whole registers, so data must hold 4 values a register for Float4
    // and Int4 and one for Bool.
    switch (set) {
      case RegisterSet::Float4: {
        // The words already hold float bits, put there by Write or taken from the default block,
        // so they are reinterpreted and not converted.
        const auto* floats = reinterpret_cast<const float*>(data);
        pixel_ ? device->SetPixelShaderConstantF(start, floats, registers)
               : device->SetVertexShaderConstantF(start, floats, registers);
        break;
      }
      case RegisterSet::Int4: {
        const auto* ints = reinterpret_cast<const int*>(data);
        pixel_ ? device->SetPixelShaderConstantI(start, ints, registers)
               : device->SetVertexShaderConstantI(start, ints, registers);
        break;
      }
      case RegisterSet::Bool: {
        const auto* bools = reinterpret_cast<const BOOL*>(data);
        pixel_ ? device->SetPixelShaderConstantB(start, bools, registers)
               : device->SetVertexShaderConstantB(start, bools, registers);
        break;
      }
      case RegisterSet::Sampler:
        break;
    }
  }

  // Consumes one element's worth of values per leaf, in logical row-major order; stops at the first leaf
  // that has fewer values left than it needs. Returns false once the values ran out.
  bool Write(IDirect3DDevice9* device, Node& node, const Input& input, size_t& used) {
    const TypeDescription& type = *node.type;
    // Answering true lets the walk go on with the next sibling; false would end it as if the
    // values had run out.
    if (NodeScalars(node) == 0) return true;  // samplers and textures take no values
    if (node.IsArray()) {
      for (uint32_t e = 0; e < node.Elements(); ++e) {
        // Elements are filled one after another: 10 values for an array of three 4-value elements
        // set the first two and leave the third as it was.
        if (!Write(device, *Child(node, e), input, used)) return false;
      }
      return true;
    }
    if (type.typeClass == ParameterClass::Struct) {
      if (type.members.empty()) return false;
      // A struct takes its values whole: with fewer left than all its members need, none is written.
      if (input.count - used < NodeScalars(node)) return false;
      for (uint32_t m = 0; m < type.members.size(); ++m) {
        // Members that take no values are passed over before Child would make a node for them.
        if (facts_.at(&type.members[m].type).scalars == 0) continue;
        if (!Write(device, *Child(node, m), input, used)) return false;
      }
      return true;
    }
    if (type.typeClass == ParameterClass::Object) return true;
    const size_t need = size_t(type.rows) * type.columns;
    // A leaf is written from a full set of values or not at all: 3 values for a 4-component vector
    // change nothing.
    if (need == 0 || input.count - used < need) return false;
    const size_t first = used;
    // The whole leaf is consumed here, before clipping to the allocated registers, so the leaves
    // after it read their own values even when this one is cut short.
    used += need;
    if (node.set == RegisterSet::Sampler) return true;

    // With the column class a register holds one column of the matrix, otherwise one row.
    const bool columns = type.typeClass == ParameterClass::MatrixColumns;
    // Converts one logical value to the constant's type, then to the register set's representation.
    auto value = [&](size_t row, size_t column) -> uint32_t {
      // The input is read by rows whatever the register layout: row 1, column 2 of a 2x3 matrix is
      // the sixth value, first + 5.
      const size_t i = first + row * type.columns + column;
      float f;
      int32_t n;
      // Both forms are worked out, since the constant's type and its register set can differ, for
      // instance an int constant kept in float registers.
      switch (type.type) {
        case ParameterType::Bool: {
          const bool b = input.AsBool(i);
          // A bool constant stores 1 for any nonzero input, so 5.0 becomes 1.0 in a float
          // register.
          f = b ? 1.0f : 0.0f;
          n = b ? 1 : 0;
          break;
        }
        case ParameterType::Int:
          n = input.AsInt(i);
          // Going through the int drops the fraction: 2.7 set on an int constant reaches a float
          // register as 2.0.
          f = static_cast<float>(n);
          break;
        default:
          f = input.AsFloat(i);
          // Int input is taken directly rather than by way of f, because a float cannot hold every
          // int above 2^24, 16777217 for one.
          n = input.kind == ParameterType::Float ? Input{&f, ParameterType::Float, 1}.AsInt(0) : input.AsInt(i);
          break;
      }
      uint32_t bits;
      if (node.set == RegisterSet::Float4) {
        // Copies the bit pattern, which Upload later reads as a float.
        std::memcpy(&bits, &f, 4);
      } else if (node.set == RegisterSet::Bool) {
        // A float constant is tested as a float, so 0.5 sets the bool register even though n is 0.
        bits = (type.type == ParameterType::Float ? f != 0.0f : n != 0) ? 1u : 0u;
      } else {
        bits = static_cast<uint32_t>(n);
      }
      return bits;
    };

    if (node.set == RegisterSet::Bool) {
      // One register a value here, so a 2x2 constant wants 4. The count is clipped to what the
      // shader was given.
      const uint32_t registers = std::min<uint64_t>(node.registerCount, need);
      // No registers is no reason to stop: the values are consumed and the walk continues.
      if (registers == 0) return true;
      std::vector<uint32_t> data(registers);
      // The register number is split back into row and column: with 2 columns, register 3 is row
      // 1, column 1. The division is sound because need, and so the number of columns, is not
      // zero.
      for (uint32_t r = 0; r < registers; ++r) data[r] = value(r / type.columns, r % type.columns);
      Upload(device, node.set, node.registerIndex, data.data(), registers);
      return true;
    }
    // A matrix of 4 rows and 3 columns takes 3 registers of 4 components in the column class and 4
    // registers of 3 components in the row class.
    const uint32_t leafRegisters = columns ? type.columns : type.rows;
    const uint32_t registers = std::min(node.registerCount, leafRegisters);
    if (registers == 0) return true;
    // Starts at zero, so components beyond the constant's own size are uploaded as 0.
    std::vector<uint32_t> data(size_t(registers) * 4, 0);
    if (node.set == RegisterSet::Int4) {
      for (uint32_t r = 0; r < registers; ++r) data[r * 4 + 2] = 1;  // unused int components read (v, 0, 1, 0)
    }
    // A register has four components; the cap keeps c from running into the next register's words.
    const uint32_t components = std::min<uint32_t>(columns ? type.rows : type.columns, 4);
    for (uint32_t r = 0; r < registers; ++r) {
      // For the column class the register number is the column, so register 1, component 2 is row
      // 2, column 1.
      for (uint32_t c = 0; c < components; ++c) data[r * 4 + c] = columns ? value(c, r) : value(r, c);
    }
    Upload(device, node.set, node.registerIndex, data.data(), registers);
    return true;
  }

  HRESULT Set(IDirect3DDevice9* device, Node& node, const Input& input) {
    size_t used = 0;
    // The result is ignored on purpose of the interface: too few values is no error, and the call
    // succeeds with whatever leaves could be filled.
    Write(device, node, input, used);
    return D3D_OK;
  }

  HRESULT SetArray(const char* method, IDirect3DDevice9* device, D3DXHANDLE constant, const Input& input) {
    if (journal::ShouldFail(method)) return Fail(D3DERR_INVALIDCALL, "injected failure");
    if (device == nullptr) return Fail(D3DERR_INVALIDCALL, std::string(method) + " without a device");
    Node* node = Resolve(constant);
    if (node == nullptr) return Fail(D3DERR_INVALIDCALL, std::string(method) + " of an unknown constant");
    // Null with a count of 0 passes and writes nothing.
    if (input.data == nullptr && input.count != 0) return Fail(D3DERR_INVALIDCALL, std::string(method) + " without values");
    return Set(device, *node, input);
  }

  HRESULT SetVectors(const char* method, IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXVECTOR4* vectors,
                     UINT count) {
    if (journal::ShouldFail(method)) return Fail(D3DERR_INVALIDCALL, "injected failure");
    Node* node = Resolve(constant);
    if (device == nullptr || node == nullptr || vectors == nullptr) {
      return Fail(D3DERR_INVALIDCALL, std::string(method) + " of an unknown constant");
    }
    const TypeDescription& type = *node->type;
    // Samplers and textures take no vectors; the call succeeds without effect.
    if (type.typeClass == ParameterClass::Object) return D3D_OK;
    // Each vector gives its first Columns components (of a struct: its scalar count), and the constant takes
    // them as SetFloatArray would: one vector a vector element or a matrix row, and a matrix or struct
    // that the vectors do not fill is left alone.
    const uint32_t columns = std::min<uint32_t>(type.columns, 4);
    // Also keeps the division below from dividing by zero.
    if (columns == 0) return D3D_OK;
    std::vector<float> values;
    // No more vectors are read than the constant can take.
    const uint64_t wanted = std::min<uint64_t>(count, NodeScalars(*node) / columns + 1);
    // For an array of two 3-component vectors and a count of 100, wanted is 6 / 3 + 1 = 3, so the
    // loop ends long before the caller's count.
    for (uint64_t e = 0; e < wanted; ++e) {
      const float all[4] = {vectors[e].x, vectors[e].y, vectors[e].z, vectors[e].w};
      // The vectors are packed without gaps: for a 3-component constant w is dropped and the next
      // vector's x follows z.
      values.insert(values.end(), all, all + columns);
    }
    return Set(device, *node, Input{values.data(), ParameterType::Float, values.size()});
  }

  HRESULT SetMatrices(const char* method, IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrices,
                      UINT count, bool transpose) {
    if (journal::ShouldFail(method)) return Fail(D3DERR_INVALIDCALL, "injected failure");
    Node* node = Resolve(constant);
    if (device == nullptr || node == nullptr || matrices == nullptr) {
      return Fail(D3DERR_INVALIDCALL, std::string(method) + " of an unknown constant");
    }
    const TypeDescription& type = *node->type;
    // Matrices beyond the constant's array length are not read.
    const uint32_t elements = std::min<uint32_t>(count, node->Elements());
    std::vector<float> values;
    if (type.typeClass != ParameterClass::MatrixRows && type.typeClass != ParameterClass::MatrixColumns) {
      // Anything else takes the matrices' values in row order (the transposes': column order) as
      // SetFloatArray would: a vector its first row, as far as it reaches, an array of vectors one row each.
      const uint64_t wanted = std::min<uint64_t>(count, NodeScalars(*node) / 16 + 1);
      for (uint64_t e = 0; e < wanted; ++e) {
        for (uint32_t i = 0; i < 16; ++i) {
          // i runs through 16 values in row order: i = 6 reads m[1][2], or m[2][1] for the
          // transpose.
          values.push_back(transpose ? matrices[e].m[i % 4][i / 4] : matrices[e].m[i / 4][i % 4]);
        }
      }
      return Set(device, *node, Input{values.data(), ParameterType::Float, values.size()});
    }
    // The logical rows x columns corner of each matrix; the register layout follows from the class.
    const uint32_t rows = std::min<uint32_t>(type.rows, 4), columns = std::min<uint32_t>(type.columns, 4);
    // A D3DXMATRIX has 4 rows and 4 columns, so a larger constant cannot be filled from it and is
    // left unchanged, with success reported.
    if (rows != type.rows || columns != type.columns) return D3D_OK;
    for (uint32_t e = 0; e < elements; ++e) {
      for (uint32_t r = 0; r < rows; ++r) {
        // A 3x3 constant takes 9 values from the upper left corner of each matrix, packed by rows
        // as Write expects them.
        for (uint32_t c = 0; c < columns; ++c) values.push_back(transpose ? matrices[e].m[c][r] : matrices[e].m[r][c]);
      }
    }
    return Set(device, *node, Input{values.data(), ParameterType::Float, values.size()});
  }

  // The pointer forms: the matrices gathered, then as the array forms.
  HRESULT SetMatrixPointers(const char* method, IDirect3DDevice9* device, D3DXHANDLE constant,
                            const D3DXMATRIX** matrices, UINT count, bool transpose) {
    if (matrices == nullptr) return Fail(D3DERR_INVALIDCALL, std::string(method) + " without matrices");
    std::vector<D3DXMATRIX> gathered;
    Node* node = Resolve(constant);
    // An unknown constant gives 0 here and is reported by SetMatrices, which resolves the handle
    // again.
    const UINT used = node == nullptr ? 0 : std::min<UINT>(count, node->Elements());
    for (UINT i = 0; i < used; ++i) {
      // Pointers beyond the constant's array length are not looked at, so null entries there do no
      // harm to the call.
      if (matrices[i] == nullptr) return Fail(D3DERR_INVALIDCALL, std::string(method) + " with a null matrix");
      gathered.push_back(*matrices[i]);
    }
    if (gathered.empty()) gathered.resize(1);  // nothing is read from it when no element takes a value
    // Passes used and not count, because gathered holds no more matrices than that.
    return SetMatrices(method, device, constant, gathered.data(), used, transpose);
  }

  // creator_ and the nodes' default values point into these bytes, so the vector must not be
  // resized.
  std::vector<uint8_t> payload_;
  // Holds the type records that the nodes and the keys of facts_ point to.
  ConstantBlock block_;
  const char* creator_ = "";
  bool pixel_ = false;
  // In the order of the parsed block, which is the order GetConstant's index follows.
  std::vector<std::unique_ptr<Node>> top_;
  // Top-level nodes and the children made so far. Membership is what tells a node handle from a
  // name string.
  std::unordered_set<const Node*> handles_;
  std::unordered_map<const TypeDescription*, TypeFacts> facts_;
  // Starts at 1, the reference handed to whoever created the table.
  std::atomic<ULONG> references_{1};
};

}  // namespace

// The payload is copied into the table, so the caller's shader code may go away afterwards. table
// must not be null. When parsing fails it is left null and the parser's text becomes the failure
// message.
HRESULT CreateConstantTable(const uint8_t* payload, size_t size, ID3DXConstantTable** table) {
  *table = nullptr;
  ConstantBlock block;
  std::string error;
  if (!shader::ParseConstantBlock(payload, size, block, error)) return Fail(D3DXERR_INVALIDDATA, error);
  *table = new ConstantTable(std::vector<uint8_t>(payload, payload + size), std::move(block));
  return D3D_OK;
}

}  // namespace platform::d3dx9

using platform::Fail;
namespace journal = platform::journal;

HRESULT WINAPI D3DXGetShaderConstantTable(const DWORD* function, ID3DXConstantTable** constantTable) {
  journal::Record("D3DXGetShaderConstantTable", static_cast<const void*>(function),
                  static_cast<const void*>(constantTable));
  if (journal::ShouldFail("D3DXGetShaderConstantTable")) {
    // This comes before the argument check, so the out pointer has to be tested here.
    if (constantTable != nullptr) *constantTable = nullptr;
    return Fail(D3DERR_INVALIDCALL, "injected failure");
  }
  if (function == nullptr || constantTable == nullptr) return Fail(D3DERR_INVALIDCALL, "D3DXGetShaderConstantTable without arguments");
  *constantTable = nullptr;
  // Only shader version tokens carry a table; anything else gives no table and no error, as D3DX does.
  if ((function[0] & 0xFFFE0000u) != 0xFFFE0000u) return D3D_OK;
  // The caller gives no length, so the program is measured up to its end token, with a limit on
  // how far the search may run.
  const size_t tokens = platform::shader::MeasureTokens(function, platform::shader::kMaxProgramTokens);
  if (tokens == 0) return Fail(D3DXERR_INVALIDDATA, "shader has no end token");
  const uint8_t* payload = nullptr;
  size_t size = 0;
  // On success payload points into the caller's program and size is in bytes; CreateConstantTable
  // makes its own copy.
  if (!platform::shader::FindConstantBlock(function, tokens, payload, size)) {
    return Fail(D3DXERR_INVALIDDATA, "shader has no constant table");
  }
  return platform::d3dx9::CreateConstantTable(payload, size, constantTable);
}

UINT WINAPI D3DXGetShaderSize(const DWORD* function) {
  journal::Record("D3DXGetShaderSize", static_cast<const void*>(function));
  if (journal::ShouldFail("D3DXGetShaderSize") || function == nullptr) return 0;
  // Tokens are 4 bytes each, so a program of 5 tokens gives 20. Without an end token the measure
  // is 0, and so is the size.
  return static_cast<UINT>(platform::shader::MeasureTokens(function, platform::shader::kMaxProgramTokens) * 4);
}

DWORD WINAPI D3DXGetShaderVersion(const DWORD* function) {
  journal::Record("D3DXGetShaderVersion", static_cast<const void*>(function));
  if (journal::ShouldFail("D3DXGetShaderVersion") || function == nullptr) return 0;
  // The first token is returned as it stands, 0xFFFE0200 for a vs_2_0 shader; it is not checked to
  // be a version token.
  return function[0];
}
