#include "http_transfers.h"

#include "ascii.h"

CurlMulti::CurlMulti(const HttpLibrary& curl) : curl_(curl) {
  const CURLcode code = curl_.globalInit(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    error_ = "cannot set up libcurl: " + lowerFirst(curl_.easyStrerror(code));
    return;
  }
  initialised_ = true;
  multi_ = curl_.multiInit();
  // libcurl would add "Accept: */*"; a request carries only Host,
  // User-Agent and Accept-Encoding.
  headers_ = curl_.slistAppend(nullptr, "Accept:");
  if (multi_ == nullptr || headers_ == nullptr)
    error_ = "cannot set up libcurl: out of memory";
}

CurlMulti::~CurlMulti() {
  if (!initialised_)
    return;
  if (multi_ != nullptr)
    curl_.multiCleanup(multi_);
  curl_.slistFreeAll(headers_);
  curl_.globalCleanup();
}
