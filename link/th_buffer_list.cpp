/*
 * Implements CThBufferList as a deque under one mutex, and each method holds the lock for its
 * whole body; texts are moved in and out. A single call is atomic, but a pair such as IsEmpty
 * followed by RemoveHead is not.
 */
#include "link/th_buffer_list.h"

#include <utility>

namespace horalux {

void CThBufferList::AddTail(std::string text) {
    const std::lock_guard<std::mutex> lock(mutex);
    texts.push_back(std::move(text));
}

bool CThBufferList::AddTailIfBelow(std::string text, std::size_t limit) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (texts.size() >= limit) {
        return false;
    }
    texts.push_back(std::move(text));
    return true;
}

std::string CThBufferList::RemoveHead() {
    const std::lock_guard<std::mutex> lock(mutex);
    // An empty list and a stored empty text both return an empty string.
    if (texts.empty()) {
        return {};
    }
    std::string head = std::move(texts.front());
    texts.pop_front();
    return head;
}

bool CThBufferList::IsEmpty() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return texts.empty();
}

std::size_t CThBufferList::GetCount() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return texts.size();
}

void CThBufferList::RemoveAll() {
    const std::lock_guard<std::mutex> lock(mutex);
    texts.clear();
}

}  // namespace horalux
