/*
 * Parses the scenario's "faults" object into per-path rules and applies a rule to an httplib
 * response. FaultTable::Load validates the whole object into a fresh map and swaps it in under the
 * mutex, so a failed load keeps the previous table. Take hands out a copy of a path's rule and
 * counts the use. ShapeAnswer then rewrites status, body, headers and framing, and DripAnswer
 * makes an already built answer go out one byte at a time.
 */
#include "Faults.h"

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace veltrano::sim {

namespace {

using nlohmann::json;

// Lets each check set the message and return false in one statement.
bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// Fields are read in the order the object yields them, and the first bad one ends the read.
// Combinations are checked only after every field, so their order in the JSON does not matter.
bool ReadRule(const json& value, const std::string& where, FaultRule* rule, std::string* error) {
  if (!value.is_object()) return Fail(error, where + ": expected an object");
  for (const auto& [key, item] : value.items()) {
    std::string field = where + "." + key;
    if (key == "status") {
      if (!item.is_number_integer() || item.get<int>() < 100 || item.get<int>() > 599) {
        return Fail(error, field + ": expected an HTTP status 100-599");
      }
      rule->status = item.get<int>();
    } else if (key == "body") {
      if (!item.is_string()) return Fail(error, field + ": expected a string");
      rule->body = item.get<std::string>();
    } else if (key == "delay_ms") {
      // Bounds are checked on the 64-bit value before narrowing to int, so a huge number fails
      // instead of wrapping.
      if (!item.is_number_integer() || item.get<int64_t>() < 0 ||
          item.get<int64_t>() > kMaxFaultMillis) {
        return Fail(error, field + ": expected 0-" + std::to_string(kMaxFaultMillis));
      }
      rule->delay_ms = item.get<int>();
    } else if (key == "drip_ms") {
      // drip_ms starts at 1, leaving 0 to mean off, which is how the check below reads it.
      if (!item.is_number_integer() || item.get<int64_t>() < 1 ||
          item.get<int64_t>() > kMaxDripMillis) {
        return Fail(error, field + ": expected 1-" + std::to_string(kMaxDripMillis));
      }
      rule->drip_ms = item.get<int>();
    } else if (key == "large_body") {
      if (!item.is_number_integer() || item.get<int64_t>() < kMinLargeBody ||
          item.get<int64_t>() > kMaxLargeBody) {
        return Fail(error, field + ": expected " + std::to_string(kMinLargeBody) + "-" +
                               std::to_string(kMaxLargeBody) + " bytes");
      }
      rule->large_body = item.get<int64_t>();
    } else if (key == "times") {
      // The count is capped at one million; ranges are checked on the 64-bit value before
      // narrowing.
      if (!item.is_number_integer() || item.get<int64_t>() < 1 || item.get<int64_t>() > 1000000) {
        return Fail(error, field + ": expected a positive count");
      }
      rule->times = item.get<int>();
    } else if (key == "headers") {
      if (!ReadHeaderObject(item, field, &rule->headers, error)) return false;
    } else if (key == "hang" || key == "close" || key == "garbage" || key == "no_content_length") {
      if (!item.is_boolean()) return Fail(error, field + ": expected true or false");
      bool on = item.get<bool>();
      if (key == "hang") rule->hang = on;
      if (key == "close") rule->close = on;
      if (key == "garbage") rule->garbage = on;
      if (key == "no_content_length") rule->no_content_length = on;
    } else {
      return Fail(error, where + ": unknown field \"" + key + "\"");
    }
  }
  // `body` is optional, so this asks whether a body was given at all, even an empty one.
  if (rule->large_body > 0 && rule->body) {
    return Fail(error, where + ": \"large_body\" and \"body\" exclude each other");
  }
  // Dripping writes a known-length body one byte at a time, so it cannot be combined with a
  // generated body or chunked framing.
  if (rule->drip_ms > 0 && (rule->large_body > 0 || rule->no_content_length)) {
    return Fail(
        error,
        where +
            ": \"drip_ms\" drips a whole answer; not with \"large_body\" or \"no_content_length\"");
  }
  return true;
}

// Byte `i` of the large body of `size` bytes: {"code":0,"message":"xxx...x"}.
char LargeBodyByte(int64_t size, int64_t i) {
  // The head is 21 bytes. For a size of 30, bytes 0-20 are the head, 21-27 are "x", 28 is the
  // closing quote and 29 is the brace, so the body stays valid JSON.
  static constexpr std::string_view kHead = "{\"code\":0,\"message\":\"";
  if (i < static_cast<int64_t>(kHead.size())) return kHead[static_cast<size_t>(i)];
  if (i == size - 2) return '"';
  if (i == size - 1) return '}';
  return 'x';
}

}  // namespace

bool ReadHeaderObject(const json& value, const std::string& where,
                      std::vector<std::pair<std::string, std::string>>* headers,
                      std::string* error) {
  if (!value.is_object()) return Fail(error, where + ": expected an object of texts");
  for (const auto& [name, text] : value.items()) {
    // A name must be a non-empty HTTP token: visible ASCII with none of the separator characters.
    bool token = !name.empty();
    for (unsigned char c : name) {
      if (c <= 32 || c >= 127 || std::string("()<>@,;:\\\"/[]?={}").find(c) != std::string::npos)
        token = false;
    }
    if (!token) return Fail(error, where + ": bad header name \"" + name + "\"");
    if (!text.is_string()) return Fail(error, where + "." + name + ": expected a string");
    for (unsigned char c : text.get<std::string>()) {
      // Control characters other than tab are refused, so a value cannot carry CR or LF and split
      // into extra header lines.
      if ((c < 32 && c != '\t') || c == 127)
        return Fail(error, where + "." + name + ": control character");
    }
    // Headers are appended in object order to whatever `headers` already holds.
    headers->emplace_back(name, text.get<std::string>());
  }
  return true;
}

bool FaultTable::Load(const json& faults, std::string* error) {
  // The map is built aside and only moved in at the end, so a bad entry leaves the old table and
  // its use counts in place.
  std::map<std::string, Entry> entries;
  if (!faults.is_object()) return Fail(error, "faults: expected an object");
  for (const auto& [path, value] : faults.items()) {
    // Take matches paths exactly, so each key must be a full path starting with "/".
    if (path.empty() || path[0] != '/') {
      return Fail(error, "faults: path \"" + path + "\" must start with \"/\"");
    }
    Entry entry;
    if (!ReadRule(value, "faults[\"" + path + "\"]", &entry.rule, error)) return false;
    entries.emplace(path, entry);
  }
  // Replacing the map also replaces every use count.
  std::lock_guard<std::mutex> lock(mutex_);
  entries_ = std::move(entries);
  return true;
}

std::optional<FaultRule> FaultTable::Take(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  Entry& entry = it->second;
  // A negative `times` means unlimited. Otherwise the rule stops applying after that many takes,
  // and the path then behaves normally.
  if (entry.rule.times >= 0 && entry.used >= entry.rule.times) return std::nullopt;
  // The use is counted under the same lock as the check, so two concurrent requests cannot both
  // take the last use.
  ++entry.used;
  return entry.rule;
}

void DripAnswer(int drip_ms, const std::function<bool(int)>& sleep, httplib::Response& res) {
  // An answer already streamed by a provider, such as a large body, is left as it is.
  if (res.content_provider_) return;
  auto body = std::make_shared<std::string>(std::move(res.body));
  std::string type = res.get_header_value("Content-Type");
  res.body.clear();
  res.headers.erase("Content-Type");
  // The body is moved into a shared string the provider owns. The Content-Type header is removed
  // so the provider's type is the only one, and a missing type becomes JSON.
  res.set_content_provider(body->size(), type.empty() ? "application/json" : type,
                           [body, drip_ms, sleep](size_t offset, size_t, httplib::DataSink& sink) {
                             // httplib passes the count of bytes sent so far as `offset`. Each
                             // call writes one byte and waits before every byte but the first, and
                             // a false from `sleep` aborts the answer.
                             if (offset > 0 && !sleep(drip_ms)) return false;
                             return sink.write(body->data() + offset, 1);
                           });
}

std::string GarbageBytes() {
  static const char kBytes[] =
      "\x89PNG\r\n\x1a\n\xff\xfe<html><body>502 Bad Gateway</body></html>\x01";
  // sizeof counts the literal's closing NUL, so one is subtracted.
  return std::string(kBytes, sizeof(kBytes) - 1);
}

void ShapeAnswer(const FaultRule& rule, httplib::Response& res) {
  // A replaced body is a complete answer of its own: 200 unless the rule names a status.
  if (rule.status) {
    // A named status always wins. Only a replaced body switches an unnamed status to 200, so
    // header-only or framing-only rules keep the handler's status.
    res.status = *rule.status;
  } else if (rule.body || rule.garbage || rule.large_body > 0) {
    res.status = 200;
  }
  if (rule.large_body > 0) {
    // Made while it is sent: a body of hundreds of megabytes costs the simulator nothing.
    const int64_t size = rule.large_body;
    auto provide = [size](size_t offset, httplib::DataSink& sink) {
      // The chunked form needs this branch, because it keeps asking until done() is signalled.
      if (static_cast<int64_t>(offset) >= size) {
        sink.done();
        return true;
      }
      char chunk[64 * 1024];
      // Each call fills at most 64 KiB from LargeBodyByte, so memory stays fixed whatever the
      // size.
      const int64_t n = std::min<int64_t>(sizeof chunk, size - static_cast<int64_t>(offset));
      for (int64_t k = 0; k < n; ++k)
        chunk[k] = LargeBodyByte(size, static_cast<int64_t>(offset) + k);
      return sink.write(chunk, static_cast<size_t>(n));
    };
    res.body.clear();
    if (rule.no_content_length) {
      res.set_chunked_content_provider("application/json", provide);
    } else {
      res.set_content_provider(static_cast<size_t>(size), "application/json",
                               [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                 return provide(offset, sink);
                               });
    }
    // Rule headers are added after the content is set, and the early return skips the in-memory
    // body handling below.
    for (const auto& [name, value] : rule.headers) res.set_header(name, value);
    return;
  }
  if (rule.garbage) {
    // Labelled as JSON on purpose: the client must not trust the label.
    res.set_content(GarbageBytes(), "application/json");
  } else if (rule.body) {
    // Parsing without exceptions yields a discarded value on bad JSON, so text that parses is
    // labelled JSON and the rest plain text.
    bool is_json = !json::parse(*rule.body, nullptr, false).is_discarded();
    res.set_content(*rule.body, is_json ? "application/json" : "text/plain");
  }
  for (const auto& [name, value] : rule.headers) res.set_header(name, value);
  // Only a body held in memory is rewrapped, with the same steps as DripAnswer so the content type
  // carries over.
  if (rule.no_content_length && !res.content_provider_) {
    auto body = std::make_shared<std::string>(std::move(res.body));
    std::string type = res.get_header_value("Content-Type");
    res.body.clear();
    res.headers.erase("Content-Type");
    res.set_chunked_content_provider(type.empty() ? "application/json" : type,
                                     [body](size_t offset, httplib::DataSink& sink) {
                                       if (offset < body->size()) {
                                         // Several chunks, so the client really reassembles.
                                         size_t n = std::min<size_t>(body->size() - offset, 7);
                                         sink.write(body->data() + offset, n);
                                       } else {
                                         // After the last piece, done() ends the chunked answer; a
                                         // 20-byte body goes out as chunks of 7, 7 and 6.
                                         sink.done();
                                       }
                                       return true;
                                     });
  }
}

}  // namespace veltrano::sim
