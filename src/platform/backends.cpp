#include "backends.h"

namespace mirvo::linux_backend {

// Placeholders while the real back ends land.
std::unique_ptr<Microphone> make_microphone() { return nullptr; }
std::unique_ptr<Permissions> make_permissions() { return nullptr; }
std::unique_ptr<InputTaps> make_input_taps() { return nullptr; }
std::unique_ptr<TextInserter> make_text_inserter() { return nullptr; }
std::unique_ptr<Updater> make_updater() { return nullptr; }
std::optional<std::filesystem::path> xdg_download_dir() { return std::nullopt; }

}  // namespace mirvo::linux_backend
