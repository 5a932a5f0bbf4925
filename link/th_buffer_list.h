// CThBufferList: the locked list of texts that carries every hand-over
// between threads: framed GPS messages (receive thread -> engine), GPS
// commands (engine -> transmit thread), TIC lines. A text holds one byte per
// char, binary protocols included.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace horalux {

// Thread-safe: every operation holds the list's lock for its whole duration.
class CThBufferList {
  public:
    // Appends a copy of text.
    void AddTail(std::string text);
    // Appends text only while fewer than limit texts are held; returns
    // whether it was added (a full list drops the new text).
    [[nodiscard]] bool AddTailIfBelow(std::string text, std::size_t limit);
    // Removes and returns the first text; an empty text when the list is empty.
    std::string RemoveHead();
    [[nodiscard]] bool IsEmpty() const;
    [[nodiscard]] std::size_t GetCount() const;
    // Drops every text.
    void RemoveAll();

  private:
    mutable std::mutex mutex;
    std::deque<std::string> texts;  // guarded by mutex
};

}  // namespace horalux
