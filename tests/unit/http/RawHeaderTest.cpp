// What CHttpClient puts on the wire, byte for byte, and how it reads an answer: a one-shot
// server on a loopback socket captures the raw request and plays back a fixed response.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/HttpClient.h"

namespace veltrano {
namespace {

using namespace std::string_literals;

constexpr char kPostAgent[] =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/75.0.3770.80 Safari/537.36";
constexpr char kSessionAgent[] =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)";

// Accepts one connection, reads one request (headers and Content-Length body), answers with
// `response` written in pieces of `piece` bytes, and closes.
class OneShotServer {
 public:
  // A piece of 0 sends the whole response in one send. piece_ reads response_.size() safely here
  // because response_ is declared first, so it is initialised first and already holds the moved-in
  // text.
  explicit OneShotServer(std::string response, size_t piece = 0)
      : response_(std::move(response)), piece_(piece ? piece : response_.size()) {
    // SOCK_CLOEXEC keeps the listening descriptor from being inherited across exec.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0 from the value-initialised struct, so bind picks a free port, and
    // getsockname reads that port back into address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // On failure no thread starts and port_ stays 0, so Url names port 0 and Request returns an
      // empty string.
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(address.sin_port);
    // The thread starts only after port_ is set and the socket is listening, so a client using Url
    // can connect at once.
    thread_ = std::thread([this] { Serve(); });
  }

  // The destructor joins before closing the listener, so Serve never polls a descriptor that has
  // already been closed.
  ~OneShotServer() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

  // The raw request (waits for the server to finish).
  const std::string& Request() {
    // Joining first means request_ is complete and no longer written by Serve; a second call skips
    // the join and returns the same text.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void Serve() {
    pollfd p{listener_, POLLIN, 0};
    // The server waits up to 10 s for one client; on a timeout request_ stays empty.
    if (poll(&p, 1, 10000) != 1) return;
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    char buffer[4096];
    size_t body_length = 0;
    for (;;) {
      // The header end is searched again after every read, because the blank line may arrive split
      // across recv calls.
      size_t end = request_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string lower;
        // Header names are lowercased so that any spelling of Content-Length is found.
        for (char c : request_.substr(0, end)) lower.push_back(static_cast<char>(std::tolower(c)));
        // The leading CR LF keeps the match on a header line and never on the request line; 17 is
        // the length of this pattern, and strtoul skips the space after the colon.
        size_t field = lower.find("\r\ncontent-length:");
        if (field != std::string::npos) body_length = std::strtoul(&lower[field + 17], nullptr, 10);
        // Reading stops once the body is whole. With no Content-Length the body is 0 bytes, so a
        // GET stops right after the blank line. With the blank line ending at 100 and a length of
        // 11, reading stops at 115 bytes.
        if (request_.size() >= end + 4 + body_length) break;
      }
      pollfd c{connection, POLLIN, 0};
      // A 10 s silence or a closed peer also ends reading, and the response is still sent.
      if (poll(&c, 1, 10000) != 1) break;
      ssize_t got = recv(connection, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      request_.append(buffer, static_cast<size_t>(got));
    }
    // substr clamps the last slice. A 2,100-byte response with piece 700 goes out in 3 sends; with
    // piece 1 it goes out one byte per send.
    for (size_t at = 0; at < response_.size(); at += piece_) {
      std::string part = response_.substr(at, piece_);
      if (send(connection, part.data(), part.size(), MSG_NOSIGNAL) < 0) break;
      // The 1 ms pause happens only when the response is split, giving the client a chance to see
      // each piece as a separate read.
      if (piece_ < response_.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // SHUT_WR sends the end of stream, so a client that reads until close sees the answer finish.
    shutdown(connection, SHUT_WR);
    close(connection);
  }

  std::string response_;
  size_t piece_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

// Answer builds a minimal response whose Content-Length matches the body byte count and which ends
// with Connection: close.
std::string Answer(const std::string& body, const std::string& status = "200 OK") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The request's lines up to the blank line, without their CR LF.
std::vector<std::string> HeaderLinesOf(const std::string& request) {
  // Element 0 is the request line. The loop stops at the first empty line (end == at) or when no
  // CR LF is left, so body bytes are never split into lines.
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    size_t end = request.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    lines.push_back(request.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::string BodyOf(const std::string& request) {
  size_t end = request.find("\r\n\r\n");
  // Returns an empty body when the request has no blank line.
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

int CountWithPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  int count = 0;
  for (const auto& line : lines) {
    // The comparison covers only prefix.size() characters and ignores case, so "content-type:
    // text/plain" would count toward "Content-Type:". A shorter line never matches, because its
    // terminating NUL differs.
    if (strncasecmp(line.c_str(), prefix.c_str(), prefix.size()) == 0) ++count;
  }
  return count;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The arguments give a customer "42", a serial "ABC", and true for the JSON content type, then
// three extra header strings and a pointer that receives the response headers.
TEST(RawHeaderTest, PostSendsTheHeaderLinesVerbatimOncePerName) {
  const std::string answer_headers =
      "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nX-Trace: 7\r\nConnection: close\r\n\r\n";
  // The body "{\"code\":0}\n" is exactly the 11 bytes that the Content-Length header announces.
  OneShotServer server(answer_headers + "{\"code\":0}\n");
  CHttpClient client;
  std::string response, raw_headers;
  uint32_t status = 0;
  // The body holds non-ASCII bytes, so the Content-Length check shows that the length counts
  // bytes.
  const std::string body = "{\"name\":\"\xE6\x9D\x8E\"}";
  uint32_t result = client.PostRequest(server.Url("/api/mobile/v2/auth?lang=en"), body, response,
                                       status, "42", "ABC", true, "X-FH-AUTH-HEADER:tok\r\n",
                                       "content-type: text/plain", "type:windows", &raw_headers);
  ASSERT_EQ(result, 0u);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(response, "{\"code\":0}\n");
  // raw_headers must equal the status line and headers up to and including the blank line, byte
  // for byte.
  EXPECT_EQ(raw_headers, answer_headers);

  const std::string& request = server.Request();
  std::vector<std::string> lines = HeaderLinesOf(request);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "POST /api/mobile/v2/auth?lang=en HTTP/1.1");
  EXPECT_TRUE(HasLine(lines, kPostAgent));
  EXPECT_TRUE(HasLine(lines, "Content-Type:application/json"));
  // The trailing CR LF of the extra header is expected to be stripped, leaving one clean line.
  EXPECT_TRUE(HasLine(lines, "X-FH-AUTH-HEADER:tok"));
  EXPECT_TRUE(HasLine(lines, "type:windows"));
  EXPECT_TRUE(HasLine(lines, "customerId:42"));
  EXPECT_TRUE(HasLine(lines, "sn:ABC"));
  EXPECT_TRUE(HasLine(lines, "Content-Length: " + std::to_string(body.size())));
  // The client's own Content-Type:application/json is expected to stay the only one, so the
  // caller's "content-type: text/plain" is dropped.
  EXPECT_EQ(CountWithPrefix(lines, "Content-Type:"), 1);
  EXPECT_EQ(CountWithPrefix(lines, "User-Agent:"), 1);
  EXPECT_EQ(CountWithPrefix(lines, "Accept:"), 0);
  EXPECT_EQ(CountWithPrefix(lines, "Expect:"), 0);
  EXPECT_EQ(BodyOf(request), body);
}

// Passing false selects the form content type, and empty customer and serial strings are expected
// to add no header at all.
TEST(RawHeaderTest, FormPostWithoutCustomerOrSerialSendsNeitherHeader) {
  OneShotServer server(Answer("ok"));
  CHttpClient client;
  std::string response;
  uint32_t status = 0;
  ASSERT_EQ(client.PostRequest(server.Url("/api/mobile/v1/orchinfo"), "customerId=1&sn=2", response,
                               status, "", "", false),
            0u);
  std::vector<std::string> lines = HeaderLinesOf(server.Request());
  EXPECT_TRUE(HasLine(lines, "Content-Type:application/x-www-form-urlencoded"));
  EXPECT_EQ(CountWithPrefix(lines, "customerId:"), 0);
  EXPECT_EQ(CountWithPrefix(lines, "sn:"), 0);
}

TEST(RawHeaderTest, HeaderListSkipsEmptyRepeatedAndMultiLineEntries) {
  OneShotServer server(Answer("{}"));
  CHttpClient client;
  std::string response;
  uint32_t status = 0;
  // Expected outcomes: the trailing CR LF is stripped from X-One, "" and a bare CR LF are skipped,
  // "x-one: b" loses as a repeat whose name differs only by case, the two-line X-Evil entry is
  // dropped whole, and so is the entry with no colon. X-Empty: with an empty value is kept, and
  // User-Agent: mine loses to the client's own agent.
  std::vector<std::string> headers = {"X-One: a\r\n",  "",         "\r\n",
                                      "x-one: b",      "X-Two:b",  "X-Evil: a\r\nX-Injected: b",
                                      "no colon here", "X-Empty:", "User-Agent: mine"};
  ASSERT_EQ(client.PostRequestWithHeaders(server.Url("/connect"), "{}", response, status, headers),
            0u);
  std::vector<std::string> lines = HeaderLinesOf(server.Request());
  EXPECT_TRUE(HasLine(lines, "X-One: a"));
  EXPECT_TRUE(HasLine(lines, "X-Two:b"));
  EXPECT_TRUE(HasLine(lines, "X-Empty:"));
  EXPECT_TRUE(HasLine(lines, "Content-Type:application/json"));
  EXPECT_TRUE(HasLine(lines, kPostAgent));  // the client's own line comes first and wins
  EXPECT_EQ(CountWithPrefix(lines, "X-One:"), 1);
  EXPECT_EQ(CountWithPrefix(lines, "X-Evil:"), 0);
  EXPECT_EQ(CountWithPrefix(lines, "X-Injected:"), 0);
  EXPECT_EQ(CountWithPrefix(lines, "no colon"), 0);
  EXPECT_EQ(CountWithPrefix(lines, "customerId:"), 0);
  EXPECT_EQ(CountWithPrefix(lines, "sn:"), 0);
}

TEST(RawHeaderTest, GetCarriesTheSessionAgentAndNoContentType) {
  OneShotServer server(Answer("{\"code\":0}"));
  CHttpClient client;
  std::string response;
  uint32_t status = 0;
  // The sn header is passed with a trailing CR LF, and the GET is expected to send it as a clean
  // line with no Content-Type or Content-Length.
  ASSERT_EQ(
      client.GetRequest(server.Url("/upgradeNotice?id=3"), response, status, "sn:ABC\r\n", ""), 0u);
  EXPECT_EQ(response, "{\"code\":0}");
  std::vector<std::string> lines = HeaderLinesOf(server.Request());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "GET /upgradeNotice?id=3 HTTP/1.1");
  EXPECT_TRUE(HasLine(lines, kSessionAgent));
  EXPECT_TRUE(HasLine(lines, "sn:ABC"));
  EXPECT_EQ(CountWithPrefix(lines, "Content-Type:"), 0);
  EXPECT_EQ(CountWithPrefix(lines, "Content-Length:"), 0);
}

// Each 1,024-byte chunk of a body counts only up to its first zero byte, wherever the
// network happens to split the body.
TEST(RawHeaderTest, ZeroByteEndsItsChunkOfTheBody) {
  // The "s" suffix keeps the embedded zero byte inside the string. chunk0 is cut at index 2,
  // leaving "ab"; chunk1 has no zero and counts whole; chunk2 keeps "12". The expected response is
  // therefore "ab" + 1,024 'y' + "12".
  std::string chunk0 = "ab\0cd"s + std::string(1024 - 5, 'x');
  std::string chunk1(1024, 'y');
  std::string chunk2 = "12"s + "\0"s + "tail";
  ASSERT_EQ(chunk0.size(), 1024u);
  // The piece sizes cover one send, 700-byte sends whose splits fall inside the 1,024-byte chunks,
  // and single-byte sends.
  for (size_t piece : {size_t{0}, size_t{700}, size_t{1}}) {
    SCOPED_TRACE(piece);
    std::string body = chunk0 + chunk1 + chunk2;
    // With single-byte pieces each byte costs a send and a 1 ms pause, so only chunk0 is served,
    // and the expected response is "ab".
    if (piece == 1) body = chunk0;  // byte by byte: keep it short
    OneShotServer server(Answer(body), piece);
    CHttpClient client;
    std::string response;
    uint32_t status = 0;
    ASSERT_EQ(client.GetRequest(server.Url("/r"), response, status), 0u);
    EXPECT_EQ(response, piece == 1 ? "ab" : "ab" + chunk1 + "12");
  }
}

TEST(RawHeaderTest, RedirectIsReturnedNotFollowed) {
  OneShotServer server(
      "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\nConnection: "
      "close\r\n\r\n");
  CHttpClient client(2000, 2000);
  std::string response;
  uint32_t status = 0;
  // A 302 still counts as success (result 0), and its status is reported instead of a second
  // request to the Location.
  EXPECT_EQ(client.GetRequest(server.Url("/start"), response, status), 0u);
  EXPECT_EQ(status, 302u);
}

TEST(RawHeaderTest, ProxyVariableIsHonoured) {
  OneShotServer proxy(Answer("via proxy"));
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // http_proxy points at the one-shot server, and no_proxy is cleared in both spellings so that no
  // host is exempt from the proxy.
  setenv("http_proxy", proxy_url.c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  CHttpClient client(5000, 5000);
  std::string response;
  uint32_t status = 0;
  // The .invalid domain never resolves, so only the proxy can produce the "via proxy" answer.
  uint32_t result = client.GetRequest("http://orchestrator.example.invalid/s/x", response, status);
  // The variable is unset before any assertion, so a failure does not leave the proxy set for
  // later tests.
  unsetenv("http_proxy");
  ASSERT_EQ(result, 0u);
  EXPECT_EQ(response, "via proxy");
  std::vector<std::string> lines = HeaderLinesOf(proxy.Request());
  ASSERT_FALSE(lines.empty());
  // A request through a proxy carries the absolute URL on its request line.
  EXPECT_EQ(lines[0], "GET http://orchestrator.example.invalid/s/x HTTP/1.1");
}

}  // namespace
}  // namespace veltrano
