// Reference counting shared by every object a device creates.
#include "d3d9/object.h"

#include <vector>

#include "d3d9/device.h"

namespace platform::d3d9 {
namespace {

// Shells of released objects, kept reachable for the life of the process (see object.h).
std::vector<DeviceChild*>& ReleasedShells() {
  static std::vector<DeviceChild*>* shells = new std::vector<DeviceChild*>();
  return *shells;
}

}  // namespace

DeviceChild::DeviceChild(Device* device, const char* interfaceName)
    : device_(device),
      interfaceName_(interfaceName),
      addRefName_(interfaceName_ + "::AddRef"),
      releaseName_(interfaceName_ + "::Release"),
      queryName_(interfaceName_ + "::QueryInterface") {
  device_->AddChildReference();
}

DeviceChild::~DeviceChild() {
  if (references_ > 0) device_->DropChildReference();
}

ULONG DeviceChild::AddReference() {
  if (storageFreed_) return 0;  // a stale pointer cannot bring a freed object back
  if (references_ == 0) device_->AddChildReference();
  return ++references_;
}

ULONG DeviceChild::DropReference() {
  if (Released()) return 0;
  if (--references_ > 0) return references_;
  Device* device = device_;
  FreeWhenUnheld();
  ReleasedShells().push_back(this);
  device->DropChildReference();  // may destroy the device, which unbinds whatever it still holds
  return 0;
}

void DeviceChild::Unbind() {
  if (bindings_ > 0) --bindings_;
  FreeWhenUnheld();
}

void DeviceChild::FreeWhenUnheld() {
  if (references_ > 0 || bindings_ > 0 || storageFreed_) return;
  device_->FinishDrawing();  // queued draws may still read this object's memory
  FreeStorage();
  storageFreed_ = true;
}

HRESULT DeviceChild::GetOwnerDevice(IDirect3DDevice9** device) {
  if (device == nullptr) return Fail(D3DERR_INVALIDCALL, "GetDevice: null out pointer");
  if (Released()) {
    *device = nullptr;
    return Fail(D3DERR_INVALIDCALL, "GetDevice: the object has been released");
  }
  device_->AddChildReference();
  *device = device_;
  return D3D_OK;
}

}  // namespace platform::d3d9
