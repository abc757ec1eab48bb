// A stand-in for logind on a private system bus: owns org.freedesktop.login1
// there and sends PrepareForSleep when told on its input, one word a line
// ("sleep" or "resume"), answering "sent" once the bus has the signal.
//   stand-in-logind BUS_ADDRESS
// Prints "ready" once it owns the name; ends at the end of its input.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

int fail(const char* what, int code) {
    std::fprintf(stderr, "stand-in-logind: %s failed (%d)\n", what, code);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: stand-in-logind BUS_ADDRESS\n");
        return 2;
    }
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) return fail("sd_bus_new", r);
    if ((r = sd_bus_set_address(bus, argv[1])) < 0) return fail("sd_bus_set_address", r);
    if ((r = sd_bus_set_bus_client(bus, 1)) < 0) return fail("sd_bus_set_bus_client", r);
    if ((r = sd_bus_start(bus)) < 0) return fail("sd_bus_start", r);
    if ((r = sd_bus_request_name(bus, "org.freedesktop.login1", 0)) < 0) return fail("sd_bus_request_name", r);
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line != "sleep" && line != "resume") continue;
        r = sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                               line == "sleep" ? 1 : 0);
        if (r < 0) return fail("sd_bus_emit_signal", r);
        if ((r = sd_bus_flush(bus)) < 0) return fail("sd_bus_flush", r);
        std::cout << "sent" << std::endl;
    }
    sd_bus_flush_close_unref(bus);
    return 0;
}
