/*
 * Ties a running core to the host that started it through a small text file of five lines. Both
 * processes are stored as an id plus a start time, since the system may hand an id out again.
 * Removal and the cleanup at host start read the file back through the strict parser, and a text
 * it rejects counts as no record, so the file is then deleted and no process is touched.
 */
#include "core/run_record.h"

#include <charconv>
#include <vector>

#include "common/product.h"
#include "core/system_proxy.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace reda::core {
namespace {

constexpr std::size_t kRecordLimit = 16 * 1024;

std::optional<platform::Path> record_path() {
    auto dir = platform::runtime_dir_path(product::runtime_folder);
    if (!dir) return std::nullopt;
    return *dir / "core.run";
}

template <class T>
bool parse_number(std::string_view text, T& out) {
    // The whole text must be the number: "12" passes, while "12x", " 12" and an empty line fail,
    // as does a value too large for the type.
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string format_run_record(const RunRecord& r) {
    return std::to_string(r.pid) + "\n" + std::to_string(r.start_time) + "\n" + r.executable + "\n" +
           std::to_string(r.host_pid) + "\n" + std::to_string(r.host_start_time) + "\n";
}

std::optional<RunRecord> parse_run_record(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto lf = text.find('\n');
        if (lf == std::string_view::npos) return std::nullopt;  // cut short: the last line lacks its end
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(lf + 1);
    }
    // An executable path holding a line feed would add a sixth line, so such a record is refused.
    if (lines.size() != 5) return std::nullopt;
    RunRecord r;
    r.executable = std::string(lines[2]);
    if (!parse_number(lines[0], r.pid) || !parse_number(lines[1], r.start_time) ||
        !parse_number(lines[3], r.host_pid) || !parse_number(lines[4], r.host_start_time) || r.pid <= 0 ||
        r.executable.empty())
        return std::nullopt;
    return r;
}

void write_run_record(std::int64_t pid, std::string_view executable) {
    auto path = record_path();
    auto start = platform::process_start_time(pid);
    const auto host = platform::current_process_id();
    auto host_start = platform::process_start_time(host);
    // Without both start times a later host could not tell these processes from others with the
    // same ids, so nothing is written.
    if (!path || !start || !host_start) return;
    (void)platform::write_file(*path, format_run_record({pid, *start, std::string(executable), host, *host_start}));
}

void remove_run_record(std::int64_t pid) {
    auto path = record_path();
    if (!path) return;
    auto text = platform::read_file_tail(*path, 0, kRecordLimit);
    auto record = text ? parse_run_record(*text) : std::nullopt;
    if (record && record->pid != pid) return;
    (void)platform::remove_file(*path);
}

bool end_leftover_core() {
    auto path = record_path();
    if (!path || !platform::path_exists(*path)) return false;
    auto text = platform::read_file_tail(*path, 0, kRecordLimit);
    auto record = text ? parse_run_record(*text) : std::nullopt;
    // A record with this host's own id comes from an earlier process that had the same id, so its
    // host is gone.
    if (record && record->host_pid != platform::current_process_id()) {
        auto host_start = platform::process_start_time(record->host_pid);
        // The host that wrote it still runs: its core is its own business.
        if (host_start && *host_start == record->host_start_time) return false;
    }
    (void)platform::remove_file(*path);
    // If the core's id is now this process's own, that core has already ended.
    if (!record || record->pid == platform::current_process_id()) return false;
    if (!platform::end_process(record->pid, record->start_time)) return false;
    (void)reset_system_proxy();
    return true;
}

}  // namespace reda::core
