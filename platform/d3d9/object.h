// Reference counting shared by every object a device creates (buffers, declarations, shaders, textures).
//
// An object has two kinds of holders: the application's references (AddRef/Release, the count that
// Release returns) and the device's bindings while the object is current state. Its memory lives while
// either holds it, so a buffer released while still bound keeps drawing correctly. While the
// application holds a reference the object holds one on its device, as Direct3D 9 does. When the
// application's count reaches zero the object's storage is freed but its small shell is kept for the
// life of the process, so a late call through a stale pointer (a Lock after the last Release) is
// refused with D3DERR_INVALIDCALL instead of touching freed memory.
#pragma once

#include <d3d9.h>

#include <string>

#include "journal/journal.h"

namespace platform::d3d9 {

class Device;

class DeviceChild {
 public:
  DeviceChild(Device* device, const char* interfaceName);
  DeviceChild(const DeviceChild&) = delete;
  DeviceChild& operator=(const DeviceChild&) = delete;

  // The device's own holds while the object is set as current state.
  void Bind() { ++bindings_; }
  void Unbind();

  bool Released() const { return references_ == 0; }
  // The device that created the object; null once the application has released it.
  Device* Owner() const { return Released() ? nullptr : device_; }
  bool BelongsTo(const Device* device) const { return !Released() && device_ == device; }

  // A reference the device hands out (GetTexture and the like); like AddRef, without the journal. An
  // object released while still bound comes back to life, as in Direct3D 9.
  ULONG AddReference();

 protected:
  // Runs only when a constructor fails: objects are otherwise never destroyed (see above).
  ~DeviceChild();

  ULONG DropReference();
  HRESULT GetOwnerDevice(IDirect3DDevice9** device);
  const std::string& InterfaceName() const { return interfaceName_; }

  // Frees the object's memory once nothing holds it; the device has finished every queued draw.
  virtual void FreeStorage() = 0;

 private:
  void FreeWhenUnheld();

  Device* device_;
  std::string interfaceName_;
  std::string addRefName_;
  std::string releaseName_;
  std::string queryName_;
  ULONG references_ = 1;
  ULONG bindings_ = 0;
  bool storageFreed_ = false;

  template <typename Interface>
  friend class ChildObject;
};

// Implements IUnknown for one Direct3D 9 interface on top of DeviceChild.
template <typename Interface>
class ChildObject : public Interface, public DeviceChild {
 public:
  ChildObject(Device* device, const char* interfaceName) : DeviceChild(device, interfaceName) {}

  HRESULT QueryInterface(REFIID, void** object) override {
    journal::Record(queryName_);
    journal::ShouldFail(queryName_);
    if (object == nullptr) return Fail(E_POINTER, "QueryInterface: null out pointer");
    *object = nullptr;
    return Fail(E_NOINTERFACE, "QueryInterface: interface queries are not supported");
  }
  ULONG AddRef() override {
    journal::Record(addRefName_);
    journal::ShouldFail(addRefName_);
    return AddReference();
  }
  ULONG Release() override {
    journal::Record(releaseName_);
    journal::ShouldFail(releaseName_);
    return DropReference();
  }

 protected:
  ~ChildObject() = default;
};

}  // namespace platform::d3d9
