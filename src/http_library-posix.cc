/*
 * Opens the shared libcurl at run time and fills a table of function pointers by symbol name.
 * httpLibrary runs load once and keeps its result, table or error, for later callers.
 */
#include "http_library.h"

#include "shared_library-posix.h"

namespace {

HttpLibraryOrError load() {
  // Static because the returned pointer outlives this call. Slots start out null, so an entry
  // added to HttpLibrary without a line below stays null.
  static HttpLibrary table;
  // The library stays loaded for the life of the process: its connection
  // cache outlives each check, and it is cleaned up at exit.
  SharedLibrary library("libcurl.so.4");
  // Symbols are found by name alone, so each slot's declared type must match libcurl's function.
  auto need = [&library](const char* name, auto** slot) { library.need(name, slot); };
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
  need("curl_multi_perform", &table.multiPerform);
  need("curl_multi_poll", &table.multiPoll);
  need("curl_multi_wakeup", &table.multiWakeup);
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
  // On failure the table may be partly filled, so no pointer to it is given out.
  if (library.error())
    return {nullptr, library.error()};
  return {&table, std::nullopt};
}

}  // namespace

HttpLibraryOrError httpLibrary() {
  // C++ runs this initialiser once, even when several threads call together.
  static const HttpLibraryOrError loaded = load();
  return loaded;
}
