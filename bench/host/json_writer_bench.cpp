// The host's answer writer (write_json) against the JSON library's own
// compact dump, on the answers that carry a 10,000-node list: the node delay
// results, a subscription record holding the list's text, and that record's
// answer text once more as a string inside the envelope the WebView2 shell
// posts to the page, which it writes on the UI thread. The baseline,
// measured in the same run and interleaved with the writer, is the library's
// dump(-1) with replacement, which gives the same bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/commands/json_writer.h"

using Clock = std::chrono::steady_clock;
using reda::host::Json;

namespace {

constexpr int kNodes = 10000;

std::string node_name(int i) { return "香港 " + std::to_string(i) + " | IPLC \"高速\""; }

Json delay_results() {
    Json results = Json::array();
    for (int i = 0; i < kNodes; ++i) {
        const std::string name = node_name(i);
        results.push_back(Json{{"name", name},
                               {"delay_ms", 40 + i % 300},
                               {"message", name + "：" + std::to_string(40 + i % 300) + " ms"},
                               {"outcome", "ok"}});
    }
    return Json{{"results", results}};
}

Json subscription_record() {
    std::string text = "proxies:\n";
    for (int i = 0; i < kNodes; ++i) {
        text += "  - {name: '" + node_name(i) + "', type: hysteria2, server: node" + std::to_string(i) +
                ".example.net, port: 443, password: \"p@ss\\w0rd\", sni: node" + std::to_string(i) + ".example.net}\n";
    }
    return Json{
        {"ok", true}, {"status", 200}, {"profile_title", "Didedu"}, {"text", text}, {"message", "订阅请求完成"}};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double time_us(F f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void compare(const char* what, const Json& value) {
    constexpr int kRounds = 41;
    std::vector<double> writer, dump;
    std::size_t sink = 0;
    for (int r = 0; r < kRounds; ++r) {
        // Alternating which goes first keeps cache and frequency effects even.
        auto run_writer = [&] {
            writer.push_back(
                time_us([&] { reda::host::write_json(value, [&](std::string_view piece) { sink += piece.size(); }); }));
        };
        auto run_dump = [&] {
            dump.push_back(time_us([&] { sink += value.dump(-1, ' ', false, Json::error_handler_t::replace).size(); }));
        };
        if (r % 2 == 0) {
            run_writer();
            run_dump();
        } else {
            run_dump();
            run_writer();
        }
    }
    const std::size_t bytes = value.dump(-1, ' ', false, Json::error_handler_t::replace).size();
    std::printf("%-22s %8zu bytes  writer/dump %.2f  (median %.2f ms against %.2f ms; %zu)\n", what, bytes,
                median(writer) / median(dump), median(writer) / 1000, median(dump) / 1000, sink % 10);
}

}  // namespace

int main() {
    compare("delay results", delay_results());
    const Json record = subscription_record();
    compare("subscription record", record);
    std::string answer = "{\"resolve\":";
    reda::host::write_json(record, [&](std::string_view piece) { answer.append(piece); });
    answer += '}';
    compare("shell envelope", Json{{"id", 7}, {"answer", answer}});
    return 0;
}
