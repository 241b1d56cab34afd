#include "serve/batch_feed.hpp"

namespace velmir::engine {

// The chunk work asks for the inputs in their order, so the index only confirms it.
bool BatchFeed::read(std::size_t i) {
    if (error_ || i != read_ || i >= placed_.count()) return false;
    if (auto filled = io_.fill(placed_.input(i)); !filled) {
        error_ = filled.error();
        return false;
    }
    ++read_;
    return true;
}

bool BatchFeed::finish() {
    while (read_ < placed_.count()) {
        if (!read(read_)) return false;
    }
    return !error_;
}

}  // namespace velmir::engine
