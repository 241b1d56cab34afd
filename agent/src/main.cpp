// velmir-agent: the desktop agent.
#include "agent_main.hpp"
#include "desktop/probe_process.hpp"

int main(int argc, char** argv) {
    // Desktop Assist's probe process: nothing of the agent is set up in it.
    if (velmir::desktop::is_probe_process(argc, argv))
        velmir::desktop::run_probe_process(argc, argv);
    return velmir::agent::run_agent(velmir::agent::launch_of_this_process(argc, argv));
}
