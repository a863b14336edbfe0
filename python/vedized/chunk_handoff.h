// The hand-off of one transfer: a bounded queue of chunks between the
// thread that produces them and the writer thread that hands each to its
// destination, and the writer's end, which the producer waits for.
//
// Everything that takes the queue's lock is native code that runs no Python
// bytecode while it holds it, so an exception raised by a signal handler
// (Ctrl-C) can never leave the lock held, as it can inside queue.Queue,
// whose `with` blocks an interrupt may enter half-way. The lock is never held
// while waiting for the interpreter lock: whoever takes it with the
// interpreter lock held only queues, takes or flags and lets go, and whoever
// takes it with the interpreter lock released never asks for that lock
// inside.
//
// The writer thread itself is the interpreter's own (_thread), started and
// ended by the module; this class only tells the producer when its body has
// run to the end.
#ifndef VEDIZED_CHUNK_HANDOFF_H
#define VEDIZED_CHUNK_HANDOFF_H

#include <Python.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vedized {

class ChunkHandoff {
 public:
  static constexpr size_t kCapacity = 50;

  // What offer did with a chunk.
  enum Offer { kQueued = 1, kFull = 0, kWriterGone = -1 };

  ChunkHandoff() = default;
  ChunkHandoff(const ChunkHandoff&) = delete;
  ChunkHandoff& operator=(const ChunkHandoff&) = delete;
  // ---- The producer, with the interpreter lock held -------------------------

  // Queues chunk, taking a reference to it, when there is room and the
  // writer still takes chunks.
  Offer offer(PyObject* chunk) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_finished) return kWriterGone;
    if (_count == kCapacity) return kFull;
    Py_INCREF(chunk);
    _ring[(_first + _count) % kCapacity] = chunk;
    ++_count;
    _changed.notify_all();
    return kQueued;
  }

  // ---- The producer, with the interpreter lock released ----------------------

  // Waits at most timeoutMs milliseconds for room or for the writer to
  // finish.
  void waitForRoom(int timeoutMs) {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [this] { return _count < kCapacity || _finished; });
  }

  // Whether the writer's body has run to its end, waiting at most
  // timeoutMs milliseconds for it.
  bool waitEnded(int timeoutMs) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return _ended; });
  }

  // ---- The producer, either way ---------------------------------------------

  // No more chunks come: the writer writes what is queued, then ends.
  void close() {
    std::lock_guard<std::mutex> lock(_mutex);
    _done = true;
    _changed.notify_all();
  }

  // The rest is not wanted: the writer ends after the write in progress.
  // Returns whether it had been stopped already.
  bool stop() {
    std::lock_guard<std::mutex> lock(_mutex);
    bool already = _stopping;
    _done = true;
    _stopping = true;
    _changed.notify_all();
    return already;
  }

  // ---- The writer -------------------------------------------------------------

  // The next chunk, with the reference offer took; null when there is none
  // now (tryTake, interpreter lock held) or none will come (take, lock
  // released: the producer closed and the queue is empty, or it stopped).
  PyObject* tryTake() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _stopping ? nullptr : pop();
  }
  PyObject* take() {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [this] { return _count > 0 || _done; });
    return _stopping ? nullptr : pop();
  }

  // The writer takes no more chunks; a producer waiting for room stops.
  void finish() {
    std::lock_guard<std::mutex> lock(_mutex);
    _finished = true;
    _changed.notify_all();
  }

  // The writer's last step, taken with the interpreter lock held once its
  // body has dropped everything of the transfer. The producer needs that
  // lock to go on, so it goes on only once the ending thread lets go of it.
  void end() noexcept {
    std::lock_guard<std::mutex> lock(_mutex);
    _ended = true;
    _changed.notify_all();
  }

  // ---- Either side, with the interpreter lock held ---------------------------

  // Releases the chunks left in the queue.
  void clear() {
    for (PyObject* chunk = takeLeft(); chunk != nullptr; chunk = takeLeft()) Py_DECREF(chunk);
  }

 private:
  // With _mutex held.
  PyObject* pop() {
    if (_count == 0) return nullptr;
    PyObject* chunk = _ring[_first];
    _first = (_first + 1) % kCapacity;
    --_count;
    _changed.notify_all();
    return chunk;
  }

  PyObject* takeLeft() {
    std::lock_guard<std::mutex> lock(_mutex);
    return pop();
  }

  std::mutex _mutex;
  // Signalled on every change: a chunk queued or taken, the producer's
  // close or stop, the writer's finish and its end.
  std::condition_variable _changed;
  PyObject* _ring[kCapacity] = {};
  size_t _first = 0;
  size_t _count = 0;
  bool _done = false;      // the producer queues nothing more
  bool _stopping = false;  // and the queued chunks are not wanted
  bool _finished = false;  // the writer takes nothing more
  bool _ended = false;     // the writer's body has run to its end
};

}  // namespace vedized

#endif  // VEDIZED_CHUNK_HANDOFF_H
