// The windows' end of the workers' messages: Post queues the message to the GUI thread with its
// owned text; Send waits for the window's answer (directly when already on the GUI thread).
// No worker ever touches a widget.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>

#include "platform/MessageSink.h"

namespace veltrano::ui {

class QtMessageSink : public QObject, public MessageSink {
  Q_OBJECT

 public:
  using Handler = std::function<int64_t(const Message&)>;

  // Lives on the thread of `parent` (the GUI thread); `handler` runs there.
  explicit QtMessageSink(Handler handler, QObject* parent = nullptr);
  ~QtMessageSink() override;

  void Post(uint32_t message, uint64_t wparam, int64_t lparam, std::string text = {}) override;
  int64_t Send(uint32_t message, uint64_t wparam, int64_t lparam, std::string text = {}) override;

  // Messages posted but not yet handled (tests wait for 0).
  int Pending() const { return pending_.load(); }

 private:
  Handler handler_;
  std::atomic<int> pending_{0};
};

}  // namespace veltrano::ui
