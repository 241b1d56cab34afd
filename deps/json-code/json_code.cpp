// The one copy of the JSON library's code that every other file of a development build uses.
#define VELMIR_JSON_CODE_HERE
#include <nlohmann/json.hpp>

VELMIR_JSON_CODE()
