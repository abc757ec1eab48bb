/*
 * Tests how an address from the page becomes a file to serve. address_path cuts the path out of
 * the address and leaves it encoded; serve_page_path decodes it, tries the fallbacks and ends at
 * the page document. Most tests pass a small in-memory page as the lookup, so they do not depend
 * on what the build embeds. The content type comes from the key that was served, not from the path
 * that was asked for.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/app/page_serving.h"

namespace reda::host {
namespace {

// A page with a sub-folder, so every fallback has something to find.
struct FakePage {
    // std::less<> lets find take a string_view without building a string first.
    std::map<std::string, std::string, std::less<>> files;
    AssetLookup lookup() const {
        // The lookup keeps a pointer to this page and returns views into its strings, so the page
        // must outlive both the lookup and the answers.
        return [this](std::string_view key) -> std::optional<std::string_view> {
            auto it = files.find(key);
            if (it == files.end()) return std::nullopt;
            return std::string_view(it->second);
        };
    }
};

const FakePage page{{
    {"/index.html", "<html>page</html>"},
    {"/styles.css", "body{}"},
    {"/app.js", "main()"},
    {"/about.html", "about"},
    {"/docs/index.html", "docs"},
    {"/a b.css", "spaced"},
    {"/新.js", "unicode"},
}};

TEST(PageServing, AnswersEveryPathFromTheEmbeddedFiles) {
    struct Case {
        const char* path;
        const char* served_key;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/styles.css", "/styles.css"},
        {"/app.js", "/app.js"},
        {"/app.js/", "/app.js"},        // one trailing slash removed
        {"/about", "/about.html"},      // ".html" appended
        {"/docs", "/docs/index.html"},  // "/index.html" appended
        {"/docs/", "/docs/index.html"},
        {"/missing.css", "/index.html"},  // unknown: the page document
        {"/deep/unknown/path", "/index.html"},
        {"//", "/index.html"},
        {"/a%20b.css", "/a b.css"},  // percent-decoded
        {"/%E6%96%B0.js", "/新.js"},
        {"/%61pp.js", "/app.js"},
        {"/app%2Ejs", "/app.js"},
        {"/%zz", "/index.html"},  // a broken escape stays literal
    };
    for (const Case& c : cases) {
        auto served = serve_page_path(c.path, page.lookup());
        // Stops here when nothing was served, because the next lines dereference the result.
        ASSERT_TRUE(served) << c.path;
        EXPECT_EQ(served->key, c.served_key) << c.path;
        EXPECT_EQ(served->bytes, page.files.at(c.served_key)) << c.path;
    }
}

TEST(PageServing, ContentTypeFollowsTheServedKey) {
    EXPECT_EQ(serve_page_path("/", page.lookup())->content_type, "text/html");
    EXPECT_EQ(serve_page_path("/styles.css", page.lookup())->content_type, "text/css");
    EXPECT_EQ(serve_page_path("/app.js", page.lookup())->content_type, "text/javascript");
    // A missing style sheet is answered with the page document, typed as such.
    EXPECT_EQ(serve_page_path("/missing.css", page.lookup())->content_type, "text/html");
    EXPECT_EQ(content_type_for("/x.png"), "image/png");
    // The dot belongs to the folder, so the file has no extension and gets the general type.
    EXPECT_EQ(content_type_for("/dir.v2/file"), "application/octet-stream");
}

TEST(PageServing, FailsOnlyWhenNotEvenThePageDocumentExists) {
    // Without /index.html a file that exists is still served, but a miss has nothing left to fall
    // back on.
    FakePage bare{{{"/app.js", "main()"}}};
    EXPECT_TRUE(serve_page_path("/app.js", bare.lookup()));
    EXPECT_FALSE(serve_page_path("/", bare.lookup()));
    EXPECT_FALSE(serve_page_path("/styles.css", bare.lookup()));
}

TEST(PageServing, TheAddressPathIsThePathAloneStillEncoded) {
    // The escapes stay because serve_page_path decodes them itself. Decoding twice would turn
    // %2520 into a space instead of %20.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://reda.localhost/docs/a%20b.css?v=1#top", "/docs/a%20b.css"},
        {"reda://reda.localhost/", "/"},
        {"reda://reda.localhost", ""},
        {"https://reda.localhost?next=/app.js", ""},  // a slash in the query is not the path
        {"https://reda.localhost#/app.js", ""},
        {"https://reda.localhost/index.html#a?b", "/index.html"},
        {"/app.js", ""},  // not an absolute address
    };
    for (auto [address, path] : cases) EXPECT_EQ(address_path(address), path) << address;
}

TEST(PageServing, PercentDecoding) {
    EXPECT_EQ(percent_decode("a%20b%2fc%2F"), "a b/c/");
    EXPECT_EQ(percent_decode("%"), "%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    EXPECT_EQ(percent_decode("%g1x"), "%g1x");
    // The decoded percent sign is output and does not start a new escape.
    EXPECT_EQ(percent_decode("100%25"), "100%");
    // Built by count, since a "\0" literal would be read as an empty string.
    EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace reda::host
