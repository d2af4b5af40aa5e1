// Generic endpoints for tests of the client's transport: streamed blobs, files, uploads,
// echo and slow answers.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "Encoding.h"
#include "Simulator.h"

namespace veltrano::sim {

namespace {

constexpr uint64_t kMaxBlobSize = uint64_t{1} << 40;
constexpr size_t kBlobChunk = 64 * 1024;

// Digits only, no sign, no overflow past max.
bool ParseCount(const std::string& text, uint64_t max, uint64_t* value) {
  // Checking against max after each digit stops the value before it can overflow: "600" with max
  // 599 fails on its last digit.
  if (text.empty() || text.size() > 20) return false;
  uint64_t out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
    if (out > max) return false;
  }
  *value = out;
  return true;
}

void BadRequest(Exchange& ex, const std::string& message) {
  ex.Reply(400, {{"code", 400}, {"message", message}});
}

// Each byte depends only on its absolute offset, so the content is the same however the stream is
// split into chunks.
void FillBlob(uint64_t offset, size_t length, std::string* buffer) {
  buffer->resize(length);
  for (size_t i = 0; i < length; ++i) {
    (*buffer)[i] = static_cast<char>(((offset + i) * 131 + 7) & 0xFF);
  }
}

// GET /files/blob?size=N[&nolength=1][&status=N]: N bytes, byte i = (i*131+7) & 0xFF.
void Blob(Simulator& sim, Exchange& ex) {
  uint64_t size = 0;
  uint64_t status = 200;
  if (!ParseCount(ex.req.get_param_value("size"), kMaxBlobSize, &size)) {
    BadRequest(ex, "Bad size");
    return;
  }
  // An explicit status must lie between 100 and 599; it changes only the status, and the body is
  // still the blob.
  if (ex.req.has_param("status") &&
      (!ParseCount(ex.req.get_param_value("status"), 599, &status) || status < 100)) {
    BadRequest(ex, "Bad status");
    return;
  }
  ex.res.status = static_cast<int>(status);
  const char* type = "application/octet-stream";
  if (ex.req.get_param_value("nolength") == "1") {
    // Chunked mode sends no Content-Length. The library passes the count of bytes sent so far,
    // each call writes at most 64 KiB, and the end is marked once that count reaches size. size is
    // captured by value because the handler returns before the stream is sent.
    ex.res.set_chunked_content_provider(type, [&sim, size](size_t offset, httplib::DataSink& sink) {
      // Returning false aborts the response, so a stopping server stops sending a large blob.
      if (sim.stopping()) return false;
      if (offset >= size) {
        sink.done();
        return true;
      }
      std::string buffer;
      FillBlob(offset, static_cast<size_t>(std::min<uint64_t>(size - offset, kBlobChunk)), &buffer);
      return sink.write(buffer.data(), buffer.size());
    });
    return;
  }
  if (size == 0) {
    ex.res.set_content("", type);
    return;
  }
  // With a known length, the library asks for the remaining range by offset and length, and each
  // call fills at most 64 KiB of it.
  ex.res.set_content_provider(static_cast<size_t>(size), type,
                              [&sim](size_t offset, size_t length, httplib::DataSink& sink) {
                                if (sim.stopping()) return false;
                                std::string buffer;
                                FillBlob(offset, std::min(length, kBlobChunk), &buffer);
                                return sink.write(buffer.data(), buffer.size());
                              });
}

// GET /files/<name>: a file from the files folder.
void ServeFile(Simulator& sim, Exchange& ex) {
  std::string name = ex.req.matches[1];
  if (!IsPlainFileName(name)) {
    ex.Violation("bad file name");
    BadRequest(ex, "Bad file name");
    return;
  }
  std::string path = sim.files_dir() + "/" + name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    ex.Reply(404, {{"code", 404}, {"message", "Not found"}});
    return;
  }
  uint64_t size = std::filesystem::file_size(path, ec);
  // The stream is held in a shared_ptr that the provider captures, so it stays open after the
  // handler returns, for as long as the library keeps asking for ranges.
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  // ec here also carries a failure of file_size.
  if (ec || !*file) {
    ex.Reply(500, {{"code", 500}, {"message", "Cannot read file"}});
    return;
  }
  if (size == 0) {
    ex.res.set_content("", "application/octet-stream");
    return;
  }
  ex.res.set_content_provider(
      static_cast<size_t>(size), "application/octet-stream",
      [&sim, file](size_t offset, size_t length, httplib::DataSink& sink) {
        if (sim.stopping()) return false;
        std::string buffer(std::min(length, kBlobChunk), '\0');
        // Seeks to the requested offset on every call instead of trusting the stream position. A
        // read that yields no bytes, such as from a file shortened after its size was taken,
        // aborts the response.
        file->seekg(static_cast<std::streamoff>(offset));
        file->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (file->gcount() <= 0) return false;
        return sink.write(buffer.data(), static_cast<size_t>(file->gcount()));
      });
}

// PUT /upload/<name>: stores the raw body as <files folder>/<name>.
void Upload(Simulator& sim, Exchange& ex) {
  std::string name = ex.req.matches[1];
  if (!IsPlainFileName(name)) {
    ex.Violation("bad file name");
    BadRequest(ex, "Bad file name");
    return;
  }
  // Written beside the target and renamed, so a reader never sees half a file.
  std::string path = sim.files_dir() + "/" + name;
  // The process id and the address of this exchange keep the temporary names of concurrent uploads
  // to one name apart.
  std::string temp = path + ".part-" + std::to_string(getpid()) + "-" +
                     std::to_string(reinterpret_cast<uintptr_t>(&ex));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(ex.body.data(), static_cast<std::streamsize>(ex.body.size()));
    out.close();
    // close flushes the data, so checking the stream after it also catches write errors. The
    // partial file is removed on failure.
    if (!out) {
      std::remove(temp.c_str());
      ex.Reply(500, {{"code", 500}, {"message", "Cannot store file"}});
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::remove(temp.c_str());
    ex.Reply(500, {{"code", 500}, {"message", "Cannot store file"}});
    return;
  }
  ex.Reply(200, {{"code", 0}, {"size", ex.body.size()}});
}

void Echo(Simulator&, Exchange& ex) { ex.Reply(200, {{"code", 0}}); }

// /slow?ms=N: answers after N ms (at most the fault cap), sooner when the server stops.
void Slow(Simulator& sim, Exchange& ex) {
  uint64_t ms = 0;
  // A value above kMaxFaultMillis is rejected with 400, not clamped.
  if (!ParseCount(ex.req.get_param_value("ms"), kMaxFaultMillis, &ms)) {
    BadRequest(ex, "Bad ms");
    return;
  }
  sim.SleepFor(static_cast<int>(ms));
  ex.Reply(200, {{"code", 0}});
}

}  // namespace

std::vector<Route> TransportRoutes() {
  // The file pattern also matches /files/blob. The upload pattern allows slashes, and
  // IsPlainFileName decides on those.
  return {
      {"GET", "/files/blob", BodyKind::kRaw, Blob},
      {"GET", "/files/([^/]+)", BodyKind::kRaw, ServeFile},
      {"PUT", "/upload/(.+)", BodyKind::kRaw, Upload},
      {"GET", "/echo", BodyKind::kJsonIfTyped, Echo},
      {"POST", "/echo", BodyKind::kJsonIfTyped, Echo},
      {"GET", "/slow", BodyKind::kJsonIfTyped, Slow},
      {"POST", "/slow", BodyKind::kJsonIfTyped, Slow},
  };
}

}  // namespace veltrano::sim
