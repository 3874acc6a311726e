#include "http/content_coding.hpp"

#include <gtest/gtest.h>

namespace tollamo::http {
namespace {

TEST(AcceptsCoding, ReadsTheListWithItsWeights) {
  struct Case {
    std::string_view field;
    bool br;
    bool gzip;
  };
  const Case cases[] = {
      {"", false, false},  // no field: the bytes as they are
      {"gzip, deflate, br", true, true},
      {"gzip, deflate", false, true},  // a browser on an insecure origin
      {"BR, GZip", true, true},
      {"br;q=0, gzip", false, true},
      {"br; q=0.000, gzip;q=0.5", false, true},
      {"br;q=0.001", true, false},
      {"br;Q=1.0", true, false},
      {"*", true, true},
      {"*;q=0", false, false},
      {"*, br;q=0", false, true},
      {"gzip;q=0, *", true, false},
      {"x-gzip", false, true},
      {"identity", false, false},
      {"br;q=2", false, false},       // no such weight
      {"br;q=0.5000", false, false},  // too many decimals
      {"br;q=abc", false, false},
      {"br;level=1", true, false},  // other parameters do not matter
      {" , ,br", true, false},
      {"brotli, gzipx", false, false},
      {"br, br;q=0", false, false},  // a zero anywhere refuses it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(accepts_coding(c.field, "br"), c.br);
    EXPECT_EQ(accepts_coding(c.field, "gzip"), c.gzip);
  }
}

}  // namespace
}  // namespace tollamo::http
