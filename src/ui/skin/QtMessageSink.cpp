/*
 * Hands workers' messages to one handler on the sink's own thread. Post queues them and Send waits
 * for the handler's answer. Both go through Deliver, which answers 0 for a missing handler or a
 * thrown std::exception.
 */
#include "ui/skin/QtMessageSink.h"

#include <QThread>
#include <exception>

#include "foundation/Logging.h"

namespace veltrano::ui {

namespace {

// A window's handler must not let an exception into Qt's event loop (that would abort).
int64_t Deliver(const QtMessageSink::Handler& handler, const Message& message) {
  if (!handler) return 0;
  try {
    return handler(message);
  } catch (const std::exception& error) {
    WriteLogF(kLogError, "Message %u not handled: %s", {message.id, error.what()});
  }
  return 0;
}

}  // namespace

QtMessageSink::QtMessageSink(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

QtMessageSink::~QtMessageSink() = default;

void QtMessageSink::Post(uint32_t message, uint64_t wparam, int64_t lparam, std::string text) {
  // Counted before queueing, so Pending() never reads 0 while this message is still waiting.
  ++pending_;
  Message posted{message, wparam, lparam, std::move(text)};
  QMetaObject::invokeMethod(
      this,
      [this, posted = std::move(posted)] {
        Deliver(handler_, posted);
        --pending_;
      },
      Qt::QueuedConnection);
}

int64_t QtMessageSink::Send(uint32_t message, uint64_t wparam, int64_t lparam, std::string text) {
  const Message sent{message, wparam, lparam, std::move(text)};
  // A blocking queued call from the object's own thread would deadlock, hence the direct call.
  // Otherwise the caller waits, which keeps `sent` and `answer` alive for the captured references.
  if (QThread::currentThread() == thread()) return Deliver(handler_, sent);
  int64_t answer = 0;
  QMetaObject::invokeMethod(
      this, [this, &sent, &answer] { answer = Deliver(handler_, sent); },
      Qt::BlockingQueuedConnection);
  return answer;
}

}  // namespace veltrano::ui
