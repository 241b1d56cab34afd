#include "foreign_engine.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

#include "scripted_engine.hpp"

namespace velmir::test {

ForeignEngine::ForeignEngine(const std::string& socket_path) {
    std::array<int, 2> control{};
    std::array<int, 2> result{};
    if (::pipe2(control.data(), O_CLOEXEC) != 0 || ::pipe2(result.data(), O_CLOEXEC) != 0) {
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(control[1]);
        ::close(result[0]);
        int count = -1;
        if (::setgroups(0, nullptr) == 0 && ::setgid(foreign_gid) == 0 &&
            ::setuid(foreign_uid) == 0) {
            ScriptedEngine engine(socket_path);
            const char ready = 'r';
            (void)!::write(result[1], &ready, 1);
            char ignored = 0;
            while (::read(control[0], &ignored, 1) > 0) {
            }
            count = static_cast<int>(engine.requests().size());
        }
        (void)!::write(result[1], &count, sizeof count);
        ::_exit(0);
    }
    ::close(control[0]);
    ::close(result[1]);
    control_ = control[1];
    result_ = result[0];
    char ready = 0;
    listening_ = pid_ > 0 && ::read(result_, &ready, 1) == 1 && ready == 'r';
}

int ForeignEngine::finish() {
    if (pid_ <= 0) {
        return -1;
    }
    ::close(control_);
    control_ = -1;
    int count = -1;
    if (::read(result_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
        count = -1;
    }
    ::close(result_);
    result_ = -1;
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return count;
}

ForeignEngine::~ForeignEngine() {
    (void)finish();
}

}  // namespace velmir::test
