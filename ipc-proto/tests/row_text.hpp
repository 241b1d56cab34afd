#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace velmir::ipc_proto {

// The text of a table row, shared by the row's copies. Some rows hold a megabyte or more, and
// GoogleTest builds and copies every row in every test process while it registers the tests: such
// rows pass a maker instead, which runs only in the test that reads the row.
class SharedText {
  public:
    using Maker = std::string (*)();
    SharedText(std::string text) : text_(std::make_shared<Text>(Text{nullptr, std::move(text)})) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}
    SharedText(Maker make) : text_(std::make_shared<Text>(Text{make, {}})) {}
    operator std::string_view() const {
        if (text_->make != nullptr) {
            text_->text = text_->make();
            text_->make = nullptr;
        }
        return text_->text;
    }

  private:
    struct Text {
        Maker make;
        std::string text;
    };
    std::shared_ptr<Text> text_;
};

}  // namespace velmir::ipc_proto
