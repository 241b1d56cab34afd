// Stands in front of the JSON library's header in development builds: the library's value type,
// its reader and its writer are compiled once, in json_code.cpp, instead of again in every file
// that reads or writes JSON (about half of the code of a test file that does). Only where the
// code is placed changes, never what it does.
#pragma once

#include_next <nlohmann/json.hpp>

#include <string>

// Each kind of input the code base reads JSON from: a string, a pointer range (string views,
// character arrays) and a stream.
#define VELMIR_JSON_CODE(kind)                                                                  \
    kind template class nlohmann::basic_json<>;                                                 \
    kind template class nlohmann::detail::serializer<nlohmann::json>;                           \
    kind template class nlohmann::detail::iter_impl<const nlohmann::json>;                      \
    kind template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;                  \
    kind template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;         \
    kind template class nlohmann::detail::lexer<                                                \
        nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
    kind template class nlohmann::detail::parser<                                               \
        nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
    kind template class nlohmann::detail::lexer<                                                \
        nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;                 \
    kind template class nlohmann::detail::parser<                                               \
        nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;                 \
    kind template class nlohmann::detail::lexer<nlohmann::json,                                 \
                                                nlohmann::detail::input_stream_adapter>;        \
    kind template class nlohmann::detail::parser<nlohmann::json,                                \
                                                 nlohmann::detail::input_stream_adapter>;

#ifndef VELMIR_JSON_CODE_HERE
VELMIR_JSON_CODE(extern)
#endif
