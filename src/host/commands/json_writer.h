// Compact JSON text of a value, the same bytes as nlohmann's dump(-1) with
// invalid UTF-8 replaced, written in pieces so that a record holding a large
// subscription is neither copied nor escaped one byte at a time. It earns its
// place over the library's dump where answers are large and full of text
// (bench/host/json_writer_bench.cpp: on the 10,000-node list several times
// faster, which matters where the WebView2 shell writes the answer's envelope
// on the UI thread).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/commands/command_table.h"

namespace reda::host {

// Receives the text in order, in pieces of up to 64 KiB.
using TextSink = std::function<void(std::string_view)>;

void write_json(const Json& value, const TextSink& sink);
std::string compact_json(const Json& value);

}  // namespace reda::host
