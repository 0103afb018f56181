#include "fetch.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>

#include "ascii.h"
#include "gzip.h"
#include "http_library.h"
#include "network.h"
#include "proxy.h"
#include "quote.h"
#include "url_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using UrlHandle = std::unique_ptr<CURLU, void (*)(CURLU*)>;

constexpr int kMaxRedirects = 10;
constexpr char kUserAgent[] = "qlane/0.1";
constexpr char kDeadlineExceeded[] = "context deadline exceeded";

bool isAsciiUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

// "Bad hostname" reads "bad hostname"; an abbreviation such as "CONNECT"
// keeps its capitals.
std::string lowerFirst(std::string text) {
  if (!text.empty() && isAsciiUpper(text[0]) && (text.size() == 1 || !isAsciiUpper(text[1])))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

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

// The one libcurl handle of the process, with everything that its options
// point at while a request runs. Keeping the handle alive keeps its
// connection cache, so a later check to the same server reuses an idle
// connection instead of opening a new one.
class Client {
 public:
  explicit Client(const HttpLibrary& curl) : curl_(curl) {
    const CURLcode code = curl_.globalInit(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
      error_ = "cannot set up libcurl: " + lowerFirst(curl_.easyStrerror(code));
      return;
    }
    initialised_ = true;
    handle_ = curl_.easyInit();
    // libcurl would add "Accept: */*"; a request carries only Host,
    // User-Agent and Accept-Encoding.
    headers_ = curl_.slistAppend(nullptr, "Accept:");
    if (handle_ == nullptr || headers_ == nullptr)
      error_ = "cannot set up libcurl: out of memory";
  }
  ~Client() {
    if (!initialised_)
      return;
    curl_.slistFreeAll(headers_);
    if (handle_ != nullptr)
      curl_.easyCleanup(handle_);
    curl_.globalCleanup();
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const HttpLibrary& library() const { return curl_; }
  // Why the client cannot be used, if it cannot.
  const Error& error() const { return error_; }

  // Sends one GET of `url` within `remaining` and reads the answer into
  // transfer(), keeping the first `keptBytes` of its body; libcurl's own
  // description of a failure is in details().
  CURLcode perform(const CURLU* url, const std::string& referer, const std::string& proxy,
                   std::chrono::milliseconds remaining, size_t keptBytes);

  Transfer& transfer() { return transfer_; }
  const char* details() const { return details_; }

 private:
  // Sets the options of one request; the first refusal is kept.
  CURLcode setUp(const CURLU* url, const std::string& referer, const std::string& proxy,
                 std::chrono::milliseconds remaining);
  // Points no option at an object that a request owned.
  void clearPointers();

  const HttpLibrary& curl_;
  bool initialised_ = false;
  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  Error error_;
  Transfer transfer_;
  char details_[CURL_ERROR_SIZE] = {};
};

CURLcode Client::perform(const CURLU* url, const std::string& referer, const std::string& proxy,
                         std::chrono::milliseconds remaining, size_t keptBytes) {
  transfer_ = Transfer();
  transfer_.curl = &curl_;
  transfer_.handle = handle_;
  transfer_.keptBytes = keptBytes;
  transfer_.viaProxy = !proxy.empty();
  details_[0] = '\0';
  // Reset keeps the connection cache, so only the options start afresh.
  curl_.easyReset(handle_);
  CURLcode code = setUp(url, referer, proxy, remaining);
  if (code != CURLE_OK)
    transfer_.setUpFailure = code;
  else
    code = curl_.easyPerform(handle_);
  clearPointers();
  return code;
}

CURLcode Client::setUp(const CURLU* url, const std::string& referer, const std::string& proxy,
                       std::chrono::milliseconds remaining) {
  CURLcode first = CURLE_OK;
  auto check = [&first](CURLcode code) {
    if (first == CURLE_OK)
      first = code;
  };
  check(curl_.setPointer(handle_, CURLOPT_ERRORBUFFER, details_));
  check(curl_.setPointer(handle_, CURLOPT_CURLU, url));
  check(curl_.setPointer(handle_, CURLOPT_PROTOCOLS_STR, "http,https"));
  check(curl_.setLong(handle_, CURLOPT_HTTPGET, 1L));
  check(curl_.setLong(handle_, CURLOPT_NOSIGNAL, 1L));
  check(curl_.setLong(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count())));
  // A name lookup that never answers must not hold the check past its time
  // limit: libcurl then leaves its resolver thread behind instead of
  // waiting for it.
  check(curl_.setLong(handle_, CURLOPT_QUICK_EXIT, 1L));
  check(curl_.setPointer(handle_, CURLOPT_USERAGENT, kUserAgent));
  // The request asks for gzip, which the tool undoes itself: libcurl
  // would undo other codings too, and refuse the ones it does not know.
  check(curl_.setPointer(handle_, CURLOPT_ACCEPT_ENCODING, "gzip"));
  check(curl_.setLong(handle_, CURLOPT_HTTP_CONTENT_DECODING, 0L));
  check(curl_.setPointer(handle_, CURLOPT_HTTPHEADER, headers_));
  check(curl_.setLong(handle_, CURLOPT_SSL_VERIFYPEER, 1L));
  check(curl_.setLong(handle_, CURLOPT_SSL_VERIFYHOST, 2L));
  // Where no revocation server answers (internal authorities, closed
  // networks), Schannel would refuse every certificate; a revoked one is
  // still refused. Schannel's own revocation lookups escape the time limit.
  check(curl_.setLong(handle_, CURLOPT_SSL_OPTIONS, CURLSSLOPT_REVOKE_BEST_EFFORT));
  // The proxy is chosen by the tool; an empty list of exemptions keeps
  // libcurl from reading the proxy variables and deciding again.
  check(curl_.setPointer(handle_, CURLOPT_PROXY, proxy.c_str()));
  check(curl_.setPointer(handle_, CURLOPT_NOPROXY, ""));
  check(curl_.setLong(handle_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  if (!referer.empty())
    check(curl_.setPointer(handle_, CURLOPT_REFERER, referer.c_str()));
  check(curl_.setFunction(handle_, CURLOPT_OPENSOCKETFUNCTION, openUninheritedSocket));
  check(curl_.setFunction(handle_, CURLOPT_HEADERFUNCTION, onHeaderLine));
  check(curl_.setPointer(handle_, CURLOPT_HEADERDATA, &transfer_));
  check(curl_.setFunction(handle_, CURLOPT_WRITEFUNCTION, onBodyData));
  check(curl_.setPointer(handle_, CURLOPT_WRITEDATA, &transfer_));
  return first;
}

void Client::clearPointers() {
  for (const CURLoption option : {CURLOPT_CURLU, CURLOPT_ERRORBUFFER, CURLOPT_HEADERDATA,
                                  CURLOPT_WRITEDATA, CURLOPT_HTTPHEADER})
    curl_.setPointer(handle_, option, nullptr);
}

struct ClientOrError {
  Client* client = nullptr;
  Error error;
};

// The client, made at the first URL check together with the library.
ClientOrError sharedClient() {
  static const HttpLibraryOrError loaded = httpLibrary();
  if (loaded.error)
    return {nullptr, loaded.error};
  static Client client(*loaded.library);
  if (client.error())
    return {nullptr, client.error()};
  return {&client, std::nullopt};
}

// One GET of a whole redirect chain under one deadline.
class Exchange {
 public:
  Exchange(std::chrono::milliseconds limit, size_t keptBytes)
      : deadline_(Clock::now() + limit), keptBytes_(keptBytes) {}

  FetchResult run(const std::string& url);

 private:
  static FetchResult requestFailed(const std::string& url, const std::string& cause) {
    return {0, "", "Get " + quote(redacted(url)) + ": " + cause};
  }

  Clock::time_point deadline_;
  size_t keptBytes_;
};

FetchResult Exchange::run(const std::string& url) {
  if (Error problem = syntaxProblem(url))
    return {0, "", "parse " + quote(withoutFragment(redacted(url))) + ": " + *problem};
  const ProxySettings proxies = proxySettingsFromEnvironment();
  Client* client = nullptr;
  std::string current = url;
  // The request that led to `current`, and its Location header as sent.
  std::string previous;
  std::string location;
  std::string referer;
  for (int redirects = 0;; ++redirects) {
    const std::string scheme = schemeOf(current);
    if (scheme != "http" && scheme != "https")
      return requestFailed(current, "unsupported protocol scheme " + quote(scheme));
    if (!hasHost(current))
      return requestFailed(current, "http: no Host in request URL");
    if (client == nullptr) {
      const ClientOrError got = sharedClient();
      if (got.error)
        return requestFailed(current, *got.error);
      client = got.client;
    }
    const HttpLibrary& curl = client->library();
    Error reason;
    const UrlHandle parsed = parseUrl(curl, current, &reason);
    if (!parsed) {
      if (redirects == 0)
        return {0, "", "parse " + quote(withoutFragment(redacted(current))) + ": " + *reason};
      return requestFailed(previous, "failed to parse Location header " +
                                         quote(redacted(location)) + ": " + *reason);
    }

    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (remaining.count() <= 0)
      return requestFailed(current, kDeadlineExceeded);
    const std::string host = urlPart(curl, parsed.get(), CURLUPART_HOST);
    const std::string proxy = chooseProxy(proxies, scheme, host, portOf(curl, parsed.get()));
    const CURLcode code = client->perform(parsed.get(), referer, proxy, remaining, keptBytes_);
    Transfer& transfer = client->transfer();
    if (!transfer.redirects()) {
      if (code == CURLE_OK && transfer.decoder != nullptr)
        transfer.bodyError = transfer.decoder->finish();
      if (code == CURLE_OK && !transfer.bodyError)
        return {transfer.status, std::move(transfer.body), std::nullopt};
      if (code == CURLE_OK)
        return {transfer.status, "", transfer.bodyError};
      const std::string cause = causeOf(code, transfer, client->details());
      if (transfer.headersDone())
        return {transfer.status, "", cause};
      return requestFailed(current, cause);
    }
    // A failure while a redirect's body was read, or the cut-off of a long
    // one, costs only that connection: the next request opens another.

    const std::string next = resolveLocation(curl, parsed.get(), transfer.location, &reason);
    if (reason)
      return requestFailed(current, "failed to parse Location header " +
                                        quote(redacted(transfer.location)) + ": " + *reason);
    if (redirects == kMaxRedirects)
      return requestFailed(transfer.location, "stopped after 10 redirects");
    const bool downgrade = scheme == "https" && schemeOf(next) == "http";
    referer = downgrade ? "" : refererFor(curl, parsed.get());
    previous = std::move(current);
    location = std::move(transfer.location);
    current = next;
  }
}

}  // namespace

FetchResult fetch(const std::string& url, std::chrono::milliseconds limit, size_t keptBytes) {
  // Every allocation of the exchange is bounded, but memory may still run
  // out; the check then fails instead of the tool. The text fits in the
  // string itself, so making it allocates nothing.
  try {
    return Exchange(limit, keptBytes).run(url);
  } catch (const std::bad_alloc&) {
    return {0, "", "out of memory"};
  }
}
