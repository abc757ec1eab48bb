/*
 * Compares the files built into the host with their sources on disk, so an embedding that differs
 * by even one byte fails. UI_DIR and ICON_PNG come from the build, and UI_DIR must be a string
 * literal because it is glued to the file names beside it. The document and style sheet are
 * compared whole, the script by its opening lines and its parts, and the icon by its bytes and
 * header fields.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/app/assets.h"
#include "host/app/page_serving.h"

namespace reda::host {
namespace {

// Binary mode keeps line endings as stored. A file that cannot be opened gives an empty string,
// not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// This build embeds the page pointed at http://127.0.0.1:9.
TEST(EmbeddedPage, DocumentAndStyleSheetAreTheUiFilesByteForByte) {
    EXPECT_EQ(get_asset("/index.html"), read_file(UI_DIR "/index.html"));
    EXPECT_EQ(get_asset("/styles.css"), read_file(UI_DIR "/styles.css"));
    EXPECT_FALSE(get_asset("/missing.js"));
    EXPECT_FALSE(get_asset("index.html"));  // keys carry the leading slash
}

// The script is ui/script/ joined behind the addresses of the build's origin.
TEST(EmbeddedPage, ScriptIsTheJoinedPartsBehindTheOriginsAddresses) {
    const std::string embedded(*get_asset("/app.js"));
    // rfind with position 0 can match only at the very start, so 0 means the script begins with
    // this text.
    EXPECT_EQ(embedded.rfind("// The service addresses this build talks to.\n"
                             "const customerPortalBase = \"http://127.0.0.1:9\";\n"
                             "const defaultApiBase = \"http://127.0.0.1:9/api\";\n"
                             "const rechargeUrl = \"http://127.0.0.1:9/recharge\";\n\n",
                             0),
              0u)
        << embedded.substr(0, 300);
    std::size_t parts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(UI_DIR "/script")) {
        EXPECT_NE(embedded.find(read_file(entry.path().string())), std::string::npos) << entry.path();
        ++parts;
    }
    // The loop checks nothing if the folder is empty, so the count makes sure that parts were
    // really compared.
    EXPECT_GT(parts, 5u);
}

TEST(EmbeddedPage, ServedUnderThePageOrigin) {
    auto served = serve_page_path("/");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_EQ(served->bytes, read_file(UI_DIR "/index.html"));
    EXPECT_EQ(serve_page_path("/no/such/style.css")->key, "/index.html");
}

TEST(EmbeddedPage, WindowIconIsThe256PixelRgbaPng) {
    const std::string_view png = window_icon_png();
    EXPECT_EQ(png, read_file(ICON_PNG));
    // 33 bytes are the 8-byte signature and the 25-byte IHDR chunk (4 length, 4 type, 13 data, 4
    // checksum), which covers every offset read below.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    // PNG numbers are big-endian, so the bytes 00 00 01 00 give 1 << 8 = 256. The casts stop bytes
    // above 0x7f from turning negative.
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16), 256u);
    EXPECT_EQ(be32(20), 256u);
    EXPECT_EQ(static_cast<int>(png[24]), 8);  // bits per channel
    EXPECT_EQ(static_cast<int>(png[25]), 6);  // RGBA
}

}  // namespace
}  // namespace reda::host
