#include "site/request_handler.hpp"

#include <optional>

#include "config/utf8_path.hpp"
#include "site/dir_listing.hpp"
#include "site/live_reload.hpp"
#include "site/media_type.hpp"
#include "site/name_bytes.hpp"
#include "site/percent_decode.hpp"
#include "site/precompressed.hpp"
#include "site/target_path.hpp"
#include "site/text_charset.hpp"
#include "site/trust_offer.hpp"

namespace tollamo::site {

namespace {

Answer file_answer(std::filesystem::path path, const FileIdentity& identity) {
  Answer answer;
  answer.kind = Answer::Kind::file;
  answer.file = std::move(path);
  answer.identity = identity;
  std::string storage;
  const std::string_view name = file_name_bytes(answer.file, storage);
  answer.content_type = media_type_for_name(name);
  name_precompressed_coding(answer, name);
  answer.charset_from_bytes = is_text_media_type(answer.content_type);
  return answer;
}

// The first index candidate that is a regular file (links followed) inside `folder`. Joining
// follows the path rules: an absolute configured name replaces the folder.
std::optional<Answer> find_home_page(const ServeState& state, const std::filesystem::path& folder) {
  for (const std::string& candidate : state.index_candidates) {
    std::filesystem::path path = folder / config::path_from_utf8(candidate);
    const EntryStatus status = state.probe_entry(path);
    if (status.kind == EntryKind::regular) {
      return file_answer(std::move(path), status.identity);
    }
  }
  return std::nullopt;
}

Answer choose_answer(const ServeState& state, std::string_view target) {
  const std::optional<std::string_view> raw_path = raw_request_path(target);
  if (!raw_path) {
    return Answer{};
  }
  // Mapped as bytes: a name that is not valid UTF-8 is reached by the bytes of its link.
  const std::string decoded = percent_decode(*raw_path);
  // A name no file can have (NUL) is simply missing: it may still get the fallback page.
  if (std::optional<std::filesystem::path> mapped = map_page_path(state.root, decoded)) {
    const EntryStatus status = state.probe_entry(*mapped);
    if (status.kind == EntryKind::folder) {
      if (!raw_path->ends_with('/')) {
        Answer answer;
        answer.kind = Answer::Kind::redirect;
        answer.location = folder_location(target, *raw_path);
        return answer;
      }
      if (std::optional<Answer> home = find_home_page(state, *mapped)) {
        return std::move(*home);
      }
      Answer answer;
      answer.kind = Answer::Kind::listing;
      answer.listing = std::make_shared<const std::string>(
          render_listing(list_entry_names(*mapped), as_valid_utf8(decoded), *raw_path));
      return answer;
    }
    if (status.kind == EntryKind::regular) {
      return file_answer(std::move(*mapped), status.identity);
    }
  }
  if (state.spa_fallback) {
    if (std::optional<Answer> home = find_home_page(state, state.root)) {
      return std::move(*home);
    }
  }
  return Answer{};
}

// The live reload paths, reserved while live reload is on.
std::optional<Answer> live_answer(const ServeState& state, std::string_view decoded_path) {
  if (decoded_path == kLiveScriptPath) {
    Answer answer;
    answer.kind = Answer::Kind::script;
    answer.content_type = "text/javascript; charset=utf-8";
    answer.listing = std::make_shared<const std::string>(live_client_script(*state.live_counter));
    return answer;
  }
  if (decoded_path == kLiveSocketPath) {
    Answer answer;
    answer.kind = Answer::Kind::live_socket;
    return answer;
  }
  return std::nullopt;
}

// The trust paths, reserved while the server offers trust (HTTPS on).
std::optional<Answer> trust_answer(const ServeState& state, std::string_view decoded_path) {
  Answer answer;
  answer.kind = Answer::Kind::script;
  if (decoded_path == kTrustPagePath) {
    answer.content_type = kTrustPageType;
    answer.listing = std::make_shared<const std::string>(trust_page(*state.trust));
  } else if (decoded_path == kTrustCertificatePath) {
    answer.content_type = kTrustCertificateType;
    // The offer's own bytes, kept alive by the offer.
    answer.listing = std::shared_ptr<const std::string>(state.trust, &state.trust->certificate_der);
  } else if (decoded_path == kTrustProfilePath) {
    answer.content_type = kTrustProfileType;
    answer.listing = std::make_shared<const std::string>(trust_profile(*state.trust));
  } else {
    return std::nullopt;
  }
  return answer;
}

}  // namespace

Answer handle_request(const ServeState& state, std::string_view target, bool in_frame) {
  if (!state.live_counter && !state.trust) {
    return choose_answer(state, target);
  }
  if (const std::optional<std::string_view> raw_path = raw_request_path(target)) {
    const std::string decoded = percent_decode(*raw_path);
    if (state.trust) {
      if (std::optional<Answer> trust = trust_answer(state, decoded)) {
        return std::move(*trust);
      }
    }
    if (state.live_counter) {
      if (std::optional<Answer> live = live_answer(state, decoded)) {
        return std::move(*live);
      }
    }
  }
  if (!state.live_counter) {
    return choose_answer(state, target);
  }
  Answer answer = choose_answer(state, target);
  if (in_frame) {
    return answer;
  }
  // Not after coded bytes: a precompressed page ("index.html.br") would no longer decode.
  if (answer.kind == Answer::Kind::file && answer.content_encoding.empty() &&
      takes_live_script(answer.content_type)) {
    answer.trailer = live_script_line(state.live_counter->load());
  } else if (answer.kind == Answer::Kind::listing) {
    auto page = std::make_shared<std::string>(*answer.listing);
    page->append(live_script_line(state.live_counter->load()));
    answer.listing = std::move(page);
  }
  return answer;
}

}  // namespace tollamo::site
