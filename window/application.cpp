/*
 * Gives the program its title, icon, font and message boxes. The box functions each build a
 * CentredBox on the stack and block in exec() until it is closed; the box centres itself when it
 * is shown. Error texts are bytes, so they get their full stop first and are then decoded by
 * displayText. initialise() needs an existing application object and must run before showMessage
 * and showException if their boxes are to carry the program's title.
 */
#include "window/application.h"

#include "dataaccess/errors.h"
#include "window/glyphs.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QStringDecoder>

#include <cstdint>

namespace application {

namespace {

// A box that stands in the middle of the screen rather than over the window.
class CentredBox : public QMessageBox {
public:
    CentredBox(Icon icon, const QString& title, const QString& text)
        : QMessageBox(icon, title, text, QMessageBox::Ok)
    {
        // Messages can quote database names, so markup such as "<b>" must appear as written and
        // not be rendered.
        setTextFormat(Qt::PlainText);
        setDefaultButton(QMessageBox::Ok);
        setEscapeButton(QMessageBox::Ok);
        setWindowModality(Qt::ApplicationModal);
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        centreOnScreen(this);
    }
};

} // namespace

// Works on the whole screen, panels included, and leaves the window where it is when there is no
// screen. On a 1920 x 1080 screen at the origin the centre is (959, 539), so a 300 x 100 frame
// goes to (810, 490).
void centreOnScreen(QWidget* window)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->geometry().center());
        window->move(frame.topLeft());
    }
}

QString titleFor(const QString& programPath)
{
    const QString name = QFileInfo(programPath).fileName();
    // Without a "." indexOf gives -1, and left(-1) keeps the whole name. "check.v2.exe" gives
    // "check"; the first character keeps its case.
    const QString stem = name.left(name.indexOf(QLatin1Char('.')));
    return stem.left(1) + stem.mid(1).toLower();
}

QFont designFont()
{
    // Liberation Sans stands in where the design's font is missing: its widths come
    // within a pixel or two of it, so the labels keep their designed sizes.
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

void initialise()
{
    QCoreApplication::setApplicationName(titleFor(QCoreApplication::applicationFilePath()));
    QApplication::setWindowIcon(glyphs::programIcon());
}

QString displayText(const std::string& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call. One bad byte sends the whole text to Latin-1: C3 A9 E9 becomes three
    // characters, not two.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string withFullStop(const std::string& message)
{
    // The cast puts bytes from 128 up above "." even where char is signed. "Done!" stays as it is,
    // since "!" is 33 and "." is 46, while "Done?" becomes "Done?.".
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

void showMessage(const QString& text)
{
    CentredBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text);
    box.exec();
}

void showException(const std::exception& error)
{
    CentredBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                   displayText(withFullStop(error.what())));
    box.exec();
}

QString startFailureText(const std::exception& error, const QString& moduleName, const void* address)
{
    // Pads to two hex digits per byte of a pointer: with 8-byte pointers 0x4a10 becomes
    // 0000000000004A10 after toUpper.
    const QString where = QStringLiteral("%1").arg(reinterpret_cast<std::uintptr_t>(address),
                                                   static_cast<int>(2 * sizeof(void*)), 16, QLatin1Char('0'));
    std::string message = error.what();
    // Unlike withFullStop, this adds the stop after any other character, so "Failed!" becomes
    // "Failed!." here.
    if (!message.empty() && message.back() != '.')
        message += '.';
    return QStringLiteral("Exception %1 in module %2 at %3.")
               .arg(QString::fromLatin1(ibx::errorClassName(error)), moduleName, where.toUpper()) +
           QLatin1Char('\n') + displayText(message);
}

void showStartFailure(const std::exception& error, const void* address)
{
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    CentredBox box(QMessageBox::Critical, QStringLiteral("Application Error"),
                   startFailureText(error, module, address));
    box.exec();
}

} // namespace application
