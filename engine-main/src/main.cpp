#include "engine_main.hpp"

int main(int argc, char** argv) {
    return velmir::engine_main::engine_main(argc, argv);
}
