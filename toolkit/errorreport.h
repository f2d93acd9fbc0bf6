// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <functional>

class QWidget;

// The modal report shown for every error that leaves an event handler.
namespace ErrorReport {

enum class Answer { Ok, Abort };

QString reportText(const QString &message);

// Shows the report owned by parent and returns the user's answer.
Answer show(QWidget *parent, const QString &title, const QString &text);

// Tests replace the dialog; an empty function restores it.
using Presenter = std::function<Answer(QWidget *parent, const QString &title, const QString &text)>;
void setPresenter(Presenter presenter);

} // namespace ErrorReport
