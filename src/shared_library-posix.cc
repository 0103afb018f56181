#include "shared_library-posix.h"

#include <dlfcn.h>

#include <string_view>

namespace {

// The loader's reason. When it starts with the bare file name, that name is
// dropped: the message names the library already.
std::string loaderReason(const std::string& fileName) {
  const char* text = ::dlerror();
  std::string_view reason = text != nullptr ? text : "unknown error";
  const std::string prefix = fileName + ": ";
  if (reason.starts_with(prefix))
    reason.remove_prefix(prefix.size());
  return std::string(reason);
}

}  // namespace

SharedLibrary::SharedLibrary(const char* fileName) : fileName_(fileName) {
  handle_ = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr)
    error_ = "cannot load " + fileName_ + ": " + loaderReason(fileName_);
}

SharedLibrary::~SharedLibrary() {
  if (error_ && handle_ != nullptr)
    ::dlclose(handle_);
}

void* SharedLibrary::find(const char* symbol) {
  if (error_)
    return nullptr;
  void* address = ::dlsym(handle_, symbol);
  if (address == nullptr)
    error_ = "cannot load " + fileName_ + ": missing symbol " + symbol;
  return address;
}
