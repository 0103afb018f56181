#ifndef QLANE_HTTP_TRANSFERS_H_
#define QLANE_HTTP_TRANSFERS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "error.h"
#include "http_library.h"
#include "supervisor.h"

// The HTTP transfers of one run's set: libcurl's multi handle, whose one
// pool of connections every URL check shares, and the way it is driven.
// This header is a platform seam. On Linux the set's own wait drives the
// handle over the transfers' sockets (http_transfers-posix.cc). On Windows
// a TLS handshake can block the thread that makes it (Schannel validates a
// chain, revocation look-ups included, inside one call), so the handle is
// driven on a thread of its own, which hands each ended transfer back to
// the set's wait (http_transfers-win32.cc).

// What a transfer's callbacks share with whoever may give the transfer up
// while libcurl still runs it on another thread. The callbacks hold the
// lock while they touch what the transfer gathered; once `abandoned` is
// set they touch nothing and end the transfer.
struct TransferGuard {
  std::mutex lock;
  bool abandoned = false;
};

// libcurl set up for the transfers: the library, its global state, the
// multi handle and the header list every request sends. Made and cleaned up
// on one thread; the handle is driven by whichever the platform chooses.
class CurlMulti {
 public:
  // The pool, idle connections included, holds at most `mostConnections`
  // (what the set's job count counted for them), or what libcurl chooses
  // when it is 0.
  CurlMulti(const HttpLibrary& curl, size_t mostConnections);
  ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  const HttpLibrary& library() const { return curl_; }
  CURLM* multi() const { return multi_; }
  const curl_slist* headers() const { return headers_; }
  // Why the transfers cannot be used, if they cannot.
  const Error& error() const { return error_; }

 private:
  const HttpLibrary& curl_;
  bool initialised_ = false;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  Error error_;
};

class HttpTransfers : public SocketClient {
 public:
  using Clock = std::chrono::steady_clock;
  using Done = std::function<void(CURLcode)>;

  explicit HttpTransfers(Supervisor& set) : set_(set) {}

  virtual const Error& error() const = 0;
  virtual const curl_slist* headers() const = 0;
  // Starts the transfer set up on `handle`; `done` is called once, from a
  // later step of the set: with libcurl's result, with
  // CURLE_OPERATION_TIMEDOUT once `deadline` has passed, or with
  // CURLE_ABORTED_BY_CALLBACK at an interruption. `guard` belongs to the
  // handle's callbacks and is set before a transfer is given up. `owner`
  // keeps the handle and what its callbacks write to alive for as long as
  // libcurl may still use them, which can outlast `done`. When libcurl
  // refuses the transfer at once, returns the refusal and never calls
  // `done`.
  virtual CURLcode add(CURL* handle, Clock::time_point deadline, TransferGuard& guard,
                       std::shared_ptr<void> owner, Done done) = 0;

  bool busy() const override { return inFlight() || !waiting_.empty(); }
  bool holdsConnections() const override { return inFlight(); }

  // Whether a connection that found no free descriptor may wait for one:
  // only while another transfer or a child of the set holds some.
  bool mayWaitForRoom() const { return holdsConnections() || set_.holdsChildren(); }
  // Calls `retry` once a transfer or a member of the set has ended.
  void waitForRoom(std::function<void()> retry) { waiting_.push_back(std::move(retry)); }
  void roomMade() override;

 protected:
  // Whether any transfer is in flight.
  virtual bool inFlight() const = 0;
  // Hands a transfer's result to `done`; true unless the transfer went
  // back to wait for a descriptor, and so gave none back.
  bool handOver(const Done& done, CURLcode result);

  Supervisor& set_;

 private:
  // What waits for a descriptor, in the order it came.
  std::vector<std::function<void()>> waiting_;
};

// The set's transfers, made at its first URL check.
std::unique_ptr<HttpTransfers> makeHttpTransfers(const HttpLibrary& curl, Supervisor& set);

#endif  // QLANE_HTTP_TRANSFERS_H_
