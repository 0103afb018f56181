/*
 * Sets up and tears down libcurl's shared state, and runs the queue of transfers waiting for room.
 * The destructor undoes just the steps the constructor reached.
 */
#include "http_transfers.h"

#include "ascii.h"

CurlMulti::CurlMulti(const HttpLibrary& curl, size_t mostConnections) : curl_(curl) {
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
  if (multi_ == nullptr || headers_ == nullptr) {
    error_ = "cannot set up libcurl: out of memory";
    return;
  }
  if (mostConnections > 0) {
    curl_.setMultiLong(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(mostConnections));
    curl_.setMultiLong(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(mostConnections));
  }
}

CurlMulti::~CurlMulti() {
  if (!initialised_)
    return;
  if (multi_ != nullptr)
    curl_.multiCleanup(multi_);
  curl_.slistFreeAll(headers_);
  curl_.globalCleanup();
}

void HttpTransfers::roomMade() {
  std::vector<std::function<void()>> retries;
  // Emptied before the calls, because a retry may call waitForRoom again; that entry then waits
  // for the next round instead of growing the list being walked.
  retries.swap(waiting_);
  for (std::function<void()>& retry : retries)
    retry();
}

bool HttpTransfers::handOver(const Done& done, CURLcode result) {
  // A transfer that queues itself again inside done raises the count, say from 2 to 3, which gives
  // false.
  const size_t waitingBefore = waiting_.size();
  done(result);
  return waiting_.size() == waitingBefore;
}
