/*
 * Splits the window in three: a widget that draws the pages and handles clicks, a handle through
 * which the application refreshes or raises it, and a factory that creates both. The widget
 * belongs to Qt and can vanish when the user closes it, so the handle watches it without owning
 * it.
 */
#pragma once
// The onboarding window: four steps and a final page over the application's snapshot.
#include <QPointer>
#include <QWidget>

#include "core/channel.h"
#include "core/platform.h"
#include "core/view/onboarding_model.h"

namespace mirvo::ui {

class OnboardingWidget final : public QWidget {
 public:
  OnboardingWidget(const OnboardingSnapshot& snapshot, CommandSender sender,
                   QWidget* parent = nullptr);

  void update_snapshot(const OnboardingSnapshot& snapshot);
  const view::OnboardingView& model() const { return model_; }

 private:
  void rebuild();
  void on_page_button(view::PageButton button);

  // Holds the current page as well as the snapshot, so navigation survives the rebuilding of the
  // widgets.
  view::OnboardingView model_;
  CommandSender sender_;
  // The page now shown; rebuild() replaces it.
  QPointer<QWidget> content_;
};

// Handle kept by the application; destroying it closes the window.
class QtOnboardingWindow final : public OnboardingWindow {
 public:
  explicit QtOnboardingWindow(OnboardingWidget* widget) : widget_(widget) {}
  ~QtOnboardingWindow() override;
  bool update_snapshot(const OnboardingSnapshot& snapshot) override;
  bool activate() override;
  OnboardingWidget* widget() const { return widget_.data(); }

 private:
  // Becomes null by itself when the widget is deleted.
  QPointer<OnboardingWidget> widget_;
};

class QtOnboardingWindows final : public OnboardingWindows {
 public:
  Result<std::unique_ptr<OnboardingWindow>> open(const OnboardingSnapshot& snapshot,
                                                 CommandSender sender) override;
};

}  // namespace mirvo::ui
