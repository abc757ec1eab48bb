// The run record: a file in the runtime directory naming the core this host
// runs, so that a host started after one that was killed outright can end
// the core it left behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reda::core {

// The record's content, one value per line: the core's process id, its start
// time as the system reports it, its executable path, then the id and start
// time of the host that started it.
struct RunRecord {
    std::int64_t pid = 0;
    std::uint64_t start_time = 0;
    std::string executable;
    std::int64_t host_pid = 0;
    std::uint64_t host_start_time = 0;
};

std::string format_run_record(const RunRecord& r);
// Nothing when the text is not a whole record.
std::optional<RunRecord> parse_run_record(std::string_view text);

// Writes the record for a core just started (failures are ignored: the
// record is a safety net, not a condition for running).
void write_run_record(std::int64_t pid, std::string_view executable);
// Removes the record once we have ended the core `pid` ourselves; a record
// naming another core (another instance's) stays.
void remove_run_record(std::int64_t pid);

// At host start, before anything else: a record whose core is still the same
// live process and whose host is gone names a leftover; it is ended the way
// kill_child ends a core and the system proxy is switched off once. A record
// of a dead or reused id, or one that cannot be read, is only removed. A
// record whose host still runs (another instance) is left alone. True when a
// leftover core was ended.
bool end_leftover_core();

}  // namespace reda::core
