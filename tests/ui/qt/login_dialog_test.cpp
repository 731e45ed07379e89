/*
 * Tests the login question, a modal message box whose call blocks until it is answered. Each test
 * therefore first arms a polling timer with when_dialog_shows and only then calls
 * should_start_browser_login. The timer fires inside the dialog's own event loop, and the answer
 * it runs has to close the box, or the call does not return.
 */
#include "ui/login_dialog.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "qt_test_util.h"

namespace mirvo::ui {
namespace {

// Runs `answer` on the dialog once it is up (the call under test blocks until then).
void when_dialog_shows(std::function<void(QMessageBox*)> answer) {
  // On the heap without a parent, because this function returns before the first tick. The timer
  // disposes of itself once the box is found.
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    // Stopping first keeps the answer from running twice if it spins the event loop. deleteLater
    // is needed because the timer's connection owns this lambda, which is still running.
    poll->stop();
    poll->deleteLater();
    answer(box);
  });
  poll->start(10);
}

TEST(LoginDialog, AnswersYesOnlyForTheFirstButton) {
  struct Case {
    const char* name;
    std::function<void(QMessageBox*)> answer;
    bool expected;
  } cases[] = {
      {"Fazer login no navegador",
       [](QMessageBox* b) { b->findChild<QPushButton*>("login-accept")->click(); }, true},
      {"Agora não", [](QMessageBox* b) { b->findChild<QPushButton*>("login-decline")->click(); },
       false},
      {"Return picks the default button",
       [](QMessageBox* b) {
         // The key goes to the box and not to a button, so the box itself has to pick the default.
         QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
         QApplication::sendEvent(b, &press);
       },
       true},
      {"Escape",
       [](QMessageBox* b) {
         QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(b, &press);
       },
       false},
      {"closed by the window manager", [](QMessageBox* b) { b->close(); }, false},
  };
  for (const auto& c : cases) {
    when_dialog_shows(c.answer);
    EXPECT_EQ(should_start_browser_login(), c.expected) << c.name;
  }
}

TEST(LoginDialog, TextsAndButtonsInOrder) {
  QString text, informative;
  QStringList buttons;
  bool first_is_default = false;
  when_dialog_shows([&](QMessageBox* b) {
    // Everything is copied out here, while the box exists, and compared after the blocking call
    // has returned.
    text = b->text();
    informative = b->informativeText();
    QDialogButtonBox* box = b->findChild<QDialogButtonBox*>();
    // Left to right, as laid out.
    QList<QAbstractButton*> in_layout = box->buttons();
    std::sort(in_layout.begin(), in_layout.end(),
              [](QAbstractButton* l, QAbstractButton* r) { return l->x() < r->x(); });
    for (QAbstractButton* button : in_layout) buttons << button->text();
    first_is_default = b->defaultButton() == b->findChild<QPushButton*>("login-accept");
    b->findChild<QPushButton*>("login-decline")->click();
  });
  (void)should_start_browser_login();
  EXPECT_EQ(text.toStdString(), "Faça login no navegador");
  EXPECT_EQ(informative.toStdString(),
            "Para usar o Mirvo, entre na sua conta pela plataforma web. Depois do login, o app se "
            "conecta automaticamente.");
  EXPECT_EQ(buttons, (QStringList{"Fazer login no navegador", "Agora não"}));
  EXPECT_TRUE(first_is_default);
}

}  // namespace
}  // namespace mirvo::ui
