// The web build served beside the board (--web-root): its files with their content types, and no
// way out of its folder; and cross-origin requests answered only for the listed origins.

#include <chrono>
#include <fstream>

#include "tests/server/ServerFixture.h"

namespace qf::leaderboard::test {
namespace {

// Takes the first header called `name` from a raw reply, or "" when there is none, so a test can
// assert absence by comparing with "". The match is case-sensitive, and one found past the blank
// line is body text and does not count. The 4 added skips the leading CRLF and the ": ". In
// "HTTP/1.1 200 OK\r\nVary: Origin\r\n\r\n" the match is at 15, so the value starts at 15 + 4 + 4
// = 23 and runs to the next CRLF.
std::string Header(const std::string& reply, const std::string& name) {
  size_t headEnd = reply.find("\r\n\r\n");
  size_t at = reply.find("\r\n" + name + ": ");
  if (at == std::string::npos || at > headEnd) return "";
  at += name.size() + 4;
  return reply.substr(at, reply.find("\r\n", at) - at);
}

// The bytes after the first blank line, exactly as they came: no transfer or content encoding is
// undone. A reply whose head never ended also gives "", so an expected empty body means little
// without a check of the status beside it.
std::string BodyOf(const std::string& reply) {
  size_t headEnd = reply.find("\r\n\r\n");
  return headEnd == std::string::npos ? "" : reply.substr(headEnd + 4);
}

class WebTest : public ServiceTest {
 protected:
  // `set` edits the fixture's own configuration between stop and start, so its changes last for
  // the rest of the test. The tests write their files before calling this.
  void Restart(const std::function<void(ServiceConfig&)>& set) {
    StopService();
    set(serviceConfig);
    StartService();
  }
  // Binary mode keeps every byte as given. The stream is a temporary, closed at the end of the
  // statement, so the file is complete before the next step reads it or changes its time.
  static void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // The request is written by hand so that targets such as "/../secret.txt" reach the service as
  // spelled, with no client library to tidy them. `extra` holds whole header lines, each with its
  // own CRLF.
  std::string Fetch(const std::string& method, const std::string& target, const std::string& extra = "") {
    return RawExchange(port, method + " " + target + " HTTP/1.1\r\nHost: t\r\n" + extra + "Connection: close\r\n\r\n");
  }
};

TEST_F(WebTest, TheWebBuildIsServedAndNothingOutsideItsFolder) {
  const auto web = dir / "web";
  Write(web / "index.html", "<!doctype html><title>Quadfit</title>");
  Write(web / "quadfit.js", "console.log('quadfit');");
  // The length is given because the text starts with a NUL: without it the string would be empty.
  Write(web / "quadfit.wasm", std::string("\0asm\1\0\0\0", 8));
  Write(web / "quadfit.data", std::string(200000, 'd'));  // sent in many pieces
  Write(web / "levels" / "index.html", "<p>levels</p>");
  // The word "outside" is the marker looked for in every refused reply below.
  Write(dir / "secret.txt", "outside");
  // A relative link resolves from the folder that holds it: alias.js stays within the web folder,
  // while leak.txt leads to the secret one level up. `up` makes a whole outer folder reachable
  // through a link, and `passwd` is an absolute link.
  std::filesystem::create_symlink("quadfit.js", web / "alias.js");
  std::filesystem::create_symlink("../secret.txt", web / "leak.txt");
  std::filesystem::create_symlink(dir, web / "up");
  std::filesystem::create_symlink("/etc/passwd", web / "passwd");
  Restart([&](ServiceConfig& c) { c.webRoot = web.string(); });

  struct Case {
    const char* target;
    const char* status;
    const char* type;  // the content type of a file served
    // A std::string, since the wasm body has NULs in it that a plain C string comparison would
    // stop at.
    std::string body;
  };
  // A folder gives its index.html with or without the final slash, and %71 is an encoded "q", so
  // names are decoded before the file is looked up.
  const Case served[] = {
      {"/", "HTTP/1.1 200", "text/html; charset=utf-8", "<!doctype html><title>Quadfit</title>"},
      {"/index.html", "HTTP/1.1 200", "text/html; charset=utf-8", "<!doctype html><title>Quadfit</title>"},
      {"/quadfit.js", "HTTP/1.1 200", "text/javascript; charset=utf-8", "console.log('quadfit');"},
      {"/quadfit.wasm", "HTTP/1.1 200", "application/wasm", std::string("\0asm\1\0\0\0", 8)},
      {"/quadfit.data", "HTTP/1.1 200", "application/octet-stream", std::string(200000, 'd')},
      {"/levels/", "HTTP/1.1 200", "text/html; charset=utf-8", "<p>levels</p>"},
      {"/levels", "HTTP/1.1 200", "text/html; charset=utf-8", "<p>levels</p>"},
      {"/alias.js", "HTTP/1.1 200", "text/javascript; charset=utf-8", "console.log('quadfit');"},  // a link within
      {"/%71uadfit.js", "HTTP/1.1 200", "text/javascript; charset=utf-8", "console.log('quadfit');"},
  };
  for (const Case& c : served) {
    SCOPED_TRACE(c.target);
    std::string reply = Fetch("GET", c.target);
    // Twelve characters cover "HTTP/1.1 200"; the reason phrase after them is not compared.
    EXPECT_EQ(reply.substr(0, 12), c.status) << reply.substr(0, 200);
    EXPECT_EQ(Header(reply, "Content-Type"), c.type);
    EXPECT_EQ(BodyOf(reply), c.body);
  }
  // Ways out by dot segments, plain and encoded (%2e is ".", %2f is "/"), by links, and by
  // absolute paths. A NUL (%00) could cut the name short at quadfit.js in a C path call. The
  // missing file is here because it must be answered in the same way.
  const char* outside[] = {
      "/../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E/secret.txt",
      "/levels/../../secret.txt",
      "/levels/%2e%2e/%2e%2e/secret.txt",
      "/..%2fsecret.txt",
      "/leak.txt",
      "/up/secret.txt",
      "/passwd",
      "//etc/passwd",
      "/%2fetc/passwd",
      "/missing.js",
      "/quadfit.js%00.html",
      "/proc/self/environ",
  };
  for (const char* target : outside) {
    SCOPED_TRACE(target);
    std::string reply = Fetch("GET", target);
    EXPECT_TRUE(reply.substr(0, 12) == "HTTP/1.1 404" || reply.substr(0, 12) == "HTTP/1.1 400") << reply.substr(0, 200);
    EXPECT_EQ(reply.find("outside"), std::string::npos);
    // The superuser's line in /etc/passwd begins with this.
    EXPECT_EQ(reply.find("root:"), std::string::npos);
    EXPECT_NE(reply.find("{\"error\":"), std::string::npos) << reply.substr(0, 200);
  }
  // HEAD tells the length without the body; the board's own paths are still the board's.
  std::string head = Fetch("HEAD", "/quadfit.data");
  EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(Header(head, "Content-Length"), "200000");
  EXPECT_EQ(BodyOf(head), "");
  EXPECT_EQ(Get("/users").status, 200);
  EXPECT_TRUE(Get("/users").json.is_object());
  // Files answer reads alone: a POST to the name of an existing file finds nothing.
  EXPECT_EQ(Fetch("POST", "/index.html", "Content-Length: 0\r\n").substr(0, 12), "HTTP/1.1 404");
}

// The build's compressed copies go to a client that takes them (brotli first), never an out of
// date one; every file carries its validators, and a request that names them gets a 304.
TEST_F(WebTest, CompressedCopiesAndValidatorsAreServed) {
  const auto web = dir / "web";
  Write(web / "index.wasm", "the wasm");
  Write(web / "index.wasm.gz", "gzipped wasm");
  Write(web / "index.wasm.br", "brotli wasm");
  Write(web / "index.js", "the js");
  Write(web / "index.js.gz", "stale gzipped js");
  Write(web / "index.data", "the data");
  Write(web / "index.data.gz", "gzipped data");
  // An older build's copy of index.js: a second before the file itself.
  const auto later = std::filesystem::last_write_time(web / "index.js");
  // Written after index.js, the copy would otherwise pass as current. A whole second shows even
  // where file times are kept in seconds.
  std::filesystem::last_write_time(web / "index.js.gz", later - std::chrono::seconds(1));
  Restart([&](ServiceConfig& c) { c.webRoot = web.string(); });
  struct Case {
    const char* target;
    const char* accept;
    const char* body;
    const char* encoding;
  };
  // The service's preference decides, not the client's order: "gzip, deflate, br" gets brotli. A
  // weight of 0 refuses an encoding, names match in any case, and "*" takes in brotli. index.data
  // has no brotli copy, so gzip is next.
  const Case cases[] = {
      {"/index.wasm", "", "the wasm", ""},
      {"/index.wasm", "gzip", "gzipped wasm", "gzip"},
      {"/index.wasm", "gzip, deflate, br", "brotli wasm", "br"},
      {"/index.wasm", "br;q=0, gzip;q=0.5", "gzipped wasm", "gzip"},
      {"/index.wasm", "GZIP;q=1.0, br;q=0.000", "gzipped wasm", "gzip"},
      {"/index.wasm", "*", "brotli wasm", "br"},
      {"/index.wasm", "identity", "the wasm", ""},
      {"/index.js", "gzip, br", "the js", ""},  // the copy is older than the file
      {"/index.data", "br, gzip", "gzipped data", "gzip"},
  };
  std::string tag;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.accept);
    // An empty `accept` sends no header at all, not an empty one.
    std::string reply = Fetch("GET", c.target, *c.accept ? "Accept-Encoding: " + std::string(c.accept) + "\r\n" : "");
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << reply.substr(0, 200);
    EXPECT_EQ(BodyOf(reply), c.body);
    EXPECT_EQ(Header(reply, "Content-Encoding"), c.encoding);
    // Expected on the uncompressed replies too: a cache must not hand a stored plain copy, or a
    // compressed one, to a client that asked differently.
    EXPECT_EQ(Header(reply, "Vary"), "Accept-Encoding");
    EXPECT_EQ(Header(reply, "Cache-Control"), "no-cache");
    EXPECT_FALSE(Header(reply, "Last-Modified").empty());
    if (std::string(c.target) == "/index.wasm") {
      // One tag for the file whatever the encoding it went in.
      if (tag.empty()) tag = Header(reply, "ETag");
      EXPECT_EQ(Header(reply, "ETag"), tag);
    }
  }
  // An opening quote means a strong tag, so the W/ put before it below makes the weak form of the
  // same tag.
  ASSERT_EQ(tag.front(), '"');
  // Sent back below exactly as the service wrote it, so the two times are equal, which counts as
  // not modified.
  const std::string modified = Header(Fetch("GET", "/index.wasm"), "Last-Modified");
  struct Conditional {
    std::string headers;
    const char* status;
  };
  // If-None-Match may hold a list, matches weakly, and takes "*" for whatever is there. A date
  // that cannot be read is ignored, and the file is sent in full.
  const Conditional conditionals[] = {
      {"If-None-Match: " + tag + "\r\n", "HTTP/1.1 304"},
      {"If-None-Match: \"other\", W/" + tag + "\r\n", "HTTP/1.1 304"},
      {"If-None-Match: *\r\n", "HTTP/1.1 304"},
      {"If-None-Match: \"other\"\r\n", "HTTP/1.1 200"},
      {"If-Modified-Since: " + modified + "\r\n", "HTTP/1.1 304"},
      {"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n", "HTTP/1.1 200"},
      {"If-Modified-Since: yesterday\r\n", "HTTP/1.1 200"},
      // The tag decides where both are given.
      {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + modified + "\r\n", "HTTP/1.1 200"},
  };
  for (const Conditional& c : conditionals) {
    SCOPED_TRACE(c.headers);
    std::string reply = Fetch("GET", "/index.wasm", c.headers);
    EXPECT_EQ(reply.substr(0, 12), c.status) << reply.substr(0, 300);
    if (std::string(c.status) == "HTTP/1.1 304") {
      EXPECT_EQ(BodyOf(reply), "");
      EXPECT_EQ(Header(reply, "ETag"), tag);
    }
  }
}

// The page lies in the test's own folder, so "/" would have something to show if that folder were
// taken as a root by default.
TEST_F(WebTest, WithoutAWebRootNoFileIsServed) {
  Write(dir / "index.html", "not served");
  std::string reply = Fetch("GET", "/");
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 404");
  EXPECT_EQ(reply.find("not served"), std::string::npos);
}

TEST_F(WebTest, CrossOriginRequestsAreAnsweredOnlyForListedOrigins) {
  Restart([](ServiceConfig& c) { c.allowedOrigins = {"https://play.example", "http://localhost:8000"}; });
  const std::string preflight =
      "Access-Control-Request-Method: PUT\r\nAccess-Control-Request-Headers: content-type\r\n";
  for (const char* origin : {"https://play.example", "http://localhost:8000"}) {
    SCOPED_TRACE(origin);
    const std::string from = std::string("Origin: ") + origin + "\r\n";
    std::string reply = Fetch("OPTIONS", "/users/0123", from + preflight);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 204");
    // The origin is echoed, not answered with "*", so replies differ between origins; that is why
    // Vary must name Origin below.
    EXPECT_EQ(Header(reply, "Access-Control-Allow-Origin"), origin);
    EXPECT_NE(Header(reply, "Access-Control-Allow-Methods").find("PUT"), std::string::npos);
    EXPECT_NE(Header(reply, "Access-Control-Allow-Headers").find("Content-Type"), std::string::npos);
    reply = Fetch("GET", "/users", from);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(Header(reply, "Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(Header(reply, "Vary"), "Origin");
    // A refusal is readable by the page too.
    reply = Fetch("POST", "/users", from + "Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(Header(reply, "Access-Control-Allow-Origin"), origin);
  }
  // Origins are compared as whole strings: a listed one as a mere prefix does not pass, nor does
  // one with other letter case and the default port spelled out. "null" is what browsers send for
  // a page with no origin of its own.
  for (const char* origin : {"https://evil.example", "https://play.example.evil", "null", "https://PLAY.example:443"}) {
    SCOPED_TRACE(origin);
    const std::string from = std::string("Origin: ") + origin + "\r\n";
    std::string reply = Fetch("OPTIONS", "/users", from + preflight);
    // The preflight is refused outright, while the plain GET below is still answered, only without
    // the header that would let the page read it.
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 403");
    EXPECT_EQ(Header(reply, "Access-Control-Allow-Origin"), "");
    reply = Fetch("GET", "/users", from);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200");  // the browser keeps it from the page
    EXPECT_EQ(Header(reply, "Access-Control-Allow-Origin"), "");
  }
  // Two Origin headers are no origin.
  std::string reply = Fetch("GET", "/users", "Origin: https://play.example\r\nOrigin: https://evil.example\r\n");
  // The listed origin comes first, so reading just the first header would have allowed it.
  EXPECT_EQ(Header(reply, "Access-Control-Allow-Origin"), "");
}

TEST_F(WebTest, WithoutListedOriginsNoOriginIsAllowed) {
  std::string reply = Fetch("GET", "/users", "Origin: https://play.example\r\n");
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(Header(reply, "Access-Control-Allow-Origin"), "");
  reply = Fetch("OPTIONS", "/users", "Origin: https://play.example\r\nAccess-Control-Request-Method: POST\r\n");
  EXPECT_EQ(Header(reply, "Access-Control-Allow-Origin"), "");
}

}  // namespace
}  // namespace qf::leaderboard::test
