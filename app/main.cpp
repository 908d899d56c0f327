// The program: the application, its one window, and the message loop.
#include "window/Unit1.h"
#include "window/application.h"

#include <QApplication>

#include <exception>
#include <memory>

namespace {

// Creating the window loads the client library; a start failure names this code's address.
[[gnu::noinline]] std::unique_ptr<TForm1> createForm1()
{
    return std::make_unique<TForm1>();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    application::initialise();

    std::unique_ptr<TForm1> Form1;
    try {
        Form1 = createForm1();
    } catch (const std::exception& error) {
        application::showStartFailure(error, reinterpret_cast<const void*>(&createForm1));
        return 1;
    }
    Form1->show();
    QApplication::exec();
    return 0;
}
