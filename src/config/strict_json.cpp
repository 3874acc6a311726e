// The strict JSON reader: nlohmann's parser driven through a SAX handler that builds the value
// itself, so that repeated keys and excessive nesting stop the parse instead of being merged or
// followed without limit. The checks around the parser close the gaps where the library is more
// lenient than a JSON text allows (a leading byte order mark, a NUL byte read as end of input).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/server_config.hpp"
#include "config/texts.hpp"
#include "config/utf8.hpp"

namespace tollamo::config {
namespace {

constexpr std::size_t kMaxDepth = 128;

// Builds the value like the library's own DOM builder, but refuses a key already present in
// the same object and a container opened deeper than kMaxDepth.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool v) { return put(v) != nullptr; }
  bool number_integer(number_integer_t v) { return put(v) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return put(v) != nullptr; }
  bool number_float(number_float_t v, const string_t& /*text*/) { return put(v) != nullptr; }
  bool string(string_t& v) { return put(std::move(v)) != nullptr; }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))) != nullptr; }

  bool start_object(std::size_t /*size*/) { return open(Json::object()); }
  bool start_array(std::size_t /*size*/) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const Json::exception& /*ex*/) {
    error_ = std::string(texts::kSyntaxPrefix) + "第 " + std::to_string(position) + " 个字节处";
    return false;
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Places a finished value where the parse stands; null when the key repeats one already seen.
  Json* put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    auto [it, inserted] = parent.get_ref<Json::object_t&>().emplace(key_, std::move(value));
    if (!inserted) {
      error_ = texts::kDuplicateKeyPrefix + key_;
      return nullptr;
    }
    return &it->second;
  }

  bool open(Json container) {
    if (stack_.size() >= kMaxDepth) {
      error_ = texts::kTooDeep;
      return false;
    }
    Json* placed = put(std::move(container));
    if (placed == nullptr) {
      return false;
    }
    // Children are only ever added to the innermost open container, so this pointer stays
    // valid until the container is closed.
    stack_.push_back(placed);
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

Result<Json> parse_strict_json(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return Error{texts::kNulByte};  // the library would take it for the end of the input
  }
  if (text.starts_with("\xEF\xBB\xBF")) {
    return Error{texts::kByteOrderMark};  // the library would skip it silently
  }
  if (!is_valid_utf8(text)) {
    return Error{texts::kNotUtf8};
  }
  StrictBuilder builder;
  // strict: only space, tab, CR and LF may follow the value; comments stay errors.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) {
    return Error{builder.error()};
  }
  return std::move(builder.root());
}

}  // namespace tollamo::config
