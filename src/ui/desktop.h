#pragma once
// Opening URLs and folders, the Downloads folder, quitting, and the clipboard.
#include <functional>

#include "core/platform.h"

namespace mirvo::ui {

class QtDesktop final : public Desktop {
 public:
  using FolderLookup = std::function<std::optional<std::filesystem::path>()>;
  // `downloads` finds the Downloads folder; by default Qt's idea of it (the XDG download
  // directory, else ~/Downloads).
  explicit QtDesktop(FolderLookup downloads = {}) : downloads_(std::move(downloads)) {}
  void open_url(const std::string& url) override;
  void open_folder(const std::filesystem::path& folder) override;
  std::optional<std::filesystem::path> downloads_folder() override;
  void quit() override;

 private:
  FolderLookup downloads_;
};

class QtClipboard final : public Clipboard {
 public:
  void set_text(const std::string& text) override;
};

}  // namespace mirvo::ui
