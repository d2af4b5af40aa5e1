#include "foundation/HttpClient.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>

#include "foundation/HttpErrors.h"
#include "foundation/Logging.h"
#include "foundation/TextEncoding.h"
#include "foundation/TlsPolicy.h"

namespace veltrano {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The session's agent: what every request carries unless it names its own User-Agent.
constexpr char kSessionAgent[] =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)";
constexpr char kPostAgentLine[] =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/75.0.3770.80 Safari/537.36";
constexpr char kJsonTypeLine[] = "Content-Type:application/json";
constexpr char kFormTypeLine[] = "Content-Type:application/x-www-form-urlencoded";
constexpr char kZipTypeLine[] = "Content-Type: application/zip";
constexpr char kDispositionLine[] =
    "Content-Disposition: attachment; filename=\"windows_diagnosis.zip\"";

// Response bodies are taken in chunks of this size, each cut at its first zero byte.
constexpr size_t kResponseChunk = 1024;
// Downloads go straight to disk; a large buffer keeps the per-chunk cost out of the way.
constexpr long kDownloadBufferSize = 512 * 1024;
// Longest wait between checks of the receive time-out and the cancel flag.
constexpr int kMaxPollMs = 1000;

// The URL as logged: without query and fragment, which may carry codes or tokens.
std::string UrlForLog(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view HeaderName(std::string_view line) {
  return TrimBlanks(line.substr(0, line.find(':')));
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The header lines of one request, in order, each name at most once (the first line of a
// name wins, as with the system library's add-if-new).
class HeaderLines {
 public:
  void Add(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return;
    // One line is one header: a line break or NUL inside would smuggle in further headers.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return;
    if (line.find(':') == std::string_view::npos) return;
    std::string_view name = HeaderName(line);
    if (name.empty() || Has(name)) return;
    lines_.emplace_back(line);
  }

  bool Has(std::string_view name) const {
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return SameName(HeaderName(l), name); });
  }

  // The list for libcurl. "Name:" with nothing after it would make libcurl drop the header;
  // "Name;" is libcurl's way of sending it empty. libcurl's own Accept and Expect headers are
  // switched off: the system library sent neither.
  curl_slist* Build() const {
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& text) {
      curl_slist* next = curl_slist_append(list, text.c_str());
      if (next) list = next;
    };
    for (const std::string& line : lines_) {
      size_t colon = line.find(':');
      if (TrimBlanks(std::string_view(line).substr(colon + 1)).empty())
        append(line.substr(0, colon) + ";");
      else
        append(line);
    }
    if (!Has("Accept")) append("Accept:");
    if (!Has("Expect")) append("Expect:");
    return list;
  }

 private:
  std::vector<std::string> lines_;
};

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

bool ReadWholeFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = std::move(buffer).str();
  return true;
}

// The extra authorities of VELTRANO_EXTRA_CA_FILE, or null when the variable is not set or its
// file cannot be read (then only the system's authorities are trusted). Read once per file
// version, not per request.
std::shared_ptr<const std::string> ExtraTrustPem() {
  const char* extra = std::getenv(kExtraCaFileVariable);
  if (!extra || !*extra) return nullptr;
  struct stat st {};
  if (stat(extra, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;

  static std::mutex mutex;
  static std::string cached_path;
  static struct timespec cached_mtime {};
  static off_t cached_size = -1;
  static std::shared_ptr<const std::string> cached;

  std::lock_guard<std::mutex> lock(mutex);
  if (cached && cached_path == extra && cached_size == st.st_size &&
      cached_mtime.tv_sec == st.st_mtim.tv_sec && cached_mtime.tv_nsec == st.st_mtim.tv_nsec)
    return cached;

  auto pem = std::make_shared<std::string>();
  if (!ReadWholeFile(extra, *pem)) return nullptr;
  cached_path = extra;
  cached_mtime = st.st_mtim;
  cached_size = st.st_size;
  cached = std::move(pem);
  return cached;
}

// The certificates every TLS set-up trusts, set up once: the system's authorities through
// OpenSSL's hashed directory, where a certificate is read only when a chain asks for its subject
// (parsing the whole bundle up front cost some 40 ms before the first request), plus the extra
// authorities. Without the directory the bundle is parsed as before. Null when no store could be
// built; the caller then hands libcurl the files.
std::shared_ptr<X509_STORE> SharedTrustStore(const std::shared_ptr<const std::string>& extra) {
  static std::mutex mutex;
  static std::shared_ptr<const std::string> cached_extra;
  static std::shared_ptr<X509_STORE> cached;
  std::lock_guard<std::mutex> lock(mutex);
  if (cached && cached_extra == extra) return cached;

  std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
  if (!store) return nullptr;
  struct stat st {};
  bool system_trust = false;
  if (stat(kSystemCaDirectory, &st) == 0 && S_ISDIR(st.st_mode))
    system_trust = X509_STORE_load_path(store.get(), kSystemCaDirectory) == 1;
  if (!system_trust) system_trust = X509_STORE_load_file(store.get(), kSystemCaBundle) == 1;
  int added = 0;
  if (extra) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(extra->data(), static_cast<int>(extra->size())), BIO_free);
    STACK_OF(X509_INFO)* infos =
        bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509 && X509_STORE_add_cert(store.get(), info->x509) == 1) ++added;
    }
    if (infos) sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
  if (!system_trust && added == 0) return nullptr;
  // As libcurl sets up its own stores: the trusted certificate wins, and a trusted
  // intermediate may end a chain.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  cached_extra = extra;
  cached = std::move(store);
  return cached;
}

// Hands the shared store to a new TLS context (it takes its own reference).
CURLcode UseTrustStore(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

uint32_t WriteAllToSocket(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return SystemErrorFromErrno(errno);
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return 0;
}

}  // namespace

// The state of the one request in flight.
struct CHttpClient::Transfer {
  enum class Method { kGet, kPost, kPut };

  CHttpClient* client = nullptr;
  Method method = Method::kGet;
  const std::string* post_body = nullptr;
  int upload_fd = -1;
  int64_t upload_size = 0;

  // Response body of the request operations, with the zero-byte rule's position.
  std::string* body = nullptr;
  size_t chunk_offset = 0;
  bool chunk_cut = false;
  uint64_t answer_bytes = 0;

  // The request operations' overall deadline (see Request).
  const std::string* url = nullptr;
  bool has_deadline = false;
  SteadyClock::time_point deadline;
  int64_t deadline_ms = 0;

  // Header block of the latest response; complete once the final (non-1xx) one has ended.
  std::string headers;
  bool headers_done = false;
  uint32_t status = 0;

  // Download to a file.
  bool download = false;
  std::string path;
  std::string temp_path;
  int file_fd = -1;
  int64_t expected = 0;
  int64_t received = 0;

  // Receive time-out: runs once the connection is up, restarted by every byte moved.
  bool connected = false;
  SteadyClock::time_point last_activity;

  // A stop decided by the client itself (not a libcurl failure) and its result.
  bool stopped = false;
  uint32_t stop_result = 0;

  std::shared_ptr<const std::string> trust_extra;
  std::shared_ptr<X509_STORE> trust_store;

  void Touch() { last_activity = SteadyClock::now(); }
  void Stop(uint32_t result) {
    if (!stopped) {
      stopped = true;
      stop_result = result;
    }
  }
};

CHttpClient::CHttpClient() : CHttpClient(kDefaultTimeoutMs, kDefaultTimeoutMs) {}

CHttpClient::CHttpClient(uint32_t connect_timeout_ms, uint32_t receive_timeout_ms)
    : connect_timeout_ms_(connect_timeout_ms), receive_timeout_ms_(receive_timeout_ms) {
  InitCurlOnce();
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  url_ = curl_url();
}

CHttpClient::~CHttpClient() {
  if (easy_) curl_easy_cleanup(easy_);
  if (multi_) curl_multi_cleanup(multi_);
  if (url_) curl_url_cleanup(url_);
}

void CHttpClient::Cancel() {
  cancel_.store(true);
  if (multi_) curl_multi_wakeup(multi_);
}

size_t CHttpClient::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.Touch();
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    t.headers.clear();
    t.headers_done = false;
  }
  t.headers.append(line);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t.client->easy_, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      t.status = static_cast<uint32_t>(code);
      t.headers_done = true;
      if (t.download && !t.client->HeadersComplete(t)) return 0;
      curl_off_t announced = -1;
      curl_easy_getinfo(t.client->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (!t.download && announced > static_cast<curl_off_t>(kMaxAnswerBytes)) {
        t.client->AnswerTooLarge(t);
        return 0;
      }
    }
  }
  return length;
}

size_t CHttpClient::OnBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.Touch();
  // Counted as received, zero bytes included: the bound is on what the server sends.
  t.answer_bytes += length;
  if (t.answer_bytes > kMaxAnswerBytes) {
    t.client->AnswerTooLarge(t);
    return 0;
  }
  const char* p = data;
  size_t left = length;
  while (left > 0) {
    size_t take = std::min(kResponseChunk - t.chunk_offset, left);
    if (!t.chunk_cut) {
      const void* zero = std::memchr(p, 0, take);
      size_t keep = zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : take;
      t.body->append(p, keep);
      t.chunk_cut = zero != nullptr;
    }
    t.chunk_offset += take;
    p += take;
    left -= take;
    if (t.chunk_offset == kResponseChunk) {
      t.chunk_offset = 0;
      t.chunk_cut = false;
    }
  }
  return length;
}

size_t CHttpClient::OnFileBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.Touch();
  if (t.client->cancel_.load()) {
    t.Stop(kErrorInternetOperationCancelled);
    return 0;
  }
  if (t.file_fd < 0) return length;  // no file: a stop is already decided
  if (uint32_t error = WriteAllToSocket(t.file_fd, data, length); error != 0) {
    t.Stop(error);
    return 0;
  }
  t.received += static_cast<int64_t>(length);
  CHttpClient& client = *t.client;
  client.downloaded_.store(t.received, std::memory_order_relaxed);
  if (t.expected > 0) {
    int64_t percent = std::min<int64_t>(100, t.received * 100 / t.expected);
    client.progress_.store(static_cast<int>(percent), std::memory_order_relaxed);
  }
  if (client.observer_) client.observer_(t.received, t.expected);
  return length;
}

size_t CHttpClient::OnUpload(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  for (;;) {
    ssize_t got = read(t.upload_fd, data, size * count);
    if (got >= 0) {
      t.Touch();
      return static_cast<size_t>(got);
    }
    if (errno != EINTR) {
      t.Stop(SystemErrorFromErrno(errno));
      return CURL_READFUNC_ABORT;
    }
  }
}

int CHttpClient::OnConnected(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.connected = true;
  t.Touch();
  return CURL_PREREQFUNC_OK;
}

void CHttpClient::AnswerTooLarge(Transfer& t) {
  WriteLogF(kLogError, "Answer from %s is larger than %u bytes; request ended",
            {UrlForLog(*t.url), kMaxAnswerBytes});
  t.Stop(kErrorHttpInvalidServerResponse);
}

// Called when the final response's headers have ended during a download.
bool CHttpClient::HeadersComplete(Transfer& t) {
  if (t.status != 200) {
    t.Stop(0);  // the caller tests the status; nothing is written
    return false;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) {
    WriteLogF(kLogError, "Failed to get file size, error code %u", {kErrorHttpHeaderNotFound});
    t.Stop(kErrorHttpHeaderNotFound);
    return false;
  }
  t.expected = length;
  download_size_.store(length, std::memory_order_relaxed);

  // The data goes to a temporary name beside the target and becomes the target only when
  // complete, so no one can pick up (or start) a half-written file.
  std::string name = t.path + ".XXXXXX.part";
  int fd = mkostemps(name.data(), 5, O_CLOEXEC);
  if (fd < 0) {
    uint32_t error = SystemErrorFromErrno(errno);
    WriteLogF(kLogError, "Failed to create file error code %u", {error});
    t.Stop(error);
    return false;
  }
  t.file_fd = fd;
  t.temp_path = std::move(name);
  return true;
}

uint32_t CHttpClient::Setup(const std::string& url, Transfer& t, curl_slist* headers) {
  if (!easy_ || !multi_ || !url_) return kErrorInternetInternalError;
  curl_easy_reset(easy_);

  // Only absolute http and https URLs; libcurl would otherwise guess a scheme.
  CURLUcode parsed = curl_url_set(url_, CURLUPART_URL, url.c_str(), 0);
  if (parsed == CURLUE_BAD_SCHEME || parsed == CURLUE_UNSUPPORTED_SCHEME)
    return kErrorInternetUnrecognizedScheme;
  if (parsed != CURLUE_OK) return kErrorInternetInvalidUrl;
  char* scheme = nullptr;
  bool web = curl_url_get(url_, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
             (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0);
  curl_free(scheme);
  if (!web) return kErrorInternetUnrecognizedScheme;

  CURL* h = easy_;
  curl_easy_setopt(h, CURLOPT_CURLU, url_);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (connect_timeout_ms_ > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_ms_));
  curl_easy_setopt(h, CURLOPT_USERAGENT, kSessionAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The client's own minimum (the setting "TlsMinimumVersion"), never below TLS 1.2.
  curl_easy_setopt(h, CURLOPT_SSLVERSION,
                   static_cast<long>(ClientTlsMinimumVersion() >= 13 ? CURL_SSLVERSION_TLSv1_3
                                                                     : CURL_SSLVERSION_TLSv1_2));
  t.trust_extra = ExtraTrustPem();
  t.trust_store = SharedTrustStore(t.trust_extra);
  if (t.trust_store) {
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &UseTrustStore);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, t.trust_store.get());
  } else {
    curl_easy_setopt(h, CURLOPT_CAINFO, kSystemCaBundle);
    curl_easy_setopt(h, CURLOPT_CAPATH, kSystemCaDirectory);
    if (t.trust_extra) {
      // The blob takes the bundle's place; the directory still holds the system's authorities.
      curl_blob blob{const_cast<char*>(t.trust_extra->data()), t.trust_extra->size(),
                     CURL_BLOB_NOCOPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
  }

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CHttpClient::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &CHttpClient::OnConnected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  if (t.download) {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CHttpClient::OnFileBody);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kDownloadBufferSize);
  } else {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CHttpClient::OnBody);
  }
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  switch (t.method) {
    case Transfer::Method::kGet:
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      break;
    case Transfer::Method::kPost:
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(t.post_body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, t.post_body->data());
      break;
    case Transfer::Method::kPut:
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.upload_size));
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &CHttpClient::OnUpload);
      curl_easy_setopt(h, CURLOPT_READDATA, &t);
      break;
  }
  return 0;
}

// Runs the transfer on the client's own multi handle, so that the receive time-out can be
// kept to the millisecond and a cancel from another thread wakes the wait at once.
uint32_t CHttpClient::Perform(Transfer& t) {
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return kErrorInternetInternalError;
  bool finished = false;
  CURLcode code = CURLE_OK;
  curl_off_t uploaded = 0;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        finished = true;
        code = message->data.result;
      }
    }
    if (finished || t.stopped) break;
    if (t.download && cancel_.load()) {
      t.Stop(kErrorInternetOperationCancelled);
      break;
    }
    int wait_ms = kMaxPollMs;
    if (t.has_deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - SteadyClock::now()).count();
      if (left <= 0) {
        WriteLogF(kLogError, "Request to %s ended: no complete answer within %d ms",
                  {UrlForLog(*t.url), t.deadline_ms});
        t.Stop(kErrorInternetTimeout);
        break;
      }
      wait_ms = static_cast<int>(std::min<int64_t>(wait_ms, left));
    }
    if (t.connected && receive_timeout_ms_ > 0) {
      curl_off_t sent = 0;
      curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &sent);
      if (sent != uploaded) {
        uploaded = sent;
        t.Touch();
      }
      auto idle =
          std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t.last_activity)
              .count();
      if (idle >= receive_timeout_ms_) {
        t.Stop(kErrorInternetTimeout);
        break;
      }
      wait_ms = static_cast<int>(std::min<int64_t>(wait_ms, receive_timeout_ms_ - idle));
    }
    curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
  }
  curl_multi_remove_handle(multi_, easy_);

  if (t.stopped) return t.stop_result;
  if (!finished) return kErrorInternetInternalError;
  long verify_result = 0;
  if (code == CURLE_PEER_FAILED_VERIFICATION)
    curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &verify_result);
  return InternetErrorFromCurl(code, verify_result);
}

uint32_t CHttpClient::Request(const std::string& url, Transfer& t, curl_slist* headers,
                              std::string& response, uint32_t& status, std::string* raw_headers) {
  t.client = this;
  t.body = &response;
  t.url = &url;
  // An answer to a request is held in memory: its size is bounded, and so is the time it may
  // take, or a server that sends a byte now and then would hold the caller indefinitely (the
  // receive time-out only bounds silence). Uploads carry files and are bounded by silence only.
  t.has_deadline = t.method != Transfer::Method::kPut && receive_timeout_ms_ > 0;
  if (t.has_deadline) {
    t.deadline_ms = RequestDeadlineMs(connect_timeout_ms_, receive_timeout_ms_);
    t.deadline = SteadyClock::now() + std::chrono::milliseconds(t.deadline_ms);
  }
  uint32_t result = Setup(url, t, headers);
  if (result == 0) result = Perform(t);
  if (result != 0) {
    // Nothing of a failed exchange is handed back.
    response.clear();
    return result;
  }
  long code = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
  status = static_cast<uint32_t>(code);
  if (raw_headers) *raw_headers = std::move(t.headers);
  return 0;
}

uint32_t CHttpClient::PostRequest(const std::string& url, const std::string& body,
                                  std::string& response, uint32_t& status,
                                  const std::string& customer_id, const std::string& serial,
                                  bool json, const std::string& header1, const std::string& header2,
                                  const std::string& header3, std::string* raw_headers) {
  response.clear();
  status = 0;
  if (raw_headers) raw_headers->clear();
  HeaderLines lines;
  lines.Add(kPostAgentLine);
  lines.Add(json ? kJsonTypeLine : kFormTypeLine);
  lines.Add(header1);
  lines.Add(header2);
  lines.Add(header3);
  if (!customer_id.empty()) lines.Add("customerId:" + customer_id);
  if (!serial.empty()) lines.Add("sn:" + serial);
  Transfer t;
  t.method = Transfer::Method::kPost;
  t.post_body = &body;
  return Request(url, t, HeaderList(lines.Build()).get(), response, status, raw_headers);
}

uint32_t CHttpClient::PostRequestWithHeaders(const std::string& url, const std::string& body,
                                             std::string& response, uint32_t& status,
                                             const std::vector<std::string>& headers,
                                             std::string* raw_headers) {
  response.clear();
  status = 0;
  if (raw_headers) raw_headers->clear();
  HeaderLines lines;
  lines.Add(kPostAgentLine);
  lines.Add(kJsonTypeLine);
  for (const std::string& line : headers) lines.Add(line);
  Transfer t;
  t.method = Transfer::Method::kPost;
  t.post_body = &body;
  return Request(url, t, HeaderList(lines.Build()).get(), response, status, raw_headers);
}

uint32_t CHttpClient::GetRequest(const std::string& url, std::string& response, uint32_t& status,
                                 const std::string& header1, const std::string& header2) {
  response.clear();
  status = 0;
  HeaderLines lines;
  lines.Add(header1);
  lines.Add(header2);
  Transfer t;
  return Request(url, t, HeaderList(lines.Build()).get(), response, status, nullptr);
}

uint32_t CHttpClient::PutFile(const std::string& url, const std::string& path,
                              std::string& response, uint32_t& status) {
  response.clear();
  status = 0;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemErrorFromErrno(errno);
  struct stat st {};
  uint32_t error = 0;
  if (fstat(fd, &st) != 0)
    error = SystemErrorFromErrno(errno);
  else if (!S_ISREG(st.st_mode))
    error = kErrorAccessDenied;  // what opening a folder for reading gives on the system
  if (error != 0) {
    close(fd);
    return error;
  }
  HeaderLines lines;
  lines.Add(kZipTypeLine);
  lines.Add(kDispositionLine);
  Transfer t;
  t.method = Transfer::Method::kPut;
  t.upload_fd = fd;
  t.upload_size = st.st_size;
  uint32_t result = Request(url, t, HeaderList(lines.Build()).get(), response, status, nullptr);
  close(fd);
  return result;
}

uint32_t CHttpClient::DownloadFile(const std::string& url, const std::string& path,
                                   uint32_t& status) {
  downloading_.store(true);
  progress_.store(0);
  downloaded_.store(0);
  download_size_.store(0);
  status = 0;

  Transfer t;
  t.client = this;
  t.download = true;
  t.path = path;
  uint32_t result;
  if (cancel_.load()) {
    result = kErrorInternetOperationCancelled;
  } else {
    HeaderList list(HeaderLines().Build());
    result = Setup(url, t, list.get());
    if (result == 0) result = Perform(t);
  }
  if (result != 0 && !t.headers_done)
    WriteLogF(kLogError, "Failed to send request error code %u", {result});
  status = t.status;

  if (t.file_fd >= 0) {
    if (close(t.file_fd) != 0 && result == 0) result = SystemErrorFromErrno(errno);
    if (result == 0 && rename(t.temp_path.c_str(), path.c_str()) != 0)
      result = SystemErrorFromErrno(errno);
    if (result != 0) unlink(t.temp_path.c_str());
  }

  last_status_.store(status);
  last_result_.store(result);
  downloading_.store(false);
  return result;
}

int64_t RequestDeadlineMs(uint32_t connect_timeout_ms, uint32_t receive_timeout_ms) {
  return int64_t{connect_timeout_ms} + int64_t{receive_timeout_ms};
}

std::string ResponseText(const std::string& bytes) { return Utf16ToUtf8(Utf8ToUtf16(bytes)); }

}  // namespace veltrano
