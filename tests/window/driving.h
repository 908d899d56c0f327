// Driving the real window from a test: answering the modal dialogs and boxes it
// opens, and acting at the check run's yields.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <utility>

namespace driving {

// What a message box showed.
struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool centred = false;
};

inline Box read(QWidget* widget)
{
    Box box;
    if (auto* message = qobject_cast<QMessageBox*>(widget)) {
        box.title = message->windowTitle();
        box.text = message->text();
        box.icon = message->icon();
        const QRect screen = message->screen()->geometry();
        box.centred = (message->frameGeometry().center() - screen.center()).manhattanLength() <= 2;
    }
    return box;
}

// Answers the modal widgets that open, in order, one handler each. The timer
// fires inside the dialogs' own event loops. One at a time: a second one alive
// would take the first one's dialogs for unexpected.
class ModalAnswers : public QObject {
public:
    using Handler = std::function<void(QWidget*)>;

    ModalAnswers()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }

    void expect(Handler handler) { pending_.push_back(std::move(handler)); }
    int answered() const { return answered_; }
    bool allAnswered() const { return pending_.empty(); }
    // Modal widgets that opened when no handler was left.
    const QStringList& unexpected() const { return unexpected_; }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == last_ || !modal->isVisible())
            return;
        last_ = modal;
        if (pending_.empty()) {
            // Nobody expected it: record its text and close it, so that the test fails rather than hangs.
            unexpected_ << modal->windowTitle() + ": " + read(modal).text;
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            return;
        }
        Handler handler = std::move(pending_.front());
        pending_.pop_front();
        ++answered_;
        handler(modal);
    }

    QTimer timer_;
    std::deque<Handler> pending_;
    // Guarded: a later dialog may live at the address of one that is gone.
    QPointer<QWidget> last_;
    int answered_ = 0;
    QStringList unexpected_;
};

// Reads the box and presses its default button.
inline std::function<void(QWidget*)> answerBox(Box& into)
{
    return [&into](QWidget* widget) {
        into = read(widget);
        if (auto* message = qobject_cast<QMessageBox*>(widget))
            message->defaultButton()->click();
    };
}

// Records every message box that is shown, also one that closes again at once.
class ShownBoxes : public QObject {
public:
    ShownBoxes() { qApp->installEventFilter(this); }
    ~ShownBoxes() override { qApp->removeEventFilter(this); }
    const std::vector<QString>& texts() const { return texts_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                texts_.push_back(box->text());
        return false;
    }

private:
    std::vector<QString> texts_;
};

// Calls the action at every pass through the event loop that finds no other
// work, which during a check run means at every yield.
class AtEveryYield : public QObject {
public:
    explicit AtEveryYield(std::function<void()> action) : action_(std::move(action))
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { action_(); });
        timer_.start();
    }

private:
    QTimer timer_;
    std::function<void()> action_;
};

} // namespace driving
