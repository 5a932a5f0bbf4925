/*
 * Tests that CThBufferList keeps order and every byte, drops texts at its limit, and hands texts
 * from one producer thread to one consumer without loss.
 */
#include "link/th_buffer_list.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace horalux {
namespace {

TEST(ThBufferListTest, KeepsOrderAndBinaryBytes) {
    CThBufferList list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.RemoveHead(), "") << "an empty list gives an empty text";

    // The explicit length 7 keeps the bytes after the embedded zero; built from a plain C string,
    // the text would end at the zero.
    const std::string binary("@@Ha\0\n\xFF", 7);
    list.AddTail("first");
    list.AddTail(binary);
    list.AddTail("");
    EXPECT_FALSE(list.IsEmpty());
    EXPECT_EQ(list.GetCount(), 3U);

    EXPECT_EQ(list.RemoveHead(), "first");
    EXPECT_EQ(list.RemoveHead(), binary) << "a zero byte must not cut the text";
    EXPECT_EQ(list.RemoveHead(), "") << "an empty text is a message too";
    EXPECT_TRUE(list.IsEmpty());
}

TEST(ThBufferListTest, AddTailIfBelowDropsWhenTheLimitIsReached) {
    CThBufferList list;
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(list.AddTailIfBelow(std::to_string(i), 10));
    }
    EXPECT_FALSE(list.AddTailIfBelow("eleventh", 10));
    EXPECT_EQ(list.GetCount(), 10U);
    EXPECT_EQ(list.RemoveHead(), "0");
    // After one removal the list holds 9 texts, below the limit of 10, so adding works again.
    EXPECT_TRUE(list.AddTailIfBelow("again", 10));
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
}

TEST(ThBufferListTest, OneProducerOneConsumerLoseNothing) {
    CThBufferList list;
    constexpr int kCount = 20000;
    std::thread producer([&list] {
        for (int i = 0; i < kCount; ++i) {
            list.AddTail(std::to_string(i));
        }
    });
    std::vector<std::string> received;
    while (received.size() < static_cast<std::size_t>(kCount)) {
        // IsEmpty and RemoveHead are separate locked calls, but with a single consumer nothing can
        // empty the list between them.
        if (!list.IsEmpty()) {
            received.push_back(list.RemoveHead());
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    // Every number in its place, 0 to 19999, shows first-in first-out order with no loss or
    // duplicate.
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(received[static_cast<std::size_t>(i)], std::to_string(i));
    }
    EXPECT_TRUE(list.IsEmpty());
}

}  // namespace
}  // namespace horalux
