// A loopback server for benchmarks: answers every GET with the same
// subscription-like document of the given size. Prints its URL, then serves
// until its standard input closes.
//   serve-subscription BYTES
#include <iostream>
#include <string>

#include "loopback_server.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: serve-subscription BYTES\n";
        return 2;
    }
    const std::size_t size = std::stoul(argv[1]);
    // Lines of a node list, the shape a subscription has.
    std::string body;
    body.reserve(size);
    for (int i = 0; body.size() < size; ++i)
        body += "vmess://node-" + std::to_string(i) + "@example.invalid:443?security=tls&type=ws#节点" +
                std::to_string(i) + "\n";
    // Cut to size on a character boundary, padding with ASCII, so the
    // document stays valid UTF-8 as a real one is.
    body.resize(size);
    std::size_t cut = size;
    while (cut > 0 && (static_cast<unsigned char>(body[cut - 1]) & 0x80)) --cut;
    for (std::size_t i = cut; i < size; ++i) body[i] = '#';
    const std::string bytes = reda::test::http::answer(200, body, {{"profile-title", "Bench Plan"}});
    reda::test::http::Server server(reda::test::http::always(bytes));
    std::cout << server.url("/sub") << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
