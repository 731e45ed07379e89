// mirvo-recorder: the tray application.
#include <QApplication>
#include <cstdio>

#include "core/config.h"

namespace {

mirvo::Status run(int argc, char** argv) {
  auto path = mirvo::config_path();
  if (!path) return mirvo::fail(path.error());
  auto loaded = mirvo::AppConfig::load(*path);
  mirvo::AppConfig config = loaded ? *loaded : mirvo::AppConfig::defaults();
  (void)config;
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  app.exec();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (auto result = run(argc, argv); !result) {
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
