// The baseline of the start-up benchmark: a bare Qt program that shows an
// empty QMainWindow and runs its event loop.
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    return QApplication::exec();
}
