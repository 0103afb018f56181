#include "fetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "app_module.h"
#include "gzipped.h"
#include "supervisor.h"
#include "testkit.h"
#include "testkit_descriptors.h"
#include "testkit_set.h"

// Allocations of this many bytes or more fail on the thread that sets it,
// as they would on a machine out of memory; libcurl's own allocations are
// not affected.
thread_local size_t failAllocationsFrom = SIZE_MAX;

void* operator new(size_t size) {
  if (size >= failAllocationsFrom)
    throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size))
    return block;
  throw std::bad_alloc();
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (size >= failAllocationsFrom)
    return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

// Not inlined, so that the compiler does not take the free() for the
// pairing of a new expression. Every form of the single-object new above
// comes here, so that a sanitizer sees the pairs match.
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, size_t) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}

namespace {

using namespace std::chrono_literals;

// The whole body, for the tests that look at what was received. The tool
// itself keeps only what its comparison needs (see BodiesOfAnySize).
FetchResult fetchIn(Supervisor& set, const std::string& url, std::chrono::milliseconds limit,
                    size_t keptBytes = SIZE_MAX) {
  return set.await<FetchResult>(
      [&](FetchDone done) { fetchInSet(set, url, limit, keptBytes, std::move(done)); });
}

// The same in a set of its own, as a run with one URL check.
FetchResult fetch(const std::string& url, std::chrono::milliseconds limit,
                  size_t keptBytes = SIZE_MAX) {
  Supervisor set;
  return fetchIn(set, url, limit, keptBytes);
}

// A real HTTP server on a free loopback port, serving from its own thread
// for the life of the object.
class TestServer {
 public:
  using Routes = std::function<void(httplib::Server&, TestServer&)>;

  explicit TestServer(const Routes& routes)
      : TestServer(std::make_unique<httplib::Server>(), routes) {}
  TestServer(std::unique_ptr<httplib::Server> server, const Routes& routes)
      : server_(std::move(server)) {
    // One request per connection unless a test asks for more, so that no
    // idle connection keeps the server's worker (and the test) waiting.
    server_->set_keep_alive_max_count(1);
    routes(*server_, *this);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Stopping a server that has not started serving yet would be lost.
    while (!server_->is_running())
      std::this_thread::sleep_for(1ms);
  }
  ~TestServer() {
    stopping_ = true;
    server_->stop();
    thread_.join();
  }

  std::string url(const std::string& path = "/") const { return base() + path; }
  std::string base() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  void useScheme(std::string scheme) { scheme_ = std::move(scheme); }

  // Waits in a handler; cut short when the server shuts down.
  void pause(std::chrono::milliseconds duration) const {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!stopping_ && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_ = "http";
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

// Sets (or, with nullopt, removes) environment variables for one test and
// restores them afterwards. The proxy variables start out removed so that
// the machine's own settings do not leak into the tests.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(std::map<std::string, std::optional<std::string>> changes) {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                             "no_proxy"})
      changes.try_emplace(name, std::nullopt);
    for (const auto& [name, value] : changes) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      apply(name, value);
    }
  }
  ~EnvironmentGuard() {
    for (const auto& [name, value] : saved_)
      apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

class FetchTest : public testing::Test {
  EnvironmentGuard noProxies_{{}};
};

TEST_F(FetchTest, ReturnsStatusAndExactBody) {
  const std::string binary = [] {
    std::string bytes;
    for (int value = 0; value < 256; ++value)
      bytes.push_back(static_cast<char>(value));
    return bytes + bytes;
  }();
  TestServer server([&](httplib::Server& s, TestServer&) {
    s.Get("/binary", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(binary, "application/octet-stream");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such page\n", "text/plain");
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(8 << 20, 'x'), "application/octet-stream");
    });
  });

  FetchResult answer = fetch(server.url("/binary"), 2s);
  EXPECT_EQ(answer.error, std::nullopt);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, binary);

  answer = fetch(server.url("/missing"), 2s);
  EXPECT_EQ(answer.error, std::nullopt);
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, "no such page\n");

  answer = fetch(server.url("/empty"), 2s);
  EXPECT_EQ(answer.error, std::nullopt);
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.body, "");

  answer = fetch(server.url("/huge"), 5s);  // no size limit
  EXPECT_EQ(answer.error, std::nullopt);
  EXPECT_EQ(answer.body.size(), 8u << 20);
}

TEST_F(FetchTest, SendsAPlainGetWithBasicAuthorization) {
  httplib::Request seen;
  TestServer server([&](httplib::Server& s, TestServer&) {
    s.Get("/who", [&](const httplib::Request& req, httplib::Response& res) {
      seen = req;
      res.set_content("ok", "text/plain");
    });
  });

  const std::string url = "http://ops:s%3Acret@127.0.0.1:" + std::to_string(server.port()) + "/who";
  ASSERT_EQ(fetch(url, 2s).error, std::nullopt);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.body, "");
  EXPECT_EQ(seen.get_header_value("Accept-Encoding"), "gzip");
  EXPECT_TRUE(seen.get_header_value("User-Agent").starts_with("qlane/"));
  EXPECT_EQ(seen.get_header_value("Authorization"), "Basic b3BzOnM6Y3JldA==");  // ops:s:cret
  EXPECT_FALSE(seen.has_header("Referer"));
  EXPECT_FALSE(seen.has_header("Cookie"));
  EXPECT_FALSE(seen.has_header("Accept"));
}

TEST_F(FetchTest, DecodesGzipAnswers) {
  // "all is well\n", compressed with gzip.
  const unsigned char compressed[] = {
      0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x4b,
      0xcc, 0xc9, 0x51, 0xc8, 0x2c, 0x56, 0x28, 0x4f, 0xcd, 0xc9, 0xe1,
      0x02, 0x00, 0xa5, 0x34, 0x14, 0xe1, 0x0c, 0x00, 0x00, 0x00};
  TestServer server([&](httplib::Server& s, TestServer&) {
    s.Get("/gz", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(std::string(std::begin(compressed), std::end(compressed)),
                      "application/octet-stream");
    });
    s.Get("/broken", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content("this is not gzip", "application/octet-stream");
    });
  });

  const FetchResult answer = fetch(server.url("/gz"), 2s);
  EXPECT_EQ(answer.error, std::nullopt);
  EXPECT_EQ(answer.body, "all is well\n");

  const FetchResult broken = fetch(server.url("/broken"), 2s);
  EXPECT_EQ(broken.status, 200);
  EXPECT_EQ(broken.body, "");
  ASSERT_TRUE(broken.error);
  EXPECT_FALSE(broken.error->starts_with("Get ")) << *broken.error;  // failed while reading
}

// /hop/N redirects to /hop/N-1 with the status of the query (302 by
// default); /hop/0 answers "arrived".
void addHops(httplib::Server& s) {
  s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("arrived", "text/plain");
      return;
    }
    res.status = req.has_param("code") ? std::stoi(req.get_param_value("code")) : 302;
    const std::string query = req.has_param("code") ? "?code=" + req.get_param_value("code") : "";
    res.set_header("Location", "/hop/" + std::to_string(left - 1) + query);
  });
}

TEST_F(FetchTest, FollowsUpToTenRedirects) {
  TestServer server([](httplib::Server& s, TestServer&) { addHops(s); });

  for (const char* code : {"301", "302", "303", "307", "308"}) {
    const FetchResult answer = fetch(server.url("/hop/1?code=") + code, 2s);
    EXPECT_EQ(answer.error, std::nullopt) << code;
    EXPECT_EQ(answer.status, 200) << code;
    EXPECT_EQ(answer.body, "arrived") << code;
  }
  EXPECT_EQ(fetch(server.url("/hop/10"), 2s).body, "arrived");

  const FetchResult tooMany = fetch(server.url("/hop/11"), 2s);
  EXPECT_EQ(tooMany.error, R"(Get "/hop/0": stopped after 10 redirects)");
  EXPECT_EQ(tooMany.status, 0);
  EXPECT_EQ(tooMany.body, "");
}

// The body of a redirect is not what the check compares: one that never ends
// must not hold the exchange until the time limit.
TEST_F(FetchTest, FollowsARedirectWithoutReadingItsWholeBody) {
  TestServer server([](httplib::Server& s, TestServer& self) {
    addHops(s);
    s.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/hop/0");
      res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
        self.pause(5ms);
        return sink.write("moved, moved, moved\n", 20);
      });
    });
  });

  const FetchResult answer = fetch(server.url("/endless"), 1s);
  EXPECT_EQ(answer.error, std::nullopt);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "arrived");
}

TEST_F(FetchTest, TreatsOtherAnswersAsFinal) {
  TestServer server([](httplib::Server& s, TestServer&) {
    s.Get("/no-location", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_content("moved, but where?", "text/plain");
    });
    s.Get("/not-a-redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 300;
      res.set_header("Location", "/elsewhere");
      res.set_content("choices", "text/plain");
    });
  });

  FetchResult answer = fetch(server.url("/no-location"), 2s);
  EXPECT_EQ(answer.error, std::nullopt);
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(answer.body, "moved, but where?");

  answer = fetch(server.url("/not-a-redirect"), 2s);
  EXPECT_EQ(answer.status, 300);
  EXPECT_EQ(answer.body, "choices");
}

TEST_F(FetchTest, RedirectsCarryARefererWithoutUserInfo) {
  std::vector<std::string> authorizations;
  TestServer server([&](httplib::Server& s, TestServer&) {
    s.Get("/from", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "referer?x=1");
    });
    s.Get("/referer", [&](const httplib::Request& req, httplib::Response& res) {
      authorizations.push_back(req.get_header_value("Authorization"));
      res.set_content(req.get_header_value("Referer"), "text/plain");
    });
  });

  const std::string url =
      "http://ops:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/from#part";
  const FetchResult answer = fetch(url, 2s);
  EXPECT_EQ(answer.error, std::nullopt);
  EXPECT_EQ(answer.body, server.url("/from"));
  // A relative location stays on the same server, and so do the credentials.
  EXPECT_EQ(authorizations, std::vector<std::string>{"Basic b3BzOnMzY3JldA=="});
}

TEST_F(FetchTest, ReportsBadLocations) {
  TestServer server([](httplib::Server& s, TestServer&) {
    s.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", req.get_param_value("where"));
    });
  });
  const std::string from = server.url("/to?where=");

  const std::pair<std::string, std::string> cases[] = {
      {"http://[::1", R"(failed to parse Location header "http://[::1": )"},
      {"//[::1", R"(failed to parse Location header "//[::1": )"},
      {"ftp://files.invalid/x",
       R"(Get "ftp://files.invalid/x": unsupported protocol scheme "ftp")"},
      {"http:///nohost", R"(Get "http:///nohost": http: no Host in request URL)"},
  };
  for (const auto& [location, expected] : cases) {
    const FetchResult answer = fetch(from + httplib::detail::encode_query_param(location), 2s);
    ASSERT_TRUE(answer.error) << location;
    EXPECT_NE(answer.error->find(expected), std::string::npos) << *answer.error;
    EXPECT_EQ(answer.status, 0);
  }
}

TEST_F(FetchTest, RejectsUnusableUrlsWithoutARequest) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(Get "": unsupported protocol scheme "")"},
      {"example.com/health", R"(Get "example.com/health": unsupported protocol scheme "")"},
      {"FTP://example.com/", R"(Get "FTP://example.com/": unsupported protocol scheme "ftp")"},
      {"http:///health", R"(Get "http:///health": http: no Host in request URL)"},
      {"https://", R"(Get "https://": http: no Host in request URL)"},
      {"http://ops:s3cret@:8080/", R"(Get "http://ops:***@:8080/": http: no Host in request URL)"},
      {":8080/health", R"(parse ":8080/health": missing protocol scheme)"},
      {"http://host/a\tb#x", R"(parse "http://host/a\tb": invalid control character in URL)"},
      {"http://host:99999/#frag", R"(parse "http://host:99999/": )"},
      {"http://ops:s3cret@host:bad/", R"(parse "http://ops:***@host:bad/": )"},
      {"http://[::1/", R"(parse "http://[::1/": )"},
  };
  for (const auto& [url, expected] : cases) {
    const FetchResult answer = fetch(url, 2s);
    ASSERT_TRUE(answer.error) << url;
    EXPECT_TRUE(answer.error->starts_with(expected)) << *answer.error;
    EXPECT_EQ(answer.status, 0);
  }
}

TEST_F(FetchTest, NamesTheCauseOfAFailedConnection) {
  int port;
  {
    TestServer gone([](httplib::Server&, TestServer&) {});
    port = gone.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(fetch(url, 2s).error, "Get \"" + url + "\": connection refused");

  EnvironmentGuard environment({{"HTTP_PROXY", url}});
  EXPECT_EQ(fetch("http://example.invalid/", 2s).error,
            R"(Get "http://example.invalid/": proxy: connection refused)");
}

TEST_F(FetchTest, TimeLimitCoversTheWholeExchange) {
  TestServer server([](httplib::Server& s, TestServer& self) {
    s.Get("/slow-headers", [&](const httplib::Request&, httplib::Response& res) {
      self.pause(3s);
      res.set_content("late", "text/plain");
    });
    s.Get("/slow-body", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
        sink.write("tick\n", 5);
        self.pause(20ms);
        return true;  // never ends
      });
    });
    s.Get("/slow-redirect", [&](const httplib::Request&, httplib::Response& res) {
      self.pause(200ms);
      res.status = 302;
      res.set_header("Location", "/slow-redirect");
    });
  });

  const struct {
    std::string path;
    std::string error;
    long status;
  } cases[] = {
      {"/slow-headers",
       "Get \"" + server.url("/slow-headers") + "\": context deadline exceeded", 0},
      {"/slow-body", "context deadline exceeded", 200},
      {"/slow-redirect", "Get \"" + server.url("/slow-redirect") + "\": context deadline exceeded",
       0},
  };
  for (const auto& expected : cases) {
    const auto start = std::chrono::steady_clock::now();
    const FetchResult answer = fetch(server.url(expected.path), 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << expected.path;
    EXPECT_EQ(answer.error, expected.error);
    EXPECT_EQ(answer.status, expected.status) << expected.path;
    EXPECT_EQ(answer.body, "") << expected.path;
  }
}

// A loopback server that answers every connection with the same raw bytes
// and closes it, for answers no well-behaved server library would give.
class RawServer {
 public:
  explicit RawServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    listen(listener_, 8);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // The start of every request received so far.
  std::string requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

 private:
  void serve() {
    for (int connection; (connection = accept(listener_, nullptr, nullptr)) >= 0;) {
      char request[4096];
      const ssize_t received = recv(connection, request, sizeof request, 0);
      if (received > 0) {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.append(request, received);
      }
      [[maybe_unused]] const ssize_t sent =
          send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      close(connection);
    }
  }

  std::string reply_;
  std::mutex lock_;
  std::string requests_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(FetchTest, BrokenAnswersFailWithoutACrash) {
  const struct {
    std::string reply;
    std::string error;  // how the error starts; "Get: " stands for the URL's prefix
    long status;
  } cases[] = {
      {"", "Get: server closed the connection without answering", 0},
      {"garbage\r\n\r\n", "Get: malformed HTTP response", 0},
      // Cut off inside the header block, or right after the status line.
      {"HTTP/1.1 200 OK\r\nContent-Type: text/pl", "Get: unexpected EOF", 0},
      {"HTTP/1.1 200 OK\r\n", "Get: unexpected EOF", 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly the start", "unexpected EOF", 200},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "illegal", 200},
      {"HTTP/1.1 302 Found\r\nLocation: http://bad host/\r\nContent-Length: 0\r\n\r\n",
       "Get: failed to parse Location header \"http://bad host/\": ", 0},
  };
  for (const auto& expected : cases) {
    RawServer server(expected.reply);
    const FetchResult answer = fetch(server.url(), 2s);
    std::string start = expected.error;
    if (start.starts_with("Get: "))
      start.replace(0, 5, "Get \"" + server.url() + "\": ");
    ASSERT_TRUE(answer.error) << expected.reply;
    EXPECT_TRUE(answer.error->starts_with(start)) << *answer.error << " for " << expected.reply;
    EXPECT_EQ(answer.status, expected.status) << expected.reply;
    EXPECT_EQ(answer.body, "");
  }
}

TEST_F(FetchTest, ReusesOneConnectionForLaterRequests) {
  std::mutex lock;
  std::set<int> clientPorts;
  TestServer server([&](httplib::Server& s, TestServer&) {
    s.set_keep_alive_max_count(100);
    s.Get("/health", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> guard(lock);
      clientPorts.insert(req.remote_port);
      res.set_content("OK", "text/plain");
    });
    s.Get("/bye", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Connection", "close");
    });
  });

  // One run's checks share the set's connections.
  Supervisor set;
  EXPECT_EQ(fetchIn(set, server.url("/health"), 2s).body, "OK");
  EXPECT_EQ(fetchIn(set, server.url("/health"), 2s).body, "OK");
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(clientPorts.size(), 1u);
  }

  // The kept connection must not reach the programs the tool launches.
  int keptSockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename());
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != server.port())
      continue;
    ++keptSockets;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "socket " << fd;
  }
  EXPECT_EQ(keptSockets, 1);

  // Let the server close, so that it need not wait for the idle connection.
  fetchIn(set, server.url("/bye"), 2s);
}

// A server in a process of its own, so that its descriptors never count
// against the test's limit: answers every GET with "OK" after `delay`.
class ServerProcess {
 public:
  explicit ServerProcess(std::chrono::milliseconds delay) {
    int channel[2];
    if (pipe(channel) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      close(channel[0]);
      httplib::Server server;
      server.new_task_queue = [] { return new httplib::ThreadPool(16); };
      server.Get("/", [delay](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(delay);
        res.set_content("OK", "text/plain");
      });
      const int port = server.bind_to_any_port("127.0.0.1");
      [[maybe_unused]] const ssize_t written = write(channel[1], &port, sizeof port);
      close(channel[1]);
      server.listen_after_bind();
      _exit(0);
    }
    close(channel[1]);
    if (read(channel[0], &port_, sizeof port_) != sizeof port_)
      port_ = 0;
    close(channel[0]);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Connections that find no free descriptor while others are in flight wait
// for one of them to end; one that finds none alone fails as it did.
TEST_F(FetchTest, ConnectionShortOfDescriptorsWaitsForTheOthers) {
  ServerProcess server(300ms);
  ServerProcess other(0ms);
  Supervisor set;
  // Loads the library, makes the pool and lets the sanitizers take their
  // first look at each type (which needs a pipe) before the limit is lowered.
  ASSERT_EQ(fetchIn(set, server.url(), 5s).body, "OK");
  constexpr int kFetches = 6;
  std::vector<FetchResult> results(kFetches);
  int ended = 0;
  {
    DescriptorRoom room(2);
    for (int i = 0; i < kFetches; ++i) {
      fetchInSet(set, server.url(), 5s, SIZE_MAX, [&results, &ended, i](FetchResult result) {
        results[i] = std::move(result);
        ++ended;
      });
    }
    set.runUntil([&ended] { return ended == kFetches; });
  }
  for (const FetchResult& result : results) {
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.body, "OK");
  }

  // No connection to `other` is kept to be reused.
  FetchResult alone;
  {
    DescriptorRoom room(3, false);
    alone = fetchIn(set, other.url(), 5s);
  }
  EXPECT_EQ(alone.error.value_or("").rfind("Get \"" + other.url() + "\": ", 0), 0u)
      << alone.error.value_or("");
  EXPECT_EQ(alone.status, 0);
}

TEST_F(FetchTest, TakesProxiesFromTheEnvironment) {
  std::atomic<int> proxied = 0;
  std::string target;
  TestServer proxy([&](httplib::Server& s, TestServer&) {
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      ++proxied;
      target = req.target;
      res.set_content("from the proxy", "text/plain");
    });
  });
  TestServer direct([](httplib::Server& s, TestServer&) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("direct", "text/plain");
    });
  });

  for (const char* variable : {"HTTP_PROXY", "http_proxy"}) {
    EnvironmentGuard environment({{variable, proxy.base()}});
    const FetchResult answer = fetch("http://example.invalid/health?x=1", 2s);
    EXPECT_EQ(answer.body, "from the proxy") << variable;
    EXPECT_EQ(target, "http://example.invalid/health?x=1");
  }
  ASSERT_EQ(proxied, 2);

  EnvironmentGuard environment({{"HTTP_PROXY", proxy.base()},
                                {"HTTPS_PROXY", proxy.base()},
                                {"no_proxy", "other.invalid,example.invalid"}});
  // Loopback never goes through a proxy; neither do exempted hosts.
  EXPECT_EQ(fetch(direct.url(), 2s).body, "direct");
  const std::string byName = "http://localhost:" + std::to_string(direct.port()) + "/";
  EXPECT_EQ(fetch(byName, 2s).body, "direct");
  for (const char* elsewhere : {"http://127.0.0.2:1/", "http://[::1]:1/",
                                "http://[::ffff:127.0.0.1]:1/", "http://example.invalid/"})
    fetch(elsewhere, 300ms);
  EXPECT_EQ(proxied, 2);
}

TEST_F(FetchTest, HttpsUrlsTunnelThroughTheirOwnProxy) {
  RawServer proxy("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  {
    EnvironmentGuard environment({{"HTTP_PROXY", proxy.url()}});
    fetch("https://example.invalid/", 300ms);
    EXPECT_EQ(proxy.requests(), "");
  }

  EnvironmentGuard environment({{"https_proxy", proxy.url()}});
  const FetchResult answer = fetch("https://example.invalid/", 2s);
  EXPECT_TRUE(proxy.requests().starts_with("CONNECT example.invalid:443 HTTP/1.1\r\n"))
      << proxy.requests();
  EXPECT_EQ(answer.error, R"(Get "https://example.invalid/": CONNECT tunnel failed, response 403)");
}

// Serves /coded?as=CODING with the bytes of the query's "body" sent as
// they are under that Content-Encoding.
void addCodedPages(httplib::Server& s, const std::map<std::string, std::string>& bodies) {
  s.Get("/coded", [&bodies](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Encoding", req.get_param_value("as"));
    res.set_content(bodies.at(req.get_param_value("body")), "application/octet-stream");
  });
}

TEST_F(FetchTest, UndoesGzipMemberAfterMemberAndNothingElse) {
  const std::string member = gzipped("all is ");
  const std::map<std::string, std::string> bodies = {
      {"two", member + gzipped("well\n")},
      {"garbage", gzipped("all is well\n") + "trailing garbage"},
      {"truncated", member.substr(0, member.size() - 3)},
      {"plain", "OK\n"},
      {"compressed", member},
  };
  TestServer server([&](httplib::Server& s, TestServer&) { addCodedPages(s, bodies); });
  const auto url = [&](const std::string& coding, const std::string& body) {
    return server.url("/coded?as=" + coding + "&body=" + body);
  };

  const struct {
    std::string coding;
    std::string body;
    std::string received;  // what the check compares
    Error error;
  } cases[] = {
      {"gzip", "two", "all is well\n", std::nullopt},
      {"GZip", "two", "all is well\n", std::nullopt},
      {"gzip", "garbage", "", "gzip: invalid compressed data"},
      {"gzip", "truncated", "", "gzip: unexpected EOF"},
      {"gzip", "plain", "", "gzip: invalid compressed data"},
      // Any other coding leaves the body as received.
      {"deflate", "compressed", member, std::nullopt},
      {"br", "plain", "OK\n", std::nullopt},
      {"zstd", "plain", "OK\n", std::nullopt},
      {"x-unheard-of", "plain", "OK\n", std::nullopt},
      {"gzip, br", "compressed", member, std::nullopt},
  };
  for (const auto& expected : cases) {
    const FetchResult answer = fetch(url(expected.coding, expected.body), 5s);
    EXPECT_EQ(answer.error, expected.error) << expected.coding << " " << expected.body;
    EXPECT_EQ(answer.status, 200) << expected.coding << " " << expected.body;
    EXPECT_EQ(answer.body, expected.received) << expected.coding << " " << expected.body;
  }

  // Through the whole check: a coding left alone neither fails a check that
  // names only a code nor hides the body from one that names a body.
  for (const std::string coding : {"deflate", "br", "zstd", "x-unheard-of"}) {
    const std::string target = url(coding, "plain");
    for (const std::string& checkUrl : {target, target + " 200", target + " 200 OK%0A"}) {
      const CheckOutcome outcome =
          checkAlone(AppModule{"web", "/nonexistent", "URL " + checkUrl});
      EXPECT_EQ(outcome.error, std::nullopt) << checkUrl;
    }
    const CheckOutcome outcome =
        checkAlone(AppModule{"web", "/nonexistent", "URL " + target + " 200 KO"});
    EXPECT_EQ(outcome.error, "body is different") << coding;
  }
}

// The body of an answer is read whatever its size, in bounded memory: only
// what the comparison needs is kept, and a body that never ends meets the
// time limit.
constexpr size_t kPlainLength = size_t{70} << 20;

TEST_F(FetchTest, BodiesOfAnySize) {
  const std::string zeros = gzipped(std::string(size_t{100} << 20, '\0'));
  TestServer server([&](httplib::Server& s, TestServer&) {
    s.Get("/plain", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kPlainLength, "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 static const std::string block(1 << 20, 'x');
                                 sink.write(block.data(), std::min(length, block.size()));
                                 return offset < kPlainLength;
                               });
    });
    s.Get("/zeros", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(zeros, "application/octet-stream");
    });
    s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      // Not text, which the server would compress.
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t, httplib::DataSink& sink) {
                                         static const std::string block(1 << 20, 'x');
                                         return sink.write(block.data(), block.size());
                                       });
    });
  });

  const FetchResult start = fetch(server.url("/plain"), 10s, 5);
  EXPECT_EQ(start.error, std::nullopt);
  EXPECT_EQ(start.status, 200);
  EXPECT_EQ(start.body, "xxxxx");

  const struct {
    std::string checkUrl;
    Error error;
  } cases[] = {
      {server.url("/plain"), std::nullopt},
      {server.url("/plain") + " 200 xxxx", "body is different"},
      {server.url("/zeros"), std::nullopt},
      {server.url("/zeros") + " 200 %00%00", "body is different"},
  };
  for (const auto& expected : cases) {
    const CheckOutcome outcome =
        checkAlone(AppModule{"web", "/nonexistent", "URL " + expected.checkUrl});
    EXPECT_EQ(outcome.error, expected.error) << expected.checkUrl;
  }

  const FetchResult endless = fetch(server.url("/endless"), 1s, 0);
  EXPECT_EQ(endless.error, "context deadline exceeded");
  EXPECT_EQ(endless.status, 200);
  EXPECT_EQ(endless.body, "");
}

// Header lines are bounded by libcurl; the failure says what was too large.
TEST_F(FetchTest, RefusesAHeaderTooLarge) {
  RawServer hugeHeader("HTTP/1.1 200 OK\r\nX-Padding: " + std::string(1 << 20, 'a') +
                       "\r\nContent-Length: 2\r\n\r\nOK");
  const FetchResult answer = fetch(hugeHeader.url(), 2s);
  EXPECT_EQ(answer.error, "Get \"" + hugeHeader.url() + "\": header too large");
  EXPECT_EQ(answer.status, 0);
}

// Runs `body` in a child process with a network of its own: only the
// loopback interface, with /etc/hosts and /etc/resolv.conf replaced by the
// given texts, so that names can be made to resolve, or to never resolve,
// without touching the machine. Gives what `body` returned, or nullopt when
// the system does not allow such a network.
std::optional<std::string> inOwnNetwork(const std::string& hosts, const std::string& resolvConf,
                                        const std::function<std::string()>& body) {
  TempFolder folder;
  const std::string hostsFile = folder.write("hosts", hosts);
  const std::string resolvFile = folder.write("resolv.conf", resolvConf);
  int channel[2];
  if (pipe(channel) != 0)
    return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    std::string result = "\x01";  // could not set the network up
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0 &&
        mount(resolvFile.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0) {
      const int control = socket(AF_INET, SOCK_DGRAM, 0);
      ifreq loopback{};
      std::strcpy(loopback.ifr_name, "lo");
      if (ioctl(control, SIOCGIFFLAGS, &loopback) == 0) {
        loopback.ifr_flags |= IFF_UP;
        if (ioctl(control, SIOCSIFFLAGS, &loopback) == 0)
          result = body();
      }
    }
    [[maybe_unused]] const ssize_t written = write(channel[1], result.data(), result.size());
    _exit(0);
  }
  close(channel[1]);
  std::string result;
  char buffer[4096];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
    result.append(buffer, got);
  close(channel[0]);
  waitpid(child, nullptr, 0);
  if (result == "\x01")
    return std::nullopt;
  return result;
}

// A name server on loopback that takes every query and never answers.
class SilentNameServer {
 public:
  SilentNameServer() {
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(53);
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~SilentNameServer() { close(socket_); }

 private:
  int socket_;
};

// The time limit covers the name lookup too, even when the name server
// never answers and the system's resolver would wait far longer.
TEST_F(FetchTest, TimeLimitCoversANameLookupThatNeverEnds) {
  const std::optional<std::string> error = inOwnNetwork(
      "127.0.0.1 localhost\n", "nameserver 127.0.0.1\noptions timeout:10 attempts:1\n", [] {
        SilentNameServer server;
        const auto start = std::chrono::steady_clock::now();
        const FetchResult answer = fetch("http://never.test/", 500ms);
        const auto took = std::chrono::steady_clock::now() - start;
        return answer.error.value_or("") + (took < 3s ? "" : " (too late)");
      });
  if (!error)
    GTEST_SKIP() << "no network namespaces here";
  EXPECT_EQ(*error, R"(Get "http://never.test/": context deadline exceeded)");
}

// Whether a proxy is used is decided once, and the cause of a failure says
// "proxy:" only when the proxy was the one that failed.
TEST_F(FetchTest, NoProxyIsDecidedOnceAndWordedForWhatHappened) {
  int closedPort;
  {
    TestServer gone([](httplib::Server&, TestServer&) {});
    closedPort = gone.port();
  }
  const std::string proxy = "http://127.0.0.1:" + std::to_string(closedPort);
  const std::string app = "http://app.test:" + std::to_string(closedPort) + "/";
  const struct {
    std::string noProxy;
    std::string error;
  } cases[] = {
      {"", "Get \"" + app + "\": proxy: connection refused"},
      {"app.test", "Get \"" + app + "\": connection refused"},
      {"*", "Get \"" + app + "\": connection refused"},
  };
  for (const auto& expected : cases) {
    const std::optional<std::string> error =
        inOwnNetwork("127.0.0.1 localhost app.test\n", "", [&] {
          EnvironmentGuard environment({{"HTTP_PROXY", proxy}, {"NO_PROXY", expected.noProxy}});
          return fetch(app, 2s).error.value_or("");
        });
    if (!error)
      GTEST_SKIP() << "no network namespaces here";
    EXPECT_EQ(*error, expected.error) << expected.noProxy;
  }

  // An exemption that the tool does not grant is not granted behind its back.
  std::atomic<int> proxied = 0;
  TestServer counting([&](httplib::Server& s, TestServer&) {
    s.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
      ++proxied;
      res.set_content("from the proxy", "text/plain");
    });
  });
  EnvironmentGuard environment({{"HTTP_PROXY", counting.base()}, {"no_proxy", ".example.invalid"}});
  EXPECT_EQ(fetch("http://example.invalid/", 2s).body, "from the proxy");
  EXPECT_EQ(proxied, 1);
}

// The header callback also sees interim answers and a chunked body's
// trailers; neither may stand for the final answer's headers.
TEST_F(FetchTest, OnlyTheFinalAnswersHeadersCount) {
  const struct {
    std::string reply;
    long status;
    std::string body;
  } cases[] = {
      {"HTTP/1.1 302 Found\r\nTransfer-Encoding: chunked\r\nTrailer: Location\r\n\r\n"
       "5\r\nmoved\r\n0\r\nLocation: /elsewhere\r\n\r\n",
       302, "moved"},
      {"HTTP/1.1 103 Early Hints\r\nLocation: /elsewhere\r\n\r\n"
       "HTTP/1.1 302 Found\r\nContent-Length: 5\r\n\r\nmoved",
       302, "moved"},
      {"HTTP/1.1 103 Early Hints\r\nContent-Encoding: gzip\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK",
       200, "OK"},
  };
  for (const auto& expected : cases) {
    RawServer server(expected.reply);
    const FetchResult answer = fetch(server.url(), 2s);
    EXPECT_EQ(answer.error, std::nullopt) << expected.reply;
    EXPECT_EQ(answer.status, expected.status) << expected.reply;
    EXPECT_EQ(answer.body, expected.body) << expected.reply;
  }
}

// Running out of memory inside one of libcurl's callbacks fails that check
// alone: nothing unwinds through libcurl, and the shared handle serves the
// next check.
TEST_F(FetchTest, OutOfMemoryInACallbackFailsOnlyThatCheck) {
  RawServer server("HTTP/1.1 200 OK\r\nLocation: /" + std::string(50000, 'a') +
                   "\r\nContent-Length: 2\r\n\r\nOK");
  failAllocationsFrom = 40000;
  const FetchResult failed = fetch(server.url(), 2s);
  failAllocationsFrom = SIZE_MAX;
  EXPECT_EQ(failed.error, "Get \"" + server.url() + "\": out of memory");

  const FetchResult next = fetch(server.url(), 2s);
  EXPECT_EQ(next.error, std::nullopt);
  EXPECT_EQ(next.body, "OK");
}

// A throw-away self-signed certificate for 127.0.0.1.
void writeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());
  FILE* file = fopen(certificatePath.c_str(), "w");
  PEM_write_X509(file, certificate);
  fclose(file);
  file = fopen(keyPath.c_str(), "w");
  PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(file);
  X509_free(certificate);
  EVP_PKEY_free(key);
}

TEST_F(FetchTest, RefusesUntrustedCertificates) {
  TempFolder folder;
  writeSelfSignedCertificate(folder.at("cert.pem"), folder.at("key.pem"));
  bool served = false;
  TestServer server(std::make_unique<httplib::SSLServer>(folder.at("cert.pem").c_str(),
                                                         folder.at("key.pem").c_str()),
                    [&](httplib::Server& s, TestServer& self) {
                      self.useScheme("https");
                      s.Get("/", [&](const httplib::Request&, httplib::Response& res) {
                        served = true;
                        res.set_content("secret", "text/plain");
                      });
                    });

  const FetchResult answer = fetch(server.url(), 2s);
  ASSERT_TRUE(answer.error);
  EXPECT_TRUE(answer.error->starts_with("Get \"" + server.url() + "\": certificate"))
      << *answer.error;
  EXPECT_EQ(answer.body, "");
  EXPECT_FALSE(served);
}

TEST_F(FetchTest, NeverShowsThePassword) {
  TestServer server([](httplib::Server& s, TestServer& self) {
    s.Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "//ops:s3cret@127.0.0.1:" + std::to_string(self.port()) + "/loop");
    });
    s.Get("/bad", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "http://ops:s3cret@[::1/");
    });
    s.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "http://ops:s3cret@127.0.0.1:1/");
    });
    s.Get("/slow", [&](const httplib::Request&, httplib::Response&) { self.pause(2s); });
  });
  const std::string withPassword = "http://ops:s3cret@127.0.0.1:" + std::to_string(server.port());

  const std::vector<std::string> urls = {
      withPassword + "/loop", withPassword + "/bad", withPassword + "/slow",
      withPassword + "/elsewhere", "http://ops:s3cret@host:port/",
      "ftp://ops:s3cret@host/", "http://ops:s3cret@/", "http://ops:s3#cret@host/"};
  for (const std::string& url : urls) {
    const FetchResult answer = fetch(url, 300ms);
    ASSERT_TRUE(answer.error) << url;
    EXPECT_EQ(answer.error->find("s3"), std::string::npos) << *answer.error;
    EXPECT_NE(answer.error->find("***"), std::string::npos) << *answer.error;
  }
}

}  // namespace
