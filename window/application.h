// What the program does as a whole: its title and icon, the message boxes and
// the one handler through which every error that ends a button action passes.
#pragma once

#include <QFont>
#include <QString>

class QWidget;

#include <exception>
#include <string>
#include <utility>

namespace application {

// The program file's name without its folder, cut at the first ".", every
// character after the first in lower case: "/opt/TOOL.EXE" gives "Tool".
QString titleFor(const QString& programPath);

// The font of the window's design, "MS Sans Serif" 8 pt, or the closest sans
// font that the system offers.
QFont designFont();

// Sets the application title from the running program file and the program icon.
void initialise();

// Catalogue names and server texts are bytes: UTF-8 where they are valid UTF-8,
// otherwise one character per byte. For display only.
QString displayText(const std::string& bytes);

// The error box's text: a full stop is appended when the message is not empty
// and its last character's code is above that of ".".
std::string withFullStop(const std::string& message);

// Places a shown top-level window, frame included, in the middle of the screen.
void centreOnScreen(QWidget* window);

// The plain box: the application title, no icon, one "OK" for Enter and Esc,
// centred on the screen, modal for the whole application.
void showMessage(const QString& text);

// The error box: stop icon, the application title, the message with its full stop.
void showException(const std::exception& error);

// Runs a button action; an error that ends it is shown in the error box and
// the window goes on working with whatever the action left behind.
template <typename Action>
void runAction(Action&& action)
{
    try {
        std::forward<Action>(action)();
    } catch (const std::exception& error) {
        showException(error);
    }
}

// The text of the box shown when the main window cannot be created.
QString startFailureText(const std::exception& error, const QString& moduleName, const void* address);

// "Application Error": stop icon, owned by no window.
void showStartFailure(const std::exception& error, const void* address);

} // namespace application
