#ifndef QLANE_HTTP_LIBRARY_H_
#define QLANE_HTTP_LIBRARY_H_

#include <curl/curl.h>

#include <type_traits>

#include "error.h"

// The HTTP library (libcurl) as the URL check reaches it: one table of its
// entry points. This header is a platform seam: http_library-posix.cc opens
// the shared library at the first URL check and looks the entry points up;
// a build that links the library in fills the table with the functions'
// own addresses. Nothing outside fetch.cc calls the library.
struct HttpLibrary {
  CURLcode (*globalInit)(long flags);
  void (*globalCleanup)();

  CURL* (*easyInit)();
  void (*easyCleanup)(CURL* handle);
  void (*easyReset)(CURL* handle);
  const char* (*easyStrerror)(CURLcode code);

  // The multi interface: many transfers at once, driven by the tool's own
  // wait over their sockets, and one pool of connections for all of them.
  CURLM* (*multiInit)();
  CURLMcode (*multiCleanup)(CURLM* multi);
  CURLMcode (*multiAddHandle)(CURLM* multi, CURL* handle);
  CURLMcode (*multiRemoveHandle)(CURLM* multi, CURL* handle);
  CURLMcode (*multiSocketAction)(CURLM* multi, curl_socket_t socket, int events, int* running);
  CURLMsg* (*multiInfoRead)(CURLM* multi, int* left);
  // A thread of its own drives the multi handle with these three instead
  // of the tool's wait; multiWakeup may be called from any thread.
  CURLMcode (*multiPerform)(CURLM* multi, int* running);
  CURLMcode (*multiPoll)(CURLM* multi, curl_waitfd* extra, unsigned count, int timeoutMs,
                         int* ready);
  CURLMcode (*multiWakeup)(CURLM* multi);

  curl_slist* (*slistAppend)(curl_slist* list, const char* text);
  void (*slistFreeAll)(curl_slist* list);

  CURLU* (*urlNew)();
  void (*urlCleanup)(CURLU* url);
  CURLU* (*urlDup)(const CURLU* url);
  CURLUcode (*urlSet)(CURLU* url, CURLUPart part, const char* text, unsigned flags);
  CURLUcode (*urlGet)(const CURLU* url, CURLUPart part, char** text, unsigned flags);
  const char* (*urlStrerror)(CURLUcode code);
  void (*freeText)(void* text);

  // The two variadic entry points. They are called only through the typed
  // wrappers below, so that every value travels with the type the option
  // or the information item expects.
  CURLcode (*easySetoptEntry)(CURL* handle, CURLoption option, ...);
  CURLcode (*easyGetinfoEntry)(CURL* handle, CURLINFO info, ...);
  CURLMcode (*multiSetoptEntry)(CURLM* multi, CURLMoption option, ...);

  // Sets an option that takes a long (flags, counts, durations).
  CURLcode setLong(CURL* handle, CURLoption option, long value) const {
    return easySetoptEntry(handle, option, value);
  }
  // Sets an option that takes a pointer (texts, lists, buffers, user data);
  // nullptr clears it.
  CURLcode setPointer(CURL* handle, CURLoption option, const void* value) const {
    return easySetoptEntry(handle, option, value);
  }
  // Sets a callback; the function's own type is what the option expects.
  template <typename Function>
    requires std::is_function_v<Function>
  CURLcode setFunction(CURL* handle, CURLoption option, Function* function) const {
    return easySetoptEntry(handle, option, function);
  }
  // Sets an option that takes a curl_off_t (sizes).
  CURLcode setOffset(CURL* handle, CURLoption option, curl_off_t value) const {
    return easySetoptEntry(handle, option, value);
  }

  // Sets a multi handle's option that takes a long (counts).
  CURLMcode setMultiLong(CURLM* multi, CURLMoption option, long value) const {
    return multiSetoptEntry(multi, option, value);
  }
  // Sets a multi handle's option that takes a pointer (user data).
  CURLMcode setMultiPointer(CURLM* multi, CURLMoption option, const void* value) const {
    return multiSetoptEntry(multi, option, value);
  }
  // Sets a multi handle's callback.
  template <typename Function>
    requires std::is_function_v<Function>
  CURLMcode setMultiFunction(CURLM* multi, CURLMoption option, Function* function) const {
    return multiSetoptEntry(multi, option, function);
  }

  // Reads an item of information held as a long.
  CURLcode getLong(CURL* handle, CURLINFO info, long* value) const {
    return easyGetinfoEntry(handle, info, value);
  }
  // Reads an item of information held as a curl_off_t.
  CURLcode getOffset(CURL* handle, CURLINFO info, curl_off_t* value) const {
    return easyGetinfoEntry(handle, info, value);
  }
};

struct HttpLibraryOrError {
  const HttpLibrary* library = nullptr;
  Error error;
};

// The library's entry points, made ready by the first call. A library that
// cannot be had gives an error naming it and the step that failed, for
// example "cannot load libcurl.so.4: ..."; every later call hands back the
// same table or the same error without trying again.
HttpLibraryOrError httpLibrary();

#endif  // QLANE_HTTP_LIBRARY_H_
