#include "site/target_path.hpp"

#include <gtest/gtest.h>

#include "site/percent_decode.hpp"

namespace tollamo::site {
namespace {

TEST(RawRequestPath, TakesThePathOfTheTarget) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"/", "/"},
      {"/index.html?v=3", "/index.html"},
      {"/a%20b/?x=1#frag", "/a%20b/"},
      {"/docs#top", "/docs"},
      {"?only=query", "/"},
      {"http://example.com/a/b?c", "/a/b"},
      {"HTTP://example.com", "/"},
      {"https://example.com?x", "/"},
      {"*", std::nullopt},
      {"example.com:443", std::nullopt},
  };
  for (const auto& [target, path] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(raw_request_path(target), path);
  }
}

// The whole way from a raw path to the file looked for, as the request handler goes it.
std::optional<std::string> mapped(std::string_view raw_path) {
  const auto target = map_page_path("/srv/site", percent_decode(raw_path));
  if (!target) {
    return std::nullopt;
  }
  const std::u8string text = target->generic_u8string();  // "/" between names on every platform
  return std::string(text.begin(), text.end());
}

TEST(MapPagePath, StaysInsideTheRoot) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"/", "/srv/site"},
      {"/index.html", "/srv/site/index.html"},
      {"/docs/", "/srv/site/docs"},
      {"//docs//a.txt", "/srv/site/docs/a.txt"},
      {"/a%20b.txt", "/srv/site/a b.txt"},
      {"/a+b.txt", "/srv/site/a+b.txt"},
      {"/%zz", "/srv/site/%zz"},
      {"/50%", "/srv/site/50%"},
      {"/%41", "/srv/site/A"},
      {"/sub%2Ffile.txt", "/srv/site/sub/file.txt"},
      {"/../a/./b", "/srv/site/a/b"},
      {"/a/../b", "/srv/site/a/b"},
      {"/../secret.txt", "/srv/site/secret.txt"},
      {"/..%2F..%2Fsecret.txt", "/srv/site/secret.txt"},
      {"/%2E%2E/%2e%2e/secret.txt", "/srv/site/secret.txt"},
#ifdef _WIN32
      // A backslash separates names too: a piece with ".." or a drive in it names nothing.
      {"/..%5C..%5Csecret.txt", std::nullopt},
      {"/a%5C..%5C..%5Csecret.txt", std::nullopt},
      {"/C:%5Cwindows%5Cwin.ini", std::nullopt},
#else
      // A backslash is an ordinary character of a name here, so these are single names.
      {"/..%5C..%5Csecret.txt", "/srv/site/..\\..\\secret.txt"},
      {"/a%5C..%5C..%5Csecret.txt", "/srv/site/a\\..\\..\\secret.txt"},
      {"/C:%5Cwindows%5Cwin.ini", "/srv/site/C:\\windows\\win.ini"},
#endif
      {"/%E4%B8%AD/%EF%BF%BD.txt", "/srv/site/中/\xEF\xBF\xBD.txt"},
#ifdef _WIN32
      // Names here are UTF-16 text: bytes that are no such text name nothing.
      {"/%E4%B8%AD/%FF.txt", std::nullopt},
#else
      // Names here are bytes, and need not be text.
      {"/%E4%B8%AD/%FF.txt", "/srv/site/中/\xFF.txt"},
#endif
      // No file name holds a NUL; cutting the name there would open another file.
      {"/secret.txt%00.png", std::nullopt},
      {"/%00", std::nullopt},
  };
  for (const auto& [raw, path] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(mapped(raw), path);
  }
}

TEST(FolderLocation, AddsTheSlashAndKeepsTheQuery) {
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"/docs", "/docs", "/docs/"},
      {"/docs?v=2&x", "/docs", "/docs/?v=2&x"},
      {"/docs?v=2#top", "/docs", "/docs/?v=2"},
      {"/docs#top?no", "/docs", "/docs/"},
      {"/a%20b/c", "/a%20b/c", "/a%20b/c/"},
      {"http://h/docs?q", "/docs", "/docs/?q"},
      // Read as another host by a browser: leading slashes and backslashes collapse.
      {"//evil.example/x", "//evil.example/x", "/evil.example/x/"},
      {"/\\evil.example", "/\\evil.example", "/evil.example/"},
      {"/\\/evil.example", "/\\/evil.example", "/evil.example/"},
      // Bytes a header field cannot carry as they are.
      {"/\xE4\xB8\xAD?\xFF", "/\xE4\xB8\xAD", "/%E4%B8%AD/?%FF"},
  };
  for (const auto& [target, raw_path, location] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(folder_location(target, raw_path), location);
  }
}

TEST(MapPagePath, KeepsARelativeRootAsConfigured) {
  EXPECT_EQ(map_page_path("site", "/a/b.txt"), std::filesystem::path("site/a/b.txt"));
  EXPECT_EQ(map_page_path("site/", "/"), std::filesystem::path("site/"));
}

}  // namespace
}  // namespace tollamo::site
