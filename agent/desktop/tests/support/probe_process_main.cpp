// The probe process as the display tests start it: the agent starts its own program in this mode.
#include "desktop/probe_process.hpp"

int main(int argc, char** argv) {
    if (velmir::desktop::is_probe_process(argc, argv))
        velmir::desktop::run_probe_process(argc, argv);
    return 2;
}
