// The configuration the page hands over, written on both platforms.
#include <gtest/gtest.h>

#include "host/commands/command_table.h"
#include "sandbox.h"

using reda::host::dispatch;
using reda::host::HostState;
using reda::host::Json;
using reda::test::Sandbox;

TEST(RuntimeFiles, TextIsStoredByteForByte) {
    Sandbox box;
    HostState s;
    const std::string texts[] = {
        std::string(70000, 'x'),
        "a: 1\r\nb:\t\"香港\"\r\n",  // CRLF, tab, non-ASCII: unchanged, nothing added
        "lf only\n",
        std::string("nul\0inside", 10),
        "",
    };
    for (const auto& t : texts) {
        ASSERT_TRUE(dispatch(s, "apply_config", Json{{"config", t}}).resolved);
        EXPECT_EQ(Sandbox::read(box.config_file()), t);  // also: a short text leaves nothing of a longer one
    }
}
