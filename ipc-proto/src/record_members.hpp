#pragma once
// What every fixed record of the pipe shares: a table of its members (name, JSON type, whether it
// is always there) and its fields in the table's order, so that one reader and one writer serve
// every record and the compiler holds each record's fields to its table.

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json_reader.hpp"

namespace velmir::ipc_proto::detail {

// Members that requests and results both list: a text, always there.
inline constexpr RecordMember kSessionMember{"session", MemberType::String, true};
inline constexpr RecordMember kGroupIdMember{"group_id", MemberType::String, true};
inline constexpr RecordMember kUserIdMember{"user_id", MemberType::String, true};

// Members<Record>::kList: the members; Members<Record>::fields(record): the fields, one per
// member, in the same order.
template <class Record>
struct Members;

// A type with a table of members.
template <class T>
concept Record = requires {
    Members<T>::kList;
};

// Whether a record's fields line up with its members one for one, each field of a type that
// `Fit::holds` takes for its member.
template <class R, class Fit>
consteval bool fields_fit_members() {
    using Fields = decltype(Members<R>::fields(std::declval<R&>()));
    constexpr auto& list = Members<R>::kList;
    if constexpr (std::tuple_size_v<Fields> != list.size()) {
        return false;
    } else {
        return []<std::size_t... I>(std::index_sequence<I...>) {
            return (Fit::template holds<std::remove_cvref_t<std::tuple_element_t<I, Fields>>>(
                        list[I]) &&
                    ...);
        }
        (std::make_index_sequence<list.size()>());
    }
}

// Calls on_member(member, field) for each member of the record in the table's order.
template <class R, class OnMember>
requires Record<std::remove_const_t<R>>
void for_each_member(R& record, OnMember&& on_member) {
    std::apply(
        [&](auto&&... field) {
            std::size_t at = 0;
            (on_member(Members<std::remove_const_t<R>>::kList[at++], field), ...);
        },
        Members<std::remove_const_t<R>>::fields(record));
}

}  // namespace velmir::ipc_proto::detail
