#include "fetch.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "ascii.h"
#include "gzip.h"
#include "http_library.h"
#include "http_transfers.h"
#include "network.h"
#include "proxy.h"
#include "quote.h"
#include "url_text.h"
#include "interrupt.h"
#include "supervisor.h"

namespace {

using Clock = std::chrono::steady_clock;
using UrlHandle = std::unique_ptr<CURLU, void (*)(CURLU*)>;

constexpr int kMaxRedirects = 10;
constexpr char kUserAgent[] = "qlane/0.1";
constexpr char kDeadlineExceeded[] = "context deadline exceeded";

std::string urlPart(const HttpLibrary& curl, const CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl.urlGet(url, part, &text, 0) != CURLUE_OK)
    return "";
  std::string copy = text;
  curl.freeText(text);
  return copy;
}

// Parses a URL text for libcurl. Blanks and bytes beyond ASCII are escaped
// rather than refused, as a browser would.
UrlHandle parseUrl(const HttpLibrary& curl, std::string_view url, Error* reason) {
  UrlHandle parsed(curl.urlNew(), curl.urlCleanup);
  if (!parsed) {
    *reason = "out of memory";
    return parsed;
  }
  const std::string text(withoutFragment(url));
  const CURLUcode code = curl.urlSet(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_URLENCODE);
  if (code != CURLUE_OK) {
    *reason = lowerFirst(curl.urlStrerror(code));
    parsed.reset();
  }
  return parsed;
}

// The absolute URL a Location header leads to from `base`.
std::string resolveLocation(const HttpLibrary& curl, const CURLU* base,
                            const std::string& location, Error* reason) {
  if (Error problem = syntaxProblem(location)) {
    *reason = problem;
    return "";
  }
  if (std::optional<std::string> absolute =
          absoluteLocation(urlPart(curl, base, CURLUPART_SCHEME), location))
    return *absolute;
  UrlHandle resolved(curl.urlDup(base), curl.urlCleanup);
  if (!resolved) {
    *reason = "out of memory";
    return "";
  }
  const CURLUcode code =
      curl.urlSet(resolved.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE);
  if (code != CURLUE_OK) {
    *reason = lowerFirst(curl.urlStrerror(code));
    return "";
  }
  return urlPart(curl, resolved.get(), CURLUPART_URL);
}

// The URL as a Referer: without user name, password and fragment.
std::string refererFor(const HttpLibrary& curl, const CURLU* url) {
  UrlHandle copy(curl.urlDup(url), curl.urlCleanup);
  if (!copy)
    return "";
  curl.urlSet(copy.get(), CURLUPART_USER, nullptr, 0);
  curl.urlSet(copy.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl.urlSet(copy.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return urlPart(curl, copy.get(), CURLUPART_URL);
}


// The port a request goes to: the URL's own or the scheme's default.
int portOf(const HttpLibrary& curl, const CURLU* url) {
  char* text = nullptr;
  if (curl.urlGet(url, CURLUPART_PORT, &text, CURLU_DEFAULT_PORT) != CURLUE_OK)
    return 0;
  const int port = std::atoi(text);
  curl.freeText(text);
  return port;
}

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where the answer to a request has got to, as the header callback sees
// it. libcurl hands that callback the status line, the header lines and,
// after a chunked body, its trailer lines; only the first two count.
enum class AnswerPart {
  kStatusLine,  // waiting for a status line (again after a 1xx answer)
  kHeaders,     // reading the header lines of an answer
  kBody,        // the final answer's headers are complete
  kTrailers,    // trailer lines after a chunked body: never taken as headers
};

// What one request/response exchange gathered.
struct Transfer {
  const HttpLibrary* curl = nullptr;
  CURL* handle = nullptr;
  // Held by the callbacks below while they gather; see TransferGuard.
  TransferGuard* guard = nullptr;
  AnswerPart part = AnswerPart::kStatusLine;
  long status = 0;
  std::string location;
  // The first Content-Encoding header's value, as sent.
  std::optional<std::string> contentEncoding;
  // The start of the body, at most `keptBytes` of it: the rest is read
  // and dropped, so that no answer can exhaust memory.
  std::string body;
  size_t keptBytes = 0;
  // Set when the body is coded with gzip, which is undone as it arrives.
  std::unique_ptr<GzipDecoder> decoder;
  // Why reading the body stopped, when the tool stopped it.
  Error bodyError;
  bool outOfMemory = false;
  bool viaProxy = false;
  // A socket could not be opened for want of a free descriptor.
  bool shortOfDescriptors = false;
  // A set-up call that libcurl refused, before anything was sent.
  CURLcode setUpFailure = CURLE_OK;

  // The final (non-informational) answer's header block is complete:
  // failures from here on happen while the body is read.
  bool headersDone() const { return part == AnswerPart::kBody || part == AnswerPart::kTrailers; }
  // The answer sends the request elsewhere: its body is not what is compared.
  bool redirects() const {
    return headersDone() && isRedirectStatus(status) && !location.empty();
  }
  // What the header lines of an interim answer said is no part of the
  // final answer.
  void forgetHeaders() {
    location.clear();
    contentEncoding.reset();
  }
};

std::string_view trimmedHeaderValue(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                            value.back() == '\n'))
    value.remove_suffix(1);
  return value;
}

// The value of the header line when it is the header `name` (given in
// lower case with its colon), trimmed; nothing for any other line. Nothing
// is allocated, so that the header callback can compare without failing.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || !asciiEqualIgnoringCase(line.substr(0, name.size()), name))
    return std::nullopt;
  return trimmedHeaderValue(line.substr(name.size()));
}

// The body length the answer's headers announce, or -1 when they do not.
curl_off_t announcedLength(const Transfer& transfer) {
  curl_off_t announced = -1;
  transfer.curl->getOffset(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  return announced;
}

// A redirect's body is dropped. One announced as short is read to its end, so
// that the connection can carry the next request; any other, which may be
// long or never end, is not waited for.
bool worthReadingRedirectBody(const Transfer& transfer) {
  constexpr curl_off_t kMostRead = 4096;
  const curl_off_t announced = announcedLength(transfer);
  return announced >= 0 && announced <= kMostRead;
}

bool isBlankLine(std::string_view line) {
  return line == "\r\n" || line == "\n";
}

// The blank line that ends an answer's header block: an interim answer
// hands over to the next one, the final one to its body. Returns false to
// end the transfer.
bool endHeaders(Transfer* transfer) {
  transfer->curl->getLong(transfer->handle, CURLINFO_RESPONSE_CODE, &transfer->status);
  if (transfer->status < 200) {  // an interim answer: the real one follows
    transfer->part = AnswerPart::kStatusLine;
    transfer->forgetHeaders();
    return true;
  }
  transfer->part = AnswerPart::kBody;
  // Ending the transfer here costs only this connection.
  if (transfer->redirects() && !worthReadingRedirectBody(*transfer))
    return false;
  // gzip, the one coding asked for, is undone; any other coding leaves the
  // body as received.
  if (transfer->contentEncoding && asciiEqualIgnoringCase(*transfer->contentEncoding, "gzip")) {
    transfer->decoder.reset(new (std::nothrow) GzipDecoder(transfer->keptBytes));
    if (transfer->decoder == nullptr) {
      transfer->outOfMemory = true;
      return false;
    }
  }
  return true;
}

// Takes one line the header callback was given; false ends the transfer.
bool takeHeaderLine(Transfer* transfer, std::string_view line) {
  switch (transfer->part) {
    case AnswerPart::kStatusLine:
      if (line.starts_with("HTTP/")) {
        transfer->part = AnswerPart::kHeaders;
        transfer->forgetHeaders();
      }
      break;
    case AnswerPart::kHeaders:
      if (isBlankLine(line))
        return endHeaders(transfer);
      if (auto location = headerValue(line, "location:")) {
        if (transfer->location.empty())
          transfer->location = *location;
      } else if (auto coding = headerValue(line, "content-encoding:")) {
        if (!transfer->contentEncoding)
          transfer->contentEncoding = *coding;
      }
      break;
    case AnswerPart::kBody:
    case AnswerPart::kTrailers:
      transfer->part = AnswerPart::kTrailers;
      break;
  }
  return true;
}

// libcurl's C frames must never see an exception: running out of memory
// fails the transfer instead.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  std::lock_guard hold(transfer->guard->lock);
  if (transfer->guard->abandoned)
    return 0;
  try {
    return takeHeaderLine(transfer, {data, size * count}) ? size * count : 0;
  } catch (const std::bad_alloc&) {
    transfer->outOfMemory = true;
    return 0;
  }
}

// Appends what is kept of a piece of a body that is not coded.
void keepBodyStart(Transfer* transfer, std::string_view piece) {
  const size_t room = transfer->keptBytes - transfer->body.size();
  if (room == 0)
    return;
  // Room for the announced body at once, so that a large kept part is
  // not copied (and its memory touched afresh) each time the text grows.
  // A server can announce anything, so only what is kept is reserved.
  const curl_off_t announced = announcedLength(*transfer);
  if (transfer->body.empty() && announced > 0)
    transfer->body.reserve(std::min(static_cast<size_t>(announced), transfer->keptBytes));
  transfer->body.append(piece.substr(0, room));
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  std::lock_guard hold(transfer->guard->lock);
  if (transfer->guard->abandoned)
    return 0;
  const size_t length = size * count;
  if (transfer->redirects())
    return length;
  try {
    if (transfer->decoder != nullptr) {
      transfer->bodyError = transfer->decoder->decode({data, length}, &transfer->body);
      return transfer->bodyError ? 0 : length;
    }
    keepBodyStart(transfer, {data, length});
  } catch (const std::bad_alloc&) {
    transfer->outOfMemory = true;
    return 0;
  }
  return length;
}

// Opens a connection's socket, noting a shortage of descriptors, which
// libcurl reports as any other failure to connect.
curl_socket_t openSocket(void* user, curlsocktype purpose, curl_sockaddr* address) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  std::lock_guard hold(transfer->guard->lock);
  if (transfer->guard->abandoned)
    return CURL_SOCKET_BAD;
  errno = 0;
  const curl_socket_t socket = openUninheritedSocket(nullptr, purpose, address);
  if (socket == CURL_SOCKET_BAD && (errno == EMFILE || errno == ENFILE))
    transfer->shortOfDescriptors = true;
  return socket;
}

// Some of libcurl's messages start with a label that the cause text either
// says already or does not need.
std::string withoutLabel(std::string_view details) {
  for (std::string_view label :
       {"SSL certificate problem: ", "SSL: ", "Recv failure: ", "Send failure: "}) {
    if (details.starts_with(label))
      return std::string(details.substr(label.size()));
  }
  return std::string(details);
}

// The system's reason for a failed connection, such as "connection refused".
// libcurl keeps the last system error across transfers, so it is read only
// right after a failed connection.
std::string connectFailure(const Transfer& transfer) {
  long systemError = 0;
  transfer.curl->getLong(transfer.handle, CURLINFO_OS_ERRNO, &systemError);
  if (systemError == 0)
    return "cannot connect";
  return lowerFirst(networkErrorText(systemError));
}

// A short, lower-case description of a failed transfer.
std::string causeOf(CURLcode code, const Transfer& transfer, const char* details) {
  if (transfer.setUpFailure != CURLE_OK)
    return "cannot set up the request: " + lowerFirst(transfer.curl->easyStrerror(code));
  if (transfer.bodyError)
    return *transfer.bodyError;
  if (transfer.outOfMemory)
    return "out of memory";
  if (code == CURLE_OUT_OF_MEMORY) {
    // libcurl bounds each header line and the header block, and says "out
    // of memory" when an answer goes beyond: what ran out then was the
    // room it allows, not the machine's memory.
    long requestBytes = 0;
    transfer.curl->getLong(transfer.handle, CURLINFO_REQUEST_SIZE, &requestBytes);
    return requestBytes > 0 && !transfer.headersDone() ? "header too large" : "out of memory";
  }
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return kDeadlineExceeded;
    case CURLE_COULDNT_RESOLVE_HOST:
      return "no such host";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxy: no such host";
    case CURLE_COULDNT_CONNECT:
      return (transfer.viaProxy ? "proxy: " : "") + connectFailure(transfer);
    case CURLE_PEER_FAILED_VERIFICATION:
      return "certificate verification failed: " + withoutLabel(details);
    case CURLE_SSL_CONNECT_ERROR:
      return "tls handshake failed: " + withoutLabel(details);
    case CURLE_GOT_NOTHING:
      return "server closed the connection without answering";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // the scheme was checked: an HTTP/0.9 answer
      return "malformed HTTP response";
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF";
    case CURLE_BAD_CONTENT_ENCODING:
      return "gzip: invalid compressed data";
    default:
      break;
  }
  return lowerFirst(*details != '\0' ? withoutLabel(details) : transfer.curl->easyStrerror(code));
}

struct TransfersOrError {
  HttpTransfers* transfers = nullptr;
  Error error;
};

// The set's transfers, made at its first URL check.
TransfersOrError transfersOf(Supervisor& set, const HttpLibrary& curl) {
  if (set.socketClient() == nullptr)
    set.adoptSocketClient(makeHttpTransfers(curl, set));
  // The transfers are the only socket client the tool makes.
  auto* transfers = static_cast<HttpTransfers*>(set.socketClient());
  if (transfers->error())
    return {nullptr, transfers->error()};
  return {transfers, std::nullopt};
}

// One GET of a whole redirect chain under one deadline, on an easy handle
// of its own that goes from request to request.
class Exchange {
 public:
  // An exchange without a set only plans: it ends, without an error, where
  // its first request would go out.
  Exchange(Supervisor* set, const std::string& url, std::chrono::milliseconds limit,
           size_t keptBytes, FetchDone done)
      : set_(set), deadline_(Clock::now() + limit), keptBytes_(keptBytes), current_(url),
        done_(std::move(done)) {}
  ~Exchange() {
    if (handle_ != nullptr)
      curl_->easyCleanup(handle_);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Made on the heap, the exchange keeps itself until it has its result;
  // the set's transfers keep it too while libcurl may still use its handle.
  static std::shared_ptr<Exchange> make(Supervisor* set, const std::string& url,
                                        std::chrono::milliseconds limit, size_t keptBytes,
                                        FetchDone&& done) {
    auto exchange = std::make_shared<Exchange>(set, url, limit, keptBytes, std::move(done));
    exchange->self_ = exchange;
    return exchange;
  }

  // Runs one part of the exchange; once the exchange has its result, it
  // lets go of itself and hands the result to `done`. Running out of
  // memory fails the check, never the tool.
  static void drive(Exchange* exchange, const std::function<void(Exchange&)>& part) {
    try {
      part(*exchange);
    } catch (const std::bad_alloc&) {
      exchange->result_ = FetchResult{0, "", "out of memory"};
    }
    if (!exchange->result_)
      return;
    FetchDone done = std::move(exchange->done_);
    FetchResult result = std::move(*exchange->result_);
    result.sent = exchange->sent_;
    exchange->self_.reset();
    done(std::move(result));
  }

  // Starts the first request.
  void begin();

 private:
  // Checks the next URL and sends its request, or ends the exchange.
  void request();
  // Sets the options of one request; the first refusal is kept.
  CURLcode setUp(const CURLU* url, const std::string& proxy,
                 std::chrono::milliseconds remaining);
  void answered(CURLcode code);
  void finish(FetchResult result);
  FetchResult parseFailed(const std::string& cause) const {
    return {0, "", "parse " + quote(withoutFragment(redacted(current_))) + ": " + cause};
  }
  FetchResult requestFailed(const std::string& url, const std::string& cause) const {
    return {0, "", "Get " + quote(redacted(url)) + ": " + cause};
  }

  Supervisor* set_;
  std::shared_ptr<Exchange> self_;
  Clock::time_point deadline_;
  size_t keptBytes_;
  std::string current_;
  FetchDone done_;
  // See FetchResult::sent.
  bool sent_ = false;
  std::optional<FetchResult> result_;
  ProxySettings proxies_;
  const HttpLibrary* curl_ = nullptr;
  HttpTransfers* transfers_ = nullptr;
  CURL* handle_ = nullptr;
  UrlHandle parsed_{nullptr, nullptr};
  int redirects_ = 0;
  // The request that led to `current_`, and its Location header as sent.
  std::string previous_;
  std::string location_;
  std::string referer_;
  std::string scheme_;
  Transfer transfer_;
  TransferGuard guard_;
  char details_[CURL_ERROR_SIZE] = {};
};

void Exchange::begin() {
  if (Error problem = syntaxProblem(current_))
    return finish(parseFailed(*problem));
  proxies_ = proxySettingsFromEnvironment();
  request();
}

void Exchange::request() {
  scheme_ = schemeOf(current_);
  if (scheme_ != "http" && scheme_ != "https")
    return finish(requestFailed(current_, "unsupported protocol scheme " + quote(scheme_)));
  if (!hasHost(current_))
    return finish(requestFailed(current_, "http: no Host in request URL"));
  if (curl_ == nullptr) {
    const HttpLibraryOrError loaded = httpLibrary();
    if (loaded.error)
      return finish(requestFailed(current_, *loaded.error));
    curl_ = loaded.library;
  }
  const HttpLibrary& curl = *curl_;
  Error reason;
  parsed_ = parseUrl(curl, current_, &reason);
  if (!parsed_) {
    if (redirects_ == 0)
      return finish(parseFailed(*reason));
    return finish(requestFailed(previous_, "failed to parse Location header " +
                                               quote(redacted(location_)) + ": " + *reason));
  }
  const auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  if (remaining.count() <= 0)
    return finish(requestFailed(current_, kDeadlineExceeded));
  // Nothing is sent once the operator has interrupted the run.
  if (interruptionCount() > 0)
    return finish(requestFailed(current_, "interrupted"));
  if (set_ == nullptr)
    return finish({});
  if (transfers_ == nullptr) {
    const TransfersOrError got = transfersOf(*set_, curl);
    if (got.error)
      return finish(requestFailed(current_, *got.error));
    transfers_ = got.transfers;
  }
  if (handle_ == nullptr && (handle_ = curl.easyInit()) == nullptr)
    return finish(requestFailed(current_, "cannot set up libcurl: out of memory"));
  // Reset keeps nothing but the handle: the options start afresh.
  curl.easyReset(handle_);
  const std::string host = urlPart(curl, parsed_.get(), CURLUPART_HOST);
  const std::string proxy = chooseProxy(proxies_, scheme_, host, portOf(curl, parsed_.get()));
  transfer_ = Transfer();
  transfer_.curl = &curl;
  transfer_.handle = handle_;
  transfer_.guard = &guard_;
  transfer_.keptBytes = keptBytes_;
  transfer_.viaProxy = !proxy.empty();
  details_[0] = '\0';
  const CURLcode code = setUp(parsed_.get(), proxy, remaining);
  if (code != CURLE_OK) {
    transfer_.setUpFailure = code;
    return answered(code);
  }
  // Set first: the exchange may be gone once the transfer is in the set.
  sent_ = true;
  const CURLcode refused =
      transfers_->add(handle_, deadline_, guard_, self_, [this](CURLcode result) {
        drive(this, [result](Exchange& exchange) { exchange.answered(result); });
      });
  if (refused != CURLE_OK) {
    sent_ = false;
    transfer_.setUpFailure = refused;
    answered(refused);
  }
}

CURLcode Exchange::setUp(const CURLU* url, const std::string& proxy,
                         std::chrono::milliseconds remaining) {
  const HttpLibrary& curl = *curl_;
  CURLcode first = CURLE_OK;
  auto check = [&first](CURLcode code) {
    if (first == CURLE_OK)
      first = code;
  };
  check(curl.setPointer(handle_, CURLOPT_ERRORBUFFER, details_));
  check(curl.setPointer(handle_, CURLOPT_CURLU, url));
  check(curl.setPointer(handle_, CURLOPT_PROTOCOLS_STR, "http,https"));
  check(curl.setLong(handle_, CURLOPT_HTTPGET, 1L));
  check(curl.setLong(handle_, CURLOPT_NOSIGNAL, 1L));
  check(curl.setLong(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count())));
  // A name lookup that never answers must not hold the check past its time
  // limit: libcurl then leaves its resolver thread behind instead of
  // waiting for it.
  check(curl.setLong(handle_, CURLOPT_QUICK_EXIT, 1L));
  check(curl.setPointer(handle_, CURLOPT_USERAGENT, kUserAgent));
  // The request asks for gzip, which the tool undoes itself: libcurl
  // would undo other codings too, and refuse the ones it does not know.
  check(curl.setPointer(handle_, CURLOPT_ACCEPT_ENCODING, "gzip"));
  check(curl.setLong(handle_, CURLOPT_HTTP_CONTENT_DECODING, 0L));
  check(curl.setPointer(handle_, CURLOPT_HTTPHEADER, transfers_->headers()));
  check(curl.setLong(handle_, CURLOPT_SSL_VERIFYPEER, 1L));
  check(curl.setLong(handle_, CURLOPT_SSL_VERIFYHOST, 2L));
  // Where no revocation server answers (internal authorities, closed
  // networks), Schannel would refuse every certificate; a revoked one is
  // still refused. Schannel's own revocation lookups escape the time limit.
  check(curl.setLong(handle_, CURLOPT_SSL_OPTIONS, CURLSSLOPT_REVOKE_BEST_EFFORT));
  // The proxy is chosen by the tool; an empty list of exemptions keeps
  // libcurl from reading the proxy variables and deciding again.
  check(curl.setPointer(handle_, CURLOPT_PROXY, proxy.c_str()));
  check(curl.setPointer(handle_, CURLOPT_NOPROXY, ""));
  check(curl.setLong(handle_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  if (!referer_.empty())
    check(curl.setPointer(handle_, CURLOPT_REFERER, referer_.c_str()));
  check(curl.setFunction(handle_, CURLOPT_OPENSOCKETFUNCTION, openSocket));
  check(curl.setPointer(handle_, CURLOPT_OPENSOCKETDATA, &transfer_));
  check(curl.setFunction(handle_, CURLOPT_HEADERFUNCTION, onHeaderLine));
  check(curl.setPointer(handle_, CURLOPT_HEADERDATA, &transfer_));
  check(curl.setFunction(handle_, CURLOPT_WRITEFUNCTION, onBodyData));
  check(curl.setPointer(handle_, CURLOPT_WRITEDATA, &transfer_));
  return first;
}

void Exchange::answered(CURLcode code) {
  Transfer& transfer = transfer_;
  if (code == CURLE_ABORTED_BY_CALLBACK && interruptionCount() > 0)
    return finish(requestFailed(current_, "interrupted"));
  // A connection the set's own parallelism left without a descriptor is
  // tried again once another ends; alone, it fails.
  if (code == CURLE_COULDNT_CONNECT && transfer.shortOfDescriptors &&
      transfers_->mayWaitForRoom())
    return transfers_->waitForRoom([this] { drive(this, [](Exchange& again) { again.request(); }); });
  if (!transfer.redirects()) {
    if (code == CURLE_OK && transfer.decoder != nullptr)
      transfer.bodyError = transfer.decoder->finish();
    // An answer cut off inside its header block is no answer at all.
    if (code == CURLE_OK && !transfer.headersDone())
      return finish(requestFailed(current_, "unexpected EOF"));
    if (code == CURLE_OK && !transfer.bodyError)
      return finish({transfer.status, std::move(transfer.body), std::nullopt});
    if (code == CURLE_OK)
      return finish({transfer.status, "", transfer.bodyError});
    const std::string cause = causeOf(code, transfer, details_);
    if (transfer.headersDone())
      return finish({transfer.status, "", cause});
    return finish(requestFailed(current_, cause));
  }
  // A failure while a redirect's body was read, or the cut-off of a long
  // one, costs only that connection: the next request opens another.
  const HttpLibrary& curl = *curl_;
  Error reason;
  const std::string next = resolveLocation(curl, parsed_.get(), transfer.location, &reason);
  if (reason)
    return finish(requestFailed(current_, "failed to parse Location header " +
                                              quote(redacted(transfer.location)) + ": " +
                                              *reason));
  if (redirects_ == kMaxRedirects)
    return finish(requestFailed(transfer.location, "stopped after 10 redirects"));
  ++redirects_;
  const bool downgrade = scheme_ == "https" && schemeOf(next) == "http";
  referer_ = downgrade ? "" : refererFor(curl, parsed_.get());
  previous_ = std::move(current_);
  location_ = std::move(transfer.location);
  current_ = next;
  request();
}

void Exchange::finish(FetchResult result) { result_ = std::move(result); }

void startExchange(Supervisor* set, const std::string& url, std::chrono::milliseconds limit,
                   size_t keptBytes, FetchDone done) {
  Exchange* exchange = nullptr;
  try {
    exchange = Exchange::make(set, url, limit, keptBytes, std::move(done)).get();
  } catch (const std::bad_alloc&) {
    done({0, "", "out of memory"});
    return;
  }
  Exchange::drive(exchange, [](Exchange& started) { started.begin(); });
}

}  // namespace

void fetchInSet(Supervisor& set, const std::string& url, std::chrono::milliseconds limit,
                size_t keptBytes, FetchDone done) {
  startExchange(&set, url, limit, keptBytes, std::move(done));
}

Error requestProblem(const std::string& url) {
  // A planning exchange ends within its first part.
  Error problem;
  startExchange(nullptr, url, defaultFetchTimeout, 0,
                [&problem](FetchResult result) { problem = std::move(result.error); });
  return problem;
}
