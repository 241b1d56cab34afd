// velmir-agent: the desktop agent.
#include "agent_main.hpp"

int main(int argc, char** argv) {
    return velmir::agent::run_agent(velmir::agent::launch_of_this_process(argc, argv));
}
