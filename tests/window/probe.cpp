// Preloaded into the real program by the start tests: reports every top-level
// window and message box that is shown, on stderr, one line each, then closes
// it, so that the program runs to its end without anyone at the screen.
#include <QPushButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class Probe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::Show || !widget || !widget->isWindow())
            return false;
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            QString text = box->text();
            text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            std::fprintf(stderr, "box\t%s\t%d\t%s\n", qPrintable(box->windowTitle()), static_cast<int>(box->icon()),
                         qPrintable(text));
            QTimer::singleShot(0, box, [box] { box->defaultButton()->click(); });
        } else {
            std::fprintf(stderr, "window\t%s\t%s\t%s\n", widget->metaObject()->className(),
                         qPrintable(widget->objectName()), qPrintable(widget->windowTitle()));
            QTimer::singleShot(0, widget, [widget] { widget->close(); });
        }
        std::fflush(stderr);
        return false;
    }
};

void installProbe()
{
    // Owned by the application, so that it goes with it.
    qApp->installEventFilter(new Probe(qApp));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
