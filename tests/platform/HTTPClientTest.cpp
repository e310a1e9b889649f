#include "platform/HTTPClient.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <set>
#include <thread>

#include <fmt/format.h>

#include "tests/support/Loopback.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WebServer.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr auto network = SkillsError::Kind::network;

class HTTPClientTest : public Sandbox {
 protected:
  HTTPClientTest() {
    for (const auto* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "NO_PROXY", "SSL_CERT_FILE"}) {
      ::unsetenv(name);
    }
  }

  static SkillsError getError(const std::string& url, const HTTPOptions& options = {}) {
    return errorOf([&] { (void)HTTPClient().get(url, options); });
  }

  const Path file = root / "file";
};

TEST_F(HTTPClientTest, GetsWhatTheServerSaysWhateverItsStatus) {
  WebServer server;
  const std::string text = "caf\u00e9 " + std::string(100'000, 'x');
  server.on("/page", [&](const auto& request, auto& response) {
    EXPECT_EQ(request.get_header_value("User-Agent"), "orvanta-macos");
    EXPECT_EQ(request.get_header_value("X-Api"), "a: b");
    EXPECT_EQ(request.get_param_value("q"), "a b&c=d/\u00e9?");
    response.set_header("Retry-After", " 7 ");
    response.set_content(text, "text/html");
  });
  server.on("/missing", [](const auto&, auto& response) {
    response.status = 404;
    response.set_content("no such thing", "text/plain");
  });

  std::vector<std::string> seen;
  const HTTPClient client({.userAgent = "orvanta-macos", .onExchange = [&](const HTTPExchange& exchange) {
                             seen.push_back(fmt::format("{} {} {}", exchange.method, exchange.url, exchange.status));
                           }});
  const auto url = withQuery(server.url("/page"), {{"q", "a b&c=d/\u00e9?"}, {"limit", "5"}});
  const auto response = client.get(url, {.headers = {{"X-Api", "a: b"}}});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, text);
  EXPECT_EQ(response.finalURL, url);
  EXPECT_EQ(response.headers.at("retry-after"), "7");
  EXPECT_EQ(response.headers.count("content-encoding"), 1U) << "a page comes compressed";

  const auto missing = client.get(server.url("/missing"));
  EXPECT_FALSE(missing.succeeded());
  EXPECT_EQ(missing.body, "no such thing");
  EXPECT_THAT(seen, ElementsAre("GET " + url + " 200", "GET " + server.url("/missing") + " 404"));

  EXPECT_EQ(withQuery("http://a/?x=1", {{"q", std::string("\0%+~", 4)}}), "http://a/?x=1&q=%00%25%2B~");
}

TEST_F(HTTPClientTest, FollowsAFewRedirectsAndOnlyWithinTheWeb) {
  WebServer server;
  server.serve("/end", "arrived");
  server.redirect("/1", server.url("/end"), 301);
  for (int i = 2; i <= 6; ++i) server.redirect(fmt::format("/{}", i), fmt::format("/{}?x", i - 1), 307);
  server.redirect("/loop", "/loop");
  server.redirect("/file", "file:///etc/passwd");
  server.redirect("/credentials", "ftp://user:secret@host/");

  const auto response = HTTPClient().get(server.url("/5"));
  EXPECT_EQ(response.body, "arrived");
  EXPECT_EQ(response.finalURL, server.url("/end"));
  EXPECT_THAT(getError(server.url("/6")), IsError(network, "redirects more than 5 times"));
  EXPECT_THAT(getError(server.url("/loop")), IsError(network, "redirects more than 5 times"));
  EXPECT_THAT(getError(server.url("/file")), IsError(network, "file:///etc/passwd: it is no http or https address"));
  EXPECT_THAT(getError(server.url("/credentials")), IsError(network, "ftp://***@host/: it is no http"));
}

TEST_F(HTTPClientTest, AnErrorNamesTheAddressWithoutItsCredentials) {
  WebServer server;
  server.truncate("/truncated", 1000, "only this");
  const auto port = server.port();
  const auto withSecret = [&](int at, const std::string& path) {
    return fmt::format("http://user:secret@127.0.0.1:{}{}", at, path);
  };
  for (const auto& [url, reason] : std::vector<std::pair<std::string, std::string>>{
           {withSecret(port, "/truncated"), "the server ended its answer early"},
           {withSecret(1, "/"), "127.0.0.1 port 1"},
           {"http://user:secret@no-such-host.invalid/", "Could not resolve host"},
           {"http://user:sec/ret@host/", "Could not load http://***@host/"},
           {"ftp://user:secret@127.0.0.1/", "no http or https address"},
           {"/etc/passwd", "no http or https address"},
           {"", "no http or https address"},
       }) {
    EXPECT_THAT(getError(url), AllOf(IsError(network, reason), IsError(network, "Could not load ")));
    EXPECT_THAT(getError(url).message(), AllOf(Not(HasSubstr("secret")), Not(HasSubstr("sec/ret"))));
  }
}

TEST_F(HTTPClientTest, ALargerBodyThanAllowedEndsTheTransfer) {
  WebServer server;
  constexpr std::uint64_t limit = 100'000;
  server.serve("/exact", std::string(limit, 'x'), "application/octet-stream");
  server.serve("/larger", std::string(limit + 1, 'x'), "application/octet-stream");
  server.serve("/compressed", std::string(std::size_t{4} << 20, 'x'));  // text, which the server sends compressed
  server.endless("/chunked", WebServer::Framing::chunked);
  server.endless("/until-close", WebServer::Framing::untilClose);

  const HTTPClient client;
  EXPECT_EQ(client.get(server.url("/exact"), {.largest = limit}).body.size(), limit);
  for (const std::string path : {"/larger", "/compressed", "/chunked", "/until-close"}) {
    const auto isTooLarge =
        IsError(network, "Could not load " + server.url(path) + ": it is larger than the limit of 100000 bytes");
    EXPECT_THAT(errorOf([&] { (void)client.get(server.url(path), {.largest = limit}); }), isTooLarge);
    EXPECT_THAT(errorOf([&] { client.download(server.url(path), file, {.largest = limit}); }), isTooLarge);
    EXPECT_FALSE(exists(file));
  }
  EXPECT_LT(server.bytesSent(), std::uint64_t{64} << 20) << "only what the sockets hold";
}

TEST_F(HTTPClientTest, AServerThatStallsIsGivenUpAndAStopEndsTheWaitAtOnce) {
  WebServer server;
  server.stall("/silent");
  server.stall("/half", "half of it");
  for (const std::string path : {"/silent", "/half"}) {
    EXPECT_THAT(getError(server.url(path), {.idleTimeout = 100ms}),
                IsError(network, "next to nothing for 0.1 seconds"));

    std::stop_source source;
    const std::jthread stopper([&] {
      std::this_thread::sleep_for(50ms);
      source.request_stop();
    });
    const HTTPOptions patient{.idleTimeout = 24h};
    EXPECT_THAT(errorOf([&] { (void)HTTPClient().get(server.url(path), patient, {.stop = source.get_token()}); }),
                IsError(network, "was stopped"));
  }
}

TEST_F(HTTPClientTest, ASlowTransferThatKeepsMovingHasAllTheTimeItNeeds) {
  WebServer server;
  server.on("/slow", [](const auto&, auto& response) {
    response.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
      std::this_thread::sleep_for(100ms);
      const std::string block(std::size_t{100} << 10, 'x');
      if (offset >= 30 * block.size()) {
        sink.done();
        return true;
      }
      return sink.write(block.data(), block.size());
    });
  });
  // Far more than a pause of the server, on a busy machine as well, and less than the whole takes.
  EXPECT_EQ(HTTPClient().get(server.url("/slow"), {.idleTimeout = 2s}).body.size(), std::size_t{3000} << 10);
}

TEST_F(HTTPClientTest, ADownloadIsCompleteOrNotThere) {
  WebServer server;
  std::string bytes;
  for (int i = 0; i < 3'000'000; ++i) bytes += static_cast<char>(i % 251);
  server.serve("/file", bytes, "application/octet-stream");
  server.serve("/empty", "", "application/octet-stream");
  server.redirect("/moved", "/file");
  server.truncate("/truncated", 5'000'000, bytes);

  const HTTPClient client;
  std::vector<std::size_t> done;
  std::size_t total = 0;
  const auto response = client.download(server.url("/moved"), file, {}, {.progress = [&](const Progress& progress) {
                                          done.push_back(progress.done);
                                          total = progress.total;
                                        }});
  EXPECT_EQ(response.finalURL, server.url("/file"));
  EXPECT_TRUE(read(file) == bytes);
  EXPECT_EQ(done.back(), bytes.size());
  EXPECT_EQ(total, bytes.size());

  const auto touches = touchesAsText(root);
  EXPECT_THAT(errorOf([&] { client.download(server.url("/empty"), file); }),
              IsError(SkillsError::Kind::io, "Cannot create " + file.string()));
  EXPECT_EQ(touchesAsText(root), touches) << "what is there stays";

  client.download(server.url("/empty"), root / "empty");
  EXPECT_EQ(read(root / "empty"), "");

  const auto other = root / "other";
  EXPECT_THAT(errorOf([&] { client.download(server.url("/truncated"), other); }), IsError(network, "ended its answer"));
  EXPECT_THAT(errorOf([&] { client.download(server.url("/no"), other); }),
              IsError(network, "answered with status 404"));
  // Like a disk that is full.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const rlimit small{1'000'000, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto error = errorOf([&] { client.download(server.url("/file"), other); });
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  EXPECT_THAT(error, IsError(SkillsError::Kind::io, "Cannot write " + other.string() + ": File too large"));
  EXPECT_FALSE(exists(other));
}

TEST_F(HTTPClientTest, OnlyACertificateThatIsTrustedAndFitsTheHostIsAccepted) {
  const auto certificate = Certificate::make(root, "site.invalid");
  const auto other = Certificate::make(root, "other.invalid");
  WebServer server(certificate);
  WebServer plain;
  server.serve("/", "over https");
  server.redirect("/down", plain.url());
  plain.redirect("/up", server.url());

  EXPECT_THAT(getError(server.url()),
              AllOf(IsError(network, "certificate is not trusted"), IsError(network, "SSL_CERT_FILE")));
  ::setenv("SSL_CERT_FILE", other.certificate.c_str(), 1);
  EXPECT_THAT(getError(server.url()), IsError(network, "certificate is not trusted"));
  ::setenv("SSL_CERT_FILE", "/no/such/file", 1);
  EXPECT_THAT(getError(server.url()), IsError(network, "cannot be read from /no/such/file"));

  ::setenv("SSL_CERT_FILE", certificate.certificate.c_str(), 1);
  EXPECT_EQ(HTTPClient().get(server.url()).body, "over https");
  EXPECT_THAT(getError(fmt::format("https://localhost:{}/", server.port())),
              IsError(network, "certificate is not trusted"));
  EXPECT_EQ(HTTPClient().get(plain.url("/up")).body, "over https");
  EXPECT_THAT(getError(server.url("/down")),
              IsError(network, "redirects to " + plain.url() + ", which is not protected"));
}

TEST_F(HTTPClientTest, AProxyCarriesAllRequestsAndItsPasswordIsNeverShown) {
  const auto certificate = Certificate::make(root, "site.invalid");
  ::setenv("SSL_CERT_FILE", certificate.certificate.c_str(), 1);
  WebServer plain;
  WebServer secure(certificate);
  plain.serve("/page", "plain");
  secure.serve("/page", "secure");
  WebProxy plainProxy(plain.port());
  WebProxy secureProxy(secure.port());

  EXPECT_EQ(HTTPClient({.proxyURL = plainProxy.url("user:secret@")}).get("http://site.invalid/page").body, "plain");
  EXPECT_THAT(plainProxy.requests(), AllOf(HasSubstr("GET http://site.invalid/page HTTP/1.1\r\n"),
                                           HasSubstr("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n")));
  EXPECT_EQ(HTTPClient({.proxyURL = secureProxy.url()}).get("https://site.invalid/page").body, "secure");
  EXPECT_THAT(secureProxy.requests(), HasSubstr("CONNECT site.invalid:443 HTTP/1.1\r\n"));

  ::setenv("http_proxy", plainProxy.url().c_str(), 1);
  EXPECT_EQ(HTTPClient().get("http://site.invalid/page").body, "plain") << "the system's setting";
  ::unsetenv("http_proxy");

  for (const std::string proxy : {"http://user:secret@127.0.0.1:1", "http://user:secret@no-such-host.invalid:1",
                                  "http://user:secret/@host", "user:secret@host:port", "gopher://user:secret@host"}) {
    const auto error = errorOf([&] { (void)HTTPClient({.proxyURL = proxy}).get("http://site.invalid/page"); });
    EXPECT_THAT(error, IsError(network, "the proxy setting"));
    EXPECT_THAT(error.message(), Not(HasSubstr("secret"))) << proxy;
  }
}

TEST_F(HTTPClientTest, ThreadsShareAClientAndRequestsShareConnections) {
  WebServer server;
  std::mutex mutex;
  std::set<int> ports;
  server.on("/.*", [&](const auto& request, auto& response) {
    const std::lock_guard lock(mutex);
    ports.insert(request.remote_port);
    response.set_content(request.path, "text/plain");
  });
  const HTTPClient client;
  const auto getSome = [&server, copy = client](int thread) {
    for (int i = 0; i < 20; ++i) {
      const auto path = fmt::format("/{}/{}", thread, i);
      EXPECT_EQ(copy.get(server.url(path)).body, path);
    }
  };
  getSome(0);
  EXPECT_LE(ports.size(), 4U) << "the server closes each connection after five requests";
  std::vector<std::jthread> threads;
  for (int thread = 1; thread <= 4; ++thread) threads.emplace_back(getSome, thread);
}

}  // namespace
}  // namespace orvanta
