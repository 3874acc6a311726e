// Writes the trust profile for a certificate file, a fingerprint and a common name to stdout,
// for the test that parses it: print_trust_profile DER_FILE FINGERPRINT COMMON_NAME.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "site/trust_offer.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: print_trust_profile DER_FILE FINGERPRINT COMMON_NAME\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  tollamo::site::TrustOffer offer;
  offer.certificate_der.assign(std::istreambuf_iterator<char>(in), {});
  offer.fingerprint = argv[2];
  offer.common_name = argv[3];
  const std::string profile = tollamo::site::trust_profile(offer);
  return std::fwrite(profile.data(), 1, profile.size(), stdout) == profile.size() ? 0 : 1;
}
