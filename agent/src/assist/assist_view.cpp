/*
 * Turns an assist view into the JSON document that describes it, and holds the name and the size
 * of each kind of view. view_document writes the kind, found through kind_of and kind_name, and
 * adds the members of the alternative the view holds; view_json makes text of that document and
 * wipes the card's plaintext from it. group_usable and any_usable answer whether groups can be
 * chosen.
 */
#include "assist/assist_view.hpp"

#include <nlohmann/json.hpp>

#include "shell-fw/json_write.hpp"

namespace velmir::agent::assist {
namespace {

using Json = nlohmann::ordered_json;

std::string_view mode_name(SelectionMode mode) noexcept {
    return mode == SelectionMode::Decrypt ? "decrypt" : "encrypt";
}

// An absent text becomes null instead of a left-out member, so documents of one kind have the same
// members.
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Json projects_json(const std::vector<AssistProject>& projects) {
    // Made an array explicitly: a default Json is null, and an empty list has to come out as [].
    Json list = Json::array();
    for (const AssistProject& project : projects) {
        Json groups = Json::array();
        for (const AssistGroup& group : project.groups) {
            groups.push_back(Json{{"id", group.id},
                                  {"name", group.name},
                                  {"usable", group.usable},
                                  {"status", optional_text(group.status)}});
        }
        list.push_back(Json{{"name", project.name}, {"groups", std::move(groups)}});
    }
    return list;
}

}  // namespace

// A group without a status counts as usable. The comparison is exact, so "approved" in small
// letters does not.
bool group_usable(const std::optional<std::string>& status) noexcept {
    return !status || *status == "APPROVED";
}

// Goes by the stored `usable` flag and not by the status, so whoever builds the groups must have
// set it. False for an empty list.
bool any_usable(const std::vector<AssistProject>& projects) noexcept {
    for (const AssistProject& project : projects) {
        for (const AssistGroup& group : project.groups) {
            if (group.usable) return true;
        }
    }
    return false;
}

// The index is cast unchecked, so the variant's alternatives must stand in the order of ViewKind;
// a new view needs the same place in both.
ViewKind kind_of(const AssistView& view) noexcept {
    return static_cast<ViewKind>(view.index());
}

std::string_view kind_name(ViewKind kind) noexcept {
    switch (kind) {
        case ViewKind::Hidden:
            return "hidden";
        case ViewKind::Shield:
            return "shield";
        case ViewKind::Menu:
            return "menu";
        case ViewKind::Busy:
            return "busy";
        case ViewKind::Picker:
            return "picker";
        case ViewKind::Card:
            return "card";
        case ViewKind::Toast:
            return "toast";
    }
    // Reached only by a value outside the enum. With no default label in the switch, a compiler
    // can warn when a new kind has no case.
    return "hidden";
}

ViewSize view_size(ViewKind kind) noexcept {
    switch (kind) {
        case ViewKind::Hidden:
            return {1, 1};
        case ViewKind::Shield:
            // Room for "More options" on one line beside the main button in the desktop's own
            // sans-serif, DejaVu Sans among the widest of them.
            return {216, 44};
        case ViewKind::Menu:
            return {252, 254};
        case ViewKind::Busy:
            return {240, 56};
        case ViewKind::Picker:
            return {320, 392};
        case ViewKind::Card:
            return {360, 250};
        case ViewKind::Toast:
            return {360, 104};
    }
    return {1, 1};
}

Json view_document(const AssistView& view) {
    // Room for a card's members: "kind", "text", "group", "copied".
    Json out = shell_fw::json_record(4);
    out["kind"] = kind_name(kind_of(view));
    // An alternative without a branch adds nothing, so a hidden view gives {"kind":"hidden"}
    // alone.
    std::visit(
        [&out](const auto& shown) {
            using T = std::decay_t<decltype(shown)>;
            if constexpr (std::is_same_v<T, view::Shield>) {
                out["mode"] = mode_name(shown.mode);
            } else if constexpr (std::is_same_v<T, view::Menu>) {
                out["mode"] = mode_name(shown.mode);
                out["app"] = optional_text(shown.app);
            } else if constexpr (std::is_same_v<T, view::Busy>) {
                out["label"] = shown.label;
                out["cancel"] = shown.cancel;
            } else if constexpr (std::is_same_v<T, view::Picker>) {
                out["projects"] = projects_json(shown.projects);
                out["last"] = optional_text(shown.last);
            } else if constexpr (std::is_same_v<T, view::Card>) {
                // Passed as a view of the bytes, which spares a named std::string that would need
                // a wipe of its own.
                out["text"] = std::string_view(shown.text.data(), shown.text.size());
                out["group"] = optional_text(shown.group);
                out["copied"] = shown.copied;
            } else if constexpr (std::is_same_v<T, view::Toast>) {
                out["tone"] = shown.tone;
                out["title"] = shown.title;
                out["message"] = shown.message;
            }
        },
        view);
    return out;
}

std::string view_json(const AssistView& view) {
    Json out = view_document(view);
    std::string text = out.dump();
    // The card's plaintext passed through the document's own copy: wipe it there too.
    if (auto* card = std::get_if<view::Card>(&view); card != nullptr) {
        // get_ref reaches the document's own string, where get would hand out one more copy. The
        // wipe must follow dump, which still reads the text, and it covers the capacity, not just
        // the length in use. The returned text holds the plaintext as well and belongs to the
        // caller.
        std::string& copy = out["text"].get_ref<std::string&>();
        secure_wipe(copy.data(), copy.capacity());
    }
    return text;
}

}  // namespace velmir::agent::assist
