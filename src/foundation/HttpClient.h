// The program's one HTTP(S) client, on libcurl.
//
// Every operation performs exactly one request: no retries, and redirects are not followed
// (a 3xx answer comes back as its status; callers treat anything but 200 as a failure).
// The result is 0 when an HTTP answer arrived, whatever its status, or a Windows Internet
// error number (HttpErrors.h) when the transport failed; callers interpret status and body.
//
// Transport rules:
// - HTTP/1.1 only, so header lines go out exactly as written.
// - Certificates are always checked (chain and host name); revocation is not checked (OpenSSL
//   does not unless asked to). The trust store is the system bundle
//   (/etc/ssl/certs/ca-certificates.crt); the environment variable VELTRANO_EXTRA_CA_FILE may
//   name one PEM file whose certificate authorities are trusted in addition (tests, the demo).
//   Nothing else widens the trust.
// - The standard proxy variables are honoured (http_proxy, https_proxy, all_proxy, no_proxy
//   and their upper-case forms, except HTTP_PROXY, which libcurl ignores on purpose).
// - Connect time-out: name resolution, TCP and TLS set-up must finish within it.
//   Receive time-out: once the connection is up, the request fails with 12002 when nothing
//   at all is received (or sent) for that long. It bounds waiting, not the length of a
//   transfer, so large downloads are not cut off. A value of 0 means no limit.
// - Overall deadline: the request operations (PostRequest, PostRequestWithHeaders, GetRequest)
//   also end with 12002, logged, when the whole exchange takes longer than the connect and the
//   receive time-out together (RequestDeadlineMs), so a server that drips its answer cannot hold
//   the caller. File transfers (DownloadFile, PutFile) have no such deadline.
// - Answers held in memory are at most kMaxAnswerBytes; a longer one (announced or received)
//   ends the request with 12152, logged, and nothing of it is handed back.
// - The easy handle (the "session") lives as long as the object, so consecutive requests of
//   one client reuse the connection when the server keeps it open.
//
// Response bodies of the request operations are read in 1,024-byte chunks and each chunk is
// kept only up to its first zero byte; the body is split into those chunks from its start.
// File downloads are written as received, untouched.
//
// A client belongs to one thread at a time; Progress, Cancel, IsDownloading, LastStatus and
// LastResult may be called from any thread.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veltrano {

// The variable naming a PEM file of extra trusted certificate authorities.
inline constexpr char kExtraCaFileVariable[] = "VELTRANO_EXTRA_CA_FILE";
inline constexpr char kSystemCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";
// The same authorities, one file per certificate under its subject hash.
inline constexpr char kSystemCaDirectory[] = "/etc/ssl/certs";

// The orchestrator's answers are small JSON documents; the largest (filter lists, error
// resources) stay far below this.
inline constexpr uint32_t kMaxAnswerBytes = 4 * 1024 * 1024;

// The overall deadline of a request with these time-outs.
int64_t RequestDeadlineMs(uint32_t connect_timeout_ms, uint32_t receive_timeout_ms);

class CHttpClient {
 public:
  static constexpr uint32_t kDefaultTimeoutMs = 40000;

  CHttpClient();
  CHttpClient(uint32_t connect_timeout_ms, uint32_t receive_timeout_ms);
  ~CHttpClient();
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  // POST with the JSON or form content type, the caller's header lines and the customerId and
  // sn headers (each only when not empty). `raw_headers`, when given, receives the status line
  // and header lines of the answer, CR LF terminated, ending with an empty line.
  uint32_t PostRequest(const std::string& url, const std::string& body, std::string& response,
                       uint32_t& status, const std::string& customer_id, const std::string& serial,
                       bool json, const std::string& header1 = {}, const std::string& header2 = {},
                       const std::string& header3 = {}, std::string* raw_headers = nullptr);

  // POST with the JSON content type and a list of header lines.
  uint32_t PostRequestWithHeaders(const std::string& url, const std::string& body,
                                  std::string& response, uint32_t& status,
                                  const std::vector<std::string>& headers,
                                  std::string* raw_headers = nullptr);

  uint32_t GetRequest(const std::string& url, std::string& response, uint32_t& status,
                      const std::string& header1 = {}, const std::string& header2 = {});

  // GET into a file. A status other than 200 gives 0 with that status and no file. The answer
  // must carry a content length. The data goes to a temporary name beside `path` and is renamed
  // to `path` only when complete; a failed or cancelled download leaves no file behind (an
  // earlier file at `path` is left as it was). Cancel gives 12017.
  uint32_t DownloadFile(const std::string& url, const std::string& path, uint32_t& status);

  // PUT of a file as the raw body (Content-Type application/zip). Fails with the file's own
  // error when it cannot be opened.
  uint32_t PutFile(const std::string& url, const std::string& path, std::string& response,
                   uint32_t& status);

  // Percentage 0-100 of the running or last download.
  int Progress() const { return progress_.load(std::memory_order_relaxed); }
  // Bytes written so far and the announced length of the running or last download (0 before
  // the answer's headers).
  int64_t DownloadedBytes() const { return downloaded_.load(std::memory_order_relaxed); }
  int64_t DownloadSize() const { return download_size_.load(std::memory_order_relaxed); }
  // Called on the downloading thread after every block written to the file, with the bytes
  // written so far and the announced length. Set it before DownloadFile, not during one.
  using DownloadObserver = std::function<void(int64_t written, int64_t length)>;
  void SetDownloadObserver(DownloadObserver observer) { observer_ = std::move(observer); }
  // Stops a running download at once and makes later downloads of this client fail.
  void Cancel();
  bool IsDownloading() const { return downloading_.load(); }
  uint32_t LastStatus() const { return last_status_.load(); }
  // Result of the last download; -1 before the first.
  int64_t LastResult() const { return last_result_.load(); }

 private:
  struct Transfer;

  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  static size_t OnFileBody(char* data, size_t size, size_t count, void* user);
  static size_t OnUpload(char* data, size_t size, size_t count, void* user);
  static int OnConnected(void* user, char*, char*, int, int);

  uint32_t Request(const std::string& url, Transfer& transfer, curl_slist* headers,
                   std::string& response, uint32_t& status, std::string* raw_headers);
  // Prepares the handle for one request; returns 0 or the error of a URL that is not usable.
  uint32_t Setup(const std::string& url, Transfer& transfer, curl_slist* headers);
  uint32_t Perform(Transfer& transfer);
  bool HeadersComplete(Transfer& transfer);
  void AnswerTooLarge(Transfer& transfer);

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  CURLU* url_ = nullptr;
  uint32_t connect_timeout_ms_;
  uint32_t receive_timeout_ms_;

  std::atomic<int> progress_{0};
  std::atomic<int64_t> downloaded_{0};
  std::atomic<int64_t> download_size_{0};
  DownloadObserver observer_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> downloading_{false};
  std::atomic<uint32_t> last_status_{0};
  std::atomic<int64_t> last_result_{-1};
};

// The response bytes as text: UTF-8 with invalid sequences replaced by U+FFFD.
std::string ResponseText(const std::string& bytes);

}  // namespace veltrano
