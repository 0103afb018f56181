#include "http_library.h"

#include <dlfcn.h>

#include <string>
#include <string_view>

namespace {

// The library is opened only when a URL check needs it: most runs make no
// request, and the loader's cost of mapping it and everything it depends on
// would fall on every start of the tool.
constexpr char kLibraryName[] = "libcurl.so.4";

// The loader's reason. When it starts with the bare file name, that name is
// dropped: the message names the library already.
std::string loaderReason() {
  const char* text = ::dlerror();
  std::string_view reason = text != nullptr ? text : "unknown error";
  const std::string prefix = std::string(kLibraryName) + ": ";
  if (reason.starts_with(prefix))
    reason.remove_prefix(prefix.size());
  return std::string(reason);
}

// Looks `name` up and stores it in `slot`; false when the library lacks it.
template <typename Function>
bool lookUp(void* library, const char* name, Function** slot) {
  void* address = ::dlsym(library, name);
  if (address == nullptr)
    return false;
  *slot = reinterpret_cast<Function*>(address);
  return true;
}

HttpLibraryOrError load() {
  static HttpLibrary table;
  // The library stays loaded for the life of the process: its connection
  // cache outlives each check, and it is cleaned up at exit.
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    return {nullptr, "cannot load " + std::string(kLibraryName) + ": " + loaderReason()};

  const char* missing = nullptr;
  auto need = [&](const char* name, auto** slot) {
    if (missing == nullptr && !lookUp(library, name, slot))
      missing = name;
  };
  need("curl_global_init", &table.globalInit);
  need("curl_global_cleanup", &table.globalCleanup);
  need("curl_easy_init", &table.easyInit);
  need("curl_easy_cleanup", &table.easyCleanup);
  need("curl_easy_reset", &table.easyReset);
  need("curl_easy_strerror", &table.easyStrerror);
  need("curl_multi_init", &table.multiInit);
  need("curl_multi_cleanup", &table.multiCleanup);
  need("curl_multi_add_handle", &table.multiAddHandle);
  need("curl_multi_remove_handle", &table.multiRemoveHandle);
  need("curl_multi_socket_action", &table.multiSocketAction);
  need("curl_multi_info_read", &table.multiInfoRead);
  need("curl_slist_append", &table.slistAppend);
  need("curl_slist_free_all", &table.slistFreeAll);
  need("curl_url", &table.urlNew);
  need("curl_url_cleanup", &table.urlCleanup);
  need("curl_url_dup", &table.urlDup);
  need("curl_url_set", &table.urlSet);
  need("curl_url_get", &table.urlGet);
  need("curl_url_strerror", &table.urlStrerror);
  need("curl_free", &table.freeText);
  need("curl_easy_setopt", &table.easySetoptEntry);
  need("curl_easy_getinfo", &table.easyGetinfoEntry);
  need("curl_multi_setopt", &table.multiSetoptEntry);
  if (missing != nullptr) {
    ::dlclose(library);
    return {nullptr, "cannot load " + std::string(kLibraryName) + ": missing symbol " + missing};
  }
  return {&table, std::nullopt};
}

}  // namespace

HttpLibraryOrError httpLibrary() {
  static const HttpLibraryOrError loaded = load();
  return loaded;
}
