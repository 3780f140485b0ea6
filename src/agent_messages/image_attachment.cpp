/*
 * Builds and checks the data URLs under which images are shown. Two of the functions recognize the
 * type by the leading bytes: one names the URL after what it finds, the other compares it with the
 * type the URL already names. The third builds an image from an agent's attachment and goes by its
 * declared type.
 */
#include "agent_messages/image_attachment.hpp"

#include <algorithm>
#include <string_view>

#include "runtime/base64.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

// Enough Base64 for the first 12 bytes, which tell the four types apart.
constexpr std::size_t kSignatureSymbols = 16;

// Each size test guards the substr calls beside it. For WebP, bytes 4 to 7 hold the RIFF size,
// which varies, so they are left out of the comparison.
std::optional<std::string_view> image_type(std::string_view bytes) {
  if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (bytes.size() >= 6 && (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a")) return "image/gif";
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

}  // namespace

// Decodes everything, so bad Base64 anywhere is an error, but the URL reuses the text as it came.
Result<std::string> decode_image_attachment(const std::string& base64) {
  std::string why;
  auto bytes = decode_base64(base64, &why);
  if (!bytes) return Error("The image contains invalid Base64 data.").caused_by(std::move(why));
  auto type = image_type(*bytes);
  if (!type) return Error("The saved image is not a supported image file.");
  std::string url = "data:";
  url += *type;
  url += ";base64,";
  url += base64;
  return url;
}

// Expects `src` to begin with "data:" and to contain ";base64,". In "data:image/png;base64,iVBO"
// the marker is at 14, so the type is the 9 characters from 5 and the data starts at 22.
Result<void> check_attachable_image(std::string_view src) {
  const std::size_t marker = src.find(";base64,");
  const std::string_view named = src.substr(5, marker - 5);
  const std::string_view data = src.substr(marker + 8);
  // Only the first 16 symbols are decoded, however large the image; errors further on are not
  // noticed here.
  const auto signature = decode_base64(data.substr(0, std::min(data.size(), kSignatureSymbols)));
  const auto type = signature ? image_type(*signature) : std::nullopt;
  if (!type) return Error("Only PNG, JPEG, GIF and WebP images can be attached.");
  // The names must match exactly: JPEG bytes under "image/jpg" are refused.
  if (named != *type) return Error("An attached image is not of the type that its data URL names.");
  return {};
}

std::optional<Image> image_from_data(const nlohmann::json& attachment) {
  if (!has_text(attachment, "type", "blob")) return std::nullopt;
  const auto& mime = json_member(attachment, "mimeType");
  const auto& data = json_member(attachment, "data");
  if (!mime.is_string() || !data.is_string()) return std::nullopt;
  const auto& mime_text = mime.get_ref<const std::string&>();
  if (mime_text.size() < 6 || !mime_text.starts_with("image/")) return std::nullopt;
  Image image;
  // A missing display name leaves the name empty and doesn't cost the image.
  image.name = as_text(json_member(attachment, "displayName")).value_or("");
  image.src = "data:" + mime_text + ";base64," + data.get<std::string>();
  return image;
}

}  // namespace tidewharf
