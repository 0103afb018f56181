#include "http_library.h"

// libcurl is linked into the Windows executable, so the table holds the
// functions' own addresses and there is nothing that can fail to load.
HttpLibraryOrError httpLibrary() {
  static const HttpLibrary table = {
      curl_global_init,
      curl_global_cleanup,
      curl_easy_init,
      curl_easy_cleanup,
      curl_easy_reset,
      curl_easy_strerror,
      curl_multi_init,
      curl_multi_cleanup,
      curl_multi_add_handle,
      curl_multi_remove_handle,
      curl_multi_socket_action,
      curl_multi_info_read,
      curl_multi_perform,
      curl_multi_poll,
      curl_multi_wakeup,
      curl_slist_append,
      curl_slist_free_all,
      curl_url,
      curl_url_cleanup,
      curl_url_dup,
      curl_url_set,
      curl_url_get,
      curl_url_strerror,
      curl_free,
      curl_easy_setopt,
      curl_easy_getinfo,
      curl_multi_setopt,
  };
  return {&table, std::nullopt};
}
