#include "reply_frame.hpp"

#include <gtest/gtest.h>

namespace velmir::ipc_proto::detail {
namespace {

// A serialisation that writes one text while measuring and another while writing.
struct Unsteady {
    std::string_view measured;
    std::string_view written;
    int pass = 0;

    template <class Json>
    void operator()(Json& json) {
        json.raw(pass++ == 0 ? measured : written);
    }
};

TEST(ReplyFrame, WriteThatMissesTheMeasuredSizeIsAMismatch) {
    for (const auto& [measured, written] : {std::pair{"abc", "ab"}, std::pair{"ab", "abc"}}) {
        const ReplyWrite result = write_reply_frame(100, Unsteady{measured, written});
        ASSERT_FALSE(result.ok()) << measured;
        EXPECT_EQ(result.error(), ReplyWriteFailure::Mismatch);
    }
    const ReplyWrite steady = write_reply_frame(100, Unsteady{"abc", "abc"});
    ASSERT_TRUE(steady.ok());
    EXPECT_EQ(steady.value().size(), 7U);
}

TEST(ReplyFrame, CountingSinkSaturates) {
    CountingSink sink;
    sink.add(std::numeric_limits<std::uint64_t>::max() - 1);
    sink.add(5);
    EXPECT_EQ(sink.total(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace velmir::ipc_proto::detail
