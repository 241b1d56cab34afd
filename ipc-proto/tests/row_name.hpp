#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>

namespace velmir::ipc_proto {

// Names each row of a parameterised table after its `name` member.
struct RowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

// Prints a table row as its name (bring it in with `using velmir::ipc_proto::PrintTo;` beside the
// table, so that test names and failures show the row's name and not its bytes).
template <class Row>
requires requires(const Row& row) {
    { row.name } -> std::convertible_to<const char*>;
}
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

}  // namespace velmir::ipc_proto
